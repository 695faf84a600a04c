// Tests of TIB_Script: scripts run on a real Firebird (embedded and over TCP), checked by what
// the database holds afterwards, by what was raised and by the transaction's state.
#include "script/IB_Script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/db/FbClient.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_Transaction.h"
#include "reliability/ChildProcess.h"
#include "support/BoundQuery.h"
#include "support/TestDatabase.h"

using test_support::Access;
using test_support::BoundQuery;
using test_support::TestDatabase;

namespace {

const std::vector<std::string> kSetup = {
    "CREATE TABLE T (A INTEGER, B VARCHAR(20))",
    "CREATE TABLE LOG_T (N INTEGER)",
};

const char* const kBad1 = "INSERT INTO NO_SUCH_1 VALUES (1)";
const char* const kBad2 = "INSERT INTO NO_SUCH_2 VALUES (1)";
const char* const kBad3 = "INSERT INTO NO_SUCH_3 VALUES (1)";

std::string Line(const char* statement) { return std::string(statement) + ";"; }
std::string Log(int n) { return "INSERT INTO LOG_T (N) VALUES (" + std::to_string(n) + ");"; }
std::string Logged(int n) { return "SELECT COUNT(*) FROM LOG_T WHERE N = " + std::to_string(n); }
std::string Created(const char* relation) {
  return std::string("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '") + relation + "'";
}

// One firing of the runner's OnError.
struct ErrorSeen {
  TObject* sender;
  bool raise;
  int sqlcode;
  TStrings sql;           // the error's SQL lines as the handler saw them
  std::string statement;  // the runner's current statement at that moment
};

// A fresh database per test, and the window's arrangement: a transaction that is not
// auto-committed, started explicitly before the run, ended by the caller after it.
class ScriptDb {
 protected:
  void Open(Access access, const std::vector<std::string>& extraSetup = {},
            std::shared_ptr<FbClient> client = nullptr) {
    FAccess = access;
    std::vector<std::string> setup = kSetup;
    setup.insert(setup.end(), extraSetup.begin(), extraSetup.end());
    FDb = std::make_unique<TestDatabase>(setup, access);
    FDb->Configure(Conn, access);
    if (client) Conn.SetClient(std::move(client));
    Txn.SetIB_Connection(&Conn);
    Txn.AutoCommit = false;
    Script.SetIB_Connection(&Conn);
    Script.SetIB_Transaction(&Txn);
    Script.SetBatchLocal(true);  // the batches' tests run embedded too
    Txn.OnStateChanged = [this](TObject*) { ++Notices; };
    Script.OnError = [this](TObject* Sender, int, TStrings&, TStrings&, int SQLCODE, TStrings&, TStrings& SQL,
                            bool& RaiseException) {
      Errors.push_back({Sender, RaiseException, SQLCODE, SQL, Script.Statement()});
    };
    Conn.Connect();
    Txn.StartTransaction();
  }

  // Runs the lines; answers what was raised: "" (nothing), "EIB_ISCError <SQLCODE>",
  // "EConvertError <message>" or "Exception <message>".
  // asText: handed over as one text with LF breaks, as a year's file is (SetSQLText).
  std::string RunScript(const TStrings& lines, bool asText = false) {
    if (asText) {
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      Script.SetSQLText(std::move(text));
    } else {
      Script.SetSQL(lines);
    }
    Notices = 0;
    try {
      Script.Execute();
    } catch (const EIB_ISCError& e) {
      Raised = e.Info();
      EXPECT_EQ(std::string(e.what()).rfind("ISC ERROR CODE:", 0), 0u) << e.what();
      return "EIB_ISCError " + std::to_string(e.SQLCODE());
    } catch (const EConvertError& e) {
      return std::string("EConvertError ") + e.what();
    } catch (const Exception& e) {
      return std::string("Exception ") + e.what();
    }
    return "";
  }

  // The caller's end of the transaction, then a check through a connection of its own.
  void End(bool commit) {
    commit ? Txn.Commit() : Txn.Rollback();
    Conn.Disconnect();
  }
  int64_t Count(const std::string& select) const { return FDb->QueryInt(select, FAccess); }

  Access FAccess = Access::Embedded;
  std::unique_ptr<TestDatabase> FDb;
  TIB_Session Session;
  TIB_Connection Conn{nullptr, &Session};
  TIB_Transaction Txn{nullptr, &Session};
  TIB_Script Script{nullptr, &Session};
  int Notices = 0;
  std::vector<ErrorSeen> Errors;
  TIB_ErrorInfo Raised;
};


std::string AccessName(const ::testing::TestParamInfo<Access>& info) { return test_support::AccessName(info.param); }

// --- The table of scripts ----------------------------------------------------------------

struct ScriptCase {
  const char* name;
  TStrings script;
  bool callerCommits;
  std::string raised;                                   // as Run answers it
  std::vector<bool> onError;                            // RaiseException of each OnError, in order
  bool active;                                          // the end step activated the transaction
  std::vector<std::pair<std::string, int64_t>> holds;  // SELECT COUNT(*) ... and its answer afterwards
};

const ScriptCase kCases[] = {
    {"WorkedExample",
     {"SET SQL DIALECT 3;", "SET AUTODDL ON;", "-- first table", "INSERT INTO T (A, B) VALUES (1, 'x;y');",
      "SET TERM ^ ;", "CREATE PROCEDURE P AS", "BEGIN", "INSERT INTO T (A) VALUES (2);", "END^", "SET TERM ; ^",
      "COMMIT;", "/* end */"},
     false, "", {}, true,
     {{"SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'P'", 1},
      {"SELECT COUNT(*) FROM T WHERE A = 1 AND B = 'x;y'", 1},
      {"SELECT COUNT(*) FROM T", 1}}},
    {"RunnerCommitsNothing", {Log(1)}, false, "", {}, true, {{Logged(1), 0}}},
    {"CommitStatementKeepsEarlierWork", {Log(1), "COMMIT;", Log(2)}, false, "", {}, true,
     {{Logged(1), 1}, {Logged(2), 0}}},
    {"RollbackStatementUndoesEarlierWork", {Log(1), "ROLLBACK;", Log(2)}, true, "", {}, true,
     {{Logged(1), 0}, {Logged(2), 1}}},
    {"DdlCommittedThenDml", {"CREATE TABLE NEW_T (N INTEGER);", "COMMIT;", "INSERT INTO NEW_T VALUES (5);"}, true,
     "", {}, true, {{"SELECT COUNT(*) FROM NEW_T", 1}}},
    {"DmlOnUncommittedDdlFails", {"CREATE TABLE NEW_T (N INTEGER);", "INSERT INTO NEW_T VALUES (5);"}, false,
     "EIB_ISCError -204", {true}, true,
     {{"SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NEW_T'", 0}}},
    {"IgnoreTwoErrorsOfThree",
     {Log(1), "SET IGNOREEXCEPTCNT 2;", Line(kBad1), Line(kBad2), Line(kBad3), Log(2)}, true, "EIB_ISCError -204",
     {false, false, true}, true, {{Logged(1), 1}, {Logged(2), 0}}},
    {"IgnoreCountUsedUpBySuccess", {"SET IGNOREEXCEPTCNT 1;", Log(1), Line(kBad1), Log(2)}, true,
     "EIB_ISCError -204", {true}, true, {{Logged(1), 1}, {Logged(2), 0}}},
    {"IgnoreCountKeptByZeroOrLess",
     {"SET IGNOREEXCEPTCNT 5;", "SET IGNOREEXCEPTCNT 0;", "SET IGNOREEXCEPTCNT -2;", Line(kBad1), Line(kBad2),
      Line(kBad3), Line(kBad1), Line(kBad2), Log(1), Line(kBad3)},
     true, "EIB_ISCError -204", {false, false, false, false, false, true}, true, {{Logged(1), 1}}},
    {"CommentOnlyItemsDropped", {Log(1), "/* block */;", "-- line at the end"}, true, "", {}, true,
     {{Logged(1), 1}}},
    {"SyntaxErrorNotDropped", {Log(1), "SELEC 1 FROM RDB$DATABASE; -- typo", Log(2)}, true, "EIB_ISCError -104",
     {true}, true, {{Logged(1), 1}, {Logged(2), 0}}},
    {"FailingFirstStatement", {Line(kBad1), Log(1)}, true, "EIB_ISCError -204", {true}, false, {{Logged(1), 0}}},
    {"AutoDdlCommitsOnlyTheDdl",
     {Log(1), "set autoddl on;", "CREATE TABLE NEW_T (N INTEGER);", "INSERT INTO NEW_T VALUES (2);", Log(3)}, false,
     "", {}, true, {{Logged(1), 0}, {Logged(3), 0}, {Created("NEW_T"), 1}, {"SELECT COUNT(*) FROM NEW_T", 0}}},
    {"AutoDdlTableAndProcedureUsableAtOnce",
     {"SET AUTODDL ON;", "CREATE TABLE NEW_T (N INTEGER);", "INSERT INTO NEW_T VALUES (5);", "SET TERM ^ ;",
      "CREATE PROCEDURE P2 (X INTEGER) AS", "BEGIN", "  INSERT INTO NEW_T VALUES (:X);", "END^", "SET TERM ; ^",
      "EXECUTE PROCEDURE P2 (6);", "UPDATE NEW_T SET N = N + 1;", "DELETE FROM NEW_T WHERE N = 6;"},
     true, "", {}, true, {{"SELECT COUNT(*) FROM NEW_T WHERE N = 7", 1}, {"SELECT COUNT(*) FROM NEW_T", 1}}},
    {"AutoDdlRolledBackWork",
     {"SET AUTODDL ON;", "CREATE TABLE NEW_T (N INTEGER);", "INSERT INTO NEW_T VALUES (5);",
      "CREATE VIEW NEW_V AS SELECT N FROM NEW_T;", "INSERT INTO LOG_T SELECT N FROM NEW_V;"},
     false, "", {}, true, {{Created("NEW_V"), 1}, {"SELECT COUNT(*) FROM NEW_T", 0}, {"SELECT COUNT(*) FROM LOG_T", 0}}},
    {"AutoDdlCommentsAndErrors",
     {"SET AUTODDL ON;", Log(1), "/* block */;", "SET IGNOREEXCEPTCNT 2;", Line(kBad1), "CREATE TABLE T (N INTEGER);",
      "SELEC 1 FROM RDB$DATABASE;", Log(2)},
     true, "EIB_ISCError -104", {false, false, true}, true, {{Logged(1), 1}, {Logged(2), 0}}},
    // Built at commit: the duplicates fail the DDL's own commit, reported like any statement error.
    {"AutoDdlFailingAtCommit",
     {"SET AUTODDL ON;", Log(1), "INSERT INTO T (A) VALUES (1);", "COMMIT;", "INSERT INTO T (A) VALUES (1);",
      "COMMIT;", Log(2), "CREATE UNIQUE INDEX IX_A ON T (A);", Log(3)},
     true, "EIB_ISCError -803", {true}, true,
     {{Logged(1), 1}, {Logged(2), 1}, {Logged(3), 0}, {"SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IX_A'", 0}}},
    // A conflict with the run's own uncommitted work fails at once instead of waiting on itself.
    {"AutoDdlConflictFailsAtOnce",
     {"SET AUTODDL ON;", "INSERT INTO T (A) VALUES (1);", "CREATE INDEX IX_T ON T (A);", Log(1)}, true,
     "EIB_ISCError -901", {true}, true, {{"SELECT COUNT(*) FROM T", 1}, {Logged(1), 0}}},
    {"AutoDdlTransactionStatements", {"SET AUTODDL ON;", Log(1), "COMMIT;", Log(2), "ROLLBACK;", Log(3)}, false, "",
     {}, true, {{Logged(1), 1}, {Logged(2), 0}, {Logged(3), 0}}},
    {"AutoDdlOff",
     {"SET AUTODDL ON;", "CREATE TABLE A1 (N INTEGER);", "SET AUTODDL OFF;", "CREATE TABLE A2 (N INTEGER);"}, false,
     "", {}, true, {{Created("A1"), 1}, {Created("A2"), 0}}},
    {"AutoDdlAlone",
     {"SET AUTODDL ON;", "CREATE TABLE A1 (N INTEGER);", "SET AUTODDL;", "CREATE TABLE A2 (N INTEGER);"}, false, "",
     {}, true, {{Created("A1"), 1}, {Created("A2"), 0}}},
    {"AutoDdlOtherWord",
     {"SET AUTODDL On;", "CREATE TABLE A1 (N INTEGER);", "SET AUTODDL YES;", "CREATE TABLE A2 (N INTEGER);"}, false,
     "", {}, true, {{Created("A1"), 1}, {Created("A2"), 0}}},
    {"NonIntegerParameter", {Log(1), "SET IGNOREEXCEPTCNT dois;", Log(2)}, true,
     "EConvertError 'dois' não é um valor inteiro válido", {}, true, {{Logged(1), 1}, {Logged(2), 0}}},
    {"DialectWithoutNumber", {"SET SQL DIALECT;", Log(1)}, true, "EConvertError '' não é um valor inteiro válido",
     {}, false, {{Logged(1), 0}}},
    {"OtherCommandsPassedOver",
     {"SET NAMES WIN1252;", "SET STATS ON;", "SET ECHO OFF;", "SET LIST ON;", "SET PLAN;", "SET TIME ON;",
      "SET COUNT ON;", "SET BLOBDISPLAY ALL;", Log(1)},
     true, "", {}, true, {{Logged(1), 1}}},
};

class ScriptTable : public ScriptDb, public ::testing::TestWithParam<std::tuple<Access, ScriptCase>> {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(std::get<0>(GetParam()));
    Open(std::get<0>(GetParam()));
  }
};

// Each script's effect on the database, its error, the OnError firings with the runner as Sender
// and the failing statement added to the error's SQL lines, and the end step's activation.
TEST_P(ScriptTable, RunsAsTheScriptSays) {
  const ScriptCase& c = std::get<1>(GetParam());
  EXPECT_EQ(RunScript(c.script), c.raised) << JoinLinesCRLF(Raised.ErrorMessage);

  ASSERT_EQ(Errors.size(), c.onError.size());
  for (size_t i = 0; i < Errors.size(); ++i) {
    SCOPED_TRACE("OnError " + std::to_string(i));
    EXPECT_EQ(Errors[i].sender, &Script);
    EXPECT_EQ(Errors[i].raise, c.onError[i]);
    ASSERT_FALSE(Errors[i].sql.empty());
    EXPECT_EQ(Errors[i].sql.back(), Errors[i].statement);
  }
  if (!Errors.empty() && Errors.back().raise) {
    ASSERT_FALSE(Raised.SQL.empty());
    EXPECT_EQ(Raised.SQL.back(), Errors.back().statement) << "the raised error names the statement";
  }
  EXPECT_TRUE(Script.Statement().empty());
  EXPECT_EQ(Script.Outcome(), c.raised.empty() ? TIB_Process::OutcomeComplete : TIB_Process::OutcomeFailed);
  EXPECT_EQ(Txn.TransactionState() == tsActive, c.active);

  End(c.callerCommits);
  for (const auto& [select, expected] : c.holds) EXPECT_EQ(Count(select), expected) << select;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTable,
                         ::testing::Combine(::testing::Values(Access::Embedded, Access::Tcp),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(test_support::AccessName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// --- Runs with handlers, and the transaction's side of the run ----------------------------

class ScriptRun : public ScriptDb, public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(GetParam());
    Open(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Firebird, ScriptRun, ::testing::Values(Access::Embedded, Access::Tcp), AccessName);

// An empty script executes nothing, starts no server transaction and only announces twice.
TEST_P(ScriptRun, EmptyScriptOnlyAnnounces) {
  for (const TStrings& lines : {TStrings{}, TStrings{"", ";", "  ;  ;", ""}}) {
    EXPECT_EQ(RunScript(lines), "");
    EXPECT_EQ(Notices, 2);
    EXPECT_FALSE(Txn.Started());
    EXPECT_EQ(Txn.TransactionState(), tsInactive);
    EXPECT_EQ(Script.Outcome(), TIB_Process::OutcomeComplete);
    EXPECT_EQ(Script.StatementLine(), 0);
    EXPECT_EQ(Script.StatementsExecuted(), 0);
  }
}

// A first statement that fails leaves nothing executed: the end step only announces, and the
// server transaction the failed execution started stays open for the caller.
TEST_P(ScriptRun, FailingFirstStatementOnlyAnnounces) {
  EXPECT_EQ(RunScript({Line(kBad1), Log(1)}), "EIB_ISCError -204");
  EXPECT_EQ(Notices, 2);
  EXPECT_TRUE(Txn.Started());
  EXPECT_EQ(Txn.TransactionState(), tsInactive);
  EXPECT_TRUE(Txn.InTransaction());
  End(false);
  EXPECT_EQ(Count(Logged(1)), 0);
}

// Without a transaction nothing runs and nothing is announced.
TEST_P(ScriptRun, NoTransactionRaisesBeforeAnything) {
  Script.SetIB_Transaction(nullptr);
  EXPECT_EQ(RunScript({Log(1)}), "Exception Must have an IB_Transaction assigned");
  EXPECT_EQ(Notices, 0);
  EXPECT_FALSE(Txn.Started());
  EXPECT_EQ(Script.Outcome(), TIB_Process::OutcomeFailed);
}

// Under the transaction's AutoCommit (not started explicitly) the end step's activation commits
// the run's work at once; the caller's rollback finds nothing to undo.
TEST_P(ScriptRun, EndStepUnderAutoCommitCommits) {
  Txn.Rollback();
  Txn.AutoCommit = true;
  EXPECT_EQ(RunScript({Log(1), Log(2)}), "");
  EXPECT_TRUE(Txn.Started()) << "retained";
  EXPECT_FALSE(Txn.InTransaction());
  End(false);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 2);
}

// The dialect commands set the connection's dialect; the statements go on in the database's.
TEST_P(ScriptRun, DialectCommands) {
  for (const char* line : {"SET SQL DIALECT 1;", "SET SQL 1;", "SET SQLDIALECT 1;", "set sql dialect   1 ;"}) {
    SCOPED_TRACE(line);
    Conn.SetSQLDialect(3);
    EXPECT_EQ(RunScript({line, "INSERT INTO T (B) VALUES ('dialect');"}), "");
    EXPECT_EQ(Conn.SQLDialect(), 1);
  }
  EXPECT_EQ(RunScript({"SET SQL DIALECT três;"}), "EConvertError 'três' não é um valor inteiro válido");
  End(true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T WHERE B = 'dialect'"), 4);
}

// The hook sees every item with the runner as Sender; a changed text is what executes, and an
// item skipped or emptied is neither executed nor, for a command, obeyed.
TEST_P(ScriptRun, OnStatementRewritesAndSkips) {
  std::vector<std::string> seen;
  bool autoDdlAtLog4 = true;
  Script.OnStatement = [&](TIB_Script* Sender, std::string& Statement, bool& SkipIt) {
    EXPECT_EQ(Sender, &Script);
    seen.push_back(Statement);
    if (Statement + ";" == Log(4)) autoDdlAtLog4 = Script.AutoDDL();
    if (Statement + ";" == Log(1)) Statement = "INSERT INTO LOG_T (N) VALUES (10)";
    if (Statement + ";" == Log(2) || Statement == "SET IGNOREEXCEPTCNT 1") SkipIt = true;
    if (Statement + ";" == Log(3) || Statement == "SET AUTODDL ON") Statement.clear();
  };
  const TStrings script = {Log(1), Log(2), Log(3), "SET IGNOREEXCEPTCNT 1;", "SET AUTODDL ON;", Log(4), Line(kBad1)};
  EXPECT_EQ(RunScript(script), "EIB_ISCError -204") << "the skipped IGNOREEXCEPTCNT was not obeyed";
  EXPECT_EQ(seen.size(), script.size());
  EXPECT_FALSE(autoDdlAtLog4) << "the emptied AUTODDL ON was not obeyed";
  End(true);
  for (const auto& [n, rows] : std::vector<std::pair<int, int64_t>>{{10, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 1}})
    EXPECT_EQ(Count(Logged(n)), rows) << n;
}

// A raising hook stops the run as a failing statement does: the work before it is activated.
TEST_P(ScriptRun, OnStatementRaises) {
  Script.OnStatement = [](TIB_Script*, std::string& Statement, bool&) {
    if (Statement + ";" == Log(2)) throw Exception("parou");
  };
  EXPECT_EQ(RunScript({Log(1), Log(2), Log(3)}), "Exception parou");
  EXPECT_EQ(Script.Outcome(), TIB_Process::OutcomeFailed);
  EXPECT_EQ(Txn.TransactionState(), tsActive);
  End(true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 1);
}

// An abort from a message handler during the yield ends the run before the next item, without
// an exception; the end step still runs.
TEST_P(ScriptRun, AbortDuringYield) {
  int yields = 0;
  Session.OnProcessMessages = [&] {
    if (++yields == 2) Script.Abort();
  };
  EXPECT_EQ(RunScript({Log(1), Log(2), Log(3)}), "");
  EXPECT_EQ(yields, 2);
  EXPECT_EQ(Script.Outcome(), TIB_Process::OutcomeAborted);
  EXPECT_EQ(Txn.TransactionState(), tsActive);
  EXPECT_TRUE(Script.Statement().empty());
  End(true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T WHERE N IN (1, 2)"), 2);
  EXPECT_EQ(Count(Logged(3)), 0);
}

// With Yield off the session is never asked to process messages.
TEST_P(ScriptRun, NoYieldWhenOff) {
  int yields = 0;
  Session.OnProcessMessages = [&] { ++yields; };
  Script.SetYield(false);
  EXPECT_EQ(RunScript({Log(1), "SET NAMES X;", Log(2)}), "");
  EXPECT_EQ(yields, 0);
  Script.SetYield(true);
  EXPECT_EQ(RunScript({Log(1), "SET NAMES X;", Log(2)}), "");
  EXPECT_EQ(yields, 3) << "one yield per item, commands included";
}

// A handler of OnError may let a run go on; one that clears RaiseException counts the
// statement as executed.
TEST_P(ScriptRun, OnErrorHandlerSuppresses) {
  Script.OnError = [](TObject*, int, TStrings&, TStrings&, int, TStrings&, TStrings&, bool& RaiseException) {
    RaiseException = false;
  };
  EXPECT_EQ(RunScript({Line(kBad1), Log(1)}), "");
  End(true);
  EXPECT_EQ(Count(Logged(1)), 1);
}

// The statement applies the macro handler to the text it executes.
TEST_P(ScriptRun, MacroSubstitution) {
  Script.OnMacroSubstitute() = [](TObject*, const std::string& block, std::string& result) {
    if (block == "N") result = "7";
  };
  EXPECT_EQ(RunScript({"INSERT INTO LOG_T (N) VALUES (<<N>>);"}), "");
  End(true);
  EXPECT_EQ(Count(Logged(7)), 1);
}

// A second run starts afresh: a terminator, an ignore count and positions of the first
// are not inherited.
TEST_P(ScriptRun, SecondRunStartsAfresh) {
  EXPECT_EQ(RunScript({"SET IGNOREEXCEPTCNT 3;", "SET TERM ^ ;", Line(kBad1)}), "") << "the ';' is no terminator here";
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Script.IgnoreErrorCount(), 2);
  EXPECT_EQ(RunScript({Log(1), Line(kBad1)}), "EIB_ISCError -204");
  End(true);
  EXPECT_EQ(Count(Logged(1)), 1);
}

// The year load's case: the year's old rows deleted in the transaction, then a script that
// switches AUTODDL on, creates a table, inserts 100 rows and fails. The caller's rollback
// brings back the old rows and keeps none of the new; only the DDL stays.
TEST_P(ScriptRun, AutoDdlFailureLeavesTheOldRows) {
  FDb->Execute({"INSERT INTO T (A, B) SELECT 2026, 'antiga' FROM RDB$RELATIONS ROWS 5"}, FAccess);
  EXPECT_EQ(RunScript({"DELETE FROM T WHERE A = 2026;"}), "");
  TStrings script = {"SET AUTODDL ON;", "CREATE TABLE EXTRA (N INTEGER);"};
  for (int i = 0; i < 100; ++i) script.push_back("INSERT INTO T (A, B) VALUES (2026, 'nova " + std::to_string(i) + "');");
  script.push_back(Line(kBad1));
  bool serverAutoCommit = false;
  Script.OnStatement = [&](TIB_Script*, std::string&, bool&) { serverAutoCommit |= Txn.ServerAutoCommit(); };
  EXPECT_EQ(RunScript(script), "EIB_ISCError -204");
  EXPECT_FALSE(serverAutoCommit);
  EXPECT_EQ(Script.StatementsExecuted(), 101);
  EXPECT_TRUE(Txn.InTransaction());
  End(false);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T WHERE A = 2026 AND B = 'antiga'"), 5);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T WHERE B STARTING WITH 'nova'"), 0);
  EXPECT_EQ(Count(Created("EXTRA")), 1);
}

// AUTODDL belongs to one run: the next run in the same transaction, without the command, keeps
// its DDL uncommitted (so DML on a table it creates fails) and the caller's rollback undoes all.
TEST_P(ScriptRun, AutoDdlDoesNotCarryOver) {
  EXPECT_EQ(RunScript({"SET AUTODDL ON;", "CREATE TABLE X1 (N INTEGER);", "INSERT INTO X1 VALUES (1);"}), "");
  Txn.Commit();
  Txn.StartTransaction();
  EXPECT_EQ(RunScript({Log(2), "CREATE TABLE X2 (N INTEGER);", "INSERT INTO X2 VALUES (1);"}), "EIB_ISCError -204");
  EXPECT_FALSE(Txn.ServerAutoCommit());
  End(false);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM X1"), 1);
  EXPECT_EQ(Count(Created("X2")), 0);
  EXPECT_EQ(Count(Logged(2)), 0);
}

// A subclass's DoStatement is offered the command's keyword and parameter.
class TRecordingScript : public TIB_Script {
 public:
  using TIB_Script::TIB_Script;
  std::vector<std::string> Items;

 protected:
  void DoStatement(std::string& Statement, std::string& Command, std::string& Parameter, bool& SkipIt) override {
    Items.push_back(Command + "|" + Parameter);
    TIB_Script::DoStatement(Statement, Command, Parameter, SkipIt);
  }
};

TEST_P(ScriptRun, DoStatementSeesCommandAndParameter) {
  TRecordingScript script(nullptr, &Session);
  script.SetIB_Transaction(&Txn);
  script.SQL() = {"SET NAMES WIN1252;", "SET SQL DIALECT 3;", Log(1)};
  script.Execute();
  EXPECT_EQ(script.Items, (std::vector<std::string>{"NAMES|WIN1252", "SQL|DIALECT 3", "|"}));
  EXPECT_EQ(Conn.SQLDialect(), 3);
  EXPECT_EQ(script.IB_Connection(), &Conn) << "taken from the transaction";
}

// --- Where the last item starts, and how many statements ran ------------------------------

struct LineCase {
  const char* name;
  TStrings before;  // ends on line 50: statements of LOG_T come before it
  TStrings from;    // starts on line 51
  std::string raised;
  int32_t line;
  int32_t column;
  std::string firstLine;
  int64_t executed;  // besides the LOG_T statements in front
};

const char* const kBadTwoLines[] = {"INSERT INTO NO_SUCH_1", "  VALUES (1);"};

const LineCase kLineCases[] = {
    {"SingleLines", {}, {Line(kBad1), Log(99)}, "EIB_ISCError -204", 51, 1, Line(kBad1), 0},
    {"MultiLineStatements",
     {"INSERT INTO LOG_T (N)", "  VALUES (1);", "", "INSERT INTO LOG_T", "(N) VALUES", "(2);", ""},
     {kBadTwoLines[0], kBadTwoLines[1]}, "EIB_ISCError -204", 51, 1, kBadTwoLines[0], 2},
    {"AfterSetTermBlock",
     {"SET TERM ^ ;", "CREATE PROCEDURE P AS", "BEGIN", "  INSERT INTO LOG_T (N) VALUES (1);", "END^",
      "EXECUTE PROCEDURE P^", "SET TERM ; ^"},
     {Line(kBad1)}, "EIB_ISCError -204", 51, 1, Line(kBad1), 2},
    {"InsideSetTermBlock", {"SET TERM ^ ;"},
     {"EXECUTE BLOCK AS", "BEGIN", "  INSERT INTO NO_SUCH_1 VALUES (1);", "END^"}, "EIB_ISCError -204", 51, 1,
     "EXECUTE BLOCK AS", 0},
    {"CommentsBefore", {Log(1), "/* a block", "   comment */", "-- a line comment", "", "  -- another ; here"},
     {"   " + Line(kBad1)}, "EIB_ISCError -204", 51, 4, Line(kBad1), 1},
    {"EmptyPiecesBefore", {";", " ; ;"}, {Line(kBad1)}, "EIB_ISCError -204", 51, 1, Line(kBad1), 0},
    {"SecondOnItsLine", {}, {Log(51) + " " + Line(kBad1) + "  "}, "EIB_ISCError -204", 51, 36, Line(kBad1), 1},
    {"FailingCommand", {}, {"SET IGNOREEXCEPTCNT dois;"}, "EConvertError 'dois' não é um valor inteiro válido", 51,
     1, "SET IGNOREEXCEPTCNT dois;", 0},
    {"IgnoredErrorsCount", {"SET IGNOREEXCEPTCNT 1;", Line(kBad2)}, {Line(kBad1)}, "EIB_ISCError -204", 51, 1,
     Line(kBad1), 1},
    {"UnderAutoDdl", {"SET AUTODDL ON;", "CREATE TABLE X (N INTEGER);", "INSERT INTO X VALUES (1);"},
     {Line(kBad1)}, "EIB_ISCError -204", 51, 1, Line(kBad1), 2},
    {"SuccessEndsOnAComment", {}, {Log(51), "", "/* the end */"}, "", 53, 1, "/* the end */", 1},
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ScriptLines : public ScriptDb, public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override { Open(Access::Embedded); }
};

// A script whose item on line 51 fails (or ends it): the run keeps that line and column, the
// item's first line, and counts the statements that ran before it (comment-only ones not);
// the same whether the script is given as lines or as one text (each on a fresh database).
TEST_P(ScriptLines, LastItemAndCount) {
  const LineCase& c = GetParam();
  TStrings script;
  int filler = 0;
  while (script.size() + c.before.size() < 50) script.push_back(Log(++filler));
  script.insert(script.end(), c.before.begin(), c.before.end());
  script.insert(script.end(), c.from.begin(), c.from.end());
  for (const bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "as one text" : "as lines");
    if (asText) {
      End(false);
      Open(Access::Embedded);
    }
    EXPECT_EQ(RunScript(script, asText), c.raised) << JoinLinesCRLF(Raised.ErrorMessage);
    EXPECT_EQ(Script.StatementLine(), c.line);
    EXPECT_EQ(Script.StatementColumn(), c.column);
    EXPECT_EQ(Script.StatementFirstLine(), c.firstLine);
    EXPECT_EQ(Script.StatementsExecuted(), filler + c.executed);
    EXPECT_EQ(Script.SQL(), script);
    EXPECT_EQ(Script.StatementFirstLine(), c.firstLine) << "from the lines made of the text";
  }
}

// A handler that reads or replaces SQL during a run given as one text: the run goes on with the
// text it started with.
TEST_P(ScriptRun, TextStaysTheRunsWhateverAHandlerDoes) {
  int seen = 0;
  Script.OnStatement = [&](TIB_Script* Sender, std::string&, bool&) {
    if (++seen == 1) {
      EXPECT_EQ(Sender->SQL().size(), 3u);
    }
    if (seen == 2) Sender->SetSQLText("INSERT INTO NO_SUCH_1 VALUES (1);");
  };
  EXPECT_EQ(RunScript({Log(1), Log(2), Log(3)}, true), "");
  EXPECT_EQ(Script.StatementsExecuted(), 3);
  EXPECT_EQ(Script.SQL(), TStrings{"INSERT INTO NO_SUCH_1 VALUES (1);"});
  End(true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 3);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Batches: the outcome of a run one by one, in fewer requests ----------------------------

// The requests a run sends, counted through the client's entry points.
struct Requests {
  int immediate = 0;  // execute-immediate: a statement alone
  int blocks = 0;     // a batch's EXECUTE BLOCK that the server ran
  int prepares = 0;
};
Requests gRequests;
// Called after a block, and after a statement alone that failed; a case's hook sets it.
std::function<void()> gAfterRequest;
decltype(&::isc_dsql_execute_immediate) gRealImmediate;
decltype(&::isc_dsql_exec_immed2) gRealBlock;
decltype(&::isc_dsql_prepare) gRealPrepare;

std::shared_ptr<FbClient> CountingClient() {
  auto client = std::make_shared<FbClient>();
  client->Load();
  gRealImmediate = client->isc_dsql_execute_immediate;
  gRealBlock = client->isc_dsql_exec_immed2;
  gRealPrepare = client->isc_dsql_prepare;
  client->isc_dsql_execute_immediate = [](ISC_STATUS* status, auto... args) {
    ++gRequests.immediate;
    const ISC_STATUS result = gRealImmediate(status, args...);
    if (status[1] != 0 && gAfterRequest) gAfterRequest();
    return result;
  };
  client->isc_dsql_exec_immed2 = [](ISC_STATUS* status, auto... args) {
    const ISC_STATUS result = gRealBlock(status, args...);
    if (status[1] == 0) ++gRequests.blocks;  // one the server refused would not show a batch
    if (gAfterRequest) gAfterRequest();
    return result;
  };
  client->isc_dsql_prepare = [](auto... args) {
    ++gRequests.prepares;
    return gRealPrepare(args...);
  };
  return client;
}

// A table whose trigger draws its key from a sequence and refuses N = 13.
const std::vector<std::string> kBatchSetup = {
    "CREATE SEQUENCE G_TR",
    "CREATE EXCEPTION E_TREZE 'treze não'",
    "CREATE TABLE TR (ID INTEGER, N INTEGER)",
    "CREATE TRIGGER TR_BI FOR TR BEFORE INSERT AS BEGIN NEW.ID = NEXT VALUE FOR G_TR; "
    "IF (NEW.N = 13) THEN EXCEPTION E_TREZE; END",
    "CREATE TABLE TS (N INTEGER, TM TIMESTAMP)",
    // Keys drawn from sequences, the second value taken by a row already there: the statement
    // that draws it fails, and the same statement alone draws the next one and would succeed.
    "CREATE SEQUENCE G_K",
    "CREATE TABLE K (ID INTEGER PRIMARY KEY, V VARCHAR(10))",
    "INSERT INTO K (ID, V) VALUES (2, 'before')",
    "CREATE SEQUENCE G_KT",
    "CREATE TABLE KT (ID INTEGER PRIMARY KEY, N INTEGER)",
    "CREATE TRIGGER KT_BI FOR KT BEFORE INSERT AS BEGIN NEW.ID = NEXT VALUE FOR G_KT; END",
    "INSERT INTO KT (N) VALUES (0)",
    "SET GENERATOR G_KT TO 0",
    "CREATE TABLE I (ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, V VARCHAR(10))",
    "INSERT INTO I (ID, V) VALUES (1, 'explicit')",
    // A trigger that writes a log row, then refuses the first row only; one that refuses the
    // second row of the session.
    "CREATE SEQUENCE G_W",
    "CREATE TABLE W (N INTEGER)",
    "CREATE TABLE WLOG (N INTEGER)",
    "CREATE TRIGGER W_BI FOR W BEFORE INSERT AS BEGIN INSERT INTO WLOG (N) VALUES (NEW.N); "
    "IF (GEN_ID(G_W, 1) = 1) THEN EXCEPTION E_TREZE; END",
    "CREATE TABLE SC (N INTEGER)",
    "CREATE TRIGGER SC_BI FOR SC BEFORE INSERT AS DECLARE C INTEGER; DECLARE R INTEGER; BEGIN "
    "C = COALESCE(CAST(RDB$GET_CONTEXT('USER_SESSION', 'SC') AS INTEGER), 0) + 1; "
    "R = RDB$SET_CONTEXT('USER_SESSION', 'SC', C); "
    "IF (C = 2) THEN EXCEPTION E_TREZE; END",
    // A row another transaction holds.
    "CREATE TABLE LK (ID INTEGER, V INTEGER)",
    "INSERT INTO LK (ID, V) VALUES (1, 0)",
    // Tables whose structure a script changes.
    "CREATE TABLE XD (ID INTEGER, C INTEGER DEFAULT 7)",
    "CREATE TABLE XA (ID INTEGER)",
    "CREATE TABLE XN (ID INTEGER, C INTEGER DEFAULT 7)",
    "CREATE TABLE XW (ID INTEGER, V VARCHAR(3))",
    "INSERT INTO XW (ID, V) VALUES (1, 'ab')",
    "CREATE TABLE XC (ID INTEGER, C INTEGER)",
    "CREATE TABLE XT (ID INTEGER, C INTEGER)",
    "CREATE TABLE XU (ID INTEGER, C INTEGER)",
    "CREATE TRIGGER XU_BI FOR XU BEFORE INSERT AS BEGIN NEW.C = 1; END",
    // An index and a unique constraint that the DML of a script reads through before dropping them.
    "CREATE TABLE XI (ID INTEGER, V INTEGER)",
    "CREATE INDEX XI_V ON XI (V)",
    "INSERT INTO XI (ID, V) VALUES (1, 1)",
    "CREATE TABLE XK (ID INTEGER, V INTEGER, CONSTRAINT XK_V UNIQUE (V))",
    "INSERT INTO XK (ID, V) VALUES (1, 1)",
};

// A trigger that sets a row of ACN in an autonomous transaction, which a later UPDATE of the
// script's transaction then conflicts with on a server that gives each statement a snapshot.
const TStrings kAutonomousSetup = {
    "CREATE TABLE ACN (ID INTEGER PRIMARY KEY, N INTEGER)",
    "INSERT INTO ACN (ID, N) VALUES (1, 0)",
    "CREATE TABLE ATR (N INTEGER)",
    "CREATE TRIGGER ATR_BI FOR ATR BEFORE INSERT AS BEGIN IN AUTONOMOUS TRANSACTION DO "
    "UPDATE ACN SET N = 1 WHERE ID = 1; END",
};
std::string Tr(int n) { return "INSERT INTO TR (N) VALUES (" + std::to_string(n) + ");"; }

// Another attachment's transaction holding a row of LK until the run's first failed request
// (a block that caught a failure, or a statement alone) has returned; then it commits.
struct RowLock {
  TIB_Session session;
  TIB_Connection connection{nullptr, &session};
  TIB_Transaction transaction{nullptr, &session};
  TIB_DSQL dsql{nullptr, &session};
};

void HoldRowUntilFirstFailure(TIB_Script& script) {
  const TIB_Connection& mine = *script.IB_Connection();
  auto lock = std::make_shared<RowLock>();
  lock->connection.SetProtocol(mine.Protocol());
  lock->connection.SetServer(mine.Server());
  lock->connection.SetPath(mine.Path());
  lock->transaction.SetIB_Connection(&lock->connection);
  lock->dsql.SetIB_Connection(&lock->connection);
  lock->dsql.SetIB_Transaction(&lock->transaction);
  lock->connection.Connect();
  lock->transaction.StartTransaction();
  lock->dsql.ExecuteImmediate("UPDATE LK SET V = 100 WHERE ID = 1");
  script.IB_Transaction()->LockTimeout = 1;  // as the window's, shorter
  gAfterRequest = [lock]() mutable {
    if (!lock) return;
    lock->transaction.Commit();
    lock.reset();
  };
}



// What a caller can see of one run, and what the database holds after the caller's end.
struct RunSeen {
  std::string raised, message;
  TStrings errorCodes;
  std::vector<std::string> errors;  // each OnError: RaiseException, SQLCODE, the statement
  std::vector<std::string> items;   // each OnStatement, in order
  int32_t line = 0, column = 0;
  std::string firstLine;
  int64_t executed = 0;
  int32_t ignoreCount = 0;
  uint8_t outcome = 0;
  bool active = false;
  std::vector<std::string> rows;
  Requests requests;
};

constexpr int kSized = -1;
constexpr int kRestarted = -2;  // one, and more where the server restarts the first

struct BatchCase {
  const char* name;
  TStrings script;
  bool callerCommits;
  int blocks;  // requests of EXECUTE BLOCK when batched; kSized: at least two, as their times size them
  std::function<void(TIB_Script&, TIB_Session&)> hooks = nullptr;
  // The batched run fails with the error its block caught, not with that of the statement run
  // again alone, which did not fail so: the same engine code and handlers' calls, its own text.
  bool blockError = false;
  TStrings setup = {};  // after the table's own
};

// A statement of that many bytes (the longest a batch takes, unless told), of fewer characters
// in UTF-8.
std::string LongLog(int n, size_t bytes = TStatementBatch::MaxStatementBytes) {
  std::string text = "INSERT INTO LOG_T (N) VALUES (" + std::to_string(n) + ") /* A\xC3\xA7ores 'x' ";
  text.resize(bytes - 2, 'y');
  return text + "*/;";
}
TStrings LongLogs(int from, int to, size_t bytes) {
  TStrings lines;
  for (int i = from; i <= to; ++i) lines.push_back(LongLog(i, bytes));
  return lines;
}

TStrings Logs(int from, int to) {
  TStrings lines;
  for (int i = from; i <= to; ++i) lines.push_back(Log(i));
  return lines;
}
TStrings operator+(TStrings a, const TStrings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same texts before and after a structure change, which the script commits by AUTODDL or
// by COMMIT RETAIN: after it, texts that a block ran before.
TStrings AroundChange(bool autoDdl, const TStrings& texts, const TStrings& change) {
  TStrings script;
  if (autoDdl) script.push_back("SET AUTODDL ON;");
  script = script + texts + change;
  if (!autoDdl) script.push_back("COMMIT RETAIN;");
  return script + texts;
}
BatchCase Change(const char* name, bool autoDdl, const TStrings& texts, const TStrings& change) {
  return {name, AroundChange(autoDdl, texts, change), true, 2};
}

const TStrings kTrigger = {"SET TERM ^;", "CREATE TRIGGER XT_BI FOR XT BEFORE INSERT AS BEGIN NEW.C = 5; END^",
                           "SET TERM ;^"};
const TStrings kTriggerChanged = {
    "SET TERM ^;", "CREATE OR ALTER TRIGGER XU_BI FOR XU BEFORE INSERT AS BEGIN NEW.C = 2; END^", "SET TERM ;^"};
const TStrings kXD = {"INSERT INTO XD (ID) VALUES (1);", "INSERT INTO XD (ID) VALUES (2);"};
const TStrings kXA = {"INSERT INTO XA (ID) VALUES (1);", "INSERT INTO XA (ID) VALUES (2);"};
const TStrings kXN = {"INSERT INTO XN (ID) VALUES (1);", "INSERT INTO XN (ID) VALUES (2);"};
const TStrings kXW = {"UPDATE XW SET V = V || 'x';", Log(1)};
const TStrings kXC = {"INSERT INTO XC (ID, C) VALUES (1, 9);", Log(1)};
const TStrings kXT = {"INSERT INTO XT (ID) VALUES (1);", Log(1)};
const TStrings kXU = {"INSERT INTO XU (ID) VALUES (1);", Log(1)};

void Utf8Connection(TIB_Script& script, TIB_Session&) {
  TIB_Connection& connection = *script.IB_Connection();
  connection.Disconnect();
  connection.CharSet = "UTF8";
  connection.Connect();
  script.IB_Transaction()->StartTransaction();
}

// An INSERT of one row that keeps the server busy for about 0.3 s.
const char* const kSlow =
    "INSERT INTO LOG_T (N) SELECT COUNT(*) FROM (WITH RECURSIVE R AS (SELECT 1 AS I FROM RDB$DATABASE "
    "UNION ALL SELECT I + 1 FROM R WHERE I < 1000) SELECT A.I FROM R A, R B);";

// One that keeps it busy for some seconds, to be cancelled: whatever the load of the machine, a
// poll of the monitoring tables sees it running.
const char* const kSlowToCancel =
    "INSERT INTO LOG_T (N) SELECT COUNT(*) FROM (WITH RECURSIVE R AS (SELECT 1 AS I FROM RDB$DATABASE "
    "UNION ALL SELECT I + 1 FROM R WHERE I < 200) SELECT A.I FROM R A, R B, R C);";

// The same as kSlow, drawing a value from a sequence.
const char* const kSlowDraw =
    "INSERT INTO LOG_T (N) SELECT GEN_ID(G_K, 1) + 0 * COUNT(*) FROM (WITH RECURSIVE R AS (SELECT 1 AS I FROM "
    "RDB$DATABASE UNION ALL SELECT I + 1 FROM R WHERE I < 1000) SELECT A.I FROM R A, R B);";

// Another attachment cancels the run's statement that kSlowToCancel begins (never the block around it)
// from the moment it runs, by DELETE FROM MON$STATEMENTS; gAfterRun waits for it.
std::function<void()> gAfterRun;
void CancelTheSlowStatement(TIB_Script& script, TIB_Session&) {
  const TIB_Connection& mine = *script.IB_Connection();
  auto cancelled = std::make_shared<std::string>();
  auto watching = std::make_shared<std::promise<void>>();
  std::future<void> watched = watching->get_future();
  std::thread canceller([protocol = mine.Protocol(), server = mine.Server(), path = mine.Path(), cancelled,
                         watching] {
    TIB_Session session;
    TIB_Connection connection{nullptr, &session};
    TIB_Transaction transaction{nullptr, &session};
    TIB_DSQL dsql{nullptr, &session};
    connection.SetProtocol(protocol);
    connection.SetServer(server);
    connection.SetPath(path);
    transaction.SetIB_Connection(&connection);
    dsql.SetIB_Connection(&connection);
    dsql.SetIB_Transaction(&transaction);
    connection.Connect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<std::string> deleted;
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
      transaction.StartTransaction();
      dsql.ExecuteForText(
          "EXECUTE BLOCK RETURNS (R VARCHAR(10)) AS BEGIN DELETE FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
          "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'WITH RECURSIVE' AND "
          "MON$SQL_TEXT NOT STARTING WITH 'EXECUTE BLOCK'; R = ROW_COUNT; SUSPEND; END",
          0, deleted);
      transaction.Commit();
      if (!ready) {  // the run starts once the monitoring tables have been read once
        watching->set_value();
        ready = true;
      }
      if (deleted && *deleted != "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polled: the server tells no one
    }
    *cancelled = deleted.value_or("none");
    connection.Disconnect();
  });
  // Bounded: past it the run goes on, and the check after it names what was not seen.
  watched.wait_for(std::chrono::seconds(30));
  gAfterRun = [thread = std::make_shared<std::thread>(std::move(canceller)), cancelled] {
    thread->join();
    EXPECT_EQ(*cancelled, "1") << "the slow statement was not seen running within 20 s";
  };
}

void SuppressErrors(TIB_Script& script, TIB_Session&) {
  script.IB_Connection()->OnError = [](TObject*, int, TStrings&, TStrings&, int, TStrings&, TStrings&,
                                       bool& RaiseException) { RaiseException = false; };
}

const BatchCase kBatchCases[] = {
    {"FailsAtFirstOfBatch", {Log(1), "SET NAMES NONE;", Line(kBad1), Log(2), Log(3)}, true, 1},
    {"FailsInTheMiddle", {Log(1), Log(2), Line(kBad1), Log(3), Log(4)}, true, 1},
    {"FailsAtLastOfRun", {Log(1), Log(2), Log(3), Line(kBad1)}, true, 1},
    {"FailsAtLastBeforeCommand", {Log(1), Log(2), Line(kBad1), "SET NAMES NONE;", Log(3)}, true, 1},
    {"FailsInALaterBlock", Logs(1, 700) + TStrings{Line(kBad1)} + Logs(701, 750), true, kSized},
    // Ten statements of 3,000 bytes fill one of the block's literals: the failing one is in its second.
    {"FailsInABlocksSecondLiteral", LongLogs(1, 12, 3000) + TStrings{Line(kBad1), LongLog(13, 3000)}, true, 1},
    {"AllGood", Logs(1, 1200), true, kSized},
    {"IgnoreCountAcrossBatch",
     {"SET IGNOREEXCEPTCNT 3;", Log(1), Log(2), Line(kBad1), Log(3), Log(4), Line(kBad2), Log(5)}, true, 1},
    {"IgnoreCountThenGood", TStrings{"SET IGNOREEXCEPTCNT 2;", Line(kBad1), Line(kBad2)} + Logs(1, 5), true, 1},
    {"TriggerFailsOnOneRow", {Tr(10), Tr(11), Tr(12), Tr(13), Tr(14), Log(1)}, true, 1},
    {"TriggerFailureIgnored", {"SET IGNOREEXCEPTCNT 1;", Tr(13), Tr(14), Tr(15), Tr(16)}, true, 1},
    {"CurrentTimestampAlone",
     {Log(1), Log(2), "INSERT INTO TS (N, TM) VALUES (1, CURRENT_TIMESTAMP);",
      "INSERT INTO TS (N, TM) VALUES (2, 'NOW');", Log(3), Log(4)},
     true, 2},
    {"MixedDdlUnderAutoDdl",
     {Log(1), "SET AUTODDL ON;", "CREATE TABLE NEW_T (N INTEGER);", "INSERT INTO NEW_T VALUES (1);",
      "INSERT INTO NEW_T VALUES (2);", "CREATE TABLE NEW_U (N INTEGER);", Log(2), "INSERT INTO NEW_T VALUES (3);",
      Line(kBad1), Log(3)},
     true, 2},
    {"CommitBetweenBatches", {Log(1), Log(2), "COMMIT;", Log(3), Log(4), Line(kBad1)}, false, 2},
    // Firebird 4 restarts the block at the UPDATE's conflict with the trigger's autonomous write,
    // and the restarted trigger then conflicts with the row the server locked for the restart.
    {"RestartedBlockFailsAtAConflict",
     {"INSERT INTO ATR (N) VALUES (1);", "UPDATE ACN SET N = N + 100 WHERE ID = 1;", Log(1), Log(2)}, true, kRestarted,
     nullptr, false, kAutonomousSetup},
    {"RestartedBlockSentAgainBeforeTheConflict",
     {Log(1), Log(2), "INSERT INTO ATR (N) VALUES (1);", "UPDATE ACN SET N = N + 100 WHERE ID = 1;", Log(3)}, true,
     kRestarted, nullptr, false, kAutonomousSetup},
    {"ConflictAfterRestartedBlock",
     {"INSERT INTO ATR (N) VALUES (1);", "UPDATE ACN SET N = N + 100 WHERE ID = 1;", "INSERT INTO ATR (N) VALUES (2);",
      Log(1)},
     true, kRestarted, nullptr, false, kAutonomousSetup},
    {"CommentOnlyAmongDml", {Log(1), Log(2), "/* nada */;", Log(3), Log(4), "-- fim"}, true, 2},
    {"OtherDml",
     {Log(1), Log(2), "UPDATE LOG_T SET N = N + 10 WHERE N = 1;", "DELETE FROM LOG_T WHERE N = 2;",
      "UPDATE OR INSERT INTO T (A, B) VALUES (1, 'it''s; ok') MATCHING (A);",
      "MERGE INTO T USING RDB$DATABASE ON T.A = 1 WHEN MATCHED THEN UPDATE SET B = 'merged';",
      "INSERT INTO T (A, B) VALUES (2, 'a ''quoted'' text') RETURNING A;", Log(3), Log(4), Line(kBad3)},
     true, 2},
    {"DialectOneAlone", {"SET SQL DIALECT 1;", "INSERT INTO T (B) VALUES (\"dq\");", Log(1), Log(2)}, true, 0},
    {"ChangedAndSkippedByOnStatement", Logs(1, 6) + TStrings{Line(kBad1)}, true, 2,
     [](TIB_Script& script, TIB_Session&) {
       script.OnStatement = [](TIB_Script*, std::string& Statement, bool& SkipIt) {
         if (Statement + ";" == Log(2)) Statement = "INSERT INTO LOG_T (N) VALUES (20)";
         if (Statement + ";" == Log(3)) SkipIt = true;
         if (Statement + ";" == Log(4)) Statement = "EXECUTE BLOCK AS BEGIN END";
         if (Statement + ";" == Log(5)) Statement.clear();
       };
     }},
    {"AbortFromYield", Logs(1, 6), true, 1,
     [](TIB_Script& script, TIB_Session& session) {
       session.OnProcessMessages = [&script, yields = 0]() mutable {
         if (++yields == 4) script.Abort();
       };
     }},
    {"LongestStatementsInUtf8", {LongLog(1), LongLog(2), Log(3), Line(kBad1)}, true, 1, Utf8Connection},
    // Marked anew after the change, the longest no longer fit in a block's literal: they run alone.
    {"LongestAfterStructureChange",
     {Log(1), Log(2), "CREATE TABLE NEW_T (N INTEGER);", "COMMIT;", LongLog(3), LongLog(4), Log(5), Log(6)}, true, 2,
     Utf8Connection},
    {"MacroHandlerSeesEachText", {Log(1), "INSERT INTO LOG_T (N) VALUES (<<N>>);", Log(2)}, true, 0,
     [](TIB_Script& script, TIB_Session&) {
       script.OnMacroSubstitute() = [](TObject*, const std::string&, std::string& result) { result = "7"; };
     }},
    // Statements that fail in the block and would not alone: a value drawn again, a lock let go.
    {"SequenceValueCollides",
     {Log(1), "INSERT INTO K (ID, V) VALUES (NEXT VALUE FOR G_K, 'nv');",
      "INSERT INTO K (ID, V) VALUES (NEXT VALUE FOR G_K, 'nv');", Log(2)},
     true, 1, nullptr, true},
    {"GenIdCollides", {Log(1), "INSERT INTO K (ID, V) VALUES (GEN_ID(G_K, 2), 'gen');", Log(2)}, true, 1, nullptr,
     true},
    {"TriggerSequenceCollides", {Log(1), "INSERT INTO KT (N) VALUES (1);", Log(2)}, true, 1, nullptr, true},
    {"IdentityBehindExplicitId", {Log(1), "INSERT INTO I (V) VALUES ('a');", Log(2)}, true, 1, nullptr, true},
    {"InsertSelectOfTwoRows",
     {Log(1), Log(2), "INSERT INTO K (ID, V) SELECT NEXT VALUE FOR G_K, 'sel' FROM LOG_T;", Log(3)}, true, 1,
     nullptr, true},
    {"UpdateOfTwoRows",
     {"INSERT INTO K (ID, V) VALUES (10, 'u');", "INSERT INTO K (ID, V) VALUES (11, 'u');",
      "UPDATE K SET ID = NEXT VALUE FOR G_K WHERE V = 'u';", Log(1)},
     true, 1, nullptr, true},
    {"TriggerLogsThenRaises", {Log(1), "INSERT INTO W (N) VALUES (1);", Log(2)}, true, 1, nullptr, true},
    {"SessionCounterInTrigger",
     {"INSERT INTO SC (N) VALUES (1);", "INSERT INTO SC (N) VALUES (2);", "INSERT INTO SC (N) VALUES (3);"}, true, 1,
     nullptr, true},
    {"ThreeSuchFailuresSuppressed",
     {Log(1), "INSERT INTO K (ID, V) VALUES (GEN_ID(G_K, 2), 'gen');", Log(2), "INSERT INTO KT (N) VALUES (1);",
      Log(3), "INSERT INTO I (V) VALUES ('a');", Log(4)},
     true, 3, SuppressErrors},
    {"LockReleasedBetweenAttempts", {Log(1), "UPDATE LK SET V = V + 1 WHERE ID = 1;", Log(2)}, true, 1,
     [](TIB_Script& script, TIB_Session&) { HoldRowUntilFirstFailure(script); }, true},
    // A structure change reaches the texts after it.
    Change("SetDefaultUnderAutoDdl", true, kXD, {"ALTER TABLE XD ALTER C SET DEFAULT 9;"}),
    Change("SetDefaultUnderCommitRetain", false, kXD, {"ALTER TABLE XD ALTER C SET DEFAULT 9;"}),
    Change("AddWithDefaultUnderAutoDdl", true, kXA, {"ALTER TABLE XA ADD C INTEGER DEFAULT 7;"}),
    Change("AddWithDefaultUnderCommitRetain", false, kXA, {"ALTER TABLE XA ADD C INTEGER DEFAULT 7;"}),
    Change("DropDefaultUnderAutoDdl", true, kXN, {"ALTER TABLE XN ALTER C DROP DEFAULT;"}),
    Change("DropDefaultUnderCommitRetain", false, kXN, {"ALTER TABLE XN ALTER C DROP DEFAULT;"}),
    Change("WidenedColumnUnderAutoDdl", true, kXW, {"ALTER TABLE XW ALTER V TYPE VARCHAR(10);"}),
    Change("WidenedColumnUnderCommitRetain", false, kXW, {"ALTER TABLE XW ALTER V TYPE VARCHAR(10);"}),
    Change("NewCheckUnderAutoDdl", true, kXC, {"ALTER TABLE XC ADD CONSTRAINT XC_C CHECK (C < 5);"}),
    Change("NewCheckUnderCommitRetain", false, kXC, {"ALTER TABLE XC ADD CONSTRAINT XC_C CHECK (C < 5);"}),
    Change("NewTriggerUnderAutoDdl", true, kXT, kTrigger),
    Change("NewTriggerUnderCommitRetain", false, kXT, kTrigger),
    Change("ChangedTriggerUnderAutoDdl", true, kXU, kTriggerChanged),
    Change("ChangedTriggerUnderCommitRetain", false, kXU, kTriggerChanged),
    // Each statement answers well within the call bound, the block of them would not.
    {"SlowStatementsUnderAShortBound",
     {Log(1), kSlow, kSlow, kSlow, kSlow, kSlow, kSlow, Log(2), Log(3)}, true, 1,
     [](TIB_Script& script, TIB_Session&) { script.IB_Connection()->SetCallTimeout(std::chrono::seconds(1)); }},
    // Cancelled from outside, the statement fails as a cancel.
    {"CancelledFromOutside", {Log(1), kSlowToCancel, Log(2)}, true, 1, CancelTheSlowStatement},
    // A statement timeout in force, the file's own or the connection's, sends each statement
    // alone: a block is one statement for it (Firebird 3 refuses the file's statement).
    {"StatementTimeoutOfTheFile",
     {"SET STATEMENT TIMEOUT 1 SECOND;", kSlowDraw, kSlowDraw, kSlowDraw, kSlowDraw, Log(1), Log(2)}, true, 0},
    {"StatementTimeoutOfTheFileOff",
     {"SET STATEMENT TIMEOUT 1 SECOND;", Log(1), "SET STATEMENT TIMEOUT 0;", Log(2), Log(3)}, true, 1,
     SuppressErrors},
    {"StatementTimeoutOfTheConnection", {kSlowDraw, kSlowDraw, kSlowDraw, kSlowDraw, Log(1), Log(2)}, true, 1,
     [](TIB_Script& script, TIB_Session&) {
       TIB_DSQL dsql;
       dsql.SetIB_Transaction(script.IB_Transaction());
       dsql.TryExecuteImmediate("SET STATEMENT TIMEOUT 1 SECOND");  // Firebird 3 has none
     }},
    // What the blocks left prepared holds no index that a structure change drops.
    {"DropIndexAfterBlock",
     {"SET AUTODDL ON;", "UPDATE XI SET ID = 2 WHERE V = 1;", "UPDATE XI SET ID = 3 WHERE V = 1;", "DROP INDEX XI_V;",
      Log(1), Log(2)},
     true, 2},
    {"DropConstraintAfterInsertSelect",
     {"SET AUTODDL ON;", "INSERT INTO LOG_T (N) SELECT ID FROM XK WHERE V = 1;", Log(2),
      "ALTER TABLE XK DROP CONSTRAINT XK_V;", "INSERT INTO XK (ID, V) VALUES (2, 1);"},
     true, 1},
    {"DropIndexAfterFailedBlock",
     {"SET AUTODDL ON;", "UPDATE XI SET ID = 2 WHERE V = 1;", "UPDATE XI SET ID = 3 WHERE V = 1;",
      "UPDATE XI SET ID = 4 WHERE V = 1 AND 1 / 0 = 1;", "DROP INDEX XI_V;"},
     true, 1, SuppressErrors},
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

std::string Text(const TVariant& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) return *text;
  if (const int64_t* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  return "null";
}

TStrings Names(BoundQuery& db, const std::string& select) {
  const std::string list = Text(db.Value("SELECT CAST(LIST(NAME, ',') AS VARCHAR(16000)) FROM (" + select + ")"));
  TStrings names;
  for (size_t at = 0; list != "null" && at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    names.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return names;
}

// Every row of every table of the database's own, "TABLE: row,row,...", each row its columns'
// values (a time column: whether it holds one) in order, the rows sorted.
std::vector<std::string> Dump(BoundQuery& db) {
  std::vector<std::string> tables;
  for (const std::string& table :
       Names(db, "SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                         "AND RDB$VIEW_BLR IS NULL ORDER BY 1")) {
    std::string row;
    for (const std::string& column :
         Names(db, "SELECT TRIM(R.RDB$FIELD_NAME) || ':' || F.RDB$FIELD_TYPE AS NAME FROM "
                           "RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
                           "WHERE R.RDB$RELATION_NAME = '" + table + "' ORDER BY R.RDB$FIELD_POSITION")) {
      const size_t colon = column.rfind(':');
      const std::string name = "\"" + column.substr(0, colon) + "\"";
      const int type = std::stoi(column.substr(colon + 1));
      const bool time = type == 12 || type == 13 || type == 35;
      row += (row.empty() ? "" : " || '|' || ") +
             (time ? "IIF(" + name + " IS NULL, '-', 't')" : "COALESCE(CAST(" + name + " AS VARCHAR(100)), '-')");
    }
    tables.push_back(table + ": " + Text(db.Value("SELECT CAST(LIST(R, ',') AS VARCHAR(32000)) FROM (SELECT " + row +
                                                  " AS R FROM \"" + table + "\" ORDER BY 1)")));
  }
  return tables;
}

// The sequences, identities' included, and their values.
std::vector<std::pair<std::string, int64_t>> Sequences(BoundQuery& db) {
  std::vector<std::pair<std::string, int64_t>> values;
  for (const std::string& name :
       Names(db, "SELECT TRIM(RDB$GENERATOR_NAME) AS NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG <> 1 "
                         "ORDER BY 1"))
    values.emplace_back(name, std::get<int64_t>(db.Value("SELECT GEN_ID(\"" + name + "\", 0) FROM RDB$DATABASE")));
  return values;
}

// The names of the sequences whose value changed.
std::string Moved(const std::vector<std::pair<std::string, int64_t>>& before,
                  const std::vector<std::pair<std::string, int64_t>>& after) {
  std::string moved;
  for (const auto& [name, value] : after) {
    const auto was = std::find_if(before.begin(), before.end(), [&](const auto& b) { return b.first == name; });
    if (was == before.end() || was->second != value) moved += name + " ";
  }
  return moved;
}

class BatchTable : public ::testing::TestWithParam<std::tuple<Access, BatchCase>> {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(std::get<0>(GetParam()));
  }

  struct Run : ScriptDb {
    RunSeen Go(Access access, const BatchCase& c, bool oneByOne) {
      std::vector<std::string> setup = kBatchSetup;
      setup.insert(setup.end(), c.setup.begin(), c.setup.end());
      Open(access, setup, CountingClient());
      BoundQuery before(Conn.Server(), Conn.Path());
      const std::vector<std::pair<std::string, int64_t>> sequences = Sequences(before);
      before.Finish();
      Script.SetOneByOne(oneByOne);
      if (c.hooks) c.hooks(Script, Session);
      RunSeen seen;
      TIB_ScriptStatementEvent inner = Script.OnStatement;
      Script.OnStatement = [&](TIB_Script* Sender, std::string& Statement, bool& SkipIt) {
        seen.items.push_back(Statement);
        if (inner) inner(Sender, Statement, SkipIt);
      };
      Script.OnError = [&](TObject*, int, TStrings&, TStrings&, int SQLCODE, TStrings&, TStrings& SQL,
                           bool& RaiseException) {
        seen.errors.push_back(std::to_string(RaiseException) + " " + std::to_string(SQLCODE) + " " + SQL.back());
      };
      gRequests = {};
      Script.SetSQL(c.script);
      try {
        Script.Execute();
      } catch (const EIB_ISCError& e) {
        seen.raised = "EIB_ISCError " + std::to_string(e.ERRCODE());
        seen.message = e.what();
        seen.errorCodes = e.Info().ErrorCodes;
      } catch (const std::exception& e) {
        seen.raised = "other";
        seen.message = e.what();
      }
      gAfterRequest = nullptr;
      if (gAfterRun) {
        gAfterRun();
        gAfterRun = nullptr;
      }
      seen.requests = gRequests;
      seen.line = Script.StatementLine();
      seen.column = Script.StatementColumn();
      seen.firstLine = Script.StatementFirstLine();
      seen.executed = Script.StatementsExecuted();
      seen.ignoreCount = Script.IgnoreErrorCount();
      seen.outcome = Script.Outcome();
      seen.active = Txn.TransactionState() == tsActive;
      End(c.callerCommits);
      BoundQuery after(Conn.Server(), Conn.Path());
      seen.rows = Dump(after);
      seen.rows.push_back("moved: " + Moved(sequences, Sequences(after)));
      after.Finish();
      return seen;
    }
  };
};

// Each script run batched and one by one, on fresh databases: the same rows, error (text and
// codes), OnError firings, place of the last item, counts and outcome. OnStatement sees the
// same items, and may see more when batched: those after a failing one in its batch. The
// batched run really sent the blocks it should.
TEST_P(BatchTable, SameOutcomeAsOneByOne) {
  const auto& [access, c] = GetParam();
  const RunSeen one = Run().Go(access, c, true);
  const RunSeen batched = Run().Go(access, c, false);
  EXPECT_EQ(batched.raised, one.raised);
  if (c.blockError) {
    ASSERT_FALSE(one.raised.empty());
    EXPECT_NE(batched.message.find("Statement failed in a block of statements: engine code " +
                                   one.errorCodes.front() + ", SQLSTATE "),
              std::string::npos)
        << batched.message;
    EXPECT_EQ(batched.errorCodes, TStrings{one.errorCodes.front()});
  } else {
    EXPECT_EQ(batched.message, one.message);
    EXPECT_EQ(batched.errorCodes, one.errorCodes);
  }
  EXPECT_EQ(batched.errors, one.errors);
  EXPECT_EQ(batched.line, one.line);
  EXPECT_EQ(batched.column, one.column);
  EXPECT_EQ(batched.firstLine, one.firstLine);
  EXPECT_EQ(batched.executed, one.executed);
  EXPECT_EQ(batched.ignoreCount, one.ignoreCount);
  EXPECT_EQ(batched.outcome, one.outcome);
  EXPECT_EQ(batched.active, one.active);
  EXPECT_EQ(batched.rows, one.rows);
  ASSERT_GE(batched.items.size(), one.items.size());
  EXPECT_TRUE(std::equal(one.items.begin(), one.items.end(), batched.items.begin()));
  if (one.raised.empty()) {
    EXPECT_EQ(batched.items, one.items);
  }

  EXPECT_EQ(one.requests.blocks, 0);
  if (c.blocks == kSized) {
    EXPECT_GE(batched.requests.blocks, 2);
  } else if (c.blocks == kRestarted) {
    EXPECT_GE(batched.requests.blocks, 1);
  } else {
    EXPECT_EQ(batched.requests.blocks, c.blocks);
  }
  EXPECT_EQ(batched.requests.prepares, one.requests.prepares);
}

INSTANTIATE_TEST_SUITE_P(Scripts, BatchTable,
                         ::testing::Combine(::testing::Values(Access::Embedded, Access::Tcp),
                                            ::testing::ValuesIn(kBatchCases)),
                         [](const auto& info) {
                           return std::string(test_support::AccessName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Under AUTODDL only what may be DDL is prepared: plain DML goes as without it, alone or batched.
TEST(ScriptRequests, AutoDdlPreparesNoDml) {
  for (const bool oneByOne : {true, false}) {
    SCOPED_TRACE(oneByOne ? "one by one" : "batched");
    struct : ScriptDb {
      void Go(bool oneByOne) {
        Open(Access::Embedded, {}, CountingClient());
        Script.SetOneByOne(oneByOne);
        gRequests = {};
        EXPECT_EQ(RunScript({"SET AUTODDL ON;", Log(1), "UPDATE LOG_T SET N = 2;", "CREATE TABLE X (N INTEGER);",
                             "  /* c */ DELETE FROM LOG_T WHERE N = 3;", "MERGE INTO LOG_T USING RDB$DATABASE ON 1 = 0 "
                             "WHEN NOT MATCHED THEN INSERT (N) VALUES (4);", "EXECUTE BLOCK AS BEGIN END;"}),
                  "");
        EXPECT_EQ(gRequests.prepares, 2) << "the CREATE TABLE and the EXECUTE BLOCK";
        End(true);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T WHERE N IN (2, 4)"), 2);
      }
    } run;
    run.Go(oneByOne);
  }
}

// A handler that rewrites an item changes its kind: the handler that asks after the rewrite, the
// AUTODDL rule and the batch all go by the text that is sent.
TEST(ScriptRequests, RewrittenItemIsToldAgain) {
  struct : ScriptDb {
    void Go() {
      Open(Access::Embedded, {}, CountingClient());
      std::vector<std::pair<TStatementKind, TStatementKind>> kinds;  // before and after the rewrite
      Script.OnStatement = [&](TIB_Script* Sender, std::string& Statement, bool&) {
        const TStatementKind read = Sender->Kind();
        if (Statement == "SELECT 1 FROM RDB$DATABASE") Statement = "INSERT INTO LOG_T (N) VALUES (1)";
        if (Statement == "INSERT INTO LOG_T (N) VALUES (9)") Statement = "CREATE TABLE X (N INTEGER)";
        kinds.emplace_back(read, Sender->Kind());
      };
      gRequests = {};
      EXPECT_EQ(RunScript({"SET AUTODDL ON;", "SELECT 1 FROM RDB$DATABASE;", "INSERT INTO LOG_T (N) VALUES (9);",
                           Log(2), Log(3)}),
                "");
      const std::vector<std::pair<TStatementKind, TStatementKind>> expected = {
          {skNone, skNone}, {skOther, skDML}, {skDML, skStructureChange}, {skDML, skDML}, {skDML, skDML}};
      EXPECT_EQ(kinds, expected);
      EXPECT_EQ(gRequests.prepares, 1) << "the CREATE TABLE alone";
      EXPECT_EQ(gRequests.blocks, 1) << "the last two INSERTs";
      End(false);
      EXPECT_EQ(Count(Created("X")), 1) << "committed on its own";
      EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 0);
    }
  } run;
  run.Go();
}

// A handler that needs the items before the current one done sends them first: the block held
// goes out then, and the item, its line kept, runs after it.
TEST(ScriptRequests, SendHeldSendsTheBlockFirst) {
  struct : ScriptDb {
    void Go() {
      Open(Access::Embedded, {}, CountingClient());
      std::vector<int> blocks;  // before and after SendHeld, at the item
      int32_t line = 0;
      Script.OnStatement = [&](TIB_Script* Sender, std::string& Statement, bool&) {
        if (Statement.find("VALUES (9)") == std::string::npos) return;
        blocks.push_back(gRequests.blocks);
        Sender->SendHeld();
        blocks.push_back(gRequests.blocks);
        line = Sender->StatementLine();
      };
      gRequests = {};
      EXPECT_EQ(RunScript({Log(1), Log(2), Log(9), Log(3)}), "");
      EXPECT_EQ(blocks, (std::vector<int>{0, 1}));
      EXPECT_EQ(line, 3);
      End(true);
      EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 4);
    }
  } run;
  run.Go();
}

// Without a network between, a request costs no round trip and a block is slower than its
// statements: an embedded run sends none unless asked to; over TCP it batches by itself.
TEST(ScriptRequests, BatchesOnlyOverANetworkByDefault) {
  for (const Access access : {Access::Embedded, Access::Tcp}) {
    if (test_support::NoTcpServer(access)) continue;
    SCOPED_TRACE(AccessName(access));
    struct : ScriptDb {
      void Go(Access access) {
        Open(access, {}, CountingClient());
        Script.SetBatchLocal(false);
        gRequests = {};
        EXPECT_EQ(RunScript({Log(1), Log(2), Log(3)}), "");
        EXPECT_EQ(gRequests.blocks, access == Access::Tcp ? 1 : 0);
        End(true);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 3);
      }
    } run;
    run.Go(access);
  }
}

// A block the server refuses whole leaves nothing: its items run one by one, with the outcome
// of a run one by one, and the block's own error reaches no handler.
TEST(ScriptRequests, RefusedBlockRunsItsItemsAlone) {
  struct : ScriptDb {
    void Go() {
      auto client = CountingClient();
      client->isc_dsql_exec_immed2 = [](ISC_STATUS* status, auto...) -> ISC_STATUS {
        ++gRequests.immediate;
        status[0] = isc_arg_gds;
        status[1] = isc_random;
        status[2] = isc_arg_end;
        return status[1];
      };
      Open(Access::Embedded, {}, client);
      gRequests = {};
      EXPECT_EQ(RunScript({Log(1), Log(2), Line(kBad1), Log(3)}), "EIB_ISCError -204");
      EXPECT_EQ(gRequests.immediate, 4) << "the block, then its three items";
      ASSERT_EQ(Errors.size(), 1u);
      EXPECT_EQ(Errors[0].statement, kBad1);
      EXPECT_EQ(Script.StatementLine(), 3);
      EXPECT_EQ(Script.StatementsExecuted(), 2);
      End(true);
      EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 2);
    }
  } run;
  run.Go();
}

// What no savepoint undoes happens once more for a statement that fails in a block (IB_Batch.h):
// an audit row written IN AUTONOMOUS TRANSACTION, a sequence value. The error and the rows are
// those of a run one by one.
TEST(ScriptBatch, WhatNoSavepointUndoesHappensTwice) {
  for (const Access access : {Access::Embedded, Access::Tcp}) {
    if (test_support::NoTcpServer(access)) continue;
    SCOPED_TRACE(AccessName(access));
    struct Seen {
      std::string raised;
      TStrings message;
      int64_t audit, drawn, logged;
    };
    const auto run = [access](bool oneByOne) {
      struct : ScriptDb {
        Seen Go(Access access, bool oneByOne) {
          Open(access, {"CREATE SEQUENCE G_A", "CREATE TABLE A (ID INTEGER PRIMARY KEY)",
                        "INSERT INTO A (ID) VALUES (1)", "CREATE TABLE AUD (ID INTEGER)",
                        "CREATE TRIGGER A_BI FOR A BEFORE INSERT AS BEGIN "
                        "IN AUTONOMOUS TRANSACTION DO INSERT INTO AUD (ID) VALUES (NEW.ID); END"});
          Script.SetOneByOne(oneByOne);
          Seen seen;
          seen.raised = RunScript({Log(1), "INSERT INTO A (ID) VALUES (1 + 0 * GEN_ID(G_A, 1));", Log(2)});
          seen.message = Raised.ErrorMessage;
          End(true);
          seen.audit = Count("SELECT COUNT(*) FROM AUD");
          seen.drawn = Count("SELECT GEN_ID(G_A, 0) FROM RDB$DATABASE");
          seen.logged = Count("SELECT COUNT(*) FROM LOG_T");
          return seen;
        }
      } db;
      return db.Go(access, oneByOne);
    };
    const Seen one = run(true), batched = run(false);
    EXPECT_EQ(one.raised, "EIB_ISCError -803");
    EXPECT_EQ(batched.raised, one.raised);
    EXPECT_EQ(batched.message, one.message);
    EXPECT_EQ(batched.logged, 1);
    EXPECT_EQ(one.logged, 1);
    EXPECT_EQ(one.audit, 1);
    EXPECT_EQ(batched.audit, 2);
    EXPECT_EQ(one.drawn, 1);
    EXPECT_EQ(batched.drawn, 2);
  }
}


// What a restart of a block by Firebird 4 still leaves otherwise than one by one (IB_Script.h):
// the writes of autonomous transactions and the sequence draws of its first run stay. A trigger
// whose autonomous transaction counts the INSERTs into T, and then an UPDATE of the counter that
// conflicts with that write: the block fails when run again (the trigger meets the row locked for
// the restart), is undone and sent again, and ends well as one by one, the counter one more. A
// trigger that writes only at its first call: the restart succeeds by itself, its draw kept.
// Firebird 3 gives the same both ways.
struct RestartCase {
  const char* name;
  const char* trigger;
  int64_t n4, drawn4;  // the counter and G_ONCE batched on Firebird 4; one by one: 101 and 1
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class ScriptRestart : public ::testing::TestWithParam<RestartCase> {
 protected:
  void SetUp() override { SKIP_IF_NO_TCP_SERVER(Access::Tcp); }
};

TEST_P(ScriptRestart, LeavesWhatTheFirstRunWrote) {
  const RestartCase& c = GetParam();
  struct Seen {
    std::string raised, version;
    int32_t line;
    int64_t executed, n, drawn;
  };
  const auto run = [&c](bool oneByOne) {
    struct : ScriptDb {
      Seen Go(const RestartCase& c, bool oneByOne) {
        Open(Access::Tcp, {"CREATE TABLE S (ID INTEGER PRIMARY KEY, N INTEGER)", "INSERT INTO S (ID, N) VALUES (1, 0)",
                           "CREATE TABLE U (ID INTEGER)", "CREATE SEQUENCE G_ONCE",
                           std::string("CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN ") + c.trigger + " END"});
        Script.SetBatchLocal(false);
        Script.SetOneByOne(oneByOne);
        Seen seen;
        seen.raised = RunScript({"INSERT INTO T (A) VALUES (1);", "UPDATE S SET N = N + 100 WHERE ID = 1;",
                                 "INSERT INTO U (ID) VALUES (1);"});
        seen.line = Script.StatementLine();
        seen.executed = Script.StatementsExecuted();
        End(true);
        seen.n = Count("SELECT N FROM S");
        seen.drawn = Count("SELECT GEN_ID(G_ONCE, 0) FROM RDB$DATABASE");
        seen.version = std::get<std::string>(test_support::ReadValue(
            Conn.Server(), Conn.Path(), "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE"));
        return seen;
      }
    } db;
    return db.Go(c, oneByOne);
  };
  const Seen one = run(true), batched = run(false);
  EXPECT_EQ(one.raised, "");
  EXPECT_EQ(one.n, 101);
  EXPECT_EQ(one.drawn, 1);
  EXPECT_EQ(batched.raised, one.raised) << batched.version;
  EXPECT_EQ(batched.line, one.line);
  EXPECT_EQ(batched.executed, one.executed);
  const bool four = batched.version.rfind("3.", 0) != 0;
  EXPECT_EQ(batched.n, four ? c.n4 : one.n) << batched.version;
  EXPECT_EQ(batched.drawn, four ? c.drawn4 : one.drawn) << batched.version;
}

const RestartCase kRestartCases[] = {
    {"FailsAgainThenSentAgain",
     "IF (GEN_ID(G_ONCE, 1) > 0) THEN IN AUTONOMOUS TRANSACTION DO UPDATE S SET N = N + 1 WHERE ID = 1;", 102, 3},
    {"SucceedsWhenRunAgain",
     "IF (GEN_ID(G_ONCE, 1) = 1) THEN IN AUTONOMOUS TRANSACTION DO UPDATE S SET N = N + 1 WHERE ID = 1;", 101, 2},
};

INSTANTIATE_TEST_SUITE_P(Firebird4, ScriptRestart, ::testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The condition by which the blocks find code that writes in a transaction of its own: found
// wherever such code may be, and not in a database without it (Firebird 4's own packages keep
// no source), nor in code that only names no such transaction.
TEST(ScriptBatch, OwnTransactionsCodeIsFound) {
  SKIP_IF_NO_TCP_SERVER(Access::Tcp);
  const std::string autonomous = "IN AUTONOMOUS TRANSACTION DO INSERT INTO U (ID) VALUES (1);";
  const struct {
    const char* name;
    TStrings setup;
    int64_t found;
  } cases[] = {
      {"None", {}, 0},
      {"PlainCode",
       {"CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN NEW.B = 'x'; END",
        "CREATE PROCEDURE P AS BEGIN INSERT INTO U (ID) VALUES (1); END",
        "CREATE FUNCTION F RETURNS INTEGER AS BEGIN RETURN 1; END", "CREATE PACKAGE PK AS BEGIN PROCEDURE Q; END",
        "CREATE PACKAGE BODY PK AS BEGIN PROCEDURE Q AS BEGIN INSERT INTO U (ID) VALUES (2); END END"},
       0},
      {"Trigger", {"CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN " + autonomous + " END"}, 1},
      {"Procedure", {"CREATE PROCEDURE P AS BEGIN " + autonomous + " END"}, 1},
      {"Function", {"CREATE FUNCTION F RETURNS INTEGER AS BEGIN " + autonomous + " RETURN 1; END"}, 1},
      {"PackageBody",
       {"CREATE PACKAGE PK AS BEGIN PROCEDURE Q; END",
        "CREATE PACKAGE BODY PK AS BEGIN PROCEDURE Q AS BEGIN " + autonomous + " END END"},
       1},
      {"ExternalDataSource",
       {"CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN EXECUTE STATEMENT 'DELETE FROM U' ON EXTERNAL "
        "'localhost:/nowhere.fdb'; END"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct : ScriptDb {
      int64_t Found(const TStrings& setup) {
        TStrings all = {"CREATE TABLE U (ID INTEGER)"};
        all.insert(all.end(), setup.begin(), setup.end());
        Open(Access::Tcp, all);
        return Count(std::string("SELECT IIF(") + kOwnTransactionsCode + ", 1, 0) FROM RDB$DATABASE");
      }
    } db;
    EXPECT_EQ(db.Found(c.setup), c.found);
  }
}

// The line of each item as OnStatement sees it and of the failing one after the run, batched
// and one by one, with each comment form, quotes and SET TERM between the statements.
struct ItemLinesCase {
  const char* name;
  TStrings script;
  std::vector<int32_t> lines;  // of each item, as a batched run's OnStatement sees them all
  size_t failing;              // the index of the item that fails
};

const ItemLinesCase kItemLines[] = {
    {"LineCommentDashes", {Log(1), "-- note", Line(kBad1), Log(2)}, {1, 3, 4}, 1},
    {"LineCommentSlashes", {Log(1), "// note", Line(kBad1), Log(2)}, {1, 3, 4}, 1},
    {"BlockComment", {Log(1), "/* note */", Line(kBad1), Log(2)}, {1, 3, 4}, 1},
    {"CommentsOverLines", {Log(1) + " /* a", "b */ // c", "", "  " + Line(kBad1)}, {1, 4}, 1},
    {"QuotesHoldMarks",
     {"INSERT INTO T (A, B) VALUES (1, '-- x;');", "INSERT INTO T (A, B) VALUES (2, '// y;');",
      "INSERT INTO T (A, B) VALUES (3, '/* z');", Line(kBad1)},
     {1, 2, 3, 4}, 3},
    {"SetTermBetween",
     {Log(1), "SET TERM ^ ;", "// a", "INSERT INTO LOG_T (N) VALUES (2)^", "SET TERM ; ^", "-- b", Line(kBad1),
      Log(3)},
     {1, 4, 7, 8}, 2},
};

void PrintTo(const ItemLinesCase& c, std::ostream* os) { *os << c.name; }

class ItemLines : public ::testing::TestWithParam<std::tuple<Access, ItemLinesCase>> {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(std::get<0>(GetParam()));
  }
};

TEST_P(ItemLines, SameLinesBatchedAndOneByOne) {
  const auto& [access, c] = GetParam();
  for (const bool oneByOne : {true, false}) {
    SCOPED_TRACE(oneByOne ? "one by one" : "batched");
    struct : ScriptDb {
      void Go(Access access, const ItemLinesCase& c, bool oneByOne) {
        Open(access, {}, CountingClient());
        Script.SetOneByOne(oneByOne);
        std::vector<int32_t> seen;
        Script.OnStatement = [&](TIB_Script* Sender, std::string&, bool&) { seen.push_back(Sender->StatementLine()); };
        gRequests = {};
        EXPECT_EQ(RunScript(c.script), "EIB_ISCError -204");
        const std::vector<int32_t> expected(c.lines.begin(),
                                            oneByOne ? c.lines.begin() + std::ptrdiff_t(c.failing + 1) : c.lines.end());
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(Script.StatementLine(), c.lines[c.failing]);
        EXPECT_EQ(gRequests.blocks, oneByOne ? 0 : 1);
        End(false);
      }
    } run;
    run.Go(access, c, oneByOne);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ItemLines,
                         ::testing::Combine(::testing::Values(Access::Embedded, Access::Tcp),
                                            ::testing::ValuesIn(kItemLines)),
                         [](const auto& info) {
                           return std::string(test_support::AccessName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Which statements may join a batch, by their text.
TEST(ScriptBatch, BatchableText) {
  const std::pair<std::string, bool> cases[] = {
      {"INSERT INTO T VALUES (1, 'a')", true},
      {"/* c */ update T set A = 2", true},
      {"DELETE FROM T WHERE B = 'now it''s'", true},
      {"UPDATE OR INSERT INTO T (A) VALUES (1) MATCHING (A)", true},
      {"MERGE INTO T USING RDB$DATABASE ON 1 = 1 WHEN MATCHED THEN DELETE", true},
      {"INSERT INTO T (B) VALUES ('current_timestamp')", true},
      {"INSERT INTO \"CURRENT_DATE\" VALUES (1)", true},
      {"INSERT INTO T (A) VALUES (1) /* RETURNING ? */ -- 'NOW'\r\n", true},
      {"INSERT INTO T_CURRENT_TIME VALUES (1)", true},
      {"INSERT INTO T VALUES (1) RETURNING A", false},
      {"INSERT INTO T VALUES (? /* PRM_0 */ )", false},
      {"INSERT INTO T (D) VALUES (Current_Timestamp)", false},
      {"INSERT INTO T (D) VALUES (CURRENT_TIME)", false},
      {"INSERT INTO T (D) VALUES (CURRENT_DATE)", false},
      {"INSERT INTO T (D) VALUES (LOCALTIME)", false},
      {"INSERT INTO T (D) VALUES (LOCALTIMESTAMP)", false},
      {"INSERT INTO T (D) VALUES ('now')", false},
      {"INSERT INTO T (D) VALUES (DATE ' Today ')", false},
      {"INSERT INTO T (D) VALUES (CAST('YESTERDAY' AS DATE))", false},
      {"INSERT INTO T (D) VALUES ('TOMORROW')", false},
      {"INSERT INTO T (B) VALUES (q'{it's}')", false},
      {"INSERT INTO T (B) VALUES ('unclosed", false},
      {"SELECT 1 FROM RDB$DATABASE", false},
      {"EXECUTE BLOCK AS BEGIN INSERT INTO T VALUES (1); END", false},
      {"CREATE TABLE X (N INTEGER)", false},
      {"/* only a comment */", false},
      {"INSERT INTO T (B) VALUES ('" + std::string(TStatementBatch::MaxStatementBytes - 29, 'x') + "')", true},
      {"INSERT INTO T (B) VALUES ('" + std::string(TStatementBatch::MaxStatementBytes - 28, 'x') + "')", false},
  };
  for (const auto& [text, joins] : cases)
    EXPECT_EQ(BatchableText(text, StatementKind(text)), joins) << text.substr(0, 80);
}

// A block's size follows its time: a quick full block lets the next grow, GrowthFactor times at
// most; a short one (its run of DML ended) neither grows nor shrinks it unless it was slow; a
// slow one shrinks the next to what fits the target time, a quarter of a short call bound.
TEST(ScriptBatch, BlockSizeFollowsItsTime) {
  using std::chrono::milliseconds;
  const milliseconds bound(60000);
  struct Step {
    size_t items;
    milliseconds elapsed;
    milliseconds bound;
    size_t limit;  // after it
  };
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"quick blocks grow to the most",
       {{16, milliseconds(1), bound, 1024}, {1024, milliseconds(10), bound, TStatementBatch::MaxItems},
        {TStatementBatch::MaxItems, milliseconds(100), bound, TStatementBatch::MaxItems}}},
      {"a short quick block leaves the limit", {{16, milliseconds(0), bound, 1024}, {3, milliseconds(0), bound, 1024}}},
      {"a slow block shrinks the next", {{16, milliseconds(1), bound, 1024}, {1024, milliseconds(10240), bound, 50},
                                         {50, milliseconds(5000), bound, 5}, {5, milliseconds(5500), bound, 1},
                                         {1, milliseconds(1100), bound, 1}}},
      {"a short slow block shrinks it too", {{16, milliseconds(1), bound, 1024}, {2, milliseconds(2000), bound, 1}}},
      {"a short bound lowers the target", {{16, milliseconds(1), milliseconds(1000), 1024},
                                           {100, milliseconds(1000), milliseconds(1000), 25},
                                           {50, milliseconds(1000), milliseconds(0), 25}}},
  };
  for (const auto& [name, steps] : cases) {
    TStatementBatch batch;
    EXPECT_EQ(batch.Limit(), TStatementBatch::FirstItems) << name;
    for (const Step& step : steps) {
      batch.Measured(step.items, step.elapsed, step.bound);
      EXPECT_EQ(batch.Limit(), step.limit) << name << ": " << step.items << " in " << step.elapsed.count() << " ms";
    }
  }
  EXPECT_EQ(TStatementBatch::BlockBound(1, bound), bound);
  EXPECT_EQ(TStatementBatch::BlockBound(3, bound), 3 * bound);
  EXPECT_EQ(TStatementBatch::BlockBound(500, bound), 16 * bound);
  EXPECT_EQ(TStatementBatch::BlockBound(500, milliseconds(0)), milliseconds(0));
}

// --- The sql-run tool ---------------------------------------------------------------------

class SqlRun : public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(GetParam());
    FDb = std::make_unique<TestDatabase>(kSetup, GetParam());
  }

  // Runs sql-run with the options on a script of the given lines; answers its exit status, with
  // its standard output and error in Out and Err.
  int Tool(const std::vector<std::string>& options, const TStrings& lines) {
    const std::string script = FDb->Folder() + "/script.sql";
    std::ofstream(script, std::ios::binary) << JoinLinesCRLF(lines);
    const std::string database =
        GetParam() == Access::Tcp ? test_support::TcpHost() + ":" + FDb->Path() : FDb->Path();
    std::vector<std::string> args = options;
    args.insert(args.end(), {database, script});
    const reliability::RunResult run = reliability::RunToEnd(TABELAS_SQL_RUN, args, FDb->Folder());
    Out = run.Out;
    Err = run.Err;
    return run.ExitCode;
  }
  int64_t Count(const std::string& select) const { return FDb->QueryInt(select, GetParam()); }

  std::unique_ptr<TestDatabase> FDb;
  std::string Out, Err;
};

INSTANTIATE_TEST_SUITE_P(Firebird, SqlRun, ::testing::Values(Access::Embedded, Access::Tcp), AccessName);

// Success commits and counts the statements (not the commands); --rollback keeps nothing; an
// error is reported on standard error with exit status 1, and the run's work is rolled back.
TEST_P(SqlRun, CommitsRollsBackAndFails) {
  const TStrings good = {"SET SQL DIALECT 3;", Log(1), "SET TERM ^ ;", "EXECUTE BLOCK AS BEGIN", Log(2), "END^"};
  EXPECT_EQ(Tool({}, good), 0) << Err;
  EXPECT_EQ(Out, "ok: 2 instruções executadas\n");
  EXPECT_EQ(Err, "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 2);

  EXPECT_EQ(Tool({"--rollback", "--yield-interval", "0"}, {Log(3)}), 0) << Err;
  EXPECT_EQ(Out, "ok: 1 instrução executada\n");
  EXPECT_EQ(Count(Logged(3)), 0);

  EXPECT_EQ(Tool({}, {Log(4), Line(kBad1)}), 1);
  EXPECT_EQ(Out, "");
  EXPECT_EQ(Err.rfind("ISC ERROR CODE:335544569\r\n", 0), 0u) << Err;
  EXPECT_NE(Err.find("NO_SUCH_1"), std::string::npos) << Err;
  EXPECT_EQ(Count(Logged(4)), 0);

  EXPECT_EQ(Tool({"--one-by-one"}, {Log(6), Log(7), Line(kBad1)}), 1);
  EXPECT_NE(Err.find("NO_SUCH_1"), std::string::npos) << Err;
  EXPECT_EQ(Tool({"--one-by-one"}, {Log(8), Log(9)}), 0) << Err;
  EXPECT_EQ(Out, "ok: 2 instruções executadas\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T WHERE N BETWEEN 6 AND 9"), 2);

  EXPECT_EQ(Tool({"--nao-existe"}, {Log(5)}), 2);
  EXPECT_EQ(Out, "");
  EXPECT_NE(Err.find("sql-run: opção desconhecida: --nao-existe\nutilização: sql-run [opções] BASE FICHEIRO\n"),
            std::string::npos)
      << Err;
  for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
           {"--yield-interval=-1"}, {"--call-timeout", "1,5"}, {"--rollback=sim"}, {"a-mais"}}) {
    EXPECT_EQ(Tool(usage, {Log(5)}), 2) << usage[0];
    EXPECT_EQ(Err.rfind("sql-run: ", 0), 0u) << usage[0] << ": " << Err;
  }
  EXPECT_EQ(Count(Logged(5)), 0);
  EXPECT_EQ(Tool({"--yield-interval=0", "--call-timeout=30"}, {Log(5)}), 0) << Err;
  EXPECT_EQ(Count(Logged(5)), 1);
  EXPECT_EQ(Tool({"--help"}, {Log(5)}), 0);
  EXPECT_EQ(Out.rfind("utilização: sql-run [opções] BASE FICHEIRO\n", 0), 0u) << Out;
  EXPECT_NE(Out.find("\n  4      não se sabe"), std::string::npos) << Out;
}

// A server that refuses the connection is named after the client's lines, with what to check.
TEST_P(SqlRun, NamesAServerThatRefuses) {
  const std::string script = FDb->Folder() + "/script.sql";
  std::ofstream(script, std::ios::binary) << Log(1) << "\r\n";
  const reliability::RunResult run =
      reliability::RunToEnd(TABELAS_SQL_RUN, {"127.0.0.1/1:" + FDb->Path(), script}, FDb->Folder());
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_NE(run.Err.find("\nO servidor \"127.0.0.1\", na porta 1, não respondeu ou recusou a ligação."), std::string::npos)
      << run.Err;
  EXPECT_EQ(Count(Logged(1)), 0);
}

// A failing item is named after the error as FILE:LINE: and its first line, cut to about 80
// characters; AUTODDL commits the DDL only; comment-only items are not counted as executed.
TEST_P(SqlRun, NamesTheFailingLineAndFollowsAutoDdl) {
  const std::string script = FDb->Folder() + "/script.sql";
  const std::string longBad = "INSERT INTO NO_SUCH_1 (" + std::string(100, 'X') + ") VALUES (1);";
  EXPECT_EQ(Tool({}, {Log(1), "", "-- the bad one", "  " + longBad, "  -- more"}), 1);
  const std::string named = script + ":4: " + longBad.substr(0, 79) + "\xE2\x80\xA6\n";
  ASSERT_GE(Err.size(), named.size()) << Err;
  EXPECT_EQ(Err.substr(Err.size() - named.size()), named) << Err;
  EXPECT_EQ(Err.find("ISC ERROR CODE:335544569\r\n"), 0u) << Err;

  EXPECT_EQ(Tool({}, {"SET AUTODDL ON;", "CREATE TABLE X (N INTEGER);", "INSERT INTO X VALUES (1);",
                      "SET IGNOREEXCEPTCNT nada;"}),
            1);
  EXPECT_EQ(Err, script + ":2: aviso: instrução que altera a estrutura da base de dados \"CREATE TABLE X (N INTEGER)\"\n"
                 "'nada' não é um valor inteiro válido\n" + script + ":4: SET IGNOREEXCEPTCNT nada;\n");
  EXPECT_EQ(Count(Created("X")), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM X"), 0);

  EXPECT_EQ(Tool({}, {"SET AUTODDL ON;", "CREATE TABLE Y (N INTEGER);", "INSERT INTO Y VALUES (1);", "/* end */"}), 0)
      << Err;
  EXPECT_EQ(Out, "ok: 2 instruções executadas\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Y"), 1);
}

// The file is checked whole before anything runs (a NUL byte, a FIFO: exit 1, nothing done) and
// goes out in the character set its bytes are in: Windows-1252 and UTF-8 both arrive as written.
TEST_P(SqlRun, ChecksTheFileAndSendsItsCharacterSet) {
  EXPECT_EQ(Tool({}, {Log(1), std::string("-- a\0b", 6), Log(2)}), 1);
  EXPECT_NE(Err.find("na linha 2"), std::string::npos) << Err;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T"), 0);

  const std::string fifo = FDb->Folder() + "/fifo.sql";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(reliability::RunToEnd(TABELAS_SQL_RUN, {FDb->Path(), fifo}, FDb->Folder()).ExitCode, 1);

  const std::string table = "CREATE TABLE TXT (N INTEGER, S VARCHAR(40) CHARACTER SET UTF8);";
  ASSERT_EQ(Tool({}, {"SET AUTODDL ON;", table}), 0) << Err;
  EXPECT_EQ(Tool({}, {"INSERT INTO TXT VALUES (1, 'Regi\xE3o Aut\xF3noma dos A\xE7ores');"}), 0) << Err;
  EXPECT_EQ(Tool({}, {"INSERT INTO TXT VALUES (2, 'Regi\xC3\xA3o Aut\xC3\xB3noma dos A\xC3\xA7ores');"}), 0) << Err;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TXT WHERE S = _UTF8 'Regi\xC3\xA3o Aut\xC3\xB3noma dos A\xC3\xA7ores'"), 2);
}

// --- Properties, without a database --------------------------------------------------------

// SQL is the internal statement's own list; writing copies into it.
TEST(ScriptProperties, SqlIsOneList) {
  TIB_Session session;
  TIB_Script script(nullptr, &session);
  TStrings& lines = script.SQL();
  lines.push_back("SELECT 1 FROM RDB$DATABASE;");
  EXPECT_EQ(script.SQL().size(), 1u);
  const TStrings other = {"a", "b"};
  script.SetSQL(other);
  EXPECT_EQ(&script.SQL(), &lines);
  EXPECT_EQ(lines, other);
  script.SetSQLText("x\ny\r\n\rz");
  EXPECT_EQ(&script.SQL(), &lines);
  EXPECT_EQ(lines, (TStrings{"x", "y", "", "z"}));
  EXPECT_TRUE(script.Yield());
  EXPECT_THROW(script.SetPassive(true), Exception);
}

// The markers inherit the connection's until a different value is written; writing the
// connection's value inherits again; values are stored trimmed.
TEST(ScriptProperties, MacroMarkersInherit) {
  TIB_Session session;
  TIB_Script script(nullptr, &session);
  EXPECT_EQ(script.MacroBegin(), "");
  script.SetMacroBegin("  [[ ");
  EXPECT_EQ(script.MacroBegin(), "[[");
  EXPECT_TRUE(script.MacroBeginStored());

  TIB_Connection conn(nullptr, &session);
  conn.MacroBegin = "[[";
  script.SetIB_Connection(&conn);
  EXPECT_FALSE(script.MacroBeginStored()) << "equal to the connection's";
  conn.MacroBegin = "<<";
  EXPECT_EQ(script.MacroBegin(), "[[") << "the own value wins";
  script.SetMacroBegin("<<");
  EXPECT_EQ(script.MacroBegin(), "<<");
  EXPECT_FALSE(script.MacroBeginStored());
  conn.MacroBegin = "{{";
  EXPECT_EQ(script.MacroBegin(), "{{") << "inherits again";

  EXPECT_EQ(script.MacroEnd(), ">>");
  script.SetMacroEnd(" ]] ");
  EXPECT_EQ(script.MacroEnd(), "]]");
  EXPECT_TRUE(script.MacroEndStored());
  script.SetMacroEnd(">>");
  EXPECT_FALSE(script.MacroEndStored());
  EXPECT_EQ(script.MacroEnd(), ">>");
}

}  // namespace
