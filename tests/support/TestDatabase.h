// A fresh Firebird database file for one test run, made embedded or over TCP, with helpers for setup and checks.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/db/IBO_Query.h"

class TIB_Connection;

namespace test_support {

// How a test reaches the database: the embedded engine opening the file, or the server on
// TABELAS_TCP_HOST opening "host:path". A file open through one of them is locked against the
// other, so a check made while a test holds a connection uses the test's own access.
enum class Access { Embedded, Tcp };

const char* AccessName(Access access);
// The name in test output.
void PrintTo(Access access, std::ostream* os);

// The server of this run as a client names it (TABELAS_TCP_HOST: "address" or "address/port"),
// empty when the run has none.
std::string TcpHost();
// Its address and port apart (3050 when the name gives none).
std::string TcpAddress();
int TcpPort();

// True when a case would reach the database through the access over TCP and the run has no
// server: the case skips itself (SKIP_IF_NO_TCP_SERVER, QSKIP_IF_NO_TCP_SERVER) with the reason.
bool NoTcpServer(Access access = Access::Tcp);
inline constexpr char NoTcpServerReason[] = "TABELAS_TCP_HOST not set: no server for this run";

class TestDatabase {
 public:
  // Creates the database in a new folder under the temp directory (dialect 3), readable and
  // writable by a server running as another user, then runs each setup statement in its own
  // committed transaction. Made through the access: by the embedded engine, or by the server on
  // TABELAS_TCP_HOST (CREATE DATABASE over TCP), so that the file has that server's on-disk
  // structure, whatever its version. Raises the layer's errors.
  explicit TestDatabase(const std::vector<std::string>& setup = {}, Access access = Access::Embedded);
  // Removes the folder with the database; never throws.
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Path() const { return FPath; }
  const std::string& Folder() const { return FFolder; }
  // The access it was made through: the one its setup and checks use unless told otherwise.
  Access MadeThrough() const { return FAccess; }

  // Sets the connection's protocol, server and path for the access. Tcp without
  // TABELAS_TCP_HOST raises Exception (a TCP test must fail, not skip, when asked for).
  void Configure(TIB_Connection& connection, Access access) const;

  // Each statement in its own transaction, committed, on a connection of its own.
  void Execute(const std::vector<std::string>& statements) const { Execute(statements, FAccess); }
  void Execute(const std::vector<std::string>& statements, Access access) const;
  // The first column of the first row of a SELECT (null when it gives no row).
  TVariant Query(const std::string& select) const { return Query(select, FAccess); }
  TVariant Query(const std::string& select, Access access) const;
  // The same as a whole number; Exception when it is not one.
  int64_t QueryInt(const std::string& select) const { return QueryInt(select, FAccess); }
  int64_t QueryInt(const std::string& select, Access access) const;

 private:
  Access FAccess;
  std::string FFolder;
  std::string FPath;
};

}  // namespace test_support

// Inside a GoogleTest case or its SetUp, and inside a Qt Test function.
#define SKIP_IF_NO_TCP_SERVER(access) \
  if (!test_support::NoTcpServer(access)) { \
  } else                                  \
    GTEST_SKIP() << test_support::NoTcpServerReason
#define QSKIP_IF_NO_TCP_SERVER(access) \
  if (!test_support::NoTcpServer(access)) { \
  } else                                   \
    QSKIP(test_support::NoTcpServerReason)
