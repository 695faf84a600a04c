// The error handler chain: statement, transaction, connection, session.
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_ErrorChain.h"
#include "platform/db/IB_Transaction.h"

// A null transaction or connection is skipped without ending the walk, so the session, taken from
// the statement itself, is still asked while raise is true; all handlers work on the one info and
// flag.
bool PassErrorChain(TIB_Component& statement, TIB_Transaction* transaction, TIB_Connection* connection,
                    TIB_ErrorInfo& info) {
  bool raise = true;
  auto pass = [&](auto& handler) {
    handler.DoHandleError(&statement, info.ERRCODE, info.ErrorMessage, info.ErrorCodes, info.SQLCODE,
                          info.SQLMessage, info.SQL, raise);
  };
  pass(statement);
  if (raise && transaction) pass(*transaction);
  if (raise && connection) pass(*connection);
  if (raise) pass(statement.Session());
  return raise;
}
