// The transaction component: read-write, read committed, record version, no wait.
#pragma once

#include <memory>

#include "platform/db/IB_Component.h"

class TIB_Connection;

enum TIB_TransactionState { tsInactive, tsActive };

class TIB_Transaction : public TIB_Component {
 public:
  explicit TIB_Transaction(TIB_Component* AOwner = nullptr, TIB_Session* ASession = nullptr);
  ~TIB_Transaction() override;  // rolls back what is open; never throws

  TIB_Connection* IB_Connection() const { return FConnection; }
  void SetIB_Connection(TIB_Connection* connection);

  // Marks the transaction explicitly started; the server transaction begins when the
  // first statement needs it. EIB_Error "Transaction has already been started".
  void StartTransaction();
  // In progress: explicitly started and not ended, or activated (TransactionState tsActive),
  // or a server transaction on which statements ran since it last committed (never under
  // ServerAutoCommit, where the server commits each statement).
  bool InTransaction() const;
  // Act only on a transaction in progress; both end the explicit start. A failed commit
  // leaves the transaction as it was, for a rollback.
  void Commit();
  void Rollback();

  // Whether a server transaction exists.
  bool Started() const;
  // Starts the server transaction if there is none (called by the statements).
  void StartServerTransaction();
  // A statement ran on the handle; if the client ended the server transaction (a COMMIT
  // or ROLLBACK statement sets the handle to 0), the next statement starts a new one.
  void AfterStatement();

  // Active: holds uncommitted work.
  TIB_TransactionState TransactionState() const;
  // Marks the transaction as holding work; under AutoCommit (not explicitly started, no
  // server auto-commit) this commits at once, retaining the server transaction.
  void Activate();
  bool AutoCommit = true;

  // The TPB's autocommit flag. On: commits the work so far, ends the explicitly started
  // transaction. Off: ends the running server transaction, committing it. The same
  // value again changes nothing.
  bool ServerAutoCommit() const { return FServerAutoCommit; }
  void SetServerAutoCommit(bool value);

  // Tables (or views: Firebird reserves their base tables) reserved for protected write
  // when the server transaction starts: other transactions may read them but not write, and
  // a second reservation waits. Read at each start.
  TStrings ReservedForWrite;
  // Seconds to wait for a lock (the reservations and rows other transactions hold) before
  // the server reports a conflict; 0: no wait.
  int LockTimeout = 0;

  // Announces a state change to the linked components; no transactional effect.
  void SysStateChanged();
  TNotifyEvent OnStateChanged;

  // Called by the connection before it detaches: rolls back what is open, never throws.
  void ConnectionClosing();
  // Called by a connection that is being destroyed.
  void ConnectionDestroyed();

 private:
  friend struct IB_Handles;  // the handle, for the layer's client calls
  struct Impl;
  void EndServerTransaction(bool commit);
  void CommitServerTransaction();
  void RollbackQuietly() noexcept;
  void ResetWork();
  TIB_Connection* FConnection = nullptr;
  std::unique_ptr<Impl> FImpl;  // the isc_tr_handle
  bool FExplicit = false;
  bool FActive = false;
  bool FDirty = false;  // statements ran since the server transaction last committed
  bool FServerAutoCommit = false;
};
