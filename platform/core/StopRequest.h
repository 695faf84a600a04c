// The program's stop request: SIGTERM and SIGHUP (and, for the console tools, SIGINT; on Windows
// the console's Ctrl+C, Ctrl+Break, close, log-off and shutdown) turned into a request the
// program reads when it suits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Installs the handlers; once is enough, later calls change nothing. consoleInterrupt: SIGINT
// (Ctrl+C) asks for a stop too. The Firebird client hooks SIGTERM and SIGINT itself and would
// shut its connections down: once this is installed, the database layer refuses that shutdown
// and hands the signal here instead (FbClient::Load).
void InstallStopRequest(bool consoleInterrupt);
bool StopRequestInstalled() noexcept;
// True when the handlers take every signal the client shuts down on and the client hands that
// signal on to them (Unix, installed with consoleInterrupt): its shutdown then has nothing to note.
bool StopRequestTakesClientSignals() noexcept;
// The client hooks SIGTERM and SIGINT on its first attach, in front of these handlers, and on
// either wakes a thread of its own for the shutdown, which may still be at work, its shutdown
// refused, while the program ends and the library's state goes. Called after an attach: the
// signals taken here are hooked back and reach RequestStop alone. Nothing on Windows.
void ReclaimStopSignals() noexcept;

// Notes a request; safe in a signal handler. The first signal is the one StopSignal names.
void RequestStop(int signal) noexcept;
bool StopRequested() noexcept;
// The signal that asked (SIGTERM 15, SIGINT 2, SIGHUP 1; on Windows Ctrl+C and Ctrl+Break as
// 2, the console's close and the log-off as 1, the shutdown as 15), 0 before any request. The
// usual exit status of a program that ends on it is 128 + StopSignal().
int StopSignal() noexcept;
// What asked, as a Portuguese phrase that follows "interrompida": "pelo sinal 15 (SIGTERM, o
// pedido para terminar)"; on Windows the console's event. Empty before any request.
std::string StopCauseText();

// Unix: a descriptor that becomes readable once a stop is requested (for a QSocketNotifier);
// -1 on Windows and before InstallStopRequest.
int StopRequestDescriptor() noexcept;
// Waits up to timeout for a request; true once one has come.
bool WaitForStopRequest(std::chrono::milliseconds timeout);

// A wait for a stop request that another thread can end at once.
class TStopWait {
 public:
  TStopWait();
  ~TStopWait();
  TStopWait(const TStopWait&) = delete;
  TStopWait& operator=(const TStopWait&) = delete;

  // Until a stop is requested (true) or Cancel is called (false).
  bool Wait();
  void Cancel() noexcept;

 private:
  intptr_t FHandle[2] = {-1, -1};  // Unix: a pipe's ends; Windows: an event
  std::atomic<bool> FCancelled{false};
};

// Runs an action once, on a thread of its own, when a stop is requested while it lives: for
// the work that cannot wait until the program next looks (a call blocked in the client).
// Thread-safe actions only. The destructor ends the thread at once.
class TStopWatcher {
 public:
  explicit TStopWatcher(std::function<void()> action);
  ~TStopWatcher();
  TStopWatcher(const TStopWatcher&) = delete;
  TStopWatcher& operator=(const TStopWatcher&) = delete;

 private:
  std::function<void()> FAction;
  TStopWait FWait;
  std::thread FThread;
};
