// The transaction parameter block and the close of the handles the layer owns.
#include "platform/db/IB_Handles.h"

#include "platform/db/FbClient.h"
#include "platform/db/IB_Errors.h"

// Encodes a transaction's options as a parameter block and gives THandleOwner its two ways of
// closing a handle. Both closers go through Quietly and are noexcept, since they run in
// destructors.
std::string TransactionParameters(bool serverAutoCommit, int lockTimeout, const TStrings& reservedForWrite) {
  std::string tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};
  if (serverAutoCommit) tpb += static_cast<char>(isc_tpb_autocommit);
  if (lockTimeout <= 0) {
    tpb += static_cast<char>(isc_tpb_nowait);
  } else {
    tpb += static_cast<char>(isc_tpb_wait);
    tpb += static_cast<char>(isc_tpb_lock_timeout);
    tpb += static_cast<char>(4);
    // Lowest byte first, filling the four bytes announced just before: 300 seconds becomes 2C 01
    // 00 00.
    for (int shift = 0; shift < 32; shift += 8) tpb += static_cast<char>((unsigned(lockTimeout) >> shift) & 0xFF);
  }
  for (const std::string& table : reservedForWrite) {
    // The length is written as a single byte, so 255 is the longest that fits; 256 would wrap to 0
    // and the name's own bytes would be read as options.
    if (table.empty() || table.size() > 255) throw EIB_Error("Invalid table name to reserve: " + table);
    tpb += static_cast<char>(isc_tpb_lock_write);
    tpb += static_cast<char>(table.size());
    tpb += table;
    tpb += static_cast<char>(isc_tpb_protected);
  }
  return tpb;
}

void TDropStatement::operator()(FbClient& client, TIB_CallWatch& watch, isc_stmt_handle& handle) const noexcept {
  client.Quietly(watch, "isc_dsql_free_statement", client.isc_dsql_free_statement, &handle,
                 static_cast<unsigned short>(DSQL_drop));
}

void TRollbackTransaction::operator()(FbClient& client, TIB_CallWatch& watch, isc_tr_handle& handle) const noexcept {
  client.Quietly(watch, "isc_rollback_transaction", client.isc_rollback_transaction, &handle);
}
