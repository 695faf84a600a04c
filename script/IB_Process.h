// TIB_Process: the lifecycle of a long database job (prepare, run, abort, yield, events).
#pragma once

#include <cstdint>
#include <exception>

#include "platform/db/IB_Component.h"

// A job that is prepared, then run by Execute with protection against re-entry.
// A run may be asked to stop (Abort), lets the window process its messages between
// steps (Yield), and fires its events and state notifications in a fixed order, also
// when it ends by an exception. In passive mode a run is one step per Execute, driven
// by the session's timer. Subclasses do the work in SysExecute.
//
// Lifetime: a process must not be destroyed while one of its own operations is on
// the stack (for example by a handler during the yield of its run); a handler calls
// Release instead, which aborts the run and destroys the process once the outermost
// operation has returned. Destroying it there anyway stops the program with a
// message rather than let the run go on in freed memory.
class TIB_Process : public TIB_Component {
 public:
  // Values of Outcome.
  static constexpr uint8_t OutcomeNone = 0;  // run not ended yet
  static constexpr uint8_t OutcomeAborted = 1;
  static constexpr uint8_t OutcomeFailed = 2;
  static constexpr uint8_t OutcomeIncomplete = 3;
  static constexpr uint8_t OutcomeComplete = 4;

  explicit TIB_Process(TIB_Component* AOwner = nullptr, TIB_Session* ASession = nullptr);
  // Ends a run under way and unprepares (see BeforeDestruction); never throws.
  ~TIB_Process() override;

  // Runs the process: one whole run, or in passive mode one step of it. An EAbort out
  // of the work counts as an abort and reaches the caller; any other exception marks
  // the run failed and reaches the caller once the run has been ended.
  void Execute();
  void Prepare();
  // Raises EIB_Error while a run that is not aborted is under way (not passive).
  void Unprepare();
  void SetPrepared(bool Value);

  // Destroys the process created with new: at once when none of its operations is on
  // the stack, otherwise aborts the run and destroys it when the outermost one returns.
  void Release();

  bool Prepared() const { return FPrepared; }
  bool Executing() const { return FExecuting; }
  bool Aborted() const { return FRunCounter != FAbortMark; }
  bool Passive() const { return FPassive; }
  bool Yield() const { return FYield; }
  uint8_t Outcome() const { return FOutcome; }
  bool Failed() const { return FFailed; }
  int32_t RunCounter() const { return FRunCounter; }
  int32_t AbortMark() const { return FAbortMark; }
  // Not prepared: false; passive and executing: true; otherwise SysWantsStart.
  bool NeedsWork() const;

  // A process takes part in the session's timer exactly while it is prepared.
  bool WantsTimerTicks() const override { return FPrepared; }
  // One passive step when one is due, then the flags: done, more work, ended badly.
  void SysTimerTick(bool& Done, bool& MoreWork, bool& EndedBadly) override;

 protected:
  // The virtual operations, in their slot order; 17 to 19 are public below.
  virtual void SysPrepare();
  virtual void SysUnprepare();
  // The work of a run; Finished comes in True (passive: False) and may be changed.
  virtual void SysExecute(bool& Finished);
  virtual bool SysIsComplete() const;
  virtual bool SysWantsStart() const;
  virtual void SysBeginRun();
  virtual void SysEndRun();
  virtual void SysBeforeExecute();
  virtual void SysAfterExecute();
  virtual void DoBeforePrepare();
  virtual void DoAfterUnprepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeExecute();
  virtual void DoAfterExecute();
  // Lets the session process pending messages when Yield is on and Passive is off;
  // an exception that still comes out goes to the exception display.
  virtual void SysYield();
  virtual void DoStateChanged();

 public:
  // Raises Exception when switched on for a process that does not support it.
  virtual void SetPassive(bool Value);
  virtual void SetYield(bool Value);
  // Asks a running process to stop; no effect when it is not executing.
  virtual void Abort();

 protected:
  // Ends a run under way (aborted) and unprepares. ~TIB_Process calls it, where only the
  // base versions of the virtual operations are reached; a subclass whose overrides
  // must take part calls it first thing in its own destructor. Runs once; never throws.
  void BeforeDestruction() noexcept;
  void SetPassiveUnsupported(bool Value) { FPassiveUnsupported = Value; }
  // For tests of the counters' wrap.
  void SetCounters(int32_t ARunCounter, int32_t AAbortMark) {
    FRunCounter = ARunCounter;
    FAbortMark = AAbortMark;
  }

 private:
  class TCallGuard;

  void StartRun();
  void RunSteps(bool& Finished);
  void EndRun(bool& Finished, std::exception_ptr& Pending);
  // Outcome of a run that ends; a raising SysIsComplete makes it a failed run.
  void SetOutcome();

  bool FPrepared = false;
  bool FExecuting = false;
  int32_t FRunCounter = 0;
  int32_t FAbortMark = 0;
  bool FFailed = false;
  bool FYield = true;
  bool FPassive = false;
  uint8_t FOutcome = OutcomeNone;

 public:
  // Events; the process is the Sender.
  TNotifyEvent BeforePrepare;
  TNotifyEvent AfterPrepare;
  TNotifyEvent AfterUnprepare;
  TNotifyEvent BeforeExecute;
  TNotifyEvent AfterExecute;
  // Fired after every change of Prepared or Executing.
  TNotifyEvent OnStateChanged;

 private:
  bool FPassiveUnsupported = true;

  // Operations of this process on the stack, and a Release waiting for them.
  int FCallDepth = 0;
  bool FReleasePending = false;
  bool FDestroying = false;
};
