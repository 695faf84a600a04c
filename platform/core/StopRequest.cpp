// The stop request's state, shared by the platforms, and the watcher thread.
#include "platform/core/StopRequest.h"

#include <atomic>
#include <utility>

namespace stop_request {
// Written by the platform files' handlers.
std::atomic<int> signalSeen{0};
std::atomic<bool> installed{false};
void Wake() noexcept;  // the platform's: makes the descriptor or event ready
}  // namespace stop_request

void RequestStop(int signal) noexcept {
  int none = 0;
  stop_request::signalSeen.compare_exchange_strong(none, signal > 0 ? signal : 15);
  stop_request::Wake();
}

bool StopRequested() noexcept { return stop_request::signalSeen.load() != 0; }

int StopSignal() noexcept { return stop_request::signalSeen.load(); }

bool StopRequestInstalled() noexcept { return stop_request::installed.load(); }

TStopWatcher::TStopWatcher(std::function<void()> action) : FAction(std::move(action)) {
  FThread = std::thread([this] {
    if (FWait.Wait()) FAction();
  });
}

TStopWatcher::~TStopWatcher() {
  FWait.Cancel();
  FThread.join();
}
