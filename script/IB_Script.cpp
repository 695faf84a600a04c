// The script run: the reader's items executed (plain DML in batches) or obeyed in order, errors filtered.
#include "script/IB_Script.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Parse.h"
#include "script/SetCommand.h"
#include "script/StatementKind.h"

namespace {

// Where a statement that failed in a block is executed again.
const char* const kRetrySavepoint = "SAVEPOINT TABELAS$BATCH_RETRY";
const char* const kRetryUndo = "ROLLBACK TO SAVEPOINT TABELAS$BATCH_RETRY";
const char* const kRetryRelease = "RELEASE SAVEPOINT TABELAS$BATCH_RETRY";

}  // namespace

TIB_Script::TIB_Script(TIB_Component* AOwner, TIB_Session* ASession)
    : TIB_Process(AOwner, ASession), FDSQL(this) {
  FDSQL.OnError = [this](TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes, int SQLCODE,
                         TStrings& SQLMessage, TStrings& SQL, bool& RaiseException) {
    DoHandleError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  };
}

// The process's end of a run and unprepare run while the internal statement still exists.
TIB_Script::~TIB_Script() { BeforeDestruction(); }

std::string TIB_Script::MacroBegin() const {
  const TIB_Connection* c = IB_Connection();
  return (!FMacroBegin.empty() || !c) ? FMacroBegin : c->MacroBegin;
}

std::string TIB_Script::MacroEnd() const {
  const TIB_Connection* c = IB_Connection();
  return (!FMacroEnd.empty() || !c) ? FMacroEnd : c->MacroEnd;
}

std::string TIB_Script::StoreMacro(const std::string& own, const std::string& connection, const std::string& value,
                                   bool hasConnection) {
  if (value == own) return own;
  if (hasConnection && value == connection) return std::string();
  return Trim(value);
}

void TIB_Script::SetMacroBegin(const std::string& value) {
  const TIB_Connection* c = IB_Connection();
  FMacroBegin = StoreMacro(FMacroBegin, c ? c->MacroBegin : std::string(), value, c != nullptr);
}

void TIB_Script::SetMacroEnd(const std::string& value) {
  const TIB_Connection* c = IB_Connection();
  FMacroEnd = StoreMacro(FMacroEnd, c ? c->MacroEnd : std::string(), value, c != nullptr);
}

bool TIB_Script::MacroBeginStored() const {
  const TIB_Connection* c = IB_Connection();
  return !FMacroBegin.empty() && (!c || FMacroBegin != c->MacroBegin);
}

bool TIB_Script::MacroEndStored() const {
  const TIB_Connection* c = IB_Connection();
  return !FMacroEnd.empty() && (!c || FMacroEnd != c->MacroEnd);
}

void TIB_Script::DoStatement(std::string& Statement, std::string&, std::string&, bool& SkipIt) {
  if (OnStatement) OnStatement(this, Statement, SkipIt);
}

void TIB_Script::DoHandleError(TObject*, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes, int SQLCODE,
                               TStrings& SQLMessage, TStrings& SQL, bool& RaiseException) {
  // A statement of nothing but comments, which the server refuses as -104, is dropped.
  const std::string text = SQLCODE == -104 ? Trim(StripComments(FStatement)) : FStatement;
  if (text.empty()) {
    RaiseException = false;
    FCommentOnlyDropped = true;
    return;
  }
  if (RaiseException && FIgnoreErrorCount > 0) RaiseException = false;
  SQL.push_back(FStatement);
  TIB_Process::DoHandleError(this, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
}

void TIB_Script::ObeyCommand() {
  switch (const TSetCommand command = SetCommandOf(FCommand)) {
    case scIgnoreExceptCnt:
      if (const int32_t n = IgnoreCountOf(FParameter); n > 0) FIgnoreErrorCount = n;
      break;
    case scAutoDDL:
      FAutoDDL = AutoDDLOn(FParameter);
      break;
    case scSqlDialect:
    case scSql:
      // Without a connection there is nothing to set, but the value is still checked. As in
      // isql, the statements after the command are sent in that dialect.
      FDialect = DialectOf(command, FParameter);
      if (TIB_Connection* connection = IB_Connection()) connection->SetSQLDialect(FDialect);
      break;
    default:  // the other SET commands the reader recognises are passed over
      break;
  }
}

// The default is one execute-immediate. Under AUTODDL a statement that may be DDL is prepared
// to learn its type: DDL is executed and committed on its own. Plain DML (StatementKind skDML)
// is never DDL and goes as without AUTODDL, at no extra request; so does every type the prepare
// finds not to be DDL, INSERT, UPDATE or DELETE, so that what it does and how it fails stay the
// same (statements that return values, transaction statements that end or start the handle).
bool TIB_Script::ExecuteStatement() {
  FCommentOnlyDropped = false;
  if (!FAutoDDL || StatementKind(FStatement) == skDML) {
    FDSQL.ExecuteImmediate(FStatement, FDialect);
    return !FCommentOnlyDropped;
  }
  const std::optional<int> type = FDSQL.PrepareStatement(FStatement, FDialect);
  if (!type) return !FCommentOnlyDropped;  // its error was ignored
  switch (*type) {
    case isc_info_sql_stmt_ddl:
      FDSQL.ExecutePreparedCommitted();
      break;
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
      FDSQL.ExecutePrepared();
      break;
    default:
      FDSQL.FreePrepared();
      FDSQL.ExecuteImmediate(FStatement, FDialect);
      return !FCommentOnlyDropped;
  }
  return true;
}

void TIB_Script::SetSQL(const TStrings& lines) {
  FText.reset();
  FDSQL.SQL() = lines;
}

// The text, not lines made from it: a year's file is run from the one buffer it was read into.
// Lines stored one string each cost more than the text itself (an object and an allocation a
// line), and the run would join them into that text again.
void TIB_Script::SetSQLText(std::string text) {
  JoinLinesCRLFInPlace(text);
  TStrings().swap(FDSQL.SQL());
  FText = std::make_shared<const std::string>(std::move(text));
}

TStrings& TIB_Script::LinesFromText() const {
  // Reading SQL of a runner held as const still gives the list the text stands for.
  TStrings& lines = const_cast<TIB_DSQL&>(FDSQL).SQL();
  if (FText) {
    lines = SplitLines(*FText);
    FText.reset();
  }
  return lines;
}

void TIB_Script::RunStatement() { CountStatement(ExecuteStatement()); }

void TIB_Script::CountStatement(bool executed) {
  if (executed) ++FStatementsExecuted;
  FStatementExecuted = true;
  if (FIgnoreErrorCount > 0) --FIgnoreErrorCount;
}

// The block's error when the statement alone does not fail the same way; a server
// auto-commit would keep what the attempt did, so none is made there.
void TIB_Script::RunFailedItem(const TStatementBatch::TAnswer& caught) {
  FCommentOnlyDropped = false;
  std::optional<TIB_ErrorInfo> error;
  const TIB_Transaction* transaction = IB_Transaction();
  if (transaction && !transaction->ServerAutoCommit() && !FDSQL.TryExecuteImmediate(kRetrySavepoint, FDialect)) {
    error = FDSQL.TryExecuteImmediate(FStatement, FDialect);
    if (error && error->ERRCODE == caught.EngineCode && error->SQLCODE == caught.SQLCode) {
      FDSQL.TryExecuteImmediate(kRetryRelease, FDialect);
    } else {
      if (std::optional<TIB_ErrorInfo> failure = FDSQL.TryExecuteImmediate(kRetryUndo, FDialect))
        throw EIB_ISCError(std::move(*failure), "isc_dsql_execute_immediate");
      FDSQL.TryExecuteImmediate(kRetryRelease, FDialect);
      error.reset();
    }
  }
  if (error) {
    FDSQL.RaiseFailure(std::move(*error), "isc_dsql_execute_immediate");
  } else {
    FDSQL.RaiseFailure(
        FDSQL.CaughtErrorInfo(caught.EngineCode, caught.SQLCode,
                              {"Statement failed in a block of statements: engine code " +
                                   std::to_string(caught.EngineCode) + ", SQLSTATE " + caught.SQLState + ".",
                               "Executed again alone, it did not fail so; that was undone."}),
        "isc_dsql_exec_immed2");
  }
  CountStatement(!FCommentOnlyDropped);
}

bool TIB_Script::JoinsBatch() const {
  if (FOneByOne || FDSQL.OnMacroSubstitute || FIgnoreErrorCount > 0) return false;
  const TIB_Connection* connection = IB_Connection();
  if (!connection || (FDialect != 0 && FDialect != connection->ConnectedDialect())) return false;
  if (!FBatchLocal && !connection->Remote()) return false;
  return BatchableText(FStatement) && FBatch.Takes(FStatement);
}

// Items are counted as executed when they join; here the count is set to what ran. The current
// item's text and place are put back once all went well, and stay the failing item's otherwise.
void TIB_Script::SendBatch() {
  if (FBatch.Empty()) return;
  const std::vector<TStatementBatch::TItem> items = FBatch.Take();
  std::string statement = std::move(FStatement);
  const int32_t line = FStatementLine, column = FStatementColumn;
  FStatementsExecuted = FBatchBase;
  const auto runAlone = [this](const TStatementBatch::TItem& item) {
    FStatement = item.Statement;
    FStatementLine = item.Line;
    FStatementColumn = item.Column;
    RunStatement();
  };
  for (size_t from = 0; from < items.size();) {
    if (items.size() - from == 1) {
      runAlone(items[from]);
      break;
    }
    std::optional<std::string> text;
    if (FDSQL.ExecuteForText(FBatch.BlockText(items, from), FDialect, text)) {
      // Undone whole: nothing of it stays.
      for (; from < items.size(); ++from) runAlone(items[from]);
      break;
    }
    const std::optional<TStatementBatch::TAnswer> answer = TStatementBatch::ReadAnswer(text ? *text : std::string());
    if (!answer || answer->Failed > items.size() - from)
      throw EIB_Error("The block of statements gave no answer that can be read");
    const size_t ran = answer->Failed == 0 ? items.size() - from : answer->Failed - 1;
    FStatementsExecuted += int64_t(ran);
    if (ran > 0) FStatementExecuted = true;
    from += ran;
    if (from == items.size()) break;
    const TStatementBatch::TItem& item = items[from++];
    FStatement = item.Statement;
    FStatementLine = item.Line;
    FStatementColumn = item.Column;
    RunFailedItem(*answer);
  }
  FStatement = std::move(statement);
  FStatementLine = line;
  FStatementColumn = column;
}

std::string TIB_Script::StatementFirstLine() const {
  if (FStatementLine < 1) return std::string();
  std::string_view line;
  if (FText) {
    // Line n of the held text starts after its (n - 1)th LF and ends at its CR LF.
    const std::string& text = *FText;
    size_t at = 0;
    for (int32_t n = 1; n < FStatementLine; ++n) {
      const size_t lf = text.find('\n', at);
      if (lf == std::string::npos) return std::string();
      at = lf + 1;
    }
    line = std::string_view(text).substr(at, std::min(text.find('\r', at), text.size()) - at);
  } else {
    const TStrings& lines = FDSQL.SQL();
    if (static_cast<size_t>(FStatementLine) > lines.size()) return std::string();
    line = lines[static_cast<size_t>(FStatementLine) - 1];
  }
  const size_t from = static_cast<size_t>(std::max(FStatementColumn, 1) - 1);
  if (from >= line.size()) return std::string();
  size_t end = line.size();
  while (end > from && IsBlank(line[end - 1])) --end;
  return std::string(line.substr(from, end - from));
}

void TIB_Script::EndRun() {
  FStatement.clear();
  FBatch.Take();
  FAutoDDL = false;
  TIB_Transaction* t = IB_Transaction();
  if (!t) return;  // a handler took the transaction away during the run
  if (FStatementExecuted && t->TransactionState() != tsActive && t->Started() && !t->ServerAutoCommit())
    t->Activate();
  else
    t->SysStateChanged();
}

void TIB_Script::SysExecute(bool&) {
  FIgnoreErrorCount = 0;
  FAutoDDL = false;
  FDialect = 0;
  FStatementLine = FStatementColumn = 0;
  FStatementsExecuted = 0;
  FStatementExecuted = false;
  FBatch.Take();
  FBatch.NewTexts();  // whatever changed since the last run
  // The held text is read in place; a script given as lines is joined for the run. The run
  // keeps its own reference, whatever a handler does to SQL meanwhile.
  const std::shared_ptr<const std::string> script =
      FText ? FText : std::make_shared<const std::string>(JoinLinesCRLF(FDSQL.SQL()));
  const std::string& text = *script;
  FStartPos = 0;
  FEndPos = 0;
  std::string Terminator;
  FStatement.clear();
  TIB_ReaderMemo memo;  // keeps the reader's cost linear on any text
  TIB_ItemStart start;

  FDSQL.CheckTransaction();
  if (!IB_Transaction()) throw Exception("Must have an IB_Transaction assigned");
  IB_Transaction()->SysStateChanged();

  try {
    // Whatever stops the loop, the items given to the caller before it are sent; an error of
    // theirs is the one a run one by one would have raised first.
    try {
      while (!Aborted() &&
             NextStatement(text, FStatement, FCommand, FParameter, FStartPos, FEndPos, Terminator, memo, start)) {
        FStatementLine = start.Line;
        FStatementColumn = start.Column;
        bool SkipIt = false;
        DoStatement(FStatement, FCommand, FParameter, SkipIt);
        if (FStatement.empty()) SkipIt = true;
        if (!SkipIt) {
          if (!FCommand.empty()) {
            SendBatch();
            ObeyCommand();
          } else if (JoinsBatch()) {
            if (!FBatch.Fits(FStatement)) SendBatch();
            if (FBatch.Empty()) FBatchBase = FStatementsExecuted;
            FBatch.Add(FStatement, FStatementLine, FStatementColumn);
            ++FStatementsExecuted;
            if (FBatch.Full()) SendBatch();
          } else {
            SendBatch();
            if (StatementKind(FStatement) != skDML) FBatch.NewTexts();
            RunStatement();
          }
        }
        SysYield();
      }
    } catch (...) {
      SendBatch();
      throw;
    }
    SendBatch();
  } catch (...) {
    // The run's own error is the one the caller gets; one of the end step is shown.
    try {
      EndRun();
    } catch (const std::exception& e) {
      try {
        Session().ShowException(e);
      } catch (...) {
      }
    } catch (...) {
    }
    throw;
  }
  EndRun();
}
