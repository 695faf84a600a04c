// The stop request on Unix: SIGTERM, SIGHUP and SIGINT handlers and a self-pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/core/StopRequest.h"

namespace stop_request {
extern std::atomic<bool> installed;
std::atomic<int> pipeRead{-1};
std::atomic<int> pipeWrite{-1};

void Wake() noexcept {
  const int fd = pipeWrite.load();
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);  // full pipe: a byte is there already
  errno = saved;
}
}  // namespace stop_request

namespace {

std::atomic<bool> interrupts{false};

void OnSignal(int signal) { RequestStop(signal); }

void Handle(int signal) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Hooks the signal back when another handler took it.
void Reclaim(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == OnSignal)
    return;
  Handle(signal);
}

}  // namespace

void InstallStopRequest(bool consoleInterrupt) {
  static std::once_flag once;
  std::call_once(once, [consoleInterrupt] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      stop_request::pipeRead = fds[0];
      stop_request::pipeWrite = fds[1];
    }
    Handle(SIGTERM);
    Handle(SIGHUP);  // the terminal or the session closed: a stop like SIGTERM, not a silent end
    if (consoleInterrupt) Handle(SIGINT);
    interrupts = consoleInterrupt;
    stop_request::installed = true;
    if (StopRequested()) stop_request::Wake();
  });
}

// The client's handler, hooked after these, calls the one it found before it (ours) in turn.
bool StopRequestTakesClientSignals() noexcept { return stop_request::installed.load() && interrupts.load(); }

void ReclaimStopSignals() noexcept {
  if (!stop_request::installed.load()) return;
  Reclaim(SIGTERM);
  if (interrupts.load()) Reclaim(SIGINT);
}

std::string StopCauseText() {
  const int signal = StopSignal();
  if (signal == 0) return std::string();
  const std::string number = "pelo sinal " + std::to_string(signal);
  switch (signal) {
    case SIGHUP: return number + " (SIGHUP, o fecho do terminal ou da sessão)";
    case SIGINT: return number + " (SIGINT, Ctrl+C)";
    case SIGTERM: return number + " (SIGTERM, o pedido para terminar)";
  }
  return number;
}

int StopRequestDescriptor() noexcept { return stop_request::pipeRead.load(); }

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  if (StopRequested()) return true;
  const int fd = StopRequestDescriptor();
  if (fd < 0) {
    if (timeout.count() > 0) usleep(static_cast<useconds_t>(timeout.count()) * 1000);
    return StopRequested();
  }
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, static_cast<int>(timeout.count()));  // the byte stays: every reader sees it
  return StopRequested();
}

TStopWait::TStopWait() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    FHandle[0] = fds[0];
    FHandle[1] = fds[1];
  }
}

TStopWait::~TStopWait() {
  for (const intptr_t fd : FHandle)
    if (fd >= 0) close(static_cast<int>(fd));
}

bool TStopWait::Wait() {
  for (;;) {
    if (StopRequested()) return true;
    if (FCancelled.load()) return false;
    // poll passes over a descriptor of -1; without both, the flags are looked at again in 100 ms.
    pollfd p[2] = {{StopRequestDescriptor(), POLLIN, 0}, {static_cast<int>(FHandle[0]), POLLIN, 0}};
    poll(p, 2, p[0].fd >= 0 && p[1].fd >= 0 ? -1 : 100);
  }
}

void TStopWait::Cancel() noexcept {
  FCancelled = true;
  if (FHandle[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(static_cast<int>(FHandle[1]), &byte, 1);
}
