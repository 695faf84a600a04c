// TPaceClock: the steady clock the program paces itself by (the event pump, the load's progress
// in the window's title).
#pragma once

#include <chrono>

// Now is steady_clock's unless a test sets a clock of its own, to move time by hand.
struct TPaceClock {
  using time_point = std::chrono::steady_clock::time_point;
  static inline time_point (*Now)() = [] { return std::chrono::steady_clock::now(); };
};
