// TIBOQuery: prepare with integer parameters, execute, fetch the first row (or all) into values, free.
#include "platform/db/IBO_Query.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/db/FbClient.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_ErrorChain.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_Handles.h"
#include "platform/db/IB_Transaction.h"

namespace {

// An XSQLDA of a given number of variables, in storage aligned for it.
class SqlDa {
 public:
  explicit SqlDa(int count) { Resize(count); }
  // Former contents are discarded and the storage may move, so pointers taken from get() earlier
  // are stale afterwards, and the caller has to describe the statement again.
  void Resize(int count) {
    const size_t bytes = XSQLDA_LENGTH(static_cast<size_t>(count < 1 ? 1 : count));
    // The byte count is rounded up to whole max_align_t units: with 16-byte units, 100 bytes take
    // (100 + 15) / 16 = 7 of them.
    FStorage.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
    XSQLDA* da = get();
    std::memset(da, 0, bytes);
    da->version = SQLDA_VERSION1;
    // sqln is the capacity the client may fill, while sqld comes back as the number of variables
    // the statement really has.
    da->sqln = static_cast<ISC_SHORT>(count < 1 ? 1 : count);
  }
  XSQLDA* get() { return reinterpret_cast<XSQLDA*>(FStorage.data()); }

 private:
  std::vector<std::max_align_t> FStorage;
};

// One output column's buffer and null indicator, bound to its XSQLVAR.
struct Column {
  std::vector<char> data;
  ISC_SHORT indicator = 0;
  int scale = 0;
  int type = 0;  // the type asked for, without the null flag
};

const size_t kTextColumn = 64;  // dates, times and booleans arrive as text of at most this length

// Every parameter as a whole number; the server converts it to the column's type.
std::vector<int64_t> BindParams(XSQLDA& in, const std::vector<std::pair<bool, int64_t>>& params) {
  // Sized once, because each sqldata below points into this buffer. The caller has to keep the
  // returned vector until the statement has executed.
  std::vector<int64_t> values(static_cast<size_t>(in.sqld));
  for (size_t i = 0; i < values.size(); ++i) {
    // With two markers and only index 1 set, params is {unset, set}, so this throws for parameter
    // 0. Values beyond the last marker are ignored.
    if (i >= params.size() || !params[i].first)
      throw EIB_Error(Format("Parameter %s has no value", {std::to_string(i)}));
    values[i] = params[i].second;
    XSQLVAR& var = in.sqlvar[i];
    var.sqltype = SQL_INT64;
    var.sqlscale = 0;
    var.sqllen = sizeof(int64_t);
    var.sqldata = reinterpret_cast<ISC_SCHAR*>(&values[i]);
    // An even sqltype means not nullable, so no indicator is needed.
    var.sqlind = nullptr;
  }
  return values;
}

// Output buffers: whole numbers as BIGINT at their scale, floating as double, text as is,
// anything else converted to text by the server; every column nullable.
std::vector<Column> BindColumns(XSQLDA& out) {
  // Sized once and not grown later: each XSQLVAR keeps raw pointers to its column's data and
  // indicator.
  std::vector<Column> columns(static_cast<size_t>(out.sqld));
  for (size_t i = 0; i < columns.size(); ++i) {
    XSQLVAR& var = out.sqlvar[i];
    Column& column = columns[i];
    // The low bit of sqltype is the nullable flag, masked off here to compare the bare type.
    switch (var.sqltype & ~1) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        var.sqltype = SQL_INT64;
        var.sqllen = sizeof(int64_t);
        // sqlscale itself stays as described, so a NUMERIC value 12.34 at scale -2 arrives as the
        // whole number 1234.
        column.scale = var.sqlscale;
        break;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        var.sqltype = SQL_DOUBLE;
        var.sqllen = sizeof(double);
        var.sqlscale = 0;
        break;
      case SQL_TEXT:
      case SQL_VARYING:
        var.sqltype = static_cast<ISC_SHORT>(var.sqltype & ~1);
        break;
      case SQL_BLOB:
      case SQL_ARRAY:
      case SQL_QUAD:
        throw EIB_Error(Format("Column %s: blob and array values are not supported", {std::to_string(i)}));
      default:
        var.sqltype = SQL_VARYING;
        var.sqllen = kTextColumn;
        var.sqlscale = 0;
        break;
    }
    column.type = var.sqltype;
    // The nullable flag makes the client report a null through the indicator, whatever the column
    // was declared as.
    var.sqltype = static_cast<ISC_SHORT>(var.sqltype | 1);
    // The extra two bytes hold the length prefix of SQL_VARYING, which sqllen does not count; the
    // other types leave them unused.
    column.data.assign(static_cast<size_t>(var.sqllen) + sizeof(ISC_USHORT), '\0');
    var.sqldata = column.data.data();
    var.sqlind = &column.indicator;
  }
  return columns;
}

// Copies the values out of the bound buffers, so the next fetch may overwrite them without
// touching rows already read.
std::vector<TVariant> ReadRow(const XSQLDA& out, const std::vector<Column>& columns) {
  std::vector<TVariant> row;
  row.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    const char* data = column.data.data();
    if (column.indicator < 0) {
      row.emplace_back(std::monostate{});
    } else if (column.type == SQL_INT64) {
      int64_t whole;
      std::memcpy(&whole, data, sizeof whole);
      // Scale 0 keeps the exact integer; otherwise 1234 at scale -2 becomes 1234 * 10^-2 = 12.34
      // as a double.
      if (column.scale == 0)
        row.emplace_back(whole);
      else
        row.emplace_back(static_cast<double>(whole) * std::pow(10.0, column.scale));
    } else if (column.type == SQL_DOUBLE) {
      double d;
      std::memcpy(&d, data, sizeof d);
      row.emplace_back(d);
    } else if (column.type == SQL_TEXT) {
      // SQL_TEXT is fixed-width: all sqllen bytes are taken, including the blanks that pad a short
      // value.
      row.emplace_back(std::string(data, static_cast<size_t>(out.sqlvar[i].sqllen)));
    } else {
      // SQL_VARYING starts with a two-byte length, followed by that many bytes of text.
      ISC_USHORT size;
      std::memcpy(&size, data, sizeof size);
      row.emplace_back(std::string(data + sizeof size, size));
    }
  }
  return row;
}

}  // namespace

// Holds the rows as plain values, independent of any server cursor. current runs from 0 to
// rows.size(), where the latter means past the end.
struct TIBOQuery::Impl {
  std::vector<std::pair<bool, int64_t>> params;  // set, value
  std::vector<std::vector<TVariant>> rows;
  size_t current = 0;
  bool active = false;
};

TIBOQuery::TIBOQuery(TIB_Component* AOwner, TIB_Session* ASession)
    : TIB_Component(AOwner, ASession), FImpl(std::make_unique<Impl>()) {}

TIBOQuery::~TIBOQuery() = default;

void TIBOQuery::SetSQLText(const std::string& text) {
  Close();
  FSQLText = text;
  // The indexes belong to the markers of the old text, so the values go with it.
  FImpl->params.clear();
}

void TIBOQuery::SetParamAsInteger(int index, int64_t value) {
  if (index < 0) throw EIB_Error(Format("Parameter index %s out of range", {std::to_string(index)}));
  // Gaps stay marked unset: setting index 2 first gives three entries, and a run fails until 0 and
  // 1 are set as well.
  if (FImpl->params.size() <= static_cast<size_t>(index)) FImpl->params.resize(static_cast<size_t>(index) + 1);
  FImpl->params[static_cast<size_t>(index)] = {true, value};
}

void TIBOQuery::Open() {
  // Closing first means a run that throws leaves the query closed instead of showing earlier rows.
  Close();
  Run(true);
}

void TIBOQuery::OpenAll() {
  Close();
  Run(true, true);
}

void TIBOQuery::Next() {
  if (!FImpl->active) throw EIB_Error("The query is not open");
  if (FImpl->current < FImpl->rows.size()) ++FImpl->current;
}

bool TIBOQuery::Active() const { return FImpl->active; }

// Also true for a closed query, since Close empties the rows.
bool TIBOQuery::Eof() const { return FImpl->current >= FImpl->rows.size(); }

TVariant TIBOQuery::FieldValue(int index) const {
  if (!FImpl->active) throw EIB_Error("The query is not open");
  // Without a current row the answer is null for any index; the range is checked only against a
  // real row.
  if (Eof()) return std::monostate{};
  const std::vector<TVariant>& row = FImpl->rows[FImpl->current];
  if (index < 0 || static_cast<size_t>(index) >= row.size())
    throw EIB_Error(Format("Field index %s out of range", {std::to_string(index)}));
  return row[static_cast<size_t>(index)];
}

void TIBOQuery::ExecSQL() {
  Close();
  Run(false);
}

// The text and parameter values survive, so the query can be run again as it stands.
void TIBOQuery::Close() {
  FImpl->active = false;
  FImpl->rows.clear();
  FImpl->current = 0;
}

// Prepares, binds, executes and, for a SELECT, fetches the first row (all: every row). A server error is
// raised as EIBO_ISCError after the handler chain, with the statement handle already dropped.
void TIBOQuery::Run(bool fetch, bool all) {
  TIB_Transaction* transaction = FTransaction;
  if (!transaction) throw EIB_Error("The query has no transaction");
  // The query's own connection takes precedence over the transaction's.
  TIB_Connection* connection = FConnection ? FConnection : transaction->IB_Connection();
  if (!connection) throw EIB_Error("The query has no connection");
  if (!connection->Connected()) throw EIB_Error("The connection is not open");
  transaction->StartServerTransaction();

  FbClient& client = connection->Client();
  isc_db_handle* db = &IB_Handles::Database(*connection);
  isc_tr_handle* tr = &IB_Handles::Transaction(*transaction);
  const auto dialect = static_cast<unsigned short>(connection->ConnectedDialect());
  const auto version = static_cast<unsigned short>(SQLDA_VERSION1);

  // A server error stops the steps; it reaches the handlers once the statement is dropped.
  std::optional<TIB_ErrorInfo> failure;
  const char* origin = "";
  // Set just before the execute, so a failed execute still reaches AfterStatement while a failed
  // prepare does not.
  bool executed = false;
  try {
    TIB_CallWatch& watch = IB_Handles::Watch(*connection);
    TStatementOwner statement(client, watch);  // dropped on the way out
    isc_stmt_handle& handle = statement.Handle();
    SqlDa out(1), in(1);
    client.Check(watch, "isc_dsql_allocate_statement", client.isc_dsql_allocate_statement, db, &handle);
    client.Check(watch, "isc_dsql_prepare", client.isc_dsql_prepare, tr, &handle, TextLength(FSQLText), FSQLText.c_str(),
                 dialect, out.get());
    // One variable is tried first. If prepare reports sqld 5 against sqln 1, the area grows to 5
    // and is described again to fill them all.
    if (out.get()->sqld > out.get()->sqln) {
      out.Resize(out.get()->sqld);
      client.Check(watch, "isc_dsql_describe", client.isc_dsql_describe, &handle, version, out.get());
    }
    client.Check(watch, "isc_dsql_describe_bind", client.isc_dsql_describe_bind, &handle, version, in.get());
    if (in.get()->sqld > in.get()->sqln) {
      in.Resize(in.get()->sqld);
      client.Check(watch, "isc_dsql_describe_bind", client.isc_dsql_describe_bind, &handle, version, in.get());
    }
    // Not a server error, so neither handler below catches it: it goes straight to the caller
    // without the handler chain.
    if (fetch && out.get()->sqld == 0) throw EIB_Error("The statement returns no rows");

    // in and out point into these two vectors, so both must stay alive and unmoved until the last
    // fetch.
    std::vector<int64_t> values = BindParams(*in.get(), FImpl->params);
    std::vector<Column> columns = fetch ? BindColumns(*out.get()) : std::vector<Column>();

    executed = true;
    client.Check(watch, "isc_dsql_execute", client.isc_dsql_execute, tr, &handle, version, in.get());
    // A fetch result of 100 means no more rows. When fetch is false the test stops before calling
    // the client.
    while (fetch && client.Check(watch, "isc_dsql_fetch", client.isc_dsql_fetch, &handle, version, out.get()) != 100) {
      FImpl->rows.push_back(ReadRow(*out.get(), columns));
      if (!all) break;
    }
    // A SELECT without rows is still active, with Eof true at once.
    FImpl->active = fetch;
  } catch (const EIB_ISCError& e) {
    failure = e.Info();
    origin = e.Origin();
  } catch (const EIB_CallAbandoned&) {
    // No handler may pass over an abandoned call: the connection is gone.
    if (executed) transaction->AfterStatement();
    Close();
    throw;
  }
  // Reached after success and after a server error alike; the statement has been dropped by then,
  // at the end of the try block.
  if (executed) transaction->AfterStatement();
  if (!failure) return;

  // A fetch that fails midway through OpenAll also loses the rows already read.
  Close();
  const TStrings statementLines = SplitLines(FSQLText);
  failure->SQL = statementLines;
  // When the chain answers false, Run returns normally with the query closed, so a caller of Open
  // can tell only by Active.
  if (PassErrorChain(*this, transaction, connection, *failure))
    throw EIBO_ISCError(std::move(*failure), statementLines, origin);
}
