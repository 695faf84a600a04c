// TIB_StopGuard: the armed flag and the connection's abandon of every call, set as one under a lock.
#include "platform/db/IB_StopGuard.h"

#include "platform/db/IB_Connection.h"

TIB_StopGuard::TIB_StopGuard(TIB_Connection& connection) : FConnection(connection) {
  if (StopRequestInstalled())
    FWatcher.emplace([this] {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FArmed) FConnection.SetAbandonEveryCall(true);
    });
}

TIB_StopGuard::~TIB_StopGuard() {
  FWatcher.reset();
  Arm(false);
}

void TIB_StopGuard::Arm(bool on) noexcept {
  std::lock_guard<std::mutex> lock(FMutex);
  FArmed = on;
  FConnection.SetAbandonEveryCall(on && StopRequested());
}

bool TIB_StopGuard::Armed() const noexcept {
  std::lock_guard<std::mutex> lock(FMutex);
  return FArmed;
}
