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
  // With the markers "<<" and ">>", the text "A <<x>> B" gives open 2 and close 5: the block is
  // "x", the replacement starts as "<<x>>", and the search goes on from 7.
  std::string result;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find(begin, pos);
    if (open == std::string::npos) break;
    // An empty end marker would be found right behind the begin marker and make an empty block of
    // it, so it counts as missing and the text stays as it is.
    const size_t close = end.empty() ? std::string::npos : text.find(end, open + begin.size());
    if (close == std::string::npos) break;
    result.append(text, pos, open - pos);
    const std::string block = text.substr(open + begin.size(), close - open - begin.size());
    std::string replacement = text.substr(open, close + end.size() - open);
    handler(sender, block, replacement);
    // The search resumes in the source text, not in the result, so markers that a handler writes
    // into its replacement are not substituted again.
    result += replacement;
    pos = close + end.size();
  }
  // The rest includes a block left open: pos still stands before its begin marker when the loop
  // breaks.
  result.append(text, pos, std::string::npos);
  return result;
}

// The dialect argument of the client's statement calls: the one asked for, else the database's.
unsigned short StatementDialect(const TIB_Connection& connection, int dialect) {
  return static_cast<unsigned short>(dialect > 0 ? dialect : connection.ConnectedDialect());
}

}  // namespace

TIB_DSQL::TIB_DSQL(TIB_Component* AOwner, TIB_Session* ASession) : TIB_Component(AOwner, ASession) {}

TIB_DSQL::~TIB_DSQL() = default;

// A connection taken here stays in FConnection, so assigning another transaction later does not
// change it.
void TIB_DSQL::CheckTransaction() {
  // The statement's own transaction is the only one; a missing connection is taken from it.
  if (!FConnection && FTransaction) FConnection = FTransaction->IB_Connection();
}

void TIB_DSQL::ExecuteImmediate(const std::string& text, int dialect) {
  TIB_Connection& connection = CheckedConnection();
  // This must live as long as sql, which refers to it when macros were substituted and to text
  // itself otherwise.
  std::string substituted;
  const std::string& sql = TextToSend(text, connection, substituted);
  std::optional<TIB_ErrorInfo> failure = Immediate(connection, sql, dialect);
  // PassFailure returns normally when a handler suppressed the error, so a return from here does
  // not prove that the text was executed.
  if (failure) PassFailure(connection, *failure, "isc_dsql_execute_immediate");
}

std::optional<TIB_ErrorInfo> TIB_DSQL::TryExecuteImmediate(const std::string& text, int dialect) {
  return Immediate(CheckedConnection(), text, dialect);
}

std::optional<TIB_ErrorInfo> TIB_DSQL::Immediate(TIB_Connection& connection, const std::string& sql, int dialect) {
  // This stands outside the try: AfterStatement answers a start that returned, and is not called
  // when the start itself throws.
  FTransaction->StartServerTransaction();
  FbClient& client = connection.Client();
  // A copy: the client library writes the handle of a database the text created into it.
  const isc_db_handle own = IB_Handles::Database(connection);
  isc_db_handle database = own;
  TIB_CallWatch& watch = IB_Handles::Watch(connection);
  std::optional<TIB_ErrorInfo> failure;
  // Failure hands back a server error as a value but can also throw, as for an abandoned call, so
  // AfterStatement is needed on both ways out.
  try {
    failure = client.Failure(watch, "isc_dsql_execute_immediate", client.isc_dsql_execute_immediate, &database,
                             &IB_Handles::Transaction(*FTransaction), TextLength(sql), sql.c_str(),
                             StatementDialect(connection, dialect), nullptr);
  } catch (...) {
    FTransaction->AfterStatement();
    throw;
  }
  FTransaction->AfterStatement();
  // This is tested before the failure is answered, so the error about the new database takes the
  // place of whatever the call reported. Only the copied handle is detached.
  if (database != own) {
    client.Quietly(watch, "isc_detach_database", client.isc_detach_database, &database);
    throw EIB_Error(
        "A instrução criou uma base de dados nova e o cliente do Firebird ligou-se a ela; essa ligação foi "
        "fechada e a ligação em uso continua a mesma. O ficheiro da base de dados nova ficou criado.");
  }
  return failure;
}

std::optional<TIB_ErrorInfo> TIB_DSQL::ExecuteForText(const std::string& text, int dialect,
                                                      std::optional<std::string>& value) {
  TIB_Connection& connection = CheckedConnection();
  FTransaction->StartServerTransaction();
  FbClient& client = connection.Client();
  // The layout of a VARCHAR as the client writes it: a two-byte length, then the bytes without a
  // terminator. The length given in sqllen covers the data alone.
  struct {
    short length;
    char data[256];
  } result{};
  short nullFlag = 0;
  XSQLDA out{};
  out.version = SQLDA_VERSION1;
  // An XSQLDA has room for one column built in, so a single output value needs no larger
  // allocation; sqln is the room there is, sqld the columns described.
  out.sqln = out.sqld = 1;
  // The added 1 marks the column as nullable, which makes the client report null through sqlind.
  out.sqlvar[0].sqltype = SQL_VARYING + 1;
  out.sqlvar[0].sqllen = sizeof result.data - 1;
  out.sqlvar[0].sqldata = reinterpret_cast<char*>(&result);
  out.sqlvar[0].sqlind = &nullFlag;
  std::optional<TIB_ErrorInfo> failure;
  try {
    failure = client.Failure(IB_Handles::Watch(connection), "isc_dsql_exec_immed2", client.isc_dsql_exec_immed2,
                             &IB_Handles::Database(connection), &IB_Handles::Transaction(*FTransaction),
                             TextLength(text), text.c_str(), StatementDialect(connection, dialect), nullptr, &out);
  } catch (...) {
    FTransaction->AfterStatement();
    throw;
  }
  FTransaction->AfterStatement();
  value.reset();
  // A null sets the flag to -1 and leaves value empty, while an empty string has flag 0 and length
  // 0 and gives a value holding "". The length is checked against the buffer before it is used.
  if (!failure && nullFlag == 0 && result.length >= 0 && size_t(result.length) < sizeof result.data)
    value.emplace(result.data, size_t(result.length));
  return failure;
}

void TIB_DSQL::RaiseFailure(TIB_ErrorInfo info, const char* origin) { PassFailure(CheckedConnection(), info, origin); }

// No statement runs here, yet a transaction and a connection are still required, because the
// client library is reached through CheckedConnection.
TIB_ErrorInfo TIB_DSQL::CaughtErrorInfo(int engineCode, int sqlCode, TStrings message) {
  FbClient& client = CheckedConnection().Client();
  TIB_ErrorInfo info;
  info.ERRCODE = engineCode;
  info.SQLCODE = sqlCode;
  info.ErrorCodes.push_back(std::to_string(engineCode));
  info.ErrorMessage = std::move(message);
  char buffer[1024] = {};
  client.isc_sql_interprete(static_cast<short>(sqlCode), buffer, sizeof buffer);
  info.SQLMessage = SplitLines(buffer);
  return info;
}

TIB_ErrorInfo TIB_DSQL::EngineErrorInfo(int engineCode) {
  const ISC_STATUS status[] = {isc_arg_gds, ISC_STATUS(engineCode), isc_arg_end};
  return CheckedConnection().Client().ErrorInfo(status);
}

// --- Prepared execution ----------------------------------------------------------------------

struct TIB_DSQL::TPreparedStatement : TStatementOwner {
  using TStatementOwner::TStatementOwner;
};

// Defined here, where TPreparedStatement is complete, so that the header can hold a unique_ptr to
// a type it only declares.
void TIB_DSQL::TPreparedDrop::operator()(TPreparedStatement* statement) const noexcept { delete statement; }

// The connection is filled in from the transaction before the tests, and a missing transaction is
// reported first. Callers rely on this check when they use FTransaction without testing it.
TIB_Connection& TIB_DSQL::CheckedConnection() {
  CheckTransaction();
  if (!FTransaction) throw EIB_Error("The statement has no transaction");
  if (!FConnection) throw EIB_Error("The statement has no connection");
  return *FConnection;
}

// The result refers to text or to buffer, so both must outlive its use. Without a handler, or
// without a begin marker in the text, nothing is copied.
const std::string& TIB_DSQL::TextToSend(const std::string& text, TIB_Connection& connection, std::string& buffer) {
  if (!OnMacroSubstitute || connection.MacroBegin.empty() || text.find(connection.MacroBegin) == std::string::npos)
    return text;
  buffer = SubstituteMacros(this, OnMacroSubstitute, text, connection.MacroBegin, connection.MacroEnd);
  return buffer;
}

// The handlers work on the caller's info itself, and what they leave in it is moved into the
// exception. When the chain answers false this returns, and the caller must end its work as
// failed.
void TIB_DSQL::PassFailure(TIB_Connection& connection, TIB_ErrorInfo& info, const char* origin) {
  if (PassErrorChain(*this, FTransaction, &connection, info)) throw EIB_ISCError(std::move(info), origin);
}

std::optional<int> TIB_DSQL::PrepareStatement(const std::string& text, int dialect) {
  // Dropped before anything can throw, so after a failed prepare the earlier statement cannot be
  // executed by mistake.
  FPrepared.reset();
  TIB_Connection& connection = CheckedConnection();
  std::string substituted;
  const std::string& sql = TextToSend(text, connection, substituted);

  FTransaction->StartServerTransaction();
  FbClient& client = connection.Client();
  TIB_CallWatch& watch = IB_Handles::Watch(connection);
  // The owner exists before the allocate fills its handle, so every early exit below destroys it;
  // FPrepared receives it only once the type has been read.
  TPreparedPtr statement(new TPreparedStatement(client, watch));
  // The type alone is asked for: the client answers it from what the prepare brought back.
  const char items[] = {isc_info_sql_stmt_type};
  char answer[16] = {};
  // Moves along with the steps, so the error names the call that failed. Each step runs only when
  // those before it succeeded, which keeps the first failure.
  const char* origin = "isc_dsql_allocate_statement";
  std::optional<TIB_ErrorInfo> failure;
  try {
    failure = client.Failure(watch, origin, client.isc_dsql_allocate_statement, &IB_Handles::Database(connection),
                             &statement->Handle());
    if (!failure) {
      origin = "isc_dsql_prepare";
      failure = client.Failure(watch, origin, client.isc_dsql_prepare, &IB_Handles::Transaction(*FTransaction),
                               &statement->Handle(), TextLength(sql), sql.c_str(),
                               StatementDialect(connection, dialect), nullptr);
    }
    if (!failure) {
      origin = "isc_dsql_sql_info";
      failure = client.Failure(watch, origin, client.isc_dsql_sql_info, &statement->Handle(), short(sizeof items),
                               items, short(sizeof answer), answer);
    }
  } catch (...) {
    FTransaction->AfterStatement();
    throw;
  }
  if (failure) {
    // Dropped before AfterStatement and the handlers run, so neither finds this statement still
    // allocated.
    statement.reset();
    FTransaction->AfterStatement();  // as after a failed execute-immediate
    PassFailure(connection, *failure, origin);
    return std::nullopt;
  }
  if (answer[0] != isc_info_sql_stmt_type) throw EIB_Error("The server did not report the statement's type");
  // The answer is the item byte, a two-byte length with the low byte first, then the value: after
  // the item, 04 00 03 00 00 00 gives size 4 and type 3.
  const short size = static_cast<short>(client.isc_vax_integer(answer + 1, 2));
  // At most 4 bytes fit the int below, and reading them from offset 3 ends at byte 7 of the 16 in
  // answer.
  if (size < 1 || size > 4) throw EIB_Error("The server did not report the statement's type");
  const int type = static_cast<int>(client.isc_vax_integer(answer + 3, size));
  FPrepared = std::move(statement);
  return type;
}

void TIB_DSQL::ExecutePrepared() {
  if (!FPrepared) throw EIB_Error("No statement is prepared");
  // Taken out of FPrepared first, so the statement is used up whether the execution succeeds,
  // fails or throws, and StatementPrepared is already false when a handler runs.
  TPreparedPtr statement = std::move(FPrepared);
  TIB_Connection& connection = CheckedConnection();
  FTransaction->StartServerTransaction();
  FbClient& client = connection.Client();
  std::optional<TIB_ErrorInfo> failure;
  try {
    failure = client.Failure(IB_Handles::Watch(connection), "isc_dsql_execute", client.isc_dsql_execute,
                             &IB_Handles::Transaction(*FTransaction), &statement->Handle(), SQLDA_VERSION1, nullptr);
  } catch (...) {
    FTransaction->AfterStatement();
    throw;
  }
  FTransaction->AfterStatement();
  // Released explicitly because PassFailure may run handlers or throw.
  statement.reset();
  if (failure) PassFailure(connection, *failure, "isc_dsql_execute");
}

void TIB_DSQL::ExecutePreparedCommitted() {
  if (!FPrepared) throw EIB_Error("No statement is prepared");
  TPreparedPtr statement = std::move(FPrepared);
  TIB_Connection& connection = CheckedConnection();
  FbClient& client = connection.Client();

  TIB_CallWatch& watch = IB_Handles::Watch(connection);
  // FTransaction is neither started nor told of a statement in this method; the work belongs to
  // this local transaction alone. Declared after statement, it is destroyed first when a call
  // throws.
  TTransactionOwner own(client, watch);
  const std::string tpb = TransactionParameters(false, 0, {});
  // The block keeps pointers to the connection's handle and into tpb, so tpb must stay unchanged
  // until the start has returned.
  TTransactionBlock block{&IB_Handles::Database(connection), static_cast<int>(tpb.size()), tpb.data()};
  const char* origin = "isc_start_multiple";
  std::optional<TIB_ErrorInfo> failure =
      client.Failure(watch, origin, client.isc_start_multiple, &own.Handle(), short(1), &block);
  // A start that failed leaves no transaction, and the zero handle tells the owner so.
  if (failure) own.Handle() = 0;
  if (!failure) {
    origin = "isc_dsql_execute";
    failure = client.Failure(watch, origin, client.isc_dsql_execute, &own.Handle(), &statement->Handle(),
                             SQLDA_VERSION1, nullptr);
  }
  // A successful commit clears the handle, so nothing is left to roll back; after a failed one the
  // handle remains for the destructor.
  if (!failure) {
    origin = "isc_commit_transaction";
    failure = client.Failure(watch, origin, client.isc_commit_transaction, &own.Handle());
  }
  statement.reset();
  // On failure the handlers run first: own is destroyed when this method is left, after
  // PassFailure has returned or thrown.
  if (!failure) return;
  // The own transaction's destructor rolls back what is left of it.
  PassFailure(connection, *failure, origin);
}
