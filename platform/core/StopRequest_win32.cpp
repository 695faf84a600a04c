// The stop request on Windows: the console's Ctrl+C, Ctrl+Break and close, and an event to wait on.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/core/StopRequest.h"

namespace stop_request {
extern std::atomic<bool> installed;
std::atomic<HANDLE> event{nullptr};

void Wake() noexcept {
  if (HANDLE e = event.load()) SetEvent(e);
}
}  // namespace stop_request

namespace {

std::atomic<bool> interrupts{false};

// Ctrl+C and Ctrl+Break ask as SIGINT would, the console's close and the log-off as SIGHUP (the
// session's end), the shutdown as SIGTERM. The system ends the process as soon as the handler
// returns from the last three: it waits instead, so that the program rolls back and ends by
// itself first (the system's own time limit ends it otherwise).
BOOL WINAPI OnConsoleControl(DWORD type) {
  const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
  if (interrupt && !interrupts.load()) return FALSE;
  RequestStop(interrupt ? 2 : type == CTRL_SHUTDOWN_EVENT ? 15 : 1);
  if (!interrupt) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void InstallStopRequest(bool consoleInterrupt) {
  static std::once_flag once;
  std::call_once(once, [consoleInterrupt] {
    stop_request::event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    interrupts = consoleInterrupt;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    stop_request::installed = true;
    if (StopRequested()) stop_request::Wake();
  });
}

// The client's console handler, added after this one, is asked first and may end the round.
bool StopRequestTakesClientSignals() noexcept { return false; }

void ReclaimStopSignals() noexcept {}

std::string StopCauseText() {
  switch (StopSignal()) {
    case 0: return std::string();
    case 2: return "por Ctrl+C na consola";
    case 1: return "pelo fecho da consola ou pelo fim da sessão do Windows";
    case 15: return "pelo encerramento do Windows";
  }
  return "pelo sinal " + std::to_string(StopSignal());
}

int StopRequestDescriptor() noexcept { return -1; }

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  if (StopRequested()) return true;
  HANDLE e = stop_request::event.load();
  if (e)
    WaitForSingleObject(e, static_cast<DWORD>(timeout.count()));
  else
    Sleep(static_cast<DWORD>(timeout.count()));
  return StopRequested();
}

TStopWait::TStopWait() {
  if (HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr)) FHandle[0] = reinterpret_cast<intptr_t>(e);
}

TStopWait::~TStopWait() {
  if (FHandle[0] != -1) CloseHandle(reinterpret_cast<HANDLE>(FHandle[0]));
}

bool TStopWait::Wait() {
  HANDLE own = FHandle[0] != -1 ? reinterpret_cast<HANDLE>(FHandle[0]) : nullptr;
  for (;;) {
    if (StopRequested()) return true;
    if (FCancelled.load()) return false;
    HANDLE stop = stop_request::event.load();
    if (stop && own) {
      const HANDLE both[2] = {stop, own};
      WaitForMultipleObjects(2, both, FALSE, INFINITE);
    } else if (own) {
      WaitForSingleObject(own, 100);  // the stop event may come later: looked at again in 100 ms
    } else {
      Sleep(100);
    }
  }
}

void TStopWait::Cancel() noexcept {
  FCancelled = true;
  if (FHandle[0] != -1) SetEvent(reinterpret_cast<HANDLE>(FHandle[0]));
}
