// The script's own words against a real Firebird (embedded and over TCP): SET SQL DIALECT for the
// statements after it, the connection's handle kept from a CREATE DATABASE, the pre-flight and
// the runner naming one line, and sql-run's pre-flight end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Script.h"
#include "script/ScriptCheck.h"
#include "reliability/ChildProcess.h"
#include "support/BoundQuery.h"
#include "support/TestDatabase.h"

using test_support::Access;
using test_support::TestDatabase;

namespace {

const std::vector<std::string> kSetup = {
    "CREATE TABLE D (N INTEGER, V NUMERIC(9,4))",
    "CREATE TABLE LOG_T (N INTEGER)",
    "CREATE TABLE TXT (N INTEGER, S VARCHAR(60) CHARACTER SET UTF8)",
};

std::string Log(int n) { return "INSERT INTO LOG_T (N) VALUES (" + std::to_string(n) + ");"; }
std::string Third(int n) { return "INSERT INTO D (N, V) VALUES (" + std::to_string(n) + ", 1/3);"; }
// V of row n in ten-thousandths: 3333 for 1/3 in dialect 1, 0 for the integer division of dialect 3.
std::string TenThousandths(int n) {
  return "SELECT CAST(V * 10000 AS INTEGER) FROM D WHERE N = " + std::to_string(n);
}

class Firebird : public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(GetParam());
    FDb = std::make_unique<TestDatabase>(kSetup, GetParam());
  }
  void Open() {
    FDb->Configure(Conn, GetParam());
    Txn.SetIB_Connection(&Conn);
    Txn.AutoCommit = false;
    Script.SetIB_Connection(&Conn);
    Script.SetIB_Transaction(&Txn);
    Conn.Connect();
    Txn.StartTransaction();
  }
  void Run(const TStrings& lines) {
    Script.SetSQL(lines);
    Script.Execute();
  }
  int64_t Count(const std::string& select) const { return FDb->QueryInt(select, GetParam()); }
  std::string Server() const { return GetParam() == Access::Tcp ? test_support::TcpHost() : std::string(); }

  std::unique_ptr<TestDatabase> FDb;
  TIB_Session Session;
  TIB_Connection Conn{nullptr, &Session};
  TIB_Transaction Txn{nullptr, &Session};
  TIB_Script Script{nullptr, &Session};
};

INSTANTIATE_TEST_SUITE_P(Firebird, Firebird, ::testing::Values(Access::Embedded, Access::Tcp),
                         [](const auto& info) { return std::string(test_support::AccessName(info.param)); });

// SET SQL DIALECT applies to the statements after it, by execute-immediate and, under AUTODDL,
// by the prepared path; the next run starts again in the database's dialect (3).
TEST_P(Firebird, DialectAppliesToTheStatementsAfterIt) {
  Open();
  Run({Third(1), "SET SQL DIALECT 1;", Third(2), "SET SQL DIALECT 3;", Third(3), "SET SQLDIALECT 1;", Third(4)});
  Run({"SET AUTODDL ON;", "SET SQL DIALECT 1;", Third(5), "set sql 3;", Third(6)});
  Run({Third(7)});
  EXPECT_EQ(Conn.SQLDialect(), 3) << "the last command's value stays on the connection";
  Txn.Commit();
  Conn.Disconnect();
  const int64_t expected[] = {0, 3333, 0, 3333, 3333, 0, 0};
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(Count(TenThousandths(n)), expected[n - 1]) << "row " << n;
}

// A CREATE DATABASE that reaches the server (no pre-flight in front of the runner) makes a new
// attachment through execute-immediate; the connection keeps its own handle, the new one is
// detached at once, and the run stops with the error. Under AUTODDL the statement is prepared
// first, which the server refuses. Afterwards the connection still works on its own database.
TEST_P(Firebird, ConnectionHandleNeverReplaced) {
  Open();
  int n = 0;
  for (const bool autoDdl : {false, true}) {
    SCOPED_TRACE(autoDdl ? "AUTODDL" : "execute-immediate");
    const std::string created = FDb->Folder() + "/criada" + std::to_string(++n) + ".fdb";
    // Over TCP the new database is the server's too.
    const std::string name = Server().empty() ? created : Server() + ":" + created;
    TStrings lines = {Log(1), "CREATE DATABASE '" + name + "';", Log(2)};
    if (autoDdl) lines.insert(lines.begin(), "SET AUTODDL ON;");
    try {
      Run(lines);
      ADD_FAILURE() << "not raised";
    } catch (const EIB_ISCError& e) {
      EXPECT_TRUE(autoDdl) << e.what();
    } catch (const EIB_Error& e) {
      EXPECT_FALSE(autoDdl);
      EXPECT_NE(std::string(e.what()).find("criou uma base de dados nova"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Script.StatementLine(), autoDdl ? 3 : 2);
    EXPECT_TRUE(Conn.Connected());
    Txn.Rollback();
    Txn.StartTransaction();
    Run({Log(3)});
    Txn.Commit();
    Txn.StartTransaction();
    // A new database only where execute-immediate made one, and nothing but this check on it.
    ASSERT_EQ(std::filesystem::exists(created), !autoDdl);
    if (autoDdl) continue;
    const TVariant others = test_support::ReadValue(
        Server(), created, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                           "AND MON$SYSTEM_FLAG = 0");
    EXPECT_EQ(std::get<int64_t>(others), 0);
  }
  Txn.Rollback();
  Conn.Disconnect();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T WHERE N IN (1, 2)"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T WHERE N = 3"), 2);
}

// The pre-flight's line of the first transaction-control statement is the runner's line for it.
TEST_P(Firebird, PreFlightAndRunnerNameOneLine) {
  const std::vector<std::vector<std::string>> layouts = {
      {"SET TERM ^ ;", "-- note", "COMMIT^"},
      {Log(1), "/* a */ /* b */", "", "   rollback;"},
      {"SET TERM ^ ;", "", "SET TERM ; ^", "  -- x", "/* y */ COMMIT /* z */ WORK;"},
      {Log(1), "// note", "COMMIT;"},
  };
  Open();
  for (const std::vector<std::string>& lines : layouts) {
    TScriptFile file;
    file.Text = JoinLinesCRLF(lines);
    const TScriptCheck check = CheckScript(file);
    Run(lines);
    EXPECT_EQ(check.Control.Line, Script.StatementLine()) << lines.back();
    EXPECT_EQ(check.Control.Line, static_cast<int64_t>(lines.size())) << lines.back();
    if (Txn.InTransaction()) Txn.Rollback();
    Txn.StartTransaction();
  }
}

// The session statements. Each setting of a run, and its other value in the second run (under
// AUTODDL, by the prepared path), read back in the value the row after it stores; a setting with
// no value is only sent. Session statements are never batched, but the INSERTs between them may be.
struct SessionCase {
  bool fb4;  // the statement is Firebird 4's; Firebird 3 knows SET ROLE
  const char* set[2];
  const char* value;  // what the INSERT behind it stores, as text; nullptr: nothing
  const char* stored[2];
};
const SessionCase kSession[] = {
    {true, {"SET TIME ZONE '+05:00'", "set time /* of the session */ zone '-02:00'"},
     "RDB$GET_CONTEXT('SYSTEM', 'SESSION_TIMEZONE')", {"+05:00", "-02:00"}},
    {true, {"", ""}, "EXTRACT(TIMEZONE_HOUR FROM CAST('2024-01-01 10:00' AS TIMESTAMP WITH TIME ZONE))", {"5", "-2"}},
    // The word ZONE ends at a quote or a comment, as the server reads it.
    {true, {"SET TIME ZONE'+03:00'", "SET TIME/* x */ZONE'-04:00'"}, "RDB$GET_CONTEXT('SYSTEM', 'SESSION_TIMEZONE')",
     {"+03:00", "-04:00"}},
    {true, {"SET DECFLOAT ROUND CEILING", "SET DECFLOAT ROUND FLOOR"}, "CAST(1 AS DECFLOAT(16)) / 3",
     {"0.3333333333333333333333333333333334", "0.3333333333333333333333333333333333"}},
    {true, {"SET SESSION IDLE TIMEOUT 30 MINUTE", "SET SESSION IDLE TIMEOUT 20 MINUTE"},
     "RDB$GET_CONTEXT('SYSTEM', 'SESSION_IDLE_TIMEOUT')", {"1800", "1200"}},
    {true, {"SET STATEMENT TIMEOUT 40 SECOND", "SET STATEMENT TIMEOUT 50 SECOND"},
     "RDB$GET_CONTEXT('SYSTEM', 'STATEMENT_TIMEOUT')", {"40000", "50000"}},
    {true, {"SET BIND OF BOOLEAN TO VARCHAR(5)", "SET BIND OF BOOLEAN TO NATIVE"}, nullptr, {}},
    {false, {"SET ROLE R1", "SET ROLE R2"}, "CURRENT_ROLE", {"R1", "R2"}},
};

// Every session statement the server knows is run, SET TIME ZONE too (which is not the TIME
// command), and the rows after each show its setting; SET TRUSTED ROLE fails with the server's
// own error. Firebird 3 refuses each of Firebird 4's with its own error, at its line: none is
// passed over as done.
TEST_P(Firebird, SessionStatementsReachTheServer) {
  FDb->Execute({"CREATE ROLE R1", "CREATE ROLE R2", "GRANT R1 TO SYSDBA", "GRANT R2 TO SYSDBA"});
  const std::string version = std::get<std::string>(
      FDb->Query("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE"));
  const bool fb4 = version.rfind("3.", 0) != 0;
  Open();
  for (const SessionCase& c : kSession) {
    if (fb4 || !c.fb4 || !*c.set[0]) continue;
    SCOPED_TRACE(c.set[0]);
    try {
      Run({Log(1), std::string(c.set[0]) + ";", Log(2)});
      ADD_FAILURE() << "not raised";
    } catch (const EIB_ISCError& e) {
      EXPECT_EQ(e.SQLCODE(), -104) << e.what();
    }
    EXPECT_EQ(Script.StatementLine(), 2);
    EXPECT_EQ(Script.StatementsExecuted(), 1);
    Txn.Rollback();
    Txn.StartTransaction();
  }
  for (const int run : {0, 1}) {
    SCOPED_TRACE(run == 0 ? "execute-immediate" : "AUTODDL");
    TStrings lines = {run == 0 ? "SET AUTODDL OFF;" : "SET AUTODDL ON;"};
    int n = 0;
    for (const SessionCase& c : kSession) {
      ++n;
      if (c.fb4 && !fb4) continue;
      if (*c.set[run]) lines.push_back(std::string(c.set[run]) + ";");
      if (c.value)
        lines.push_back("INSERT INTO TXT (N, S) SELECT " + std::to_string(10 * run + n) + ", " + c.value +
                        " FROM RDB$DATABASE;");
    }
    Run(lines);
    EXPECT_EQ(Script.StatementsExecuted(), static_cast<int64_t>(lines.size()) - 1) << "SET AUTODDL is a command";
    try {
      Run({"SET TRUSTED ROLE;"});
      ADD_FAILURE() << "SET TRUSTED ROLE not raised";
    } catch (const EIB_ISCError& e) {
      EXPECT_NE(std::string(e.what()).find("no trusted role"), std::string::npos) << e.what();  // SYSDBA has none
    }
  }
  Txn.Commit();
  Conn.Disconnect();
  for (const int run : {0, 1}) {
    int n = 0;
    for (const SessionCase& c : kSession) {
      ++n;
      if (!c.value || (c.fb4 && !fb4)) continue;
      const std::string select = "SELECT S FROM TXT WHERE N = " + std::to_string(10 * run + n);
      EXPECT_EQ(FDb->Query(select, GetParam()), TVariant(std::string(c.stored[run]))) << select;
    }
  }
}

// --- sql-run ---------------------------------------------------------------------------------

class SqlRunCheck : public Firebird {
 protected:
  // Runs sql-run on the lines; answers its exit status, with standard output and error in Out and Err.
  int Tool(const TStrings& lines) {
    FileName = FDb->Folder() + "/IRS2026.sql";
    std::ofstream(FileName, std::ios::binary) << JoinLinesCRLF(lines);
    const std::string database = GetParam() == Access::Tcp ? Server() + ":" + FDb->Path() : FDb->Path();
    const reliability::RunResult run = reliability::RunToEnd(TABELAS_SQL_RUN, {database, FileName}, FDb->Folder());
    Out = run.Out;
    Err = run.Err;
    return run.ExitCode;
  }
  std::string FileName, Out, Err;
};

INSTANTIATE_TEST_SUITE_P(Firebird, SqlRunCheck, ::testing::Values(Access::Embedded, Access::Tcp),
                         [](const auto& info) { return std::string(test_support::AccessName(info.param)); });

// Refusals: FILE:LINE: erro: and why, exit 1, nothing run (no database made, no row).
TEST_P(SqlRunCheck, RefusesWithTheLine) {
  struct Case {
    TStrings lines;
    int line;
    const char* reason;
  };
  const std::string created = FDb->Folder() + "/nova.fdb";
  const Case cases[] = {
      {{Log(1), "-- a seguir", "CREATE DATABASE '" + created + "';"}, 3, "cria, abre ou elimina uma ligação"},
      {{Log(1), "SET NAMES DOS850;"}, 2, "vem depois da primeira instrução (linha 1)"},
      {{"INSERT INTO TXT VALUES (1, 'Pens\xC3\xB5\x65s');", "-- coment\xE1rio"}, 2, "não são UTF-8"},
      {{"-- Tabela", "INSERT INTO TXT VALUES (1, 'N\xC6o casado');"}, 2, "SET NAMES DOS850;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tool(c.lines), 1) << Err;
    const std::string start = FileName + ":" + std::to_string(c.line) + ": erro: ";
    EXPECT_EQ(Err.rfind(start, 0), 0u) << Err;
    EXPECT_NE(Err.find(c.reason), std::string::npos) << Err;
    EXPECT_EQ(Err.find('\n'), Err.size() - 1) << "one line: " << Err;
    EXPECT_EQ(Out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(created));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T") + Count("SELECT COUNT(*) FROM TXT"), 0);
}

// The first transaction-control and structure-changing statements are warned about with their
// lines, and the script runs; SET NAMES, a byte-order mark and SET SQL DIALECT are obeyed.
TEST_P(SqlRunCheck, WarnsAndObeysTheScriptsWords) {
  EXPECT_EQ(Tool({Log(1), "SET TERM ^ ;", "-- note", "COMMIT^", "SET TERM ; ^", "CREATE TABLE X (N INTEGER);",
                  "ROLLBACK;"}),
            0)
      << Err;
  EXPECT_EQ(Err, FileName + ":4: aviso: instrução de controlo de transacções \"COMMIT\": se ocorrer um erro depois "
                          "desta linha, o que o ficheiro já tiver gravado não pode ser desfeito\n" +
                     FileName + ":6: aviso: instrução que altera a estrutura da base de dados \"CREATE TABLE X (N "
                              "INTEGER)\"\n");
  EXPECT_EQ(Out, "ok: 4 instruções executadas\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG_T WHERE N = 1"), 1) << "committed by the script's COMMIT";

  const std::string utf8 = "N\xC3\xA3o casado, pens\xC3\xB5\x65s";
  const std::string where = "SELECT COUNT(*) FROM TXT WHERE S = _UTF8 '" + utf8 + "' AND N = ";
  EXPECT_EQ(Tool({"SET NAMES DOS850;", "INSERT INTO TXT VALUES (1, 'N\xC6o casado, pens\xE4\x65s');"}), 0) << Err;
  EXPECT_EQ(Count(where + "1"), 1);
  EXPECT_EQ(Tool({"\xEF\xBB\xBF-- Bloco de notas", "INSERT INTO TXT VALUES (2, '" + utf8 + "');"}), 0) << Err;
  EXPECT_EQ(Count(where + "2"), 1);
  EXPECT_EQ(Tool({"INSERT INTO TXT VALUES (3, 'N\xE3o casado, pens\xF5\x65s');"}), 0) << Err;
  EXPECT_EQ(Count(where + "3"), 1) << "Windows-1252 as before";
  EXPECT_EQ(Err, "");

  EXPECT_EQ(Tool({"SET SQL DIALECT 1;", Third(1)}), 0) << Err;
  EXPECT_EQ(Count(TenThousandths(1)), 3333);
}

}  // namespace
