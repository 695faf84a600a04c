// The test database: creation in a temp folder, committed setup, single-value checks, removal.
#include "support/TestDatabase.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_DSQL.h"
#include "platform/db/IB_Transaction.h"
#include "support/BoundQuery.h"
#include "support/TestPlatform.h"

namespace test_support {

// Makes a Firebird database file in a temporary folder of its own and runs statements and checks
// on it, through the embedded engine or a server named by the environment. The access decides two
// things wherever a connection is set up: the server name, empty for embedded, and the file name,
// which a server may know differently. The environment is read at each call, not stored.
const char* AccessName(Access access) { return access == Access::Tcp ? "Tcp" : "Embedded"; }

void PrintTo(Access access, std::ostream* os) { *os << AccessName(access); }

// An unset variable and an empty one give the same result, since getenv's null must not reach
// std::string.
std::string TcpHost() {
  const char* host = std::getenv("TABELAS_TCP_HOST");
  return host ? host : "";
}

std::string TcpAddress() {
  const std::string host = TcpHost();
  // "server/3051" gives "server"; without a slash find returns npos and substr keeps the whole
  // text.
  return host.substr(0, host.find('/'));
}

bool NoTcpServer(Access access) { return access == Access::Tcp && TcpHost().empty(); }

int TcpPort() {
  const std::string host = TcpHost();
  const size_t slash = host.find('/');
  // "server/3051" gives 3051. Text after the slash that does not start with a number makes stoi
  // throw.
  return slash == std::string::npos ? 3050 : std::stoi(host.substr(slash + 1));
}

namespace {

// The server of the access: none for the embedded engine.
std::string ServerOf(Access access) {
  if (access == Access::Embedded) return "";
  const std::string host = TcpHost();
  if (host.empty()) throw Exception("TABELAS_TCP_HOST is not set: no server for the TCP tests");
  return host;
}

}  // namespace

TestDatabase::TestDatabase(const std::vector<std::string>& setup, Access access) : FAccess(access) {
  ServerOf(access);  // no folder left behind for a TCP database without a server
  // The server may run as another user: it must reach the folder and write the file.
  FFolder = MakeTempFolder("tabelas-db-");
  FPath = FFolder + "/test.fdb";
  try {
    TIB_Connection connection;
    Configure(connection, access);
    connection.CreateDatabase();
    connection.Disconnect();
    // Done once the file exists and before the setup statements, which open it again on a
    // connection of their own.
    ShareWithServer(FPath);
    Execute(setup);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the folder is removed
    // here. The error_code overload keeps a failed removal from replacing the original exception.
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
    throw;
  }
}

TestDatabase::~TestDatabase() {
  // A removal failure is reported here rather than thrown, which in a destructor would end the
  // test program.
  std::error_code ignored;
  std::filesystem::remove_all(FFolder, ignored);
}

void TestDatabase::Configure(TIB_Connection& connection, Access access) const {
  ConfigureConnection(connection, ServerOf(access), access == Access::Tcp ? ServerFileName(FPath) : FPath);
}

void TestDatabase::Execute(const std::vector<std::string>& statements, Access access) const {
  // The default empty setup opens no second connection.
  if (statements.empty()) return;
  TIB_Connection connection;
  Configure(connection, access);
  connection.Connect();
  TIB_Transaction transaction;
  transaction.SetIB_Connection(&connection);
  TIB_DSQL dsql;
  dsql.SetIB_Connection(&connection);
  dsql.SetIB_Transaction(&transaction);
  // Firebird lets later statements use a new table only once its creation is committed, so a
  // CREATE TABLE can be followed by its INSERTs in one list. If the third statement throws, the
  // first two stay committed.
  for (const std::string& statement : statements) {
    transaction.StartTransaction();
    dsql.ExecuteImmediate(statement);
    transaction.Commit();
  }
  connection.Disconnect();
}

TVariant TestDatabase::Query(const std::string& select, Access access) const {
  return ReadValue(ServerOf(access), access == Access::Tcp ? ServerFileName(FPath) : FPath, select);
}

int64_t TestDatabase::QueryInt(const std::string& select, Access access) const {
  const TVariant value = Query(select, access);
  // No conversion is tried: a text, or the null of a SELECT without rows, ends in the exception.
  if (const int64_t* whole = std::get_if<int64_t>(&value)) return *whole;
  throw Exception("Not a whole number: " + select);
}

}  // namespace test_support
