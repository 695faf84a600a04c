// A stop request (StopRequest.h) on a connection's calls: while the guard is armed, a stop
// abandons the call out and every call after it, at once, however close behind the stop it
// starts; disarmed, calls go out as usual (a rollback, a commit that must end).
#pragma once

#include <mutex>
#include <optional>

#include "platform/core/StopRequest.h"

class TIB_Connection;

class TIB_StopGuard {
 public:
  // Watches for a stop only when the stop request is installed.
  explicit TIB_StopGuard(TIB_Connection& connection);
  ~TIB_StopGuard();  // disarms; never throws
  TIB_StopGuard(const TIB_StopGuard&) = delete;
  TIB_StopGuard& operator=(const TIB_StopGuard&) = delete;

  // Armed after a stop already requested, the next call is abandoned as it starts.
  void Arm(bool on) noexcept;
  bool Armed() const noexcept;

 private:
  TIB_Connection& FConnection;
  mutable std::mutex FMutex;
  bool FArmed = false;
  std::optional<TStopWatcher> FWatcher;  // last: its thread ends before the rest goes
};
