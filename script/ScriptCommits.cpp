// The script's own COMMITs: held items first, the guard off while one is out.
#include "script/ScriptCommits.h"

#include <utility>

#include "platform/core/StopRequest.h"
#include "platform/db/IB_StopGuard.h"
#include "script/IB_Script.h"

bool TScriptCommits::Sending(TIB_Script& script) {
  script.SendHeld();
  FGuard.Arm(false);
  if (StopRequested()) return false;
  FOut = script.StatementLine();
  return true;
}

void TScriptCommits::Answered() {
  if (FOut == 0) return;
  FCommitted = std::exchange(FOut, 0);
  FGuard.Arm(true);
}
