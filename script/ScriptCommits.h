// The script's own COMMITs under a stop guard: not cut by a stop, and counted once answered.
#pragma once

#include <cstdint>

class TIB_Script;
class TIB_StopGuard;

// Like a caller's own commit, a COMMIT of the script must not be cut by a stop: what the run
// holds before it goes out first (a stop still cuts that), then it goes with the guard off, and
// the guard is armed again once it has answered (a stop is then taken at the next call).
class TScriptCommits {
 public:
  explicit TScriptCommits(TIB_StopGuard& guard) : FGuard(guard) {}

  // The current item of the script is a COMMIT that is to run: sends what is held and disarms
  // the guard. False, the COMMIT to be left out, when a stop was asked for meanwhile.
  bool Sending(TIB_Script& script);
  // At each later item and after the run: the COMMIT that was out has answered.
  void Answered();

  // The line of the COMMIT out now and not yet answered, and of the last one that answered; 0
  // for none.
  int32_t Out() const { return FOut; }
  int32_t Committed() const { return FCommitted; }

 private:
  TIB_StopGuard& FGuard;
  int32_t FOut = 0;
  int32_t FCommitted = 0;
};
