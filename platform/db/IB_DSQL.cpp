// TIB_DSQL: one execute-immediate call per text, macro substitution, and the error chain.
#include "platform/db/IB_DSQL.h"

#include <utility>

#include "platform/db/FbClient.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_ErrorChain.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_Handles.h"
#include "platform/db/IB_Transaction.h"

namespace {

// Hands every block between the markers to the handler; a block without its end marker stays.
// The result starts as the macro itself, so a handler that leaves it changes nothing.
std::string SubstituteMacros(TObject* sender, const TIB_MacroSubstituteEvent& handler, const std::string& text,
                             const std::string& begin, const std::string& end) {
  std::string result;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find(begin, pos);
    if (open == std::string::npos) break;
    const size_t close = end.empty() ? std::string::npos : text.find(end, open + begin.size());
    if (close == std::string::npos) break;
    result.append(text, pos, open - pos);
    const std::string block = text.substr(open + begin.size(), close - open - begin.size());
    std::string replacement = text.substr(open, close + end.size() - open);
    handler(sender, block, replacement);
    result += replacement;
    pos = close + end.size();
  }
  result.append(text, pos, std::string::npos);
  return result;
}

}  // namespace

TIB_DSQL::TIB_DSQL(TIB_Component* AOwner, TIB_Session* ASession) : TIB_Component(AOwner, ASession) {}

TIB_DSQL::~TIB_DSQL() = default;

void TIB_DSQL::CheckTransaction() {
  // The statement's own transaction is the only one; a missing connection is taken from it.
  if (!FConnection && FTransaction) FConnection = FTransaction->IB_Connection();
}

void TIB_DSQL::ExecuteImmediate(const std::string& text) {
  CheckTransaction();
  if (!FTransaction) throw EIB_Error("The statement has no transaction");
  TIB_Connection* connection = FConnection;
  if (!connection) throw EIB_Error("The statement has no connection");

  const std::string* sql = &text;
  std::string substituted;
  if (OnMacroSubstitute && !connection->MacroBegin.empty() && text.find(connection->MacroBegin) != std::string::npos) {
    substituted = SubstituteMacros(this, OnMacroSubstitute, text, connection->MacroBegin, connection->MacroEnd);
    sql = &substituted;
  }

  FTransaction->StartServerTransaction();
  FbClient& client = connection->Client();
  const unsigned short length = sql->size() <= 0xFFFF ? static_cast<unsigned short>(sql->size()) : 0;
  std::optional<TIB_ErrorInfo> failure =
      client.Failure(client.isc_dsql_execute_immediate, &IB_Handles::Database(*connection),
                     &IB_Handles::Transaction(*FTransaction), length, sql->c_str(),
                     static_cast<unsigned short>(connection->ConnectedDialect()), nullptr);
  FTransaction->AfterStatement();
  if (failure && PassErrorChain(*this, FTransaction, connection, *failure))
    throw EIB_ISCError(std::move(*failure), "isc_dsql_execute_immediate");
}
