// Reading a database in a test or a benchmark: the connection's settings for a path reached
// embedded or through a server, and a query bound to a connection and a transaction of its own.
#pragma once

#include <string>

#include "platform/db/IBO_Query.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Transaction.h"

namespace test_support {

// The server names it over TCP ("host" or "host/port"); without one the engine opens the file.
inline void ConfigureConnection(TIB_Connection& connection, const std::string& server, const std::string& path) {
  connection.SetProtocol(server.empty() ? cpLocal : cpTCP_IP);
  connection.SetServer(server);
  connection.SetPath(path);
}

// Connected when made; Finish rolls back and disconnects (left out, the components' destructors
// do the same, silently).
class BoundQuery {
 public:
  BoundQuery(const std::string& server, const std::string& path) {
    ConfigureConnection(FConnection, server, path);
    FConnection.Connect();
    FTransaction.SetIB_Connection(&FConnection);
    FQuery.SetIB_Connection(&FConnection);
    FQuery.SetIB_Transaction(&FTransaction);
  }
  BoundQuery(const BoundQuery&) = delete;
  BoundQuery& operator=(const BoundQuery&) = delete;

  TIB_Transaction& Transaction() { return FTransaction; }
  TIBOQuery& Query() { return FQuery; }

  // The first column of the first row of a SELECT (null when it gives no row).
  TVariant Value(const std::string& select) {
    FQuery.SetSQLText(select);
    FQuery.Open();
    TVariant value = FQuery.FieldValue(0);
    FQuery.Close();
    return value;
  }

  void Finish() {
    FTransaction.Rollback();
    FConnection.Disconnect();
  }

 private:
  TIB_Connection FConnection;
  TIB_Transaction FTransaction;
  TIBOQuery FQuery;
};

// One value read on a connection of its own, rolled back.
inline TVariant ReadValue(const std::string& server, const std::string& path, const std::string& select) {
  BoundQuery bound(server, path);
  TVariant value = bound.Value(select);
  bound.Finish();
  return value;
}

}  // namespace test_support
