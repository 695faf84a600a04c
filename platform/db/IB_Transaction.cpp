// TIB_Transaction: the explicit start, the server transaction begun on demand, commit, rollback,
// activation and server auto-commit.
#include "platform/db/IB_Transaction.h"

#include <optional>
#include <utility>

#include "platform/db/FbClient.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_Handles.h"

// Keeps two things apart: the server transaction, which exists while the handle is not 0, and the
// flags for the explicit start, activation and executed statements. StartTransaction sets only a
// flag; StartServerTransaction creates the handle, and AfterStatement records the work. Commit and
// Rollback go through EndServerTransaction, which ends the handle, clears the flags and then
// announces the change. Client calls need the connection's client and watch, so the connection
// cannot be changed while a handle exists.
struct TIB_Transaction::Impl {
  isc_tr_handle handle = 0;
};

TIB_Transaction::TIB_Transaction(TIB_Component* AOwner, TIB_Session* ASession)
    : TIB_Component(AOwner, ASession), FImpl(std::make_unique<Impl>()) {}

TIB_Transaction::~TIB_Transaction() {
  // Rolled back first, while FConnection still gives the client and the watch; only then is the
  // link removed.
  RollbackQuietly();
  if (FConnection) FConnection->UnlinkTransaction(this);
}

void TIB_Transaction::SetIB_Connection(TIB_Connection* connection) {
  if (connection == FConnection) return;
  if (Started()) throw EIB_Error("Cannot change the connection of a started transaction");
  if (FConnection) FConnection->UnlinkTransaction(this);
  FConnection = connection;
  if (FConnection) FConnection->LinkTransaction(this);
}

void TIB_Transaction::StartTransaction() {
  if (FExplicit) throw EIB_Error("Transaction has already been started");
  FExplicit = true;
  SysStateChanged();
}

bool TIB_Transaction::InTransaction() const { return FExplicit || FActive || FDirty; }

void TIB_Transaction::Commit() {
  if (!InTransaction()) return;
  EndServerTransaction(true);
}

void TIB_Transaction::Rollback() {
  if (!InTransaction()) return;
  EndServerTransaction(false);
}

bool TIB_Transaction::Started() const { return FImpl->handle != 0; }

void TIB_Transaction::StartServerTransaction() {
  if (Started()) return;
  if (!FConnection) throw EIB_Error("The transaction has no connection");
  if (!FConnection->Connected()) throw EIB_Error("The connection is not open");

  const std::string tpb = TransactionParameters(FServerAutoCommit, LockTimeout, ReservedForWrite);
  TTransactionBlock block{&IB_Handles::Database(*FConnection), static_cast<int>(tpb.size()), tpb.data()};

  FbClient& client = FConnection->Client();
  client.Check(IB_Handles::Watch(*FConnection), FImpl->handle, "isc_start_multiple", client.isc_start_multiple,
               &FImpl->handle, short(1), &block);
}

isc_tr_handle& IB_Handles::Transaction(TIB_Transaction& transaction) { return transaction.FImpl->handle; }

void TIB_Transaction::AfterStatement() {
  if (!Started()) {
    // A COMMIT or ROLLBACK statement ended the server transaction: nothing is held any more.
    const bool changed = FActive || FDirty;
    FActive = FDirty = false;
    if (changed) SysStateChanged();
    return;
  }
  if (!FServerAutoCommit) FDirty = true;
}

TIB_TransactionState TIB_Transaction::TransactionState() const { return FActive ? tsActive : tsInactive; }

void TIB_Transaction::Activate() {
  // With an explicit start, for example, the else branch only marks the work, which then waits for
  // Commit or Rollback. Without a server transaction there is nothing to commit, and clearing the
  // flags is enough.
  if (AutoCommit && !FExplicit && !FServerAutoCommit) {
    if (Started()) {
      FbClient& client = FConnection->Client();
      if (auto failure = client.Failure(IB_Handles::Watch(*FConnection), "isc_commit_retaining",
                                        client.isc_commit_retaining, &FImpl->handle)) {
        // The work is still uncommitted, so the transaction must count as in progress; otherwise
        // Rollback would return without doing anything.
        FActive = true;
        SysStateChanged();
        throw EIB_ISCError(std::move(*failure), "isc_commit_retaining");
      }
    }
    FActive = FDirty = false;
  } else {
    FActive = true;
  }
  SysStateChanged();
}

void TIB_Transaction::SetServerAutoCommit(bool value) {
  if (value == FServerAutoCommit) return;
  // Both directions commit the running server transaction, since its TPB carries the flag;
  // switching on also ends the explicit start.
  if (Started()) CommitServerTransaction();
  // A failed commit throws before this point, so FServerAutoCommit still matches the TPB of the
  // transaction that goes on running.
  FActive = FDirty = false;
  if (value) FExplicit = false;
  FServerAutoCommit = value;
  SysStateChanged();
}

void TIB_Transaction::SysStateChanged() {
  if (OnStateChanged) OnStateChanged(this);
}

void TIB_Transaction::ConnectionClosing() {
  // Read before the rollback, which clears the handle and the flags it depends on.
  const bool changed = Started() || InTransaction();
  RollbackQuietly();
  if (changed) {
    // An exception from an OnStateChanged handler must not stop the connection from closing.
    try {
      SysStateChanged();
    } catch (...) {
    }
  }
}

void TIB_Transaction::ConnectionDestroyed() {
  // The rollback comes first, while the connection can still be called; the pointer is then
  // cleared so that the destructor does not unlink from a connection that is gone.
  ConnectionClosing();
  FConnection = nullptr;
}

// Ends the server transaction if there is one; the explicit start ends either way.
void TIB_Transaction::EndServerTransaction(bool commit) {
  if (Started()) {
    if (commit) {
      // Throws on failure, which skips the reset below and keeps the handle and flags for a later
      // Rollback.
      CommitServerTransaction();
    } else {
      FbClient& client = FConnection->Client();
      // A rollback that failed leaves nothing to end: the server drops the transaction.
      std::optional<TIB_ErrorInfo> failure;
      try {
        failure = client.Failure(IB_Handles::Watch(*FConnection), "isc_rollback_transaction",
                                 client.isc_rollback_transaction, &FImpl->handle);
      } catch (...) {
        FImpl->handle = 0;
        ResetWork();
        throw;
      }
      FImpl->handle = 0;
      // On an abandoned watch the failure is passed over, and the rollback finishes like a
      // successful one.
      if (failure && !IB_Handles::Watch(*FConnection).Abandoned()) {
        ResetWork();
        throw EIB_ISCError(std::move(*failure), "isc_rollback_transaction");
      }
    }
  }
  ResetWork();
  SysStateChanged();
}

// A failed commit keeps the transaction as it was, for the rollback that follows.
void TIB_Transaction::CommitServerTransaction() {
  FbClient& client = FConnection->Client();
  client.Check(IB_Handles::Watch(*FConnection), "isc_commit_transaction", client.isc_commit_transaction,
               &FImpl->handle);
  // Check throws on failure, so the handle is cleared only after a successful commit.
  FImpl->handle = 0;
}

void TIB_Transaction::RollbackQuietly() noexcept {
  if (Started() && FConnection) {
    FbClient& client = FConnection->Client();
    client.Quietly(IB_Handles::Watch(*FConnection), "isc_rollback_transaction", client.isc_rollback_transaction,
                   &FImpl->handle);
  }
  FImpl->handle = 0;
  ResetWork();
}

void TIB_Transaction::ResetWork() { FExplicit = FActive = FDirty = false; }
