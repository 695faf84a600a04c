// Tests of the bound on the database layer's calls and of the stop request, against a real server
// through a relay that can be frozen: a link that stops answering mid-run, a call the program
// abandons, sql-run under the bound and under SIGTERM, and the year load and irs-load the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load/YearLoad.h"
#include "platform/core/StopRequest.h"
#include "platform/db/IBO_Query.h"
#include "platform/db/IB_CallWatch.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_DSQL.h"
#include "platform/db/IB_Transaction.h"
#include "reliability/ChildProcess.h"
#include "support/BoundQuery.h"
#include "support/SlowCommit.h"
#include "support/TcpRelay.h"
#include "support/TestDatabase.h"
#include "support/TestPlatform.h"

using namespace std::chrono_literals;
using test_support::Access;
using test_support::TcpRelay;
using test_support::TestDatabase;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Polls until what holds, every 2 ms; false when seconds pass first.
bool WaitUntil(const std::function<bool()>& what, double seconds) {
  const Clock::time_point start = Clock::now();
  while (!what()) {
    if (SecondsSince(start) >= seconds) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// How long past the bound an abandoned call may take to return: the watch's wake and the
// sanitized build on a loaded machine.
constexpr double kMargin = 3.0;

// Cuts the link when the call under test has not returned within seconds: a watch that fails to
// abandon a call fails the test, saying what it waited for, instead of hanging it.
class TCallGuard {
 public:
  TCallGuard(TcpRelay& relay, double seconds, const char* what) {
    FThread = std::thread([this, &relay, seconds, what] {
      std::unique_lock<std::mutex> lock(FMutex);
      if (FDone.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return FReturned; })) return;
      ADD_FAILURE() << "waited " << seconds << " s for " << what << " to return; the link was cut";
      relay.Cut();
    });
  }
  ~TCallGuard() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FReturned = true;
    }
    FDone.notify_all();
    FThread.join();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FReturned = false;
  std::thread FThread;
};

// Waits until the commit of a SlowCommitStatements fixture has begun on db's server (COMMITTING
// drawn); fails, saying what it waited for, if the child ends first or 30 s pass.
void WaitUntilCommitting(const TestDatabase& db, reliability::ChildProcess& child, const std::string& err,
                         const std::string& what) {
  const Clock::time_point start = Clock::now();
  while (db.QueryInt("SELECT GEN_ID(COMMITTING, 0) FROM RDB$DATABASE", Access::Tcp) == 0) {
    ASSERT_FALSE(child.Poll()) << "the program ended before " << what << ": " << reliability::ReadFileBytes(err);
    ASSERT_LT(SecondsSince(start), 30) << "waited 30 s for " << what << " to begin on the server";
    std::this_thread::sleep_for(10ms);
  }
}

// The child's standard output, read to its end, and its exit status.
std::string OutputToEnd(reliability::ChildProcess& child, int& status, int milliseconds = 30000) {
  child.ReadRest(milliseconds);
  status = child.Wait(milliseconds);
  std::string out;
  for (const std::string& line : child.Lines()) out += line + "\n";
  return out;
}

// On a connection of its own to server ("": the embedded engine), in a transaction that reserves
// table for write (waiting up to 10 s for another one to end there): runs sql and rolls it back.
void RunReservedAndRollBack(const std::string& server, const std::string& path, const std::string& table,
                            const std::string& sql) {
  TIB_Connection connection;
  TIB_Transaction transaction;
  TIB_DSQL statement;
  test_support::ConfigureConnection(connection, server, path);
  connection.Connect();
  transaction.SetIB_Connection(&connection);
  transaction.ReservedForWrite = {table};
  transaction.LockTimeout = 10;
  statement.SetIB_Connection(&connection);
  statement.SetIB_Transaction(&transaction);
  transaction.StartTransaction();
  EXPECT_NO_THROW(statement.ExecuteImmediate(sql));
  transaction.Rollback();
  connection.Disconnect();
}

class CallBound : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(Access::Tcp);
    FDb = std::make_unique<TestDatabase>(std::vector<std::string>{
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER NOT NULL)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 10) DO BEGIN I = I + 1; "
        "INSERT INTO T VALUES (:I, 0); END END"});
    FRelay = std::make_unique<TcpRelay>(test_support::TcpAddress(), test_support::TcpPort());
  }

  std::string ServerPath() const { return test_support::ServerFileName(FDb->Path()); }

  // Through the relay, with the bound, and a started transaction that reserves T for write as
  // the year load does.
  void Open(TIB_Connection& connection, TIB_Transaction& transaction, TIB_DSQL& statement,
            std::chrono::milliseconds bound) {
    Open(connection, transaction, statement, bound, FRelay->Server());
  }
  // The same through the server named ("": the embedded engine).
  void Open(TIB_Connection& connection, TIB_Transaction& transaction, TIB_DSQL& statement,
            std::chrono::milliseconds bound, const std::string& server) {
    test_support::ConfigureConnection(connection, server, ServerPath());
    connection.SetCallTimeout(bound);
    connection.Connect();
    transaction.SetIB_Connection(&connection);
    transaction.ReservedForWrite = {"T"};
    statement.SetIB_Connection(&connection);
    statement.SetIB_Transaction(&transaction);
    transaction.StartTransaction();
  }

  // Once the link is cut (what the relay held never arrives), the server has rolled the work
  // back: the rows are as they were and another connection reserves T again (waiting up to 10 s).
  void ExpectRolledBackOnServer(const std::string& server = test_support::TcpHost()) {
    FRelay->Cut();
    RunReservedAndRollBack(server, ServerPath(), "T", "UPDATE T SET V = V + 100 WHERE ID = 1");
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM T WHERE V = 0", server.empty() ? Access::Embedded : Access::Tcp), 10);
  }

  std::unique_ptr<TestDatabase> FDb;
  std::unique_ptr<TcpRelay> FRelay;
};

// The message of the EIB_CallAbandoned that action raises, or a failure.
template <class F>
std::string AbandonedMessage(F action) {
  try {
    action();
  } catch (const EIB_CallAbandoned& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an abandoned call: " << e.what();
    return {};
  }
  ADD_FAILURE() << "the call returned";
  return {};
}

const char* const kClosed =
    ": the call was abandoned; the connection was closed and the server rolls back the transaction's uncommitted work.";

// A link that stops answering in the middle of the work: each kind of call returns with the
// bound's message within the bound and a margin, the failure path's rollback and disconnect do
// not wait again, and the server rolls the work back.
TEST_F(CallBound, FrozenLinkEndsTheCallWithinTheBound) {
  struct Case {
    const char* name;
    void (*blocked)(TIB_Transaction&, TIB_DSQL&);
    std::string message;
  };
  const Case cases[] = {
      {"statement", [](TIB_Transaction&, TIB_DSQL& s) { s.ExecuteImmediate("UPDATE T SET V = 2"); },
       std::string("No answer from the server within 2 s while waiting for the execution of a statement") + kClosed},
      {"commit", [](TIB_Transaction& t, TIB_DSQL&) { t.Commit(); },
       std::string("No answer from the server within 2 s while waiting for the commit") + kClosed +
           " Whether the commit reached the server is not known."},
      {"query",
       [](TIB_Transaction& t, TIB_DSQL&) {
         TIBOQuery query;
         query.SetIB_Transaction(&t);
         query.SetSQLText("SELECT COUNT(*) FROM T");
         query.Open();
       },
       std::string("No answer from the server within 2 s while waiting for the preparation of a statement") + kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIB_Connection connection;
    TIB_Transaction transaction;
    TIB_DSQL statement;
    Open(connection, transaction, statement, 2s);
    statement.ExecuteImmediate("UPDATE T SET V = 1");
    FRelay->Freeze();
    Clock::time_point start = Clock::now();
    {
      TCallGuard guard(*FRelay, 2 + kMargin + 5, "the blocked call");
      EXPECT_EQ(AbandonedMessage([&] { c.blocked(transaction, statement); }), c.message);
    }
    const double took = SecondsSince(start);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 2 + kMargin);

    start = Clock::now();
    EXPECT_NO_THROW(transaction.Rollback());
    EXPECT_NO_THROW(connection.Disconnect());
    EXPECT_LT(SecondsSince(start), 1.0) << "the failure path waited on the closed connection";
    ExpectRolledBackOnServer();
  }
}

// An attach has no handle to cancel: the client's own connect timeout ends it, a second past the
// bound, with the bound's message.
TEST_F(CallBound, AttachOnAFrozenLinkGivesUp) {
  FRelay->Freeze();
  TIB_Connection connection;
  test_support::ConfigureConnection(connection, FRelay->Server(), ServerPath());
  connection.SetCallTimeout(2s);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(AbandonedMessage([&] { connection.Connect(); }),
            "No answer from the server within 2 s while waiting for the attachment to the database: the attempt "
            "was given up.");
  const double took = SecondsSince(start);
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3 + kMargin);
  EXPECT_FALSE(connection.Connected());
}

// AbandonCurrentCall from another thread ends a blocked call at once, long before the bound: on
// a link that stopped answering, and where the server waits for a row lock, over TCP and
// embedded. The failure path's rollback and disconnect then pass without an error.
TEST_F(CallBound, AbandonCurrentCallEndsABlockedCallAtOnce) {
  struct Case {
    const char* name;
    bool frozen;
    std::string server;  // "": embedded
  };
  const Case cases[] = {
      {"frozen link", true, FRelay->Server()},
      {"lock wait over TCP", false, test_support::TcpHost()},
      {"lock wait embedded", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lock's holder: row 1 changed and not committed.
    test_support::BoundQuery holder(c.frozen ? test_support::TcpHost() : c.server, ServerPath());
    TIB_DSQL held;
    held.SetIB_Transaction(&holder.Transaction());
    if (!c.frozen) held.ExecuteImmediate("UPDATE T SET V = 7 WHERE ID = 1");

    TIB_Connection connection;
    TIB_Transaction transaction;
    TIB_DSQL statement;
    Open(connection, transaction, statement, 60s, c.server);
    if (!c.frozen) {
      transaction.ReservedForWrite.clear();
      transaction.LockTimeout = 30;
    }
    statement.ExecuteImmediate("UPDATE T SET V = 0 WHERE ID = 2");
    if (c.frozen) FRelay->Freeze();
    // Abandoned once the call is blocked: its request held by the frozen link, or the statement
    // at work at the server, waiting for the row lock.
    const Access access = c.server.empty() ? Access::Embedded : Access::Tcp;
    const auto blocked = [&] {
      return c.frozen ? FRelay->Held() > 0
                      : FDb->QueryInt("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                                      "MON$SQL_TEXT STARTING WITH 'UPDATE T SET V = 5 WHERE ID = 1'",
                                      access) == 1;
    };
    Clock::time_point abandonedAt;
    std::thread abandoner([&] {
      if (!WaitUntil(blocked, 8))
        ADD_FAILURE() << "waited 8 s for the call to block ("
                      << (c.frozen ? "its request held by the frozen link" : "its statement waiting for the row lock")
                      << "); abandoned it then";
      abandonedAt = Clock::now();
      connection.AbandonCurrentCall();
    });
    const Clock::time_point start = Clock::now();
    std::string message;
    {
      TCallGuard guard(*FRelay, 10, "the call to abandon");
      message = AbandonedMessage([&] { statement.ExecuteImmediate("UPDATE T SET V = 5 WHERE ID = 1"); });
    }
    const Clock::time_point returned = Clock::now();
    abandoner.join();
    const std::string prefix = "The program abandoned the call to the server after ";
    const bool asked = message.rfind(prefix, 0) == 0;
    EXPECT_TRUE(asked) << message;
    // The wait it names is the call's until the abandon (one decimal).
    if (asked) {
      EXPECT_NEAR(std::stod(message.substr(prefix.size())), std::chrono::duration<double>(abandonedAt - start).count(),
                  0.15)
          << message;
    }
    EXPECT_NE(message.find(" s of waiting for the execution of a statement; the connection was closed"),
              std::string::npos)
        << message;
    EXPECT_LT(std::chrono::duration<double>(returned - abandonedAt).count(), kMargin);
    EXPECT_NO_THROW(transaction.Rollback());
    EXPECT_NO_THROW(connection.Disconnect());
    holder.Finish();
    ExpectRolledBackOnServer(c.frozen ? test_support::TcpHost() : c.server);
  }
}

// SetAbandonEveryCall, set while no call is out (a stop request between two calls), abandons
// the next call as soon as it starts, on a link that stopped answering; off again, the failure
// path's rollback and disconnect pass.
TEST_F(CallBound, AbandonEveryCallTakesACallThatStartsLater) {
  TIB_Connection connection;
  TIB_Transaction transaction;
  TIB_DSQL statement;
  Open(connection, transaction, statement, 60s);
  statement.ExecuteImmediate("UPDATE T SET V = 3 WHERE ID = 2");
  FRelay->Freeze();
  connection.SetAbandonEveryCall(true);
  const Clock::time_point start = Clock::now();
  std::string message;
  {
    TCallGuard guard(*FRelay, 10, "the call started after SetAbandonEveryCall");
    message = AbandonedMessage([&] { statement.ExecuteImmediate("UPDATE T SET V = 5 WHERE ID = 1"); });
  }
  EXPECT_LT(SecondsSince(start), kMargin);
  EXPECT_EQ(message.rfind("The program abandoned the call to the server after 0.0 s of waiting for the execution of a "
                          "statement; the connection was closed",
                          0),
            0u)
      << message;
  connection.SetAbandonEveryCall(false);
  EXPECT_NO_THROW(transaction.Rollback());
  EXPECT_NO_THROW(connection.Disconnect());
  ExpectRolledBackOnServer();
}

// --- sql-run -------------------------------------------------------------------------------

class SqlRunBound : public CallBound {
 protected:
  // A script of many single-row INSERTs sent one by one, long enough to be stopped in its middle.
  std::string WriteScript() {
    const std::string file = FDb->Folder() + "/IRS2026.sql";
    std::ofstream out(file, std::ios::binary);
    for (int i = 1000; i < 41000; ++i) out << "INSERT INTO T VALUES (" << i << ", 0);\r\n";
    return file;
  }

  // sql-run through the relay; its standard error goes to a file of the test's folder.
  std::unique_ptr<reliability::ChildProcess> Start(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--one-by-one"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(FRelay->Server() + ":" + ServerPath());
    args.push_back(WriteScript());
    FErr = FDb->Folder() + "/err";
    FPassedBefore = FRelay->Passed();
    return std::make_unique<reliability::ChildProcess>(TABELAS_SQL_RUN, args, FDb->Folder(),
                                                       std::map<std::string, std::string>{}, FErr);
  }

  // Waits until the run is under way: the attach done and a good part of the script sent.
  void WaitUntilRunning(reliability::ChildProcess& child) {
    const Clock::time_point start = Clock::now();
    while (FRelay->Passed() - FPassedBefore < 100000) {
      ASSERT_FALSE(child.Poll()) << "sql-run ended before it had run much: " << reliability::ReadFileBytes(FErr);
      ASSERT_LT(SecondsSince(start), 30) << "waited 30 s for sql-run to send 100 kB";
      std::this_thread::sleep_for(2ms);
    }
  }

  // Frozen: waits until a call is out, its request or its answer held by the relay. A signal
  // sent before may find sql-run between two calls: its rollback is then given up within the
  // stop's own bound.
  void WaitUntilBlocked(reliability::ChildProcess& child) {
    const Clock::time_point start = Clock::now();
    while (FRelay->Held() == 0) {
      ASSERT_FALSE(child.Poll()) << "sql-run ended on the frozen link: " << reliability::ReadFileBytes(FErr);
      ASSERT_LT(SecondsSince(start), 30) << "waited 30 s for sql-run to call the server over the frozen link";
      std::this_thread::sleep_for(2ms);
    }
  }

  // Nothing of the script was committed, and the server holds no reservation.
  void ExpectNothingCommitted() {
    ExpectRolledBackOnServer();
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM T", Access::Tcp), 10);
  }

  // A database of its own whose commit of the row ID = 99 of T lasts 3 s on the server, and a
  // script file of text in its folder; answers the file's path.
  std::string SlowCommitScript(const std::string& text) {
    FDb = std::make_unique<TestDatabase>(
        std::vector<std::string>{"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER NOT NULL)",
                                 "INSERT INTO T VALUES (1, 0)"},
        Access::Tcp);
    FDb->Execute(test_support::SlowCommitStatements("T", "ID", 99));
    const std::string file = FDb->Folder() + "/commits.sql";
    std::ofstream(file, std::ios::binary) << text;
    FErr = FDb->Folder() + "/err";
    return file;
  }

  // sql-run on file through the relay, with the bound in seconds; its standard error to FErr.
  std::unique_ptr<reliability::ChildProcess> StartOn(const std::string& file, const char* bound) {
    return std::make_unique<reliability::ChildProcess>(
        TABELAS_SQL_RUN, std::vector<std::string>{"--call-timeout", bound, FRelay->Server() + ":" + ServerPath(), file},
        FDb->Folder(), std::map<std::string, std::string>{}, FErr);
  }

  // Waits until sql-run's attachment has ended on the server.
  void WaitUntilSqlRunGone() {
    const Clock::time_point start = Clock::now();
    while (FDb->QueryInt("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                         "MON$SYSTEM_FLAG = 0",
                         Access::Tcp) > 0) {
      ASSERT_LT(SecondsSince(start), 10) << "waited 10 s for sql-run's attachment to end on the server";
      std::this_thread::sleep_for(50ms);
    }
  }

  std::string FErr;
  unsigned long long FPassedBefore = 0;
};

// A link that stops answering mid-run: the call's bound ends the run as failed and rolled back.
TEST_F(SqlRunBound, FrozenLinkFailsTheRun) {
  auto child = Start({"--call-timeout", "2"});
  WaitUntilRunning(*child);
  FRelay->Freeze();
  const Clock::time_point start = Clock::now();
  const int status = child->Wait(int((2 + kMargin + 5) * 1000));
  EXPECT_LT(SecondsSince(start), 2 + kMargin);
  const std::string err = reliability::ReadFileBytes(FErr);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_EQ(err.rfind("No answer from the server within 2 s while waiting for the execution of a statement", 0), 0u)
      << err;
  EXPECT_NE(err.find("IRS2026.sql:"), std::string::npos) << "the item's line: " << err;
  ExpectNothingCommitted();
}

// SIGTERM mid-run: the run stops before its next item, rolls back and exits 143; one that comes
// while a call is blocked on a link that stopped answering abandons that call at once. Ctrl+C
// (SIGINT) stops it the same way, with 130.
TEST_F(SqlRunBound, SigtermStopsTheRunRolledBack) {
  struct Case {
    const char* name;
    int signal;
    bool frozen;
    bool blocked;  // a call held on the frozen link before the signal
  };
  // Frozen with no call waited for: the stop may come between items, and the rollback then
  // goes out on the frozen link, given up within the stop's own bound.
  for (const Case& c : {Case{"SIGTERM between items", SIGTERM, false, false},
                        Case{"SIGTERM, a call blocked", SIGTERM, true, true},
                        Case{"SIGTERM, the link frozen", SIGTERM, true, false},
                        Case{"SIGINT between items", SIGINT, false, false}}) {
    SCOPED_TRACE(c.name);
    auto child = Start({});
    WaitUntilRunning(*child);
    if (c.frozen) FRelay->Freeze();
    if (c.blocked) WaitUntilBlocked(*child);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(kill(child->Pid(), c.signal), 0);
    int status = 0;
    try {
      status = child->Wait(15000);
    } catch (const std::exception& e) {
      FAIL() << c.name << ": " << e.what() << "\n" << reliability::ReadFileBytes(FErr);
    }
    EXPECT_LT(SecondsSince(start), kMargin);
    const std::string err = reliability::ReadFileBytes(FErr);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << err;
    EXPECT_NE(err.find("terminado pelo sinal " + std::to_string(c.signal) +
                       " antes do fim da execução: a transacção foi desfeita"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("connection shutdown"), std::string::npos) << err;
    ExpectNothingCommitted();
  }
}

// A COMMIT whose answer is lost, the file's own or the final one: sql-run says that whether it
// landed is not known, exit status 4, never that it was rolled back. The commit lasts 3 s on the
// server and the bound is 1 s; the server then ends it as the connection goes.
TEST_F(SqlRunBound, LostCommitAnswerIsNotKnown) {
  struct Case {
    const char* name;
    std::string script;
    std::string said;
  };
  const Case cases[] = {
      {"the file's own COMMIT", "INSERT INTO T VALUES (99, 1);\r\nCOMMIT;\r\nINSERT INTO T VALUES (100, 1);\r\n",
       "FILE:2: a resposta a este COMMIT perdeu-se: não se sabe se o que veio antes dele foi gravado; nada depois "
       "dele foi executado\n"},
      {"the final commit", "INSERT INTO T VALUES (99, 1);\r\nINSERT INTO T VALUES (100, 1);\r\n",
       "a resposta à gravação perdeu-se: não se sabe se o que a execução fez foi gravado\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = SlowCommitScript(c.script);
    const int status = StartOn(file, "1")->Wait(30000);
    std::string said = reliability::ReadFileBytes(FErr);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 4) << said;
    std::string expected = c.said;
    if (const size_t at = expected.find("FILE"); at != std::string::npos) expected.replace(at, 4, file);
    EXPECT_NE(said.find("No answer from the server within 1 s"), std::string::npos) << said;
    EXPECT_NE(said.find(expected), std::string::npos) << said;
    EXPECT_EQ(said.find("rolled back"), std::string::npos) << said;
    // What became of it, once sql-run's attachment is gone from the server: the commit was ended
    // with the connection.
    WaitUntilSqlRunGone();
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM T WHERE ID >= 99", Access::Tcp), 0);
  }
}

// A stop while the file's own COMMIT is out: the COMMIT is not cut. Answered, the stop then ends
// the run with 143 and says what stays committed; its answer lost all the same (the link held,
// the bound reached), whether it landed is not known: 4, never "desfeita". The COMMIT lasts 3 s
// on the server.
TEST_F(SqlRunBound, StopDuringTheFilesCommit) {
  struct Case {
    const char* name;
    bool held;  // the link holds both ways once the COMMIT is under way
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"the COMMIT answers", false, 143,
       "terminado pelo sinal 15 antes do fim da execução: o que veio até ao COMMIT da linha 2 ficou gravado; o que "
       "veio depois dele foi desfeito\n"},
      {"its answer held past the bound", true, 4,
       "FILE:2: a resposta a este COMMIT perdeu-se: não se sabe se o que veio antes dele foi gravado; nada depois "
       "dele foi executado\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file =
        SlowCommitScript("INSERT INTO T VALUES (99, 1);\r\nCOMMIT;\r\nINSERT INTO T VALUES (100, 1);\r\n");
    auto child = StartOn(file, "6");
    WaitUntilCommitting(*FDb, *child, FErr, "the file's COMMIT");
    if (HasFatalFailure()) return;
    if (c.held) FRelay->HoldOpenConnections();
    ASSERT_EQ(kill(child->Pid(), SIGTERM), 0);
    const int status = child->Wait(30000);
    const std::string said = reliability::ReadFileBytes(FErr);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << said;
    std::string expected = c.said;
    if (const size_t at = expected.find("FILE"); at != std::string::npos) expected.replace(at, 4, file);
    EXPECT_NE(said.find(expected), std::string::npos) << said;
    EXPECT_EQ(said.find("desfeita"), std::string::npos) << said;
    // The link held told the server nothing: the COMMIT it was given lands in its own time.
    const Clock::time_point landing = Clock::now();
    while (c.held && FDb->QueryInt("SELECT COUNT(*) FROM T WHERE ID = 99", Access::Tcp) == 0) {
      ASSERT_LT(SecondsSince(landing), 10) << "waited 10 s for the COMMIT given to the server to land";
      std::this_thread::sleep_for(50ms);
    }
    // Once sql-run's attachment is gone from the server: the COMMIT landed, and nothing after it.
    FRelay->Cut();
    WaitUntilSqlRunGone();
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM T WHERE ID = 99", Access::Tcp), 1);
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM T WHERE ID = 100", Access::Tcp), 0);
  }
}

// --- the year load and irs-load ------------------------------------------------------------

const std::vector<std::string> kIrsSchema = {
    "CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS INTEGER NOT NULL)",
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS FROM IRS_TABELAS",
    "INSERT INTO IRS_TABELAS VALUES (1, 2024)", "INSERT INTO IRS_TABELAS VALUES (2, 2024)",
    "INSERT INTO IRS_TABELAS VALUES (3, 2023)"};

// Records what the load says; every question answered yes.
class TRecorder : public TLoadOperator {
 public:
  std::function<void(int64_t)> OnProgress;
  std::vector<std::string> Lines;
  std::vector<std::string> Told;
  bool Ask(TLoadQuestion, const std::string&, bool) override { return true; }
  void Log(const std::string& line) override { Lines.push_back(line); }
  void Progress(int64_t done, int64_t, bool running) override {
    if (running && OnProgress) OnProgress(done);
  }
  void Tell(const std::string& text, bool) override { Told.push_back(text); }
  bool Logged(const std::string& part) const {
    for (const std::string& line : Lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : Lines) all += line + "\n";
    return all;
  }
};

class YearLoadBound : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(Access::Tcp);
    FDb = std::make_unique<TestDatabase>(kIrsSchema);
    FRelay = std::make_unique<TcpRelay>(test_support::TcpAddress(), test_support::TcpPort());
    FScript = FDb->Folder() + "/IRS2024.sql";
    std::ofstream out(FScript, std::ios::binary);
    for (int i = 1000; i < 41000; ++i) out << "INSERT INTO V_IRS VALUES (" << i << ", 2024);\r\n";
  }
  std::string ServerPath() const { return test_support::ServerFileName(FDb->Path()); }
  // A load of 2024 from the fixture's script.
  TYearLoadOptions Options() const {
    TYearLoadOptions options;
    options.YearText = "2024";
    options.MinYear = 2000;
    options.MaxYear = 2100;
    options.FileName = FScript;
    return options;
  }

  // Once the link is cut, the server has rolled the load back: 2024 holds its two rows, 2023 its
  // one, and another connection reserves the view again (waiting up to 10 s).
  void ExpectYearUnchanged() {
    FRelay->Cut();
    ExpectRows(2);
  }

  // Whether a transaction still open on the server holds the view: a connection of its own
  // cannot reserve it without a wait.
  bool ViewHeldOnServer() {
    TIB_Connection connection;
    TIB_Transaction transaction;
    test_support::ConfigureConnection(connection, test_support::TcpHost(), ServerPath());
    connection.Connect();
    transaction.SetIB_Connection(&connection);
    transaction.ReservedForWrite = {"V_IRS"};
    transaction.StartTransaction();
    bool held = false;
    try {
      transaction.StartServerTransaction();
    } catch (const EIB_ISCError& e) {
      held = true;
      EXPECT_NE(std::string(e.what()).find("lock conflict"), std::string::npos) << e.what();
    }
    transaction.Rollback();
    connection.Disconnect();
    return held;
  }

  // Checked on a connection of its own, once another one reserves the view (waiting up to 10 s
  // for the load's transaction to end on the server): 2024's rows, and 2023's one.
  void ExpectRows(int year2024) {
    RunReservedAndRollBack(test_support::TcpHost(), ServerPath(), "V_IRS", "DELETE FROM V_IRS WHERE AA_CIVIL_IRS = 1999");
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE AA_CIVIL_IRS = 2024", Access::Tcp), year2024);
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE AA_CIVIL_IRS = 2023", Access::Tcp), 1);
  }

  // A database of its own over TCP whose commit of the row 12 lasts 3 s on the server, and its
  // IRS2024.sql holding text; answers the file's path.
  std::string SlowCommitScript(const std::string& text) {
    FDb = std::make_unique<TestDatabase>(kIrsSchema, Access::Tcp);
    FDb->Execute(test_support::SlowCommitStatements("IRS_TABELAS", "ID_IRS_IRS", 12));
    const std::string script = FDb->Folder() + "/IRS2024.sql";
    std::ofstream(script, std::ios::binary) << text;
    return script;
  }

  std::unique_ptr<TestDatabase> FDb;
  std::unique_ptr<TcpRelay> FRelay;
  std::string FScript;
};

// A link that stops answering mid-script: the load fails within the bound, says so in
// Portuguese in the log and in its one box (the layer's message stays in the log), and the
// server rolls it back.
TEST_F(YearLoadBound, FrozenLinkFailsTheLoad) {
  TLoadComponents parts;
  test_support::ConfigureConnection(parts.Connection, FRelay->Server(), ServerPath());
  parts.Connection.SetCallTimeout(2s);
  TRecorder person;
  Clock::time_point frozenAt{};
  person.OnProgress = [&](int64_t done) {
    if (done < 5000 || frozenAt != Clock::time_point{}) return;
    FRelay->Freeze();
    frozenAt = Clock::now();
  };
  TYearLoad load(parts.Parts(), Options(), person);
  TYearLoadResult result;
  {
    TCallGuard guard(*FRelay, 2 + kMargin + 10, "the load on a frozen link");
    EXPECT_NO_THROW(result = load.Run());
  }
  ASSERT_NE(frozenAt, Clock::time_point{}) << "the script never reached statement 5000: " << person.All();
  EXPECT_LT(SecondsSince(frozenAt), 2 + kMargin + 2);
  EXPECT_EQ(result.Outcome, TLoadOutcome::loFailed);
  const std::string line =
      "O servidor não respondeu em 2 s e a ligação à Base de Dados foi fechada; o servidor desfaz o que a carga "
      "não gravou.";
  EXPECT_TRUE(person.Logged(line)) << person.All();
  EXPECT_TRUE(person.Logged("No answer from the server within 2 s")) << person.All();
  ASSERT_EQ(person.Told.size(), 1u);
  EXPECT_EQ(person.Told[0], "Erro ao actualizar a Tabela de IRS.\n" + line);
  EXPECT_FALSE(person.Logged("Não foi possível contar de novo")) << "nothing more goes out on a closed link";
  ExpectYearUnchanged();
}

// The link fails at the commit (the step announced just before the call): its answer is lost,
// and the load finds out on a new connection what the server holds, once the load's transaction
// has ended there. Frozen whole, no new connection can be made: not known. The load's request
// held or dropped on the way: its attachment, idle, is ended by the load, and nothing was
// committed. The answer held (the call abandoned at its bound), or held and then the connection
// reset (a network error before the bound): committed. A commit that lasts past the bound: the
// server ends it when the connection goes, not committed; unless it does not learn of it (the
// link held), and then the load waits for it to end: committed. A file that leaves the year's
// rows as they were: the same either way, not known.
TEST_F(YearLoadBound, LostCommitAnswerIsFoundOut) {
  enum Fault { Frozen, RequestHeld, RequestDropped, AnswerHeld, AnswerHeldThenReset, SlowCommit, SlowCommitHeld };
  struct Case {
    const char* name;
    Fault fault;
    bool sameRows;  // the file inserts the year's two rows as they are
    TLoadOutcome outcome;
    std::vector<std::string> lines;  // after the first line of the lost answer
    std::string told;
    int rows;  // 2024's, afterwards
  };
  const std::string abandoned =
      "O servidor não respondeu em 2 s e a ligação à Base de Dados foi fechada durante a gravação: não se sabe se a "
      "gravação chegou a ser feita.";
  const std::string checking = "A verificar numa nova ligação à Base de Dados se o ano 2024 foi gravado.";
  const std::string notCommitted =
      "Erro ao actualizar a Tabela de IRS.\nA resposta do servidor à gravação perdeu-se; verificado depois, numa nova "
      "ligação, o ano 2024 tem o que tinha antes da carga (2 registos): a gravação não foi feita e nada foi alterado.";
  const std::string committed =
      "A Tabela de IRS do ano 2024 foi inserida com sucesso.\nA resposta do servidor à gravação perdeu-se; o ano 2024 "
      "foi verificado depois, numa nova ligação, e tem o que a carga gravou (3 registos).";
  const std::string loadedLine = "Carregadas 3 instruções; o ano 2024 tem agora 3 registos (";
  const Case cases[] = {
      {"link frozen", Frozen, false, TLoadOutcome::loUnknown,
       {abandoned, checking,
        "No answer from the server within 2 s while waiting for the attachment to the database: the attempt was "
        "given up."},
       "Não se sabe se a Tabela de IRS do ano 2024 foi gravada: a resposta do servidor à gravação perdeu-se e não foi "
       "possível ligar de novo à Base de Dados para o verificar.\nAntes da carga o ano tinha 2 registos e a carga "
       "deixava-o com 3 registos.\nVerifique na aplicação os registos do ano 2024; se não forem os do ficheiro "
       "FILE, carregue-o de novo.",
       2},
      {"the commit's request held", RequestHeld, false, TLoadOutcome::loFailed,
       {abandoned, checking, "O ano 2024 tem agora 2 registos na Tabela de IRS."}, notCommitted, 2},
      {"the commit's request dropped", RequestDropped, false, TLoadOutcome::loFailed,
       {abandoned, checking, "O ano 2024 tem agora 2 registos na Tabela de IRS."}, notCommitted, 2},
      {"the answer held", AnswerHeld, false, TLoadOutcome::loLoaded, {abandoned, checking, loadedLine}, committed, 3},
      {"the answer held, then the connection reset", AnswerHeldThenReset, false, TLoadOutcome::loLoaded,
       {"A ligação à Base de Dados foi interrompida durante a gravação: não se sabe se a gravação chegou a ser feita.",
        checking, loadedLine},
       committed, 3},
      {"a commit that outlasts the bound: the server ends it as the connection goes", SlowCommit, false,
       TLoadOutcome::loFailed, {abandoned, checking, "O ano 2024 tem agora 2 registos na Tabela de IRS."}, notCommitted,
       2},
      {"a commit that outlasts the bound, the link held once it went out", SlowCommitHeld, false,
       TLoadOutcome::loLoaded, {abandoned, checking, loadedLine}, committed, 3},
      {"the same rows either way", AnswerHeld, true, TLoadOutcome::loUnknown, {abandoned, checking},
       "Não se sabe se a Tabela de IRS do ano 2024 foi gravada: a resposta do servidor à gravação perdeu-se e o "
       "ficheiro deixa o ano com os mesmos registos que já tinha, pelo que o ano fica igual quer a gravação tenha "
       "sido feita quer não.\nAntes da carga o ano tinha 2 registos e a carga deixava-o com 2 registos; numa nova "
       "ligação tem agora 2 registos.\nSe o ficheiro FILE alterou outros anos, verifique-os na aplicação.",
       2},
  };
  struct TStepRecorder : TRecorder {
    std::function<void()> OnCommit;
    void Step(TLoadStep step) override {
      if (step == TLoadStep::lsCommitting) OnCommit();
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FDb = std::make_unique<TestDatabase>(kIrsSchema, Access::Tcp);  // Firebird 4's, when it serves
    if (c.fault == SlowCommit || c.fault == SlowCommitHeld)
      FDb->Execute(test_support::SlowCommitStatements("IRS_TABELAS", "ID_IRS_IRS", 12));
    const std::string script = FDb->Folder() + "/IRS2024-tres.sql";
    {
      std::ofstream out(script, std::ios::binary);
      if (c.sameRows)
        out << "INSERT INTO V_IRS VALUES (1, 2024);\r\nINSERT INTO V_IRS VALUES (2, 2024);\r\n";
      else
        for (int id = 10; id < 13; ++id) out << "INSERT INTO V_IRS VALUES (" << id << ", 2024);\r\n";
    }
    TLoadComponents parts;
    test_support::ConfigureConnection(parts.Connection, FRelay->Server(), ServerPath());
    // A reset must come before the bound.
    const double bound = c.fault == AnswerHeldThenReset ? 20 : 2;
    parts.Connection.SetCallTimeout(std::chrono::milliseconds(int(bound * 1000)));
    TYearLoadOptions options = Options();
    options.FileName = script;
    TStepRecorder person;
    std::thread resetter;
    Clock::time_point heldAt{};
    person.OnCommit = [&] {
      switch (c.fault) {
        case Frozen: FRelay->Freeze(); break;
        case RequestHeld: FRelay->HoldOpenConnections(); break;
        case RequestDropped: FRelay->DropRequests(); break;
        case AnswerHeld: FRelay->HoldAnswers(); break;
        case SlowCommit: break;
        case SlowCommitHeld:
          // Once the commit's request has passed, nothing more does: the server does not learn
          // that the client has gone, and its commit runs to its end.
          resetter = std::thread([this, passed = FRelay->Passed()] {
            const Clock::time_point start = Clock::now();
            while (FRelay->Passed() == passed && SecondsSince(start) < 10) std::this_thread::sleep_for(1ms);
            FRelay->HoldOpenConnections();
          });
          break;
        case AnswerHeldThenReset:
          FRelay->HoldAnswers();
          // Once the server's answer waits in the relay, the link dies.
          resetter = std::thread([this] {
            const Clock::time_point start = Clock::now();
            while (FRelay->Held() == 0 && SecondsSince(start) < 10) std::this_thread::sleep_for(5ms);
            FRelay->Cut();
          });
          break;
      }
      heldAt = Clock::now();
    };
    TYearLoad load(parts.Parts(), options, person);
    TYearLoadResult result;
    {
      TCallGuard guard(*FRelay, 2 * bound + kMargin + 10, "the load whose commit's answer was lost");
      EXPECT_NO_THROW(result = load.Run());
    }
    if (resetter.joinable()) resetter.join();
    ASSERT_NE(heldAt, Clock::time_point{}) << "the load never reached the commit: " << person.All();
    if (c.fault == AnswerHeldThenReset) {
      EXPECT_LT(SecondsSince(heldAt), kMargin + 2) << "not the bound, the reset";
    }
    EXPECT_LT(SecondsSince(heldAt), 2 * bound + kMargin);
    ASSERT_GE(person.Lines.size(), 4u) << person.All();
    std::vector<std::string> lines(person.Lines.begin() + 4, person.Lines.end());
    std::vector<std::string> expected = c.lines;
    if (!expected.empty() && expected.back() == loadedLine && !lines.empty() && lines.back().rfind(loadedLine, 0) == 0)
      lines.back() = loadedLine;  // the time varies
    EXPECT_EQ(lines, expected) << person.All();
    std::string told = c.told;
    if (const size_t at = told.find("FILE"); at != std::string::npos) told.replace(at, 4, script);
    EXPECT_EQ(person.Told, std::vector<std::string>{told});
    EXPECT_EQ(result.Outcome, c.outcome);
    EXPECT_TRUE(result.AnswerLost);
    EXPECT_EQ(result.Confirmed, c.outcome == TLoadOutcome::loLoaded);
    if (c.outcome == TLoadOutcome::loFailed) {
      EXPECT_EQ(result.Failure, TLoadFailure::lfScript);
    }
    // Once decided, nothing of the load is left open on the server.
    if (c.fault != Frozen) {
      EXPECT_FALSE(ViewHeldOnServer());
    }
    FRelay->Cut();
    ExpectRows(c.rows);
  }
}

// irs-load, its commit's answer lost: the exit status and the last line of each outcome, the
// year afterwards. The commit of the file's rows lasts 3 s on the server and draws COMMITTING
// as it starts; the bound is 2 s. Left alone, the server ends the commit as the connection goes:
// not committed, 1. The link held once the commit is under way: the server does not learn that
// the client went, the commit ends, and irs-load waits for it: committed, 0. The link frozen
// then: no new connection, not known, 4; the commit ended all the same.
TEST_F(YearLoadBound, IrsLoadLostCommitAnswer) {
  enum Fault { None, Held, Frozen };
  struct Case {
    const char* name;
    Fault fault;
    int status;
    std::string last;
    int rows;
  };
  const Case cases[] = {
      {"the server ends the commit", None, 1,
       "A resposta do servidor à gravação perdeu-se; verificado depois, numa nova ligação, o ano 2024 tem o que tinha "
       "antes da carga (2 registos): a gravação não foi feita e nada foi alterado.",
       2},
      {"the commit ends on the server", Held, 0,
       "A resposta do servidor à gravação perdeu-se; o ano 2024 foi verificado depois, numa nova ligação, e tem o que "
       "a carga gravou (3 registos).",
       3},
      {"no new connection", Frozen, 4,
       "Verifique na aplicação os registos do ano 2024; se não forem os do ficheiro FILE, carregue-o de novo.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rows;
    for (int id = 10; id < 13; ++id) rows += "INSERT INTO V_IRS VALUES (" + std::to_string(id) + ", 2024);\r\n";
    const std::string script = SlowCommitScript(rows);
    const std::string err = FDb->Folder() + "/err";
    reliability::ChildProcess child(TABELAS_IRS_LOAD,
                                    {"--database", FRelay->Server() + ":" + ServerPath(), "--year", "2024",
                                     "--script", script, "--replace", "--call-timeout", "2"},
                                    FDb->Folder(), std::map<std::string, std::string>{}, err);
    if (c.fault != None) {
      WaitUntilCommitting(*FDb, child, err, "irs-load's commit");
      if (HasFatalFailure()) return;
      c.fault == Held ? FRelay->HoldOpenConnections() : FRelay->Freeze();
    }
    int status = 0;
    const std::string out = OutputToEnd(child, status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
    std::string last = c.last;
    if (const size_t at = last.find("FILE"); at != std::string::npos) last.replace(at, 4, script);
    ASSERT_FALSE(child.Lines().empty());
    EXPECT_EQ(child.Lines().back(), last) << out;
    // The monitoring tables answer once no attachment is at work: the commit has ended.
    FDb->QueryInt("SELECT COUNT(*) FROM MON$ATTACHMENTS", Access::Tcp);
    FRelay->Cut();
    ExpectRows(c.rows);
  }
}

// irs-load, a file let commit by itself (a structure change and a COMMIT, --allow-commits), its
// COMMIT lasting 3 s on the server. The COMMIT's answer lost at the bound: what it committed is
// not known, 4, never "gravou por si" as if known. A stop while it is out lets it end: 143, and
// what it committed is told as known. The stop and the answer lost all the same (the link held
// once the COMMIT is under way): not known, 4. The year is then either as before or as the COMMIT
// left it, never with the row after the COMMIT.
TEST_F(YearLoadBound, IrsLoadFilesOwnCommit) {
  enum Fault { None, Stop, StopHeld };
  struct Case {
    const char* name;
    Fault fault;
    const char* bound;
    int status;
    std::string said;  // a line of the output
    int landed;        // 1: the COMMIT landed, 0: it did not, -1: either
  };
  const std::string lost = "Não se sabe o que ficou gravado na Tabela de IRS do ano 2024: a resposta do servidor ao "
                           "COMMIT da linha 4 do ficheiro FILE perdeu-se (o servidor não respondeu em ";
  const std::string unsure = " s), pelo que o que veio antes dele pode ter sido gravado ou não; nada depois dele foi "
                             "executado.";
  const Case cases[] = {
      {"the answer lost at the bound", None, "1", 4, lost + "1" + unsure, -1},
      {"a stop while it is out", Stop, "10", 143,
       "Parte do carregamento ficou gravada: o ficheiro FILE gravou por si até à linha 4, e o ano 2024 tem agora 2 "
       "registos na Tabela de IRS.",
       1},
      {"a stop, and the answer held past the bound", StopHeld, "6", 4, lost + "6" + unsure, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = SlowCommitScript(
        "INSERT INTO V_IRS VALUES (10, 2024);\r\nINSERT INTO V_IRS VALUES (12, 2024);\r\nCREATE TABLE IRS_NOTAS (N "
        "INTEGER);\r\nCOMMIT;\r\nINSERT INTO V_IRS VALUES (11, 2024);\r\n");
    const std::string err = FDb->Folder() + "/err";
    reliability::ChildProcess child(TABELAS_IRS_LOAD,
                                    {"--database", FRelay->Server() + ":" + ServerPath(), "--year", "2024", "--script",
                                     script, "--replace", "--allow-commits", "--call-timeout", c.bound},
                                    FDb->Folder(), std::map<std::string, std::string>{}, err);
    if (c.fault != None) {
      WaitUntilCommitting(*FDb, child, err, "the file's COMMIT");
      if (HasFatalFailure()) return;
      if (c.fault == StopHeld) FRelay->HoldOpenConnections();
      ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    }
    int status = 0;
    const std::string out = OutputToEnd(child, status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
    std::string said = c.said;
    if (const size_t at = said.find("FILE"); at != std::string::npos) said.replace(at, 4, script);
    EXPECT_NE(out.find(said + "\n"), std::string::npos) << out;
    if (c.status == 4) {
      EXPECT_EQ(out.find("gravou por si até"), std::string::npos) << out;
      EXPECT_EQ(child.Lines().back(), "Verifique na aplicação os registos do ano 2024; se não forem os do ficheiro " +
                                          script + ", carregue-o de novo.")
          << out;
    }
    // The link held told the server nothing: the COMMIT it was given lands in its own time.
    const Clock::time_point landing = Clock::now();
    while (c.fault == StopHeld &&
           FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE ID_IRS_IRS = 12", Access::Tcp) == 0) {
      ASSERT_LT(SecondsSince(landing), 10) << "waited 10 s for the COMMIT given to the server to land";
      std::this_thread::sleep_for(50ms);
    }
    FRelay->Cut();
    RunReservedAndRollBack(test_support::TcpHost(), ServerPath(), "V_IRS", "DELETE FROM V_IRS WHERE AA_CIVIL_IRS = 1999");
    const int64_t ours = FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE ID_IRS_IRS IN (10, 12)", Access::Tcp);
    const int64_t old = FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE ID_IRS_IRS IN (1, 2)", Access::Tcp);
    EXPECT_TRUE((ours == 2 && old == 0) || (ours == 0 && old == 2)) << ours << " of the file's rows, " << old << " old";
    if (c.landed >= 0) {
      EXPECT_EQ(ours, c.landed * 2);
    }
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE ID_IRS_IRS = 11", Access::Tcp), 0);
  }
}

// irs-load under SIGTERM, SIGINT (Ctrl+C) or SIGHUP (the terminal closed) mid-load, between
// statements and with a call blocked on a frozen link: it ends at once rolled back, with 128 +
// the signal, and the stop is the one line after the loading line: no failure, no English.
TEST_F(YearLoadBound, IrsLoadStopsTheLoadRolledBack) {
  struct Case {
    int signal;
    bool frozen;
    const char* cause;
  };
  for (const Case& c : {Case{SIGTERM, false, "pelo sinal 15 (SIGTERM, o pedido para terminar)"},
                        Case{SIGTERM, true, "pelo sinal 15 (SIGTERM, o pedido para terminar)"},
                        Case{SIGINT, false, "pelo sinal 2 (SIGINT, Ctrl+C)"},
                        Case{SIGHUP, true, "pelo sinal 1 (SIGHUP, o fecho do terminal ou da sessão)"}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.frozen ? ", a call blocked" : ", between statements"));
    const std::string err = FDb->Folder() + "/err";
    const unsigned long long before = FRelay->Passed();
    reliability::ChildProcess child(TABELAS_IRS_LOAD,
                                    {"--database", FRelay->Server() + ":" + ServerPath(), "--year", "2024",
                                     "--script", FScript, "--replace"},
                                    FDb->Folder(), std::map<std::string, std::string>{}, err);
    const Clock::time_point started = Clock::now();
    while (FRelay->Passed() - before < 200000) {
      ASSERT_FALSE(child.Poll()) << "irs-load ended before it had run much: " << reliability::ReadFileBytes(err);
      ASSERT_LT(SecondsSince(started), 30) << "waited 30 s for irs-load to send 200 kB";
      std::this_thread::sleep_for(2ms);
    }
    if (c.frozen) FRelay->Freeze();
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(kill(child.Pid(), c.signal), 0);
    child.ReadRest(15000);
    const int status = child.Wait(15000);
    EXPECT_LT(SecondsSince(start), kMargin);
    std::string out;
    for (const std::string& line : child.Lines()) out += line + "\n";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ": " << out;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << out;
    const std::string loading = "A carregar ficheiro " + FScript + "\n";
    const size_t at = out.find(loading);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + loading.size()),
              std::string("A carga foi interrompida ") + c.cause +
                  " antes de ser gravada; nada foi alterado na Tabela de IRS.\n")
        << out;
    ExpectYearUnchanged();
  }
}

// --- a stop request at the points where no step looks for it --------------------------------
// The request stays for the process: callbound.cmake runs each case in a process of its own,
// against each server version (its name has Tcp).

const char* const kStopped =
    "A carga foi interrompida pelo sinal 15 (SIGTERM, o pedido para terminar) antes de ser gravada; nada foi "
    "alterado na Tabela de IRS.";

class YearLoadStop : public YearLoadBound {
 protected:
  void SetUp() override {
    YearLoadBound::SetUp();
    if (IsSkipped()) return;
    // Made through the server, so that the cases run against each version the test command has.
    FDb = std::make_unique<TestDatabase>(kIrsSchema, Access::Tcp);
    FScript = FDb->Folder() + "/IRS2024.sql";
    std::ofstream out(FScript, std::ios::binary | std::ios::trunc);
    for (int id = 10; id < 13; ++id) out << "INSERT INTO V_IRS VALUES (" << id << ", 2024);\r\n";
    out.close();
    InstallStopRequest(true);
  }
  // The load through the relay, every call bound far longer than a stop may take; its time in Seconds.
  TYearLoadResult Run() {
    TLoadComponents parts;
    test_support::ConfigureConnection(parts.Connection, FRelay->Server(), ServerPath());
    parts.Connection.SetCallTimeout(30s);
    TYearLoad load(parts.Parts(), Options(), FPerson);
    const Clock::time_point start = Clock::now();
    TYearLoadResult result = load.Run();
    Seconds = SecondsSince(start);
    return result;
  }

  struct TStopRecorder : TRecorder {
    std::function<bool()> OnAsk;
    std::function<void(const std::string&)> OnLog;
    std::function<void(TLoadStep)> OnStep;
    bool Ask(TLoadQuestion q, const std::string& text, bool yes) override {
      return OnAsk ? OnAsk() : TRecorder::Ask(q, text, yes);
    }
    void Log(const std::string& line) override {
      TRecorder::Log(line);
      if (OnLog) OnLog(line);
    }
    void Step(TLoadStep step) override {
      if (OnStep) OnStep(step);
    }
  } FPerson;
  double Seconds = 0;
};

// The stop lands after the count has returned and before the delete goes out, on a link that
// has just stopped answering: the delete is abandoned as it starts, not waited for to its bound.
TEST_F(YearLoadStop, BetweenTwoCalls) {
  FPerson.OnLog = [&](const std::string& line) {
    if (line.rfind("A eliminar registos", 0) != 0) return;
    FRelay->Freeze();
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  };
  const TYearLoadResult result = Run();
  EXPECT_LT(Seconds, kMargin);
  EXPECT_EQ(result.Outcome, TLoadOutcome::loFailed);
  EXPECT_EQ(result.Failure, TLoadFailure::lfStopped);
  EXPECT_EQ(FPerson.Lines, std::vector<std::string>{"A eliminar registos da Tabela de IRS referentes a 2024"});
  EXPECT_EQ(FPerson.Told, std::vector<std::string>{kStopped});
  ExpectYearUnchanged();
}

// The window closes its question box on a stop: the no is the stop's, not a decline.
TEST_F(YearLoadStop, AtAQuestion) {
  FPerson.OnAsk = [] {
    EXPECT_EQ(kill(getpid(), SIGTERM), 0);
    return false;
  };
  const TYearLoadResult result = Run();
  EXPECT_EQ(result.Outcome, TLoadOutcome::loFailed);
  EXPECT_EQ(result.Failure, TLoadFailure::lfStopped);
  EXPECT_FALSE(result.DeclinedAt);
  EXPECT_EQ(FPerson.All(), "");
  EXPECT_EQ(FPerson.Told, std::vector<std::string>{kStopped});
  ExpectYearUnchanged();
}

// From the commit on the load ends: a stop as the count after it begins abandons the count, on
// a link that stopped answering, and the outcome says what the commit left.
TEST_F(YearLoadStop, DuringTheCountAfterTheCommit) {
  FPerson.OnStep = [&](TLoadStep step) {
    if (step != TLoadStep::lsRecounting) return;
    FRelay->Freeze();
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  };
  const TYearLoadResult result = Run();
  EXPECT_LT(Seconds, kMargin);
  EXPECT_EQ(result.Outcome, TLoadOutcome::loLoaded);
  EXPECT_FALSE(result.Confirmed);
  ASSERT_EQ(FPerson.Told.size(), 1u);
  const std::string told = FPerson.Told.front();
  const std::string head =
      "A carga já estava a ser gravada quando foi interrompida pelo sinal 15 (SIGTERM, o pedido para terminar): a "
      "gravação foi concluída, e o ano 2024 ficou com o que a carga deixou (3 registos), mas a contagem de novo foi "
      "abandonada ao fim de ";
  const std::string tail = " s de espera.";
  EXPECT_EQ(told.substr(0, head.size()), head) << told;
  EXPECT_EQ(told.substr(told.size() - tail.size()), tail) << told;
  EXPECT_FALSE(FPerson.Logged("contar de novo")) << FPerson.All();
  ExpectRows(3);
}


}  // namespace
