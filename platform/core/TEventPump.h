// TEventPump: a yield that hands over to the event loop at most once per interval.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

// Processing the pending events costs a system call or more, dearer than a short statement;
// a window stays responsive with a few milliseconds between processings. The first call
// always processes; an interval of zero processes at every call.
class TEventPump {
 public:
  using TClock = std::chrono::steady_clock;

  TEventPump(std::chrono::milliseconds interval, std::function<void()> process)
      : FInterval(interval), FProcess(std::move(process)) {}

  void operator()() {
    const TClock::time_point now = TClock::now();
    if (FInterval.count() > 0 && FStarted && now - FLast < FInterval) return;
    FStarted = true;
    FLast = now;
    FProcess();
  }

  // The interval of the window's script runs.
  static constexpr std::chrono::milliseconds DefaultInterval{5};

 private:
  std::chrono::milliseconds FInterval;
  std::function<void()> FProcess;
  TClock::time_point FLast{};
  bool FStarted = false;
};
