// TEventPump: a yield that hands over to the event loop at most once per interval.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "platform/core/PaceClock.h"

// Processing the pending events costs a system call or more, dearer than a short statement;
// a window stays responsive with a few milliseconds between processings. The first call
// always processes; an interval of zero processes at every call.
class TEventPump {
 public:
  TEventPump(std::chrono::milliseconds interval, std::function<void()> process)
      : FInterval(interval), FProcess(std::move(process)) {}

  void operator()() {
    const TPaceClock::time_point now = TPaceClock::Now();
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
  TPaceClock::time_point FLast{};
  bool FStarted = false;
};
