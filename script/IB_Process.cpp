// The process lifecycle: prepare, run with its clean-up stages, abort, yield, timer, release.
#include "script/IB_Process.h"

#include <cstdio>
#include <cstdlib>

#include "platform/db/IB_Errors.h"

namespace {

constexpr int32_t RunCounterWrap = 0x7FFF0000;
constexpr int32_t AbortMarkMax = 0x7FFFFFFF;

// An exception that lost to an earlier one of the same operation goes to the
// exception display (an EAbort is silent); nothing leaves.
void ShowLost(TIB_Session& session, const std::exception_ptr& e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const EAbort&) {
  } catch (const std::exception& x) {
    try {
      session.ShowException(x);
    } catch (...) {
    }
  } catch (...) {
  }
}

// Runs one clean-up stage. The first exception of the operation is kept in Pending
// for the caller; a later one is shown, so every stage runs and no error is dropped.
template <class F>
void RunStage(TIB_Session& session, std::exception_ptr& Pending, F&& stage) noexcept {
  try {
    stage();
  } catch (...) {
    if (!Pending)
      Pending = std::current_exception();
    else
      ShowLost(session, std::current_exception());
  }
}

}  // namespace

// Counts the operations of the process on the stack; the last one to leave carries out
// a Release that came meanwhile, after which nothing touches the process.
class TIB_Process::TCallGuard {
 public:
  explicit TCallGuard(TIB_Process& process) : FProcess(process) { ++FProcess.FCallDepth; }
  ~TCallGuard() {
    if (--FProcess.FCallDepth == 0 && FProcess.FReleasePending && !FProcess.FDestroying) delete &FProcess;
  }
  TCallGuard(const TCallGuard&) = delete;
  TCallGuard& operator=(const TCallGuard&) = delete;

 private:
  TIB_Process& FProcess;
};

TIB_Process::TIB_Process(TIB_Component* AOwner, TIB_Session* ASession) : TIB_Component(AOwner, ASession) {
  FYield = true;
  FPassive = false;
  FPassiveUnsupported = true;
  SetOwnedComponentsInternal(true);
}

TIB_Process::~TIB_Process() { BeforeDestruction(); }

void TIB_Process::BeforeDestruction() noexcept {
  if (FDestroying) return;
  if (FCallDepth > 0) {
    // The frames of the running operation would go on in freed memory.
    std::fprintf(stderr, "TIB_Process destroyed while one of its operations runs; a handler must call Release\n");
    std::abort();
  }
  FDestroying = true;
  std::exception_ptr pending;
  if (FExecuting) {
    RunStage(Session(), pending, [this] { Abort(); });
    if (FPassive) {
      RunStage(Session(), pending, [this] { Execute(); });
    } else {
      RunStage(Session(), pending, [this] { SetOutcome(); });
      RunStage(Session(), pending, [this] { SysEndRun(); });
    }
  }
  RunStage(Session(), pending, [this] { SetPrepared(false); });
  if (pending) ShowLost(Session(), pending);
}

void TIB_Process::Release() {
  if (FDestroying) return;
  if (FCallDepth == 0) {
    delete this;
    return;
  }
  FReleasePending = true;
  Abort();
}

void TIB_Process::Prepare() {
  TCallGuard guard(*this);
  if (FPrepared) return;
  DoBeforePrepare();
  SysPrepare();
  FPrepared = true;
  // Once the state has changed, its notifications and the session's timer list follow
  // it even when a handler raises.
  std::exception_ptr pending;
  RunStage(Session(), pending, [this] { DoAfterPrepare(); });
  RunStage(Session(), pending, [this] { DoStateChanged(); });
  RunStage(Session(), pending, [this] { PreparedStateChanged(); });
  if (pending) std::rethrow_exception(pending);
}

void TIB_Process::Unprepare() {
  TCallGuard guard(*this);
  if (FExecuting) {
    if (FPassive) {
      Abort();
      Execute();
    } else if (!Aborted()) {
      throw EIB_Error("Cannot Unprepare an executing process");
    }
  }
  if (!FPrepared) return;
  SysUnprepare();
  FPrepared = false;
  std::exception_ptr pending;
  RunStage(Session(), pending, [this] { DoAfterUnprepare(); });
  RunStage(Session(), pending, [this] { DoStateChanged(); });
  RunStage(Session(), pending, [this] { PreparedStateChanged(); });
  if (pending) std::rethrow_exception(pending);
}

void TIB_Process::SetPrepared(bool Value) {
  if (Value == FPrepared) return;
  if (Value)
    Prepare();
  else
    Unprepare();
}

// Which exception reaches the caller: the first one raised, that is the work's if it
// raised, else that of the earliest clean-up stage that raised; the later ones go to
// the session's exception display. The busy indication is ended in every case.
void TIB_Process::Execute() {
  TCallGuard guard(*this);
  if (!FPrepared) Prepare();
  if (!FPrepared) throw Exception("Process failed to prepare");
  if (!FPassive && FExecuting) throw Exception("Executing already or not in Passive mode");
  if (!FExecuting) SysBeforeExecute();
  BeginBusy(FYield);

  bool Finished = false;
  std::exception_ptr pending;
  bool abortRaised = false;
  try {
    // A new run's start is inside the protection too: a handler that raises there must
    // not leave the process executing with the busy indication raised.
    if (!FExecuting) StartRun();
    RunSteps(Finished);
  } catch (const EAbort&) {
    pending = std::current_exception();
    abortRaised = true;
  } catch (...) {
    FFailed = true;
    pending = std::current_exception();
  }
  if (abortRaised) RunStage(Session(), pending, [this] { Abort(); });
  EndRun(Finished, pending);
  if (pending) std::rethrow_exception(pending);
}

void TIB_Process::StartRun() {
  SysBeginRun();
  FRunCounter = FRunCounter >= RunCounterWrap ? 0 : FRunCounter + 1;
  FAbortMark = FRunCounter;
  FExecuting = true;
  // A Release that came before the run started stops it before its first step.
  if (FReleasePending) Abort();
  FFailed = false;
  DoStateChanged();
}

void TIB_Process::RunSteps(bool& Finished) {
  Finished = false;
  if (FPassive) {
    if (!Aborted()) SysExecute(Finished);
    return;
  }
  while (!Finished && !FPassive && !Aborted()) {
    Finished = true;
    SysExecute(Finished);
    if (FYield && !Finished && !Aborted()) SysYield();
  }
}

// The three clean-up stages; each runs even when the one before raised.
void TIB_Process::EndRun(bool& Finished, std::exception_ptr& Pending) {
  TIB_Session& session = Session();
  if (FFailed || Aborted()) Finished = true;
  if (Finished) {
    RunStage(session, Pending, [this] { SetOutcome(); });
    RunStage(session, Pending, [this] { SysEndRun(); });
  }

  if (Finished) FExecuting = false;
  RunStage(session, Pending, [this] { EndBusy(); });

  if (Finished) {
    RunStage(session, Pending, [this] { SysAfterExecute(); });
    RunStage(session, Pending, [this] { DoStateChanged(); });
  }
}

void TIB_Process::SetOutcome() {
  if (Aborted()) {
    FOutcome = OutcomeAborted;
  } else if (FFailed) {
    FOutcome = OutcomeFailed;
  } else {
    bool complete;
    try {
      complete = SysIsComplete();
    } catch (...) {
      FFailed = true;
      FOutcome = OutcomeFailed;
      throw;
    }
    FOutcome = complete ? OutcomeComplete : OutcomeIncomplete;
  }
}

bool TIB_Process::NeedsWork() const {
  if (!FPrepared) return false;
  if (FPassive && FExecuting) return true;
  return SysWantsStart();
}

void TIB_Process::SysTimerTick(bool& Done, bool& MoreWork, bool& EndedBadly) {
  TCallGuard guard(*this);
  if (FPassive && NeedsWork()) {
    // Nothing raised by a step may escape into the timer's dispatch.
    try {
      Execute();
    } catch (...) {
      ShowLost(Session(), std::current_exception());
    }
  }
  Done = !FExecuting;
  MoreWork = NeedsWork();
  EndedBadly = Aborted() || FFailed;
  TIB_Component::SysTimerTick(Done, MoreWork, EndedBadly);
}

void TIB_Process::SysPrepare() { FPrepared = true; }

void TIB_Process::SysUnprepare() { FPrepared = false; }

void TIB_Process::SysExecute(bool&) {}

bool TIB_Process::SysIsComplete() const { return true; }

bool TIB_Process::SysWantsStart() const { return false; }

void TIB_Process::SysBeginRun() { FOutcome = OutcomeNone; }

void TIB_Process::SysEndRun() {}

void TIB_Process::SysBeforeExecute() { DoBeforeExecute(); }

void TIB_Process::SysAfterExecute() { DoAfterExecute(); }

void TIB_Process::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}

void TIB_Process::DoAfterUnprepare() {
  if (AfterUnprepare) AfterUnprepare(this);
}

void TIB_Process::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}

void TIB_Process::DoBeforeExecute() {
  if (BeforeExecute) BeforeExecute(this);
}

void TIB_Process::DoAfterExecute() {
  if (AfterExecute) AfterExecute(this);
}

void TIB_Process::SysYield() {
  if (!FYield || FPassive) return;
  try {
    Session().ProcessMessages();
  } catch (const Exception& e) {
    Session().ShowException(e);
  }
}

void TIB_Process::DoStateChanged() {
  if (OnStateChanged) OnStateChanged(this);
}

void TIB_Process::SetPassive(bool Value) {
  if (Value == FPassive) return;
  if (Value && FPassiveUnsupported) throw Exception("This process does not support Passive mode");
  FPassive = Value;
}

void TIB_Process::SetYield(bool Value) { FYield = Value; }

void TIB_Process::Abort() {
  if (!FExecuting) return;
  FAbortMark = FAbortMark == AbortMarkMax ? 0 : FAbortMark + 1;
}
