// The statement component: executes one SQL text at a time in its transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/IB_Component.h"
#include "platform/db/IB_Errors.h"

class TIB_Connection;
class TIB_Transaction;

// Replaces one macro block of a text; ATextBlock is the text between the markers.
using TIB_MacroSubstituteEvent =
    std::function<void(TObject* Sender, const std::string& ATextBlock, std::string& ATextResult)>;

class TIB_DSQL : public TIB_Component {
 public:
  explicit TIB_DSQL(TIB_Component* AOwner = nullptr, TIB_Session* ASession = nullptr);
  ~TIB_DSQL() override;

  TStrings& SQL() { return FSQL; }
  const TStrings& SQL() const { return FSQL; }

  TIB_Connection* IB_Connection() const { return FConnection; }
  void SetIB_Connection(TIB_Connection* connection) { FConnection = connection; }
  TIB_Transaction* IB_Transaction() const { return FTransaction; }
  void SetIB_Transaction(TIB_Transaction* transaction) { FTransaction = transaction; }

  // Applied to a text before it executes when assigned: every block between the
  // connection's MacroBegin and MacroEnd is handed to it.
  TIB_MacroSubstituteEvent OnMacroSubstitute;

  // Makes sure the statement has a transaction, starting nothing: only its own
  // IB_Transaction counts (no default one is supplied); a missing connection is taken from it.
  void CheckTransaction();

  // Executes the text once, with no input parameters, starting the server transaction
  // if needed, in the dialect given (0: the connection's ConnectedDialect). A failure goes
  // through DoHandleError (this component's OnError), then the transaction's, the
  // connection's and the session's handlers, and is raised as EIB_ISCError only if
  // RaiseException is still true. The SQL lines handed to the handlers start empty (the
  // runner appends its statement). EIB_Error without a transaction or a connection.
  // The connection's handle is never replaced: a text that made a new attachment (CREATE
  // DATABASE, which the client library executes itself and answers with the new database's
  // handle) has it detached at once, and raises EIB_Error, past the handlers.
  void ExecuteImmediate(const std::string& text, int dialect = 0);

  // Executes the text once, as ExecuteImmediate does but past the handlers and without macros:
  // a failure is answered, for a caller that decides itself what it means, and reaches no
  // handler until the caller hands it to RaiseFailure.
  std::optional<TIB_ErrorInfo> TryExecuteImmediate(const std::string& text, int dialect = 0);
  // Executes a text that returns one VARCHAR of at most 255 bytes in one row without a cursor
  // (EXECUTE BLOCK RETURNS (R VARCHAR(n))), once, as TryExecuteImmediate does. Value is empty
  // when the text failed or gave null.
  std::optional<TIB_ErrorInfo> ExecuteForText(const std::string& text, int dialect, std::optional<std::string>& value);
  // A failure answered above through the chain, as ExecuteImmediate's own: raised as
  // EIB_ISCError unless a handler suppressed it.
  void RaiseFailure(TIB_ErrorInfo info, const char* origin);
  // An error that a PSQL handler caught, as data: its engine code and SQL code, the message lines
  // given, and the text of the SQL code as the client library gives it.
  TIB_ErrorInfo CaughtErrorInfo(int engineCode, int sqlCode, TStrings message);
  // The error the server gives for that engine code alone, with the client library's texts.
  TIB_ErrorInfo EngineErrorInfo(int engineCode);

 private:
  TStrings FSQL;
  TIB_Connection* FConnection = nullptr;
  TIB_Transaction* FTransaction = nullptr;

  // --- Prepared execution: for callers that act on a statement's type ---------------------
 public:
  // Prepares the text (macros substituted) in the transaction, starting the server
  // transaction if needed, in the dialect given (0: the connection's ConnectedDialect), and
  // answers its type (isc_info_sql_stmt_*). One statement is
  // held at a time: an earlier one is dropped first. A failure goes through the same chain
  // as ExecuteImmediate's; when a handler suppresses it nothing is held and the answer is
  // empty.
  std::optional<int> PrepareStatement(const std::string& text, int dialect = 0);
  bool StatementPrepared() const { return FPrepared != nullptr; }
  // Executes the held statement once in the transaction, then drops it. Errors as
  // ExecuteImmediate's; EIB_Error when nothing is held.
  void ExecutePrepared();
  // Executes the held statement in a server transaction of its own on the same connection
  // (read committed, no wait, so a conflict with the transaction's own work fails at once
  // instead of waiting on itself), commits that at once, then drops the statement. A
  // failure of the start, the execution or the commit goes through the same chain; the own
  // transaction is then rolled back.
  void ExecutePreparedCommitted();
  // Drops the held statement, if any; never throws.
  void FreePrepared() noexcept { FPrepared.reset(); }

 private:
  struct TPreparedStatement;
  struct TPreparedDrop {
    void operator()(TPreparedStatement* statement) const noexcept;
  };
  using TPreparedPtr = std::unique_ptr<TPreparedStatement, TPreparedDrop>;
  // The text ExecuteImmediate would send: the text itself, or its macros substituted into buffer.
  const std::string& TextToSend(const std::string& text, TIB_Connection& connection, std::string& buffer);
  // One execute-immediate of the text as it is; the failure is answered.
  std::optional<TIB_ErrorInfo> Immediate(TIB_Connection& connection, const std::string& sql, int dialect);
  // A failed call's error through the chain; raised unless a handler suppressed it.
  void PassFailure(TIB_Connection& connection, TIB_ErrorInfo& info, const char* origin);
  TIB_Connection& CheckedConnection();
  TPreparedPtr FPrepared;
};
