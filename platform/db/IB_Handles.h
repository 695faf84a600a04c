// Internal to the database layer: the client handles behind the components, their owners, and
// the small rules every client call of the layer shares.
#pragma once

#include <ibase.h>

#include <string>

#include "platform/core/SysUtils.h"

class FbClient;
class TIB_CallWatch;
class TIB_Connection;
class TIB_Transaction;

// Friend of the components whose handles it gives; for the layer's own sources only.
struct IB_Handles {
  static isc_db_handle& Database(TIB_Connection& connection);
  static isc_tr_handle& Transaction(TIB_Transaction& transaction);
  // The watch every call on the connection goes through.
  static TIB_CallWatch& Watch(TIB_Connection& connection);
};

// The length argument of the client's text calls; 0 lets the client measure a longer text.
inline unsigned short TextLength(const std::string& text) {
  return text.size() <= 0xFFFF ? static_cast<unsigned short>(text.size()) : 0;
}

// The transaction parameter block of every transaction the layer starts: read-write, read
// committed with record versions, the server's auto-commit when asked; no wait (lockTimeout
// 0 or below) or a wait of that many seconds; each table of reservedForWrite reserved for
// protected writing. EIB_Error for a table name that is empty or longer than 255 bytes.
std::string TransactionParameters(bool serverAutoCommit, int lockTimeout, const TStrings& reservedForWrite);

// One database of isc_start_multiple, laid out as the client library reads it.
struct TTransactionBlock {
  isc_db_handle* database;
  int tpbLength;
  const char* tpb;
};

// A client handle of the layer's own, closed when its owner goes unless it is 0 by then (never
// opened, or ended by a call that set it to 0), through the connection's watch; that close's
// failure changes nothing.
template <class Close>
class THandleOwner {
 public:
  THandleOwner(FbClient& client, TIB_CallWatch& watch) : FClient(client), FWatch(watch) {}
  ~THandleOwner() {
    if (FHandle) Close()(FClient, FWatch, FHandle);
  }
  THandleOwner(const THandleOwner&) = delete;
  THandleOwner& operator=(const THandleOwner&) = delete;

  FB_API_HANDLE& Handle() { return FHandle; }
  FbClient& Client() const { return FClient; }

 private:
  FbClient& FClient;
  TIB_CallWatch& FWatch;
  FB_API_HANDLE FHandle = 0;
};

struct TDropStatement {
  void operator()(FbClient& client, TIB_CallWatch& watch, isc_stmt_handle& handle) const noexcept;
};
struct TRollbackTransaction {
  void operator()(FbClient& client, TIB_CallWatch& watch, isc_tr_handle& handle) const noexcept;
};

// A statement handle, dropped; a server transaction, rolled back.
using TStatementOwner = THandleOwner<TDropStatement>;
using TTransactionOwner = THandleOwner<TRollbackTransaction>;
