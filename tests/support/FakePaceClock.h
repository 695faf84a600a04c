// A pace clock moved by hand while it lives: the event pump and the window's progress title read
// it instead of the steady clock.
#pragma once

#include <chrono>

#include "platform/core/PaceClock.h"

namespace test_support {

// One at a time. It starts a second after the steady clock's now, so that a pump that processed
// just before processes at its first call again.
class FakePaceClock {
 public:
  FakePaceClock() {
    Time() = TPaceClock::Now() + std::chrono::seconds(1);
    FOld = TPaceClock::Now;
    TPaceClock::Now = [] { return Time(); };
  }
  ~FakePaceClock() { TPaceClock::Now = FOld; }
  FakePaceClock(const FakePaceClock&) = delete;
  FakePaceClock& operator=(const FakePaceClock&) = delete;

  void Advance(std::chrono::milliseconds by) { Time() += by; }

 private:
  static TPaceClock::time_point& Time() {
    static TPaceClock::time_point time;
    return time;
  }
  TPaceClock::time_point (*FOld)();
};

}  // namespace test_support
