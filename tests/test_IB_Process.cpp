// Tests of TIB_Process: the order of its events, state notifications and session calls.
#include "script/IB_Process.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/IB_Errors.h"

namespace {

using TLog = std::vector<std::string>;

// A process that logs its operations. A run takes Steps calls of SysExecute; Work,
// when set, runs inside each call first.
class TTestProcess : public TIB_Process {
 public:
  TTestProcess(TIB_Session& session, TLog& log) : TIB_Process(nullptr, &session), FLog(log) {}
  ~TTestProcess() override {
    FLog.push_back("destroy");
    BeforeDestruction();
  }

  int Steps = 1;
  bool Complete = true;
  bool WantsStart = false;
  std::function<void(int Step)> Work;
  std::function<void()> EndRunWork;

  void AllowPassive() { SetPassiveUnsupported(false); }
  using TIB_Process::SetCounters;

  bool WantsTimerTicks() const override {
    FLog.push_back("session prepared-changed");
    return TIB_Process::WantsTimerTicks();
  }

 protected:
  void SysPrepare() override {
    FLog.push_back("SysPrepare");
    TIB_Process::SysPrepare();
  }
  void SysUnprepare() override {
    FLog.push_back("SysUnprepare");
    TIB_Process::SysUnprepare();
  }
  void SysExecute(bool& Finished) override {
    ++FStep;
    FLog.push_back("SysExecute " + std::to_string(FStep));
    if (Work) Work(FStep);
    Finished = FStep >= Steps;
  }
  bool SysIsComplete() const override { return Complete; }
  bool SysWantsStart() const override { return WantsStart; }
  void SysBeginRun() override {
    FStep = 0;
    FLog.push_back("SysBeginRun");
    TIB_Process::SysBeginRun();
  }
  void SysEndRun() override {
    FLog.push_back("SysEndRun outcome=" + std::to_string(Outcome()));
    if (EndRunWork) EndRunWork();
  }
  void SysYield() override {
    FLog.push_back("SysYield");
    TIB_Process::SysYield();
  }

 private:
  TLog& FLog;
  int FStep = 0;
};

std::string StateText(const TIB_Process& p) {
  return std::string("state P=") + (p.Prepared() ? "1" : "0") + " E=" + (p.Executing() ? "1" : "0");
}

// Every test has its own session, wired to log its calls, and a process wired to log
// its events.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.OnBusyChanged = [this](bool busy) {
      Log.push_back(busy ? (Session.BusyAllowYield() ? "busy+ yield" : "busy+ no-yield") : "busy-");
    };
    Session.OnProcessMessages = [this] {
      Log.push_back("messages");
      if (OnMessages) OnMessages();
    };
    Session.OnShowException = [this](const std::exception& e) { Log.push_back(std::string("shown: ") + e.what()); };
    NewProcess();
  }
  void TearDown() override { EXPECT_EQ(Session.BusyLevel(), 0) << "busy indication left raised"; }

  // A fresh process in P (the previous one is destroyed) and an empty log.
  void NewProcess() {
    P = std::make_unique<TTestProcess>(Session, Log);
    Raw = P.get();
    OnMessages = nullptr;
    Log.clear();
    P->BeforePrepare = [this](TObject* s) { Log.push_back(SenderOk(s) + "BeforePrepare"); };
    P->AfterPrepare = [this](TObject* s) { Log.push_back(SenderOk(s) + "AfterPrepare"); };
    P->AfterUnprepare = [this](TObject* s) { Log.push_back(SenderOk(s) + "AfterUnprepare"); };
    P->BeforeExecute = [this](TObject* s) { Log.push_back(SenderOk(s) + "BeforeExecute"); };
    P->AfterExecute = [this](TObject* s) {
      Log.push_back(SenderOk(s) + "AfterExecute outcome=" + std::to_string(Raw->Outcome()));
    };
    P->OnStateChanged = [this](TObject* s) { Log.push_back(SenderOk(s) + StateText(*Raw)); };
  }

  // Empty when the Sender is the process, so the expected logs stay short.
  std::string SenderOk(TObject* s) const { return s == Raw ? "" : "WRONG SENDER "; }

  void PrepareAndClear() {
    P->Prepare();
    Log.clear();
  }

  TIB_Session Session;
  TLog Log;
  std::function<void()> OnMessages;
  std::unique_ptr<TTestProcess> P;
  TIB_Process* Raw = nullptr;  // the process, also after P gave it up
};

// The whole lifecycle of an unprepared process: prepare on Execute, one run, unprepare,
// with the session's timer list following the prepared state.
TEST_F(ProcessTest, LifecycleOfUnpreparedProcess) {
  P->Steps = 2;
  EXPECT_FALSE(P->Prepared());
  EXPECT_TRUE(P->Yield());
  EXPECT_FALSE(P->Passive());
  EXPECT_EQ(P->Outcome(), 0);
  P->Execute();
  EXPECT_EQ(Log, (TLog{"BeforePrepare", "SysPrepare", "AfterPrepare", "state P=1 E=0", "session prepared-changed",
                       "BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1", "SysYield",
                       "messages", "SysExecute 2", "SysEndRun outcome=4", "busy-", "AfterExecute outcome=4",
                       "state P=1 E=0"}));
  EXPECT_TRUE(Session.InTimerList(P.get()));
  EXPECT_EQ(P->RunCounter(), 1);
  EXPECT_FALSE(P->Aborted());
  TIB_Component owned(P.get());  // like the runner's own statement
  EXPECT_TRUE(owned.IsInternal());
  EXPECT_EQ(&owned.Session(), &Session);

  Log.clear();
  P->SetPrepared(true);  // already prepared: nothing
  EXPECT_TRUE(Log.empty());
  P->SetPrepared(false);
  EXPECT_EQ(Log, (TLog{"SysUnprepare", "AfterUnprepare", "state P=0 E=0", "session prepared-changed"}));
  EXPECT_FALSE(Session.InTimerList(P.get()));

  Log.clear();
  P.reset();
  EXPECT_EQ(Log, (TLog{"destroy"}));
}

enum class TRaise { None, Error, Abort };

struct TRunCase {
  const char* name;
  bool yield;
  int steps;
  bool complete;
  TRaise raise;  // raised in the last step
  uint8_t outcome;
  TLog log;  // from the start of the steps to the end of the run
};

class ProcessRunTest : public ProcessTest, public ::testing::WithParamInterface<TRunCase> {};

// The ways a run ends, with the events and session calls around the steps.
TEST_P(ProcessRunTest, EndsWithOutcomeAndEventsInOrder) {
  const TRunCase& c = GetParam();
  P->SetYield(c.yield);
  P->Steps = c.steps;
  P->Complete = c.complete;
  P->Work = [&](int step) {
    if (step < c.steps) return;
    if (c.raise == TRaise::Error) throw EIB_Error("work failed");
    if (c.raise == TRaise::Abort) throw EAbort("stopped");
  };
  PrepareAndClear();

  std::string caught;
  try {
    P->Execute();
  } catch (const EAbort& e) {
    caught = std::string("EAbort ") + e.what();
  } catch (const EIB_Error& e) {  // the work's own class reaches the caller
    caught = std::string("EIB_Error ") + e.what();
  }

  TLog expected{"BeforeExecute", c.yield ? "busy+ yield" : "busy+ no-yield", "SysBeginRun", "state P=1 E=1"};
  expected.insert(expected.end(), c.log.begin(), c.log.end());
  const std::string o = std::to_string(c.outcome);
  expected.insert(expected.end(), {"SysEndRun outcome=" + o, "busy-", "AfterExecute outcome=" + o, "state P=1 E=0"});
  EXPECT_EQ(Log, expected);
  EXPECT_EQ(P->Outcome(), c.outcome);
  EXPECT_EQ(caught, c.raise == TRaise::Error ? "EIB_Error work failed" : c.raise == TRaise::Abort ? "EAbort stopped" : "");
  EXPECT_EQ(P->Failed(), c.raise == TRaise::Error);
  EXPECT_EQ(P->Aborted(), c.raise == TRaise::Abort);
  EXPECT_TRUE(P->Prepared());
  EXPECT_FALSE(P->Executing());
  EXPECT_TRUE(Session.InTimerList(P.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProcessRunTest,
    ::testing::Values(
        TRunCase{"OneStepNoYield", true, 1, true, TRaise::None, 4, {"SysExecute 1"}},
        TRunCase{"StepsYieldBetween",
                 true,
                 3,
                 true,
                 TRaise::None,
                 4,
                 {"SysExecute 1", "SysYield", "messages", "SysExecute 2", "SysYield", "messages", "SysExecute 3"}},
        TRunCase{"YieldOff", false, 3, true, TRaise::None, 4, {"SysExecute 1", "SysExecute 2", "SysExecute 3"}},
        TRunCase{"Incomplete", true, 1, false, TRaise::None, 3, {"SysExecute 1"}},
        TRunCase{"WorkRaises", true, 2, true, TRaise::Error, 2, {"SysExecute 1", "SysYield", "messages", "SysExecute 2"}},
        TRunCase{"WorkRaisesEAbort",
                 true,
                 2,
                 true,
                 TRaise::Abort,
                 1,
                 {"SysExecute 1", "SysYield", "messages", "SysExecute 2"}}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.name); });

// An abort from a handler during the yield stops the run before its next step; Aborted
// stays true until the next run starts, and an abort while idle changes nothing.
TEST_F(ProcessTest, AbortFromYieldHandler) {
  P->Steps = 5;
  OnMessages = [this] { P->Abort(); };
  PrepareAndClear();
  P->Execute();
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1", "SysYield",
                       "messages", "SysEndRun outcome=1", "busy-", "AfterExecute outcome=1", "state P=1 E=0"}));
  EXPECT_TRUE(P->Aborted());
  EXPECT_FALSE(P->Failed());

  const int32_t mark = P->AbortMark();
  P->Abort();
  EXPECT_EQ(P->AbortMark(), mark) << "abort while idle";

  OnMessages = nullptr;
  bool abortedBeforeRun = false;
  P->BeforeExecute = [&](TObject*) { abortedBeforeRun = P->Aborted(); };
  P->Execute();
  EXPECT_TRUE(abortedBeforeRun) << "Aborted cleared before the next run started";
  EXPECT_FALSE(P->Aborted());
  EXPECT_EQ(P->Outcome(), 4);
}

// A second Execute from a handler during the yield is refused and the run goes on.
TEST_F(ProcessTest, SecondExecuteDuringRunIsRefused) {
  P->Steps = 2;
  OnMessages = [this] {
    try {
      P->Execute();
      Log.push_back("not refused");
    } catch (const Exception& e) {
      Log.push_back(std::string("refused: ") + e.what());
    }
  };
  PrepareAndClear();
  P->Execute();
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1", "SysYield",
                       "messages", "refused: Executing already or not in Passive mode", "SysExecute 2",
                       "SysEndRun outcome=4", "busy-", "AfterExecute outcome=4", "state P=1 E=0"}));
  EXPECT_EQ(P->RunCounter(), 1);
}

// An exception from a message handler goes to the exception display; the run goes on.
TEST_F(ProcessTest, MessageHandlerExceptionIsShownAndRunGoesOn) {
  P->Steps = 2;
  OnMessages = [] { throw Exception("handler failed"); };
  PrepareAndClear();
  P->Execute();
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1", "SysYield",
                       "messages", "shown: handler failed", "SysExecute 2", "SysEndRun outcome=4", "busy-",
                       "AfterExecute outcome=4", "state P=1 E=0"}));
}

struct TWrapCase {
  int32_t before;
  int32_t after;
};

// The run counter wraps to 0 from 2147418112 up; each run starts not aborted.
TEST_F(ProcessTest, RunCounterWraps) {
  for (const TWrapCase c : {TWrapCase{0, 1}, TWrapCase{-7, -6}, TWrapCase{2147418111, 2147418112},
                            TWrapCase{2147418112, 0}, TWrapCase{2147483647, 0}}) {
    P->SetCounters(c.before, c.before - 1);  // as left by an aborted run
    P->Execute();
    EXPECT_EQ(P->RunCounter(), c.after) << "from " << c.before;
    EXPECT_EQ(P->AbortMark(), c.after) << "from " << c.before;
    EXPECT_EQ(P->Outcome(), 4) << "from " << c.before;
  }
}

// Abort advances the mark and wraps it to 0 from 2147483647.
TEST_F(ProcessTest, AbortMarkWraps) {
  for (const TWrapCase c : {TWrapCase{5, 6}, TWrapCase{-1, 0}, TWrapCase{2147483647, 0}}) {
    P->Work = [&](int) {
      P->SetCounters(c.before, c.before);
      P->Abort();
    };
    P->Execute();
    EXPECT_EQ(P->AbortMark(), c.after) << "from " << c.before;
    EXPECT_TRUE(P->Aborted());
    EXPECT_EQ(P->Outcome(), 1);
  }
}

// An AfterPrepare handler that unprepares makes Execute fail to prepare, and nothing
// else happens; the session is told of each change and keeps it out of the timer list.
TEST_F(ProcessTest, AfterPrepareHandlerThatUnprepares) {
  P->AfterPrepare = [this](TObject*) {
    Log.push_back("AfterPrepare");
    P->Unprepare();
  };
  try {
    P->Execute();
    FAIL() << "Execute went on";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Process failed to prepare");
  }
  EXPECT_EQ(Log, (TLog{"BeforePrepare", "SysPrepare", "AfterPrepare", "SysUnprepare", "AfterUnprepare",
                       "state P=0 E=0", "session prepared-changed", "state P=0 E=0", "session prepared-changed"}));
  EXPECT_FALSE(Session.InTimerList(P.get()));
  EXPECT_EQ(P->RunCounter(), 0);
}

// Unprepare during a run is refused unless the run is aborted; after Abort it unprepares
// at once and the run ends aborted.
TEST_F(ProcessTest, UnprepareDuringRun) {
  P->Steps = 3;
  OnMessages = [this] {
    try {
      P->Unprepare();
    } catch (const EIB_Error& e) {
      Log.push_back(std::string("refused: ") + e.what());
    }
    P->Abort();
    P->Unprepare();
  };
  PrepareAndClear();
  P->Execute();
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1", "SysYield",
                       "messages", "refused: Cannot Unprepare an executing process", "SysUnprepare", "AfterUnprepare",
                       "state P=0 E=1", "session prepared-changed", "SysEndRun outcome=1", "busy-",
                       "AfterExecute outcome=1", "state P=0 E=0"}));
  EXPECT_FALSE(Session.InTimerList(P.get()));
}

struct TReleaseCase {
  const char* name;
  bool fromYield;  // else from the BeforeExecute handler
  TLog log;
};

// Release from a handler during a run aborts the run and destroys the process once
// Execute has ended (ASan checks that nothing touches it afterwards).
TEST_F(ProcessTest, ReleaseDuringRun) {
  const TLog end{"busy-", "AfterExecute outcome=1", "state P=1 E=0", "destroy", "SysUnprepare", "AfterUnprepare",
                 "state P=0 E=0", "session prepared-changed"};
  for (const TReleaseCase& c :
       {TReleaseCase{"from the yield",
                     true,
                     {"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1", "SysYield",
                      "messages", "SysEndRun outcome=1"}},
        TReleaseCase{"from BeforeExecute",
                     false,
                     {"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysEndRun outcome=1"}}}) {
    NewProcess();
      P->Steps = 3;
    TIB_Process* process = P.release();
    if (c.fromYield)
      OnMessages = [process] { process->Release(); };
    else
      process->BeforeExecute = [this, process](TObject*) {
        Log.push_back("BeforeExecute");
        process->Release();
      };
    process->Prepare();
    Log.clear();
    process->Execute();
    TLog expected = c.log;
    expected.insert(expected.end(), end.begin(), end.end());
    EXPECT_EQ(Log, expected) << c.name;
    EXPECT_TRUE(Session.TimerList().empty()) << c.name;
  }
}

// Release of an idle process destroys it at once.
TEST_F(ProcessTest, ReleaseWhenIdleDestroysAtOnce) {
  PrepareAndClear();
  P.release()->Release();
  EXPECT_EQ(Log, (TLog{"destroy", "SysUnprepare", "AfterUnprepare", "state P=0 E=0", "session prepared-changed"}));
  EXPECT_TRUE(Session.TimerList().empty());
}

// Deleting a process from inside its own run stops the program instead of running on in
// freed memory.
TEST_F(ProcessTest, DeleteFromInsideOwnRunDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  P->Steps = 2;
  TTestProcess* process = P.release();
  OnMessages = [process] { delete process; };
  EXPECT_DEATH(process->Execute(), "destroyed while one of its operations runs");
  delete process;
}

// A failure in the work and further failures in the clean-up stages: every stage still
// runs, the first exception reaches the caller and the later ones are shown.
TEST_F(ProcessTest, CleanupStagesRunWhenEarlierOnesRaise) {
  P->Work = [](int) { throw Exception("work failed"); };
  P->EndRunWork = [] { throw Exception("end failed"); };
  P->AfterExecute = [this](TObject*) {
    Log.push_back("AfterExecute");
    throw Exception("after failed");
  };
  PrepareAndClear();
  try {
    P->Execute();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "work failed");
  }
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1",
                       "SysEndRun outcome=2", "shown: end failed", "busy-", "AfterExecute", "shown: after failed",
                       "state P=1 E=0"}));
  EXPECT_FALSE(P->Executing());

  // Without a failure in the work, the first failing stage's exception reaches the caller.
  P->Work = nullptr;
  Log.clear();
  try {
    P->Execute();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "end failed");
  }
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1",
                       "SysEndRun outcome=4", "busy-", "AfterExecute", "shown: after failed", "state P=1 E=0"}));
  EXPECT_FALSE(P->Executing());
}

// A state handler that raises when the run starts fails the run instead of leaving the
// process executing with the busy indication raised.
TEST_F(ProcessTest, RaisingStateHandlerAtRunStartFailsTheRun) {
  PrepareAndClear();
  P->OnStateChanged = [this](TObject*) {
    Log.push_back(StateText(*P));
    if (P->Executing()) throw Exception("state failed");
  };
  try {
    P->Execute();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "state failed");
  }
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysEndRun outcome=2", "busy-",
                       "AfterExecute outcome=2", "state P=1 E=0"}));
  EXPECT_TRUE(P->Failed());
  EXPECT_FALSE(P->Executing());
}

// Passive mode is refused by default.
TEST_F(ProcessTest, PassiveUnsupported) {
  try {
    P->SetPassive(true);
    FAIL() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "This process does not support Passive mode");
  }
  EXPECT_FALSE(P->Passive());
  P->SetPassive(false);  // equal value: nothing
}

// Passive mode: the session's timer ticks one step per Execute, with the three flags;
// NeedsWork follows the prepared state, the run and SysWantsStart.
TEST_F(ProcessTest, PassiveRunDrivenByTimerTicks) {
  P->AllowPassive();
  P->SetPassive(true);
  P->Steps = 2;
  P->WantsStart = true;
  EXPECT_FALSE(P->NeedsWork()) << "not prepared";
  PrepareAndClear();
  EXPECT_TRUE(P->NeedsWork());

  EXPECT_TRUE(Session.TimerTick()) << "more work after the first step";
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1", "busy-"}));
  EXPECT_TRUE(P->Executing());

  P->WantsStart = false;
  EXPECT_TRUE(P->NeedsWork()) << "passive and executing";
  Log.clear();
  bool done = false, more = true, bad = true;
  P->SysTimerTick(done, more, bad);
  EXPECT_EQ(Log, (TLog{"busy+ yield", "SysExecute 2", "SysEndRun outcome=4", "busy-", "AfterExecute outcome=4",
                       "state P=1 E=0"}));
  EXPECT_TRUE(done);
  EXPECT_FALSE(more);
  EXPECT_FALSE(bad);

  Log.clear();
  P->SysTimerTick(done, more, bad);  // nothing due
  EXPECT_TRUE(Log.empty());
}

// A step that raises inside a tick is shown, not let out, and the flags report it.
TEST_F(ProcessTest, PassiveStepRaisingInTick) {
  P->AllowPassive();
  P->SetPassive(true);
  P->WantsStart = true;
  P->Work = [](int) { throw Exception("step failed"); };
  PrepareAndClear();
  bool done = false, more = true, bad = false;
  P->SysTimerTick(done, more, bad);
  EXPECT_EQ(Log, (TLog{"BeforeExecute", "busy+ yield", "SysBeginRun", "state P=1 E=1", "SysExecute 1",
                       "SysEndRun outcome=2", "busy-", "AfterExecute outcome=2", "state P=1 E=0",
                       "shown: step failed"}));
  EXPECT_TRUE(done);
  EXPECT_TRUE(bad);
}

struct TPassiveEndCase {
  const char* name;
  bool destroy;  // else Unprepare
};

// Unprepare or destruction between the steps of a passive run aborts it and ends it
// with a last Execute, then unprepares.
TEST_F(ProcessTest, PassiveRunEndedByUnprepareOrDestruction) {
  for (const TPassiveEndCase c : {TPassiveEndCase{"unprepare", false}, TPassiveEndCase{"destroy", true}}) {
    NewProcess();
      P->AllowPassive();
    P->SetPassive(true);
    P->Steps = 3;
    P->Prepare();
    P->Execute();
    Log.clear();
    if (c.destroy)
      P.reset();
    else
      P->Unprepare();
    TLog expected{"busy+ yield",    "SysEndRun outcome=1", "busy-",          "AfterExecute outcome=1",
                  "state P=1 E=0",  "SysUnprepare",        "AfterUnprepare", "state P=0 E=0",
                  "session prepared-changed"};
    if (c.destroy) expected.insert(expected.begin(), "destroy");
    EXPECT_EQ(Log, expected) << c.name;
    EXPECT_TRUE(Session.TimerList().empty()) << c.name;
  }
}

}  // namespace
