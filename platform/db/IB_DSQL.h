// The statement component: executes one SQL text at a time in its transaction.
#pragma once

#include <string>

#include "platform/db/IB_Component.h"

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
  // if needed, in the connection's ConnectedDialect. A failure goes through DoHandleError
  // (this component's OnError), then the transaction's, the connection's and the session's
  // handlers, and is raised as EIB_ISCError only if RaiseException is still true. The SQL
  // lines handed to the handlers start empty (the runner appends its statement).
  // EIB_Error without a transaction or a connection.
  void ExecuteImmediate(const std::string& text);

 private:
  TStrings FSQL;
  TIB_Connection* FConnection = nullptr;
  TIB_Transaction* FTransaction = nullptr;
};
