// Tests of the database layer: client loading, the checks before attach, error texts, and the
// connection, transaction, statement and query against a real Firebird, embedded and over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/CodePage.h"
#include "platform/db/FbClient.h"
#include "platform/db/IBO_Query.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_DSQL.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_Transaction.h"
#include "support/TestDatabase.h"
#include "support/TestPlatform.h"

using test_support::Access;
using test_support::TestDatabase;

namespace {

const char* const kNotInstalled = "Firebird/Interbase Client DLL is not installed";

// The message of the exception of type E that action raises, or a failure.
template <typename E, typename F>
std::string MessageOf(F action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception type: " << e.what();
    return {};
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

std::shared_ptr<FbClient> MissingClient() {
  return std::make_shared<FbClient>(std::vector<std::string>{"libnao-existe-fbclient.so"});
}

// --- The client library -----------------------------------------------------------------
// (Unix libraries; Windows' in test_fbclient_win32.cpp.)
#ifndef _WIN32

struct ClientCase {
  const char* name;
  std::vector<std::string> libraries;
  std::string error;  // empty: Connect gets past loading (and fails on the missing file)
};

class ClientLoading : public ::testing::TestWithParam<ClientCase> {};

// Catches a wrong message, a crash on a half-filled table, and a missing fallback to the next name.
TEST_P(ClientLoading, ConnectReportsTheLoadError) {
  const ClientCase& c = GetParam();
  TIB_Connection connection;
  connection.SetClient(std::make_shared<FbClient>(c.libraries));
  connection.SetPath("/nao/existe/base.fdb");
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed load fails the same way again
    if (c.error.empty()) {
      EXPECT_THROW(connection.Connect(), EIB_ISCError);
    } else {
      EXPECT_EQ(MessageOf<EIB_Error>([&] { connection.Connect(); }), c.error) << "attempt " << attempt;
    }
    EXPECT_FALSE(connection.Connected());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ClientLoading,
    ::testing::Values(
        ClientCase{"NoSuchLibrary", {"libnao-existe-fbclient.so"}, kNotInstalled},
        ClientCase{"NoNameLoads", {"libnao-1.so", "libnao-2.so"}, kNotInstalled},
        ClientCase{"NoEntryPointAtAll", {"libc.so.6"}, "Unable to locate DLL import isc_attach_database"},
        ClientCase{"SomeEntryPoints", {TABELAS_PARTIAL_FBCLIENT}, "Unable to locate DLL import isc_start_multiple"},
        ClientCase{"SecondNameLoads", {"libnao-existe-fbclient.so", "libfbclient.so.2"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientLoading, DefaultNamesAreThePlatformsNames) {
  EXPECT_EQ(FbClient::DefaultLibraryNames(), (std::vector<std::string>{"libfbclient.so.2", "libfbclient.so"}));
  EXPECT_EQ(FbClient::Default(), FbClient::Default());
}
#endif

// --- The database string and the checks made before the client is called ----------------

struct NameCase {
  TIB_Protocol protocol;
  const char* server;
  const char* path;
  const char* databaseName;
  const char* connectError;  // with a client that cannot load, the checks answer first
  bool remote;               // the attachment goes through a network
};

class DatabaseNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DatabaseNames, StringAndChecksBeforeTheClient) {
  const NameCase& c = GetParam();
  TIB_Connection connection;
  connection.SetClient(MissingClient());
  connection.SetProtocol(c.protocol);
  connection.SetServer(c.server);
  connection.SetPath(c.path);
  EXPECT_EQ(connection.DatabaseName(), c.databaseName);
  EXPECT_EQ(connection.Remote(), c.remote);
  EXPECT_EQ(MessageOf<EIB_Error>([&] { connection.Connect(); }), c.connectError);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, DatabaseNames,
    ::testing::Values(NameCase{cpLocal, "srv", "/dados/base.fdb", "/dados/base.fdb", kNotInstalled, false},
                      NameCase{cpNetBEUI, "srv", "C:\\dados\\base.fdb", "\\\\srv\\C:\\dados\\base.fdb", kNotInstalled,
                               true},
                      NameCase{cpTCP_IP, "srv", "C:/dados/base.fdb", "srv:C:/dados/base.fdb", kNotInstalled, true},
                      NameCase{cpNovell, "srv", "base.fdb", "srv@base.fdb", kNotInstalled, true},
                      NameCase{cpLocal, "srv", "", "", "DatabaseName cannot be blank", false},
                      NameCase{cpLocal, "", "C:data", "C:data", "Invalid connection path", false},
                      NameCase{cpTCP_IP, "srv", "C:data\\x:\\y", "srv:C:data\\x:\\y", "Invalid connection path", true},
                      NameCase{cpLocal, "", "C:", "C:", kNotInstalled, false},
                      NameCase{cpLocal, "", "C:\\dados\\base.fdb", "C:\\dados\\base.fdb", kNotInstalled, false},
                      NameCase{cpLocal, "", "srv:/dados/base.fdb", "srv:/dados/base.fdb", kNotInstalled, true},
                      NameCase{cpLocal, "", "\\\\srv\\dados\\base.fdb", "\\\\srv\\dados\\base.fdb", kNotInstalled, true},
                      NameCase{cpLocal, "", "alias", "alias", kNotInstalled, false}));

// --- Error texts ---------------------------------------------------------------------------

TIB_ErrorInfo InfoWithMessage(size_t framedLength) {
  TIB_ErrorInfo info;
  info.ERRCODE = 335544569;
  const size_t frame = FrameISCErrorText(info).size() + 2;  // the line and its CR LF
  info.ErrorMessage = {std::string(framedLength - frame, 'm')};
  return info;
}

TEST(ErrorText, FrameIsCodeEmptyLineMessageEveryLineCrLf) {
  TIB_ErrorInfo info;
  info.ERRCODE = 335544344;
  info.ErrorMessage = {"I/O error", "open /x.fdb"};
  EXPECT_EQ(EIB_ISCError(info).what(),
            std::string("ISC ERROR CODE:335544344\r\n\r\nISC ERROR MESSAGE:\r\nI/O error\r\nopen /x.fdb\r\n"));
  EXPECT_EQ(EIBO_ISCError(info, {"SELECT 1", "FROM T"}).what(),
            std::string("ISC ERROR CODE:335544344\r\n\r\nISC ERROR MESSAGE:\r\nI/O error\r\nopen /x.fdb\r\n"
                        "STATEMENT:\r\nSELECT 1\r\nFROM T\r\n"));
}

// The cut starts above 255 characters: 250 and "(...)" for the statement errors.
TEST(ErrorText, ISCErrorCutTo250AndMarkAbove255) {
  for (size_t length : {254u, 255u, 256u, 400u}) {
    const TIB_ErrorInfo info = InfoWithMessage(length);
    const std::string framed = FrameISCErrorText(info);
    ASSERT_EQ(framed.size(), length);
    const std::string message = EIB_ISCError(info).what();
    if (length <= 255)
      EXPECT_EQ(message, framed);
    else
      EXPECT_EQ(message, framed.substr(0, 250) + "(...)") << length;
  }
}

// The query's text with its statement is cut to 255 without a mark.
TEST(ErrorText, QueryErrorCutTo255WithoutMark) {
  const TStrings statement = {"DELETE FROM V_IRS", "WHERE AA_CIVIL_IRS = ?"};
  const size_t tail = std::string("STATEMENT:\r\n").size() + JoinLinesCRLF(statement).size();
  for (size_t length : {255u, 256u, 600u}) {
    const TIB_ErrorInfo info = InfoWithMessage(length - tail);
    const std::string whole = FrameISCErrorText(info) + "STATEMENT:\r\n" + JoinLinesCRLF(statement);
    ASSERT_EQ(whole.size(), length);
    EXPECT_EQ(EIBO_ISCError(info, statement).what(), whole.substr(0, 255)) << length;
  }
}

// --- Against the real database ------------------------------------------------------------

const std::vector<std::string> kSetup = {
    "CREATE TABLE IRS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS SMALLINT, ESCALAO VARCHAR(20))",
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, ESCALAO FROM IRS",
    "CREATE TABLE LOG_T (N INTEGER)",
    "CREATE EXCEPTION E_TESTE 'erro de teste'",
};

// One database per access and suite, made through that access, with a connection, a transaction
// and a statement bound to it through the access under test.
class Db : public ::testing::TestWithParam<Access> {
 protected:
  static void TearDownTestSuite() {
    for (auto& made : FDbs) made.reset();
  }

  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(GetParam());
    std::unique_ptr<TestDatabase>& made = FDbs[GetParam() == Access::Tcp];
    if (!made) made = std::make_unique<TestDatabase>(kSetup, GetParam());
    FDb = made.get();
    FDb->Execute({"DELETE FROM IRS", "DELETE FROM LOG_T"}, GetParam());
    FDb->Configure(Conn, GetParam());
    Txn.SetIB_Connection(&Conn);
    Txn.AutoCommit = false;
    Dsql.SetIB_Connection(&Conn);
    Dsql.SetIB_Transaction(&Txn);
    Qry.SetIB_Connection(&Conn);
    Qry.SetIB_Transaction(&Txn);
  }

  // Rows of LOG_T as committed, seen by a connection of its own (after the test's detach).
  int64_t CommittedRows(const std::string& where = "") {
    Conn.Disconnect();
    return FDb->QueryInt("SELECT COUNT(*) FROM LOG_T" + where, GetParam());
  }

  void Insert(int n) { Dsql.ExecuteImmediate("INSERT INTO LOG_T (N) VALUES (" + std::to_string(n) + ")"); }

  TVariant RunQuery(const std::string& sql, std::optional<int64_t> param = std::nullopt) {
    Qry.SetSQLText(sql);
    if (param) Qry.SetParamAsInteger(0, *param);
    Qry.Open();
    TVariant value = Qry.FieldValue(0);
    Qry.Close();
    return value;
  }

  static std::unique_ptr<TestDatabase> FDbs[2];
  const TestDatabase* FDb = nullptr;
  TIB_Session Session;
  TIB_Connection Conn{nullptr, &Session};
  TIB_Transaction Txn{nullptr, &Session};
  TIB_DSQL Dsql{nullptr, &Session};
  TIBOQuery Qry{nullptr, &Session};
};

std::unique_ptr<TestDatabase> Db::FDbs[2];

std::string AccessName(const ::testing::TestParamInfo<Access>& info) { return test_support::AccessName(info.param); }

#define DB_SUITE(Suite) INSTANTIATE_TEST_SUITE_P(Firebird, Suite, ::testing::Values(Access::Embedded, Access::Tcp), AccessName)

using Connection = Db;
DB_SUITE(Connection);

// Attach, a second Connect and Disconnect that change nothing, the database's dialect read.
TEST_P(Connection, AttachAndDetach) {
  Conn.SetSQLDialect(1);
  Conn.Connect();
  ASSERT_TRUE(Conn.Connected());
  EXPECT_EQ(Conn.ConnectedDialect(), 3);
  Conn.Connect();
  EXPECT_TRUE(Conn.Connected());
  Conn.Disconnect();
  EXPECT_FALSE(Conn.Connected());
  Conn.Disconnect();
  Conn.Connect();
  EXPECT_TRUE(Conn.Connected());
}

// The settings cannot change under an open attachment; they can once it is closed.
TEST_P(Connection, SettingsFixedWhileConnected) {
  Conn.Connect();
  const std::string path = Conn.Path();
  EXPECT_THROW(Conn.SetPath("/outra.fdb"), EIB_Error);
  EXPECT_THROW(Conn.SetServer("outro"), EIB_Error);
  EXPECT_THROW(Conn.SetProtocol(cpNovell), EIB_Error);
  EXPECT_EQ(Conn.Path(), path);
  Conn.Disconnect();
  Conn.SetPath("/outra.fdb");
  EXPECT_EQ(Conn.Path(), "/outra.fdb");
}

// The resolver turns the stored local path into the file; it is not used for a remote path.
TEST_P(Connection, LocalPathResolverAppliesToLocalOnly) {
  const std::string real = Conn.Path();
  if (GetParam() == Access::Embedded) {
    Conn.SetPath("D:\\Dados\\base.fdb");
    Conn.LocalPathResolver = [&](const std::string& stored) { return stored == "D:\\Dados\\base.fdb" ? real : stored; };
  } else {
    Conn.LocalPathResolver = [](const std::string&) { return std::string("/nao/existe.fdb"); };
  }
  Conn.Connect();
  EXPECT_TRUE(Conn.Connected());
  EXPECT_EQ(Conn.Path(), GetParam() == Access::Embedded ? "D:\\Dados\\base.fdb" : real);
}

// A file that does not exist: the server's error in its frame, the path in the message.
TEST_P(Connection, WrongPathGivesTheFramedServerError) {
  const std::string folder = GetParam() == Access::Tcp ? test_support::ServerFileName(FDb->Folder()) : FDb->Folder();
  Conn.SetPath(folder + "/nao-existe.fdb");
  try {
    Conn.Connect();
    FAIL() << "attached to a missing file";
  } catch (const EIB_ISCError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("ISC ERROR CODE:" + std::to_string(e.ERRCODE()) + "\r\n\r\nISC ERROR MESSAGE:\r\n", 0), 0u)
        << message;
    // The text is cut past 255 bytes, the path with it when the folder's is long: the name is in the
    // server's message.
    EXPECT_LE(message.size(), 255u) << message;
    EXPECT_NE(JoinLinesCRLF(e.Info().ErrorMessage).find("nao-existe.fdb"), std::string::npos) << message;
    EXPECT_NE(e.ERRCODE(), 0);
  }
  EXPECT_FALSE(Conn.Connected());
}

// A name reaches the engine whole up to its own limit: the error names the missing file (with the
// length cast to short, 32768 on went negative and the engine refused the length), and it names
// its call. Embedded only: the shared server is not sent names of this size.
TEST(EmbeddedConnection, LongNameReachesTheEngineWhole) {
  const std::string folder = "/tmp/tabelas-nao-existe/";
  for (size_t length : {size_t(32767), size_t(32768), size_t(65534)}) {
    TIB_Connection connection;
    connection.SetPath(folder + std::string(length - folder.size() - 4, 'n') + ".fdb");
    try {
      connection.Connect();
      ADD_FAILURE() << "attached to a missing file, name of " << length;
    } catch (const EIB_ISCError& e) {
      EXPECT_NE(JoinLinesCRLF(e.Info().ErrorMessage).find(folder + "nnnn"), std::string::npos)
          << length << ": " << e.what();
      EXPECT_STREQ(e.Origin(), "isc_attach_database") << length;
    }
    EXPECT_FALSE(connection.Connected()) << length;
  }
}

// Over TCP the attach names the user only: without ISC_PASSWORD the server refuses it.
// A wait that a handled signal interrupted (the window's, in a question box) leaves errno at EINTR.
// The embedded engine's last detach of a file opens a file of the lock folder again, and retried an
// fstat for as long as errno said EINTR, whatever the fstat answered: the detach never ended. A
// detach that does not end within the bound leaves the engine spinning: the test program ends.
TEST(EmbeddedConnection, LastDetachEndsWhateverErrnoSaysBefore) {
  const TestDatabase db(kSetup, Access::Embedded);  // a file of its own: this is its last detach
  TIB_Session session;
  TIB_Connection connection{nullptr, &session};
  db.Configure(connection, Access::Embedded);
  connection.Connect();
  std::promise<std::string> detached;
  std::future<std::string> outcome = detached.get_future();
  std::thread detach([&] {
    try {
      errno = EINTR;  // errno is the thread's own: the detach below is the next call
      connection.Disconnect();
      detached.set_value("");
    } catch (const std::exception& e) {
      detached.set_value(e.what());
    }
  });
  if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "the last detach, errno EINTR before it, had not ended after 20 s\n");
    std::_Exit(1);
  }
  detach.join();
  EXPECT_EQ(outcome.get(), "");
  EXPECT_FALSE(connection.Connected());
}

TEST(TcpConnection, PasswordComesFromTheEnvironment) {
  SKIP_IF_NO_TCP_SERVER(Access::Tcp);
  const TestDatabase db({}, Access::Tcp);
  TIB_Connection connection;
  db.Configure(connection, Access::Tcp);
  const char* saved = std::getenv("ISC_PASSWORD");
  ASSERT_NE(saved, nullptr) << "the TCP tests need ISC_PASSWORD";
  const std::string password = saved;
  test_support::UnsetEnv("ISC_PASSWORD");
  EXPECT_THROW(connection.Connect(), EIB_ISCError);
  test_support::SetEnv("ISC_PASSWORD", password);
  EXPECT_FALSE(connection.Connected());
  connection.Connect();
  EXPECT_TRUE(connection.Connected());
}

// The embedded engine of this machine (Firebird 3.0) cannot open a file made by a newer server, and
// says why: with the local protocol, the settings of a Firebird 4 database fail at start-up.
TEST(TcpConnection, EmbeddedEngineRefusesANewerServersFile) {
  SKIP_IF_NO_TCP_SERVER(Access::Tcp);
  const TestDatabase db({}, Access::Tcp);
  const TVariant version = db.Query("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
  ASSERT_TRUE(std::holds_alternative<std::string>(version));
  if (std::get<std::string>(version).rfind("3.", 0) == 0) GTEST_SKIP() << "a server of the engine's own version";
  TIB_Connection connection;
  db.Configure(connection, Access::Embedded);
  try {
    connection.Connect();
    ADD_FAILURE() << "the embedded engine opened a file of Firebird " << std::get<std::string>(version);
  } catch (const EIB_ISCError& e) {
    EXPECT_NE(std::string(e.what()).find("unsupported on-disk structure for file"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(connection.Connected());
}

// The server's defaults as the 3.0 client meets them: Firebird 3 authenticates it by Srp; Firebird 4
// by Srp256, over a connection encrypted with Arc4 (4.0's other plugin, ChaCha, the 3.0 client
// lacks).
TEST(TcpConnection, AuthenticationAndEncryptionByVersion) {
  SKIP_IF_NO_TCP_SERVER(Access::Tcp);
  const TestDatabase db({}, Access::Tcp);
  const std::string version = std::get<std::string>(db.Query("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE"));
  const std::string own = "FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION";
  const bool four = version.rfind("3.", 0) != 0;
  EXPECT_EQ(db.Query("SELECT TRIM(MON$AUTH_METHOD) " + own), TVariant(std::string(four ? "Srp256" : "Srp"))) << version;
  if (four) {
    EXPECT_EQ(db.Query("SELECT TRIM(MON$WIRE_CRYPT_PLUGIN) " + own), TVariant(std::string("Arc4"))) << version;
  }
}

using Transaction = Db;
DB_SUITE(Transaction);

// Commit keeps the work, rollback undoes it; the explicit start ends with either.
TEST_P(Transaction, CommitKeepsRollbackUndoes) {
  Conn.Connect();
  for (bool commit : {true, false}) {
    Txn.StartTransaction();
    EXPECT_TRUE(Txn.InTransaction());
    EXPECT_FALSE(Txn.Started()) << "the server transaction begins with the first statement";
    EXPECT_EQ(MessageOf<EIB_Error>([&] { Txn.StartTransaction(); }), "Transaction has already been started");
    Insert(commit ? 1 : 2);
    EXPECT_TRUE(Txn.Started());
    commit ? Txn.Commit() : Txn.Rollback();
    EXPECT_FALSE(Txn.InTransaction());
    EXPECT_FALSE(Txn.Started());
  }
  EXPECT_EQ(CommittedRows(" WHERE N = 1"), 1);
  EXPECT_EQ(CommittedRows(" WHERE N = 2"), 0);
}

// Statements on a transaction never started explicitly leave it in progress.
TEST_P(Transaction, UncommittedWorkIsInProgress) {
  Conn.Connect();
  EXPECT_FALSE(Txn.InTransaction());
  Txn.Commit();  // nothing in progress: nothing happens
  Insert(1);
  EXPECT_TRUE(Txn.InTransaction());
  Txn.Rollback();
  EXPECT_FALSE(Txn.InTransaction());
  EXPECT_EQ(CommittedRows(), 0);
}

// COMMIT or ROLLBACK executed as a statement ends the server transaction; the next statement
// starts a new one in the same component, which the caller's end covers alone.
TEST_P(Transaction, CommitOrRollbackStatementThenMoreWork) {
  struct Case {
    const char* statement;
    bool callerCommits;
    int64_t rowsOfFirst, rowsOfSecond;
  };
  for (const Case& c : {Case{"COMMIT", false, 1, 0}, Case{"ROLLBACK", true, 0, 1}, Case{"COMMIT WORK", true, 1, 1}}) {
    SCOPED_TRACE(c.statement);
    Conn.Connect();
    FDb->Execute({"DELETE FROM LOG_T"}, GetParam());
    Txn.StartTransaction();
    Insert(1);
    Dsql.ExecuteImmediate(c.statement);
    EXPECT_FALSE(Txn.Started());
    EXPECT_TRUE(Txn.InTransaction()) << "still explicitly started";
    Insert(2);
    EXPECT_TRUE(Txn.Started());
    c.callerCommits ? Txn.Commit() : Txn.Rollback();
    EXPECT_EQ(CommittedRows(" WHERE N = 1"), c.rowsOfFirst);
    EXPECT_EQ(CommittedRows(" WHERE N = 2"), c.rowsOfSecond);
  }
}

// Server auto-commit: switching on commits the work so far and ends the explicit start; what runs
// under it survives a rollback; switching off commits and what follows is transactional again.
TEST_P(Transaction, ServerAutoCommitSurvivesRollback) {
  Conn.Connect();
  Txn.StartTransaction();
  Insert(1);
  Txn.SetServerAutoCommit(false);  // the value it has: changes nothing
  EXPECT_TRUE(Txn.Started());
  Txn.SetServerAutoCommit(true);
  EXPECT_FALSE(Txn.InTransaction());
  Insert(2);
  EXPECT_FALSE(Txn.InTransaction()) << "the server committed the statement";
  Txn.Rollback();
  Txn.StartTransaction();
  Insert(3);
  Txn.Rollback();
  Txn.SetServerAutoCommit(false);
  Insert(4);
  EXPECT_TRUE(Txn.InTransaction());
  Txn.Rollback();
  EXPECT_EQ(CommittedRows(" WHERE N IN (1, 2, 3)"), 3);
  EXPECT_EQ(CommittedRows(" WHERE N = 4"), 0);
}

// Activation: under AutoCommit it commits at once and keeps the server transaction; otherwise
// it marks the transaction active, for the caller's end.
TEST_P(Transaction, ActivateCommitsRetainingOnlyUnderAutoCommit) {
  Conn.Connect();
  int notices = 0;
  Txn.OnStateChanged = [&](TObject* sender) {
    EXPECT_EQ(sender, &Txn);
    ++notices;
  };
  Txn.AutoCommit = true;
  Insert(1);
  Txn.Activate();
  EXPECT_TRUE(Txn.Started()) << "retained";
  EXPECT_EQ(Txn.TransactionState(), tsInactive);
  EXPECT_FALSE(Txn.InTransaction());
  Txn.AutoCommit = false;
  Insert(2);
  Txn.Activate();
  EXPECT_EQ(Txn.TransactionState(), tsActive);
  EXPECT_TRUE(Txn.InTransaction());
  Txn.Rollback();
  EXPECT_EQ(Txn.TransactionState(), tsInactive);
  EXPECT_GE(notices, 3);
  EXPECT_EQ(CommittedRows(" WHERE N = 1"), 1);
  EXPECT_EQ(CommittedRows(" WHERE N = 2"), 0);
}

// Disconnect rolls back an explicitly started transaction, which can then start again.
TEST_P(Transaction, DisconnectRollsBackTheStartedTransaction) {
  Conn.Connect();
  Txn.StartTransaction();
  Insert(1);
  Conn.Disconnect();
  EXPECT_FALSE(Txn.InTransaction());
  EXPECT_FALSE(Txn.Started());
  EXPECT_EQ(CommittedRows(), 0);
  Conn.Connect();
  Txn.StartTransaction();
  Insert(2);
  Txn.Commit();
  EXPECT_EQ(CommittedRows(), 1);
}

// A destroyed transaction rolls back; one that outlives its connection is left harmless.
TEST_P(Transaction, DestructionRollsBackNeverCommits) {
  Conn.Connect();
  {
    TIB_Transaction scoped;
    scoped.SetIB_Connection(&Conn);
    TIB_DSQL dsql;
    dsql.SetIB_Transaction(&scoped);
    scoped.StartTransaction();
    dsql.ExecuteImmediate("INSERT INTO LOG_T (N) VALUES (1)");
  }
  EXPECT_EQ(CommittedRows(), 0);
  auto orphan = std::make_unique<TIB_Transaction>();
  {
    TIB_Connection scoped;
    FDb->Configure(scoped, GetParam());
    orphan->SetIB_Connection(&scoped);
    scoped.Connect();
    TIB_DSQL dsql;
    dsql.SetIB_Transaction(orphan.get());
    dsql.ExecuteImmediate("INSERT INTO LOG_T (N) VALUES (2)");
  }
  EXPECT_EQ(orphan->IB_Connection(), nullptr);
  EXPECT_FALSE(orphan->InTransaction());
  orphan.reset();
  EXPECT_EQ(CommittedRows(), 0);
}

// What Firebird 3 allows after DDL in the same transaction: nothing of the new object until a
// commit, unless the transaction runs under server auto-commit, which commits each statement.
TEST_P(Transaction, DdlThenDml) {
  Conn.Connect();
  Txn.StartTransaction();
  Dsql.ExecuteImmediate("CREATE TABLE NOVA (A INTEGER)");
  try {
    Dsql.ExecuteImmediate("INSERT INTO NOVA (A) VALUES (1)");
    ADD_FAILURE() << "the server now allows DML on a table created in the same transaction";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(e.SQLCODE(), -204) << e.what();
  }
  Txn.Rollback();

  Txn.SetServerAutoCommit(true);
  Dsql.ExecuteImmediate("CREATE TABLE NOVA (A INTEGER)");
  Dsql.ExecuteImmediate("INSERT INTO NOVA (A) VALUES (1)");
  Dsql.ExecuteImmediate("CREATE PROCEDURE P_NOVA AS BEGIN INSERT INTO NOVA (A) VALUES (2); END");
  Dsql.ExecuteImmediate("EXECUTE PROCEDURE P_NOVA");
  Txn.Rollback();
  Txn.SetServerAutoCommit(false);
  EXPECT_EQ(RunQuery("SELECT SUM(A) FROM NOVA"), TVariant(int64_t{3}));
  Conn.Disconnect();
  FDb->Execute({"DROP PROCEDURE P_NOVA", "DROP TABLE NOVA"}, GetParam());
}

// A table another transaction holds reserved: the start is refused at once without a wait and
// after the wait with one, each named by its engine code, both lock conflicts; an error of
// another kind is none.
TEST_P(Transaction, ReservationConflictsNamedByEngineCode) {
  Conn.Connect();
  Txn.ReservedForWrite = {"LOG_T"};
  Insert(1);
  TIB_Connection other{nullptr, &Session};
  FDb->Configure(other, GetParam());
  TIB_Transaction second{nullptr, &Session};
  second.SetIB_Connection(&other);
  second.ReservedForWrite = {"LOG_T"};
  other.Connect();
  const std::pair<int, int64_t> cases[] = {{0, isc_lock_conflict}, {1, isc_lock_timeout}};
  for (const auto& [timeout, code] : cases) {
    second.LockTimeout = timeout;
    try {
      second.StartServerTransaction();
      ADD_FAILURE() << "started beside the reservation, timeout " << timeout;
    } catch (const EIB_ISCError& e) {
      EXPECT_TRUE(IsEngineError(e, code)) << JoinLinesCRLF(e.Info().ErrorCodes);
      EXPECT_TRUE(IsLockConflict(e)) << e.what();
      EXPECT_FALSE(second.Started());
    }
  }
  other.Disconnect();
  try {
    Dsql.ExecuteImmediate("INSERT INTO NO_SUCH VALUES (1)");
    ADD_FAILURE() << "no error";
  } catch (const EIB_ISCError& e) {
    EXPECT_TRUE(IsEngineError(e, isc_dsql_error));
    EXPECT_FALSE(IsEngineError(e, isc_lock_conflict));
    EXPECT_FALSE(IsLockConflict(e));
  }
  EXPECT_FALSE(IsLockConflict(EIB_Error("not the server's")));
  Txn.Rollback();
}

// The shown lines: the log's LF CR is two breaks, a box's one; CR LF is one in both; a final
// break leaves an empty line.
TEST(ShownLines, LogAndMessageBreaks) {
  struct Case {
    const char* text;
    TStrings log, message;
  };
  const Case cases[] = {
      {"", {""}, {""}},
      {"a", {"a"}, {"a"}},
      {"a\r\nb", {"a", "b"}, {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}, {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}, {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b", ""}, {"a", "", "b", ""}},
      {"a\n\r\nb", {"a", "", "b"}, {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownLines(c.text, TShownBreaks::sbLog), c.log) << c.text;
    EXPECT_EQ(ShownLines(c.text, TShownBreaks::sbMessage), c.message) << c.text;
  }
}

// Every name the engine gives UTF8 and UNICODE_FSS, and no other, is a UTF-8 character set.
TEST_P(Transaction, Utf8CharSetNamesAreTheEngines) {
  Conn.Connect();
  const std::string names =
      "SELECT CAST(LIST(TRIM(RDB$TYPE_NAME), ',') AS VARCHAR(8000)) FROM RDB$TYPES WHERE RDB$FIELD_NAME = "
      "'RDB$CHARACTER_SET_NAME' AND RDB$TYPE ";
  const std::string utf8Ids =
      "IN (SELECT RDB$CHARACTER_SET_ID FROM RDB$CHARACTER_SETS WHERE RDB$CHARACTER_SET_NAME IN ('UTF8', 'UNICODE_FSS'))";
  for (const bool utf8 : {true, false}) {
    const TVariant list = RunQuery(names + (utf8 ? "" : "NOT ") + utf8Ids);
    ASSERT_TRUE(std::holds_alternative<std::string>(list));
    std::string text = std::get<std::string>(list);
    std::replace(text.begin(), text.end(), ',', '\n');
    const TStrings found = SplitLines(text);
    EXPECT_GE(found.size(), utf8 ? 5u : 20u);
    for (const std::string& name : found) {
      EXPECT_EQ(IsUtf8CharSet(name), utf8) << name;
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(IsUtf8CharSet(lower), utf8) << lower;
    }
  }
  Conn.Disconnect();
}

using Statement = Db;
DB_SUITE(Statement);

// A server error: the exact frame of the server's lines, the data kept, the statement's handlers.
TEST_P(Statement, ServerErrorTextAndData) {
  Conn.Connect();
  try {
    Dsql.ExecuteImmediate("INSERT INTO NAO_EXISTE VALUES (1)");
    FAIL() << "no error";
  } catch (const EIB_ISCError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ISC ERROR CODE:335544569\r\n\r\nISC ERROR MESSAGE:\r\nDynamic SQL Error\r\nSQL error code = -204\r\n"
              "Table unknown\r\nNAO_EXISTE\r\nAt line 1, column 13\r\n");
    EXPECT_EQ(e.ERRCODE(), 335544569);
    EXPECT_EQ(e.SQLCODE(), -204);
    ASSERT_FALSE(e.Info().ErrorCodes.empty());
    EXPECT_EQ(e.Info().ErrorCodes[0], "335544569");
    EXPECT_FALSE(e.Info().SQLMessage.empty());
  }
  Insert(1);  // the transaction goes on after a failed statement
  Txn.Commit();
  EXPECT_EQ(CommittedRows(), 1);
}

// A long server message is cut to 250 characters and "(...)".
TEST_P(Statement, LongServerErrorIsCut) {
  Conn.Connect();
  const std::string text(300, 'x');
  try {
    Dsql.ExecuteImmediate("EXECUTE BLOCK AS BEGIN EXCEPTION E_TESTE '" + text + "'; END");
    FAIL() << "no error";
  } catch (const EIB_ISCError& e) {
    const std::string framed = FrameISCErrorText(e.Info());
    ASSERT_GT(framed.size(), 255u);
    EXPECT_NE(framed.find(text), std::string::npos);
    EXPECT_EQ(std::string(e.what()), framed.substr(0, 250) + "(...)");
  }
}

// The chain: statement, transaction, connection, session; the first to clear RaiseException stops
// it and nothing is raised; a line a handler appends to SQL reaches the next handlers.
TEST_P(Statement, ErrorHandlerChainOrderAndRaiseExceptionCleared) {
  Conn.Connect();
  std::vector<std::string> calls;
  std::string clearer;
  auto handler = [&](const std::string& name) {
    return [&, name](TObject* sender, int ERRCODE, TStrings&, TStrings&, int SQLCODE, TStrings&, TStrings& SQL,
                     bool& RaiseException) {
      EXPECT_EQ(sender, &Dsql);
      EXPECT_EQ(ERRCODE, 335544569);
      EXPECT_EQ(SQLCODE, -204);
      EXPECT_TRUE(RaiseException);
      calls.push_back(name + ":" + std::to_string(SQL.size()));
      SQL.push_back(name);
      if (name == clearer) RaiseException = false;
    };
  };
  Dsql.OnError = handler("statement");
  Txn.OnError = handler("transaction");
  Conn.OnError = handler("connection");
  Session.OnError = handler("session");

  struct Case {
    const char* clearer;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"", {"statement:0", "transaction:1", "connection:2", "session:3"}},
      {"statement", {"statement:0"}},
      {"transaction", {"statement:0", "transaction:1"}},
      {"connection", {"statement:0", "transaction:1", "connection:2"}},
      {"session", {"statement:0", "transaction:1", "connection:2", "session:3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("cleared by ") + c.clearer);
    calls.clear();
    clearer = c.clearer;
    if (clearer.empty())
      EXPECT_THROW(Dsql.ExecuteImmediate("INSERT INTO NAO_EXISTE VALUES (1)"), EIB_ISCError);
    else
      EXPECT_NO_THROW(Dsql.ExecuteImmediate("INSERT INTO NAO_EXISTE VALUES (1)"));
    EXPECT_EQ(calls, c.calls);
  }
}

// Macros are replaced only when a handler is assigned; a block the handler leaves stays as written.
TEST_P(Statement, MacroSubstitution) {
  Conn.Connect();
  std::vector<std::string> blocks;
  Dsql.OnMacroSubstitute = [&](TObject* sender, const std::string& block, std::string& result) {
    EXPECT_EQ(sender, &Dsql);
    blocks.push_back(block);
    if (block == "n") result = "7";
  };
  Dsql.ExecuteImmediate("INSERT INTO LOG_T (N) VALUES (<<n>> + 1) /* <<outro>> */");
  EXPECT_EQ(blocks, (std::vector<std::string>{"n", "outro"}));
  Dsql.OnMacroSubstitute = nullptr;
  EXPECT_THROW(Dsql.ExecuteImmediate("INSERT INTO LOG_T (N) VALUES (<<n>>)"), EIB_ISCError);
  Txn.Commit();
  EXPECT_EQ(CommittedRows(" WHERE N = 8"), 1);
}

using Query = Db;
DB_SUITE(Query);

// The year's count and delete through the query with the bound year, undone by the rollback.
TEST_P(Query, CountAndDeleteWithTheBoundYear) {
  FDb->Execute({"INSERT INTO V_IRS VALUES (1, 2023, 'a')", "INSERT INTO V_IRS VALUES (2, 2024, 'b')",
                "INSERT INTO V_IRS VALUES (3, 2024, 'c')"},
               GetParam());
  Conn.Connect();
  Txn.StartTransaction();
  const std::string count = "SELECT COUNT(ID_IRS_IRS) FROM V_IRS WHERE AA_CIVIL_IRS = ?";
  EXPECT_EQ(RunQuery(count, 2024), TVariant(int64_t{2}));
  Qry.SetSQLText("DELETE FROM V_IRS WHERE AA_CIVIL_IRS = ?");
  Qry.SetParamAsInteger(0, 2024);
  Qry.ExecSQL();
  EXPECT_FALSE(Qry.Active());
  EXPECT_EQ(RunQuery(count, 2024), TVariant(int64_t{0}));
  EXPECT_EQ(RunQuery(count, 2023), TVariant(int64_t{1}));
  EXPECT_TRUE(Txn.InTransaction());
  Txn.Rollback();
  EXPECT_EQ(RunQuery(count, 2024), TVariant(int64_t{2}));
}

// Values by type, nulls, and a SELECT without rows.
TEST_P(Query, FieldValuesAreNullAware) {
  Conn.Connect();
  struct Case {
    const char* select;
    TVariant value;
  };
  const std::vector<Case> cases = {
      {"SELECT CAST(NULL AS INTEGER) FROM RDB$DATABASE", std::monostate{}},
      {"SELECT CAST(-7 AS SMALLINT) FROM RDB$DATABASE", int64_t{-7}},
      {"SELECT CAST(12.5 AS NUMERIC(9,2)) FROM RDB$DATABASE", 12.5},
      {"SELECT CAST('abc' AS VARCHAR(10)) FROM RDB$DATABASE", std::string("abc")},
      {"SELECT CAST('ab' AS CHAR(3)) FROM RDB$DATABASE", std::string("ab ")},
      {"SELECT CAST('2024-01-02' AS DATE) FROM RDB$DATABASE", std::string("2024-01-02")},
      {"SELECT MAX(ID_IRS_IRS) FROM V_IRS", std::monostate{}},
      {"SELECT ID_IRS_IRS FROM V_IRS", std::monostate{}},
  };
  for (const Case& c : cases) EXPECT_EQ(RunQuery(c.select), c.value) << c.select;
  Qry.SetSQLText("SELECT ID_IRS_IRS FROM V_IRS");
  Qry.Open();
  EXPECT_TRUE(Qry.Active());
  EXPECT_TRUE(Qry.Eof());
  Qry.Close();
  EXPECT_THROW(Qry.FieldValue(0), EIB_Error);
}

// OpenAll: every row in order, each current in turn; past the last, Eof and nulls; no row at all.
TEST_P(Query, OpenAllGivesEveryRow) {
  FDb->Execute({"INSERT INTO V_IRS VALUES (1, 2023, 'a')", "INSERT INTO V_IRS VALUES (2, 2024, 'b')",
                "INSERT INTO V_IRS VALUES (3, 2024, 'c')", "INSERT INTO V_IRS VALUES (4, NULL, 'd')"},
               GetParam());
  Conn.Connect();
  Qry.SetSQLText(
      "SELECT AA_CIVIL_IRS, COUNT(ID_IRS_IRS) FROM V_IRS WHERE ID_IRS_IRS > ? GROUP BY AA_CIVIL_IRS ORDER BY 1 NULLS LAST");
  Qry.SetParamAsInteger(0, 0);
  Qry.OpenAll();
  std::vector<std::pair<TVariant, TVariant>> rows;
  for (; !Qry.Eof(); Qry.Next()) rows.emplace_back(Qry.FieldValue(0), Qry.FieldValue(1));
  const std::vector<std::pair<TVariant, TVariant>> expected = {{int64_t{2023}, int64_t{1}},
                                                               {int64_t{2024}, int64_t{2}},
                                                               {std::monostate{}, int64_t{1}}};
  EXPECT_EQ(rows, expected);
  Qry.Next();
  EXPECT_TRUE(Qry.Eof());
  EXPECT_EQ(Qry.FieldValue(1), TVariant(std::monostate{}));
  Qry.SetSQLText("SELECT ID_IRS_IRS FROM V_IRS WHERE ID_IRS_IRS > ?");
  Qry.SetParamAsInteger(0, 10);
  Qry.OpenAll();
  EXPECT_TRUE(Qry.Active());
  EXPECT_TRUE(Qry.Eof());
  Qry.Close();
  EXPECT_THROW(Qry.Next(), EIB_Error);
}

// What Firebird 4 gives types the 3.0 client library cannot describe (CURRENT_TIMESTAMP and
// CURRENT_TIME with a time zone, a sum of NUMERIC(18) in 128 bits) reaches a query as before, on
// every server version: without the attachment's binds, "Data type unknown".
TEST_P(Query, NewerTypesAsTheClientKnowsThem) {
  Conn.Connect();
  EXPECT_EQ(RunQuery("SELECT SUM(CAST(1.25 AS NUMERIC(18,2))) FROM RDB$DATABASE"), TVariant(1.25));
  const TVariant year = RunQuery("SELECT EXTRACT(YEAR FROM CURRENT_DATE) FROM RDB$DATABASE");
  ASSERT_TRUE(std::holds_alternative<int64_t>(year));
  const TVariant now = RunQuery("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE");
  ASSERT_TRUE(std::holds_alternative<std::string>(now));
  EXPECT_NE(std::get<std::string>(now).find(std::to_string(std::get<int64_t>(year))), std::string::npos)
      << std::get<std::string>(now);
  const TVariant time = RunQuery("SELECT CURRENT_TIME FROM RDB$DATABASE");
  ASSERT_TRUE(std::holds_alternative<std::string>(time));
  EXPECT_NE(std::get<std::string>(time).find(':'), std::string::npos) << std::get<std::string>(time);
}

// A query's server error names the statement, passes the handler chain, and leaves it closed.
TEST_P(Query, ErrorNamesTheStatement) {
  Conn.Connect();
  std::vector<std::string> calls;
  Qry.OnError = [&](TObject* sender, int, TStrings&, TStrings&, int, TStrings&, TStrings& SQL, bool&) {
    EXPECT_EQ(sender, &Qry);
    calls.push_back("query:" + (SQL.empty() ? std::string() : SQL[0]));
  };
  Conn.OnError = [&](TObject*, int, TStrings&, TStrings&, int, TStrings&, TStrings&, bool&) {
    calls.push_back("connection");
  };
  const std::string sql = "SELECT COUNT(*) FROM NAO_EXISTE\nWHERE AA_CIVIL_IRS = ?";
  Qry.SetSQLText(sql);
  Qry.SetParamAsInteger(0, 2024);
  try {
    Qry.Open();
    FAIL() << "no error";
  } catch (const EIBO_ISCError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message, FrameISCErrorText(e.Info()) + "STATEMENT:\r\nSELECT COUNT(*) FROM NAO_EXISTE\r\n"
                                                       "WHERE AA_CIVIL_IRS = ?\r\n");
    EXPECT_EQ(e.SQLCODE(), -204);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"query:SELECT COUNT(*) FROM NAO_EXISTE", "connection"}));
  EXPECT_FALSE(Qry.Active());
  Qry.Close();
  Qry.SetSQLText("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?");
  EXPECT_THROW(Qry.Open(), EIB_Error) << "a parameter without a value";
  Qry.SetSQLText("DELETE FROM LOG_T");
  EXPECT_THROW(Qry.Open(), EIB_Error) << "Open of a statement without rows";
}

// The error keeps the client call that failed, at each step of a query and for a statement.
TEST_P(Query, ErrorKeepsTheFailingCall) {
  Conn.Connect();
  struct Case {
    const char* sql;
    bool open;
    const char* origin;
  };
  for (const Case& c : {Case{"SELECT COUNT(*) FROM NAO_EXISTE", true, "isc_dsql_prepare"},
                        Case{"EXECUTE BLOCK AS BEGIN EXCEPTION E_TESTE; END", false, "isc_dsql_execute"},
                        Case{"SELECT 1 / 0 FROM RDB$DATABASE", true, "isc_dsql_fetch"}}) {
    Qry.SetSQLText(c.sql);
    try {
      c.open ? Qry.Open() : Qry.ExecSQL();
      ADD_FAILURE() << "no error: " << c.sql;
    } catch (const EIBO_ISCError& e) {
      EXPECT_STREQ(e.Origin(), c.origin) << c.sql;
    }
  }
  try {
    Dsql.ExecuteImmediate("INSERT INTO NAO_EXISTE VALUES (1)");
    ADD_FAILURE() << "no error";
  } catch (const EIB_ISCError& e) {
    EXPECT_STREQ(e.Origin(), "isc_dsql_execute_immediate");
  }
}

}  // namespace
