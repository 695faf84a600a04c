// The script run: the reader's items executed (plain DML in batches) or obeyed in order, errors filtered.
#include "script/IB_Script.h"

#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/db/IB_CallWatch.h"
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
// Where a block is undone to on a server that may run it again (TBatchSender::Restartable).
const char* const kBlockSavepoint = "SAVEPOINT TABELAS$BATCH_BLOCK";
const char* const kBlockUndo = "ROLLBACK TO SAVEPOINT TABELAS$BATCH_BLOCK";

// The longest text whose kind is kept with a copy of it.
constexpr size_t kKindKeptBytes = 64 * 1024;

// The connection's call bound raised for one block, given back however the call ends.
class TBlockBound {
 public:
  TBlockBound(TIB_Connection& connection, std::chrono::milliseconds bound)
      : FConnection(connection), FBefore(connection.CallTimeout()) {
    FConnection.SetCallTimeout(bound);
  }
  ~TBlockBound() { FConnection.SetCallTimeout(FBefore); }
  TBlockBound(const TBlockBound&) = delete;
  TBlockBound& operator=(const TBlockBound&) = delete;

 private:
  TIB_Connection& FConnection;
  std::chrono::milliseconds FBefore;
};

}  // namespace

// Each statement in a request of its own.
class TIB_Script::TOneByOneSender final : public TIB_Script::TSender {
 public:
  explicit TOneByOneSender(TIB_Script& script) : S(script) {}
  void Send() override { S.RunStatement(); }

 private:
  TIB_Script& S;
};

// Runs of plain DML many to a request (IB_Batch.h), every other statement alone after them.
class TIB_Script::TBatchSender final : public TIB_Script::TSender {
 public:
  explicit TBatchSender(TIB_Script& script) : S(script) {}
  void Send() override;
  void Flush() override;
  size_t Held() const override { return FBatch.Size(); }
  // Nothing held; the texts from now on told apart from those sent before.
  void Restart() {
    FBatch.Take();
    FBatch.NewTexts();
  }
  // A new run: whether a statement timeout is in force is asked again.
  void Begin() {
    Restart();
    FTimeout = false;
    FAskTimeout = true;
    FUndoable = false;
    FAskUndoable = true;
    FMeasured = false;
  }
  // Nothing held.
  void Drop() { FBatch.Take(); }

 private:
  // Whether the current statement joins the batch (the rule stands in IB_Batch.h).
  bool Joins() const;
  // Whether the server may undo a block and run it again after an update conflict (Firebird 4's
  // read consistency, on a database of its structure). A restart that then fails can leave the
  // block meeting rows locked for its own transaction, which one by one it would not have met,
  // only where code of the database writes in a transaction of its own (kOwnTransactionsCode):
  // there, as the blocks find out, each block has a savepoint before it.
  bool Restartable() const;
  // items[from, to) in blocks, each failing statement as IB_Batch.h says; after a block the
  // server restarted and that then failed, the statements before the failing one go again as
  // one block when resend allows, else alone.
  void SendBlocks(const std::vector<TStatementBatch::TItem>& items, size_t from, size_t to, bool resend);
  // An item that ran alone, counted as the run counts it.
  void RunAlone(const TStatementBatch::TItem& item);
  // An undo to one of the runner's savepoints, which must succeed: its failure raises as it is.
  void Undo(const char* text);
  // The current statement, which failed in a block as the answer tells: its error, from the
  // statement executed again alone when it fails the same way, else the block's (IB_Batch.h).
  void RunFailed(const TStatementBatch::TAnswer& caught);

  TIB_Script& S;
  TStatementBatch FBatch;
  bool FTimeout = false;    // a statement timeout is in force: every statement alone
  bool FAskTimeout = true;  // the next block asks whether one is
  bool FUndoable = false;   // the blocks have a savepoint before them (Restartable)
  bool FAskUndoable = true; // the next block asks whether they need one
  bool FMeasured = false;   // a block or a statement of this run answered: blocks are sized by it
};

TIB_Script::TIB_Script(TIB_Component* AOwner, TIB_Session* ASession)
    : TIB_Process(AOwner, ASession),
      FDSQL(this),
      FOneByOneSender(std::make_unique<TOneByOneSender>(*this)),
      FBatchSender(std::make_unique<TBatchSender>(*this)) {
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
  if (!FAutoDDL || TextKind() == skDML) {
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

void TIB_Script::SetSQLText(TScriptFile&& file) {
  TStrings().swap(FDSQL.SQL());
  FText = std::make_shared<const std::string>(std::move(file.Text));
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

void TIB_Script::SetCurrent(std::string statement, int32_t line, int32_t column) {
  FStatement = std::move(statement);
  FStatementLine = line;
  FStatementColumn = column;
}

// Told again only for another text: the handlers and the sender ask for the same item's kind. A
// text past the bound is not copied to be compared: it is told each time, from its first words.
TStatementKind TIB_Script::TextKind() const {
  if (FStatement.size() > kKindKeptBytes) return StatementKind(FStatement);
  if (FStatement != FKindText) {
    FKindText.assign(FStatement);
    FKind = StatementKind(FKindText);
  }
  return FKind;
}

TIB_Script::TSender& TIB_Script::Sender() {
  TSender& wanted = FOneByOne ? static_cast<TSender&>(*FOneByOneSender) : *FBatchSender;
  if (FSender != &wanted) {
    FSender->Flush();
    // What ran alone meanwhile may have changed the structure.
    if (&wanted == FBatchSender.get()) FBatchSender->Restart();
    FSender = &wanted;
  }
  return wanted;
}

bool TIB_Script::TBatchSender::Joins() const {
  if (S.FOneByOne || FTimeout || S.FDSQL.OnMacroSubstitute || S.FIgnoreErrorCount > 0) return false;
  const TIB_Connection* connection = S.IB_Connection();
  if (!connection || (S.FDialect != 0 && S.FDialect != connection->ConnectedDialect())) return false;
  if (!S.FBatchLocal && !connection->Remote()) return false;
  return BatchableText(S.FStatement, S.TextKind()) && FBatch.Takes(S.FStatement);
}

void TIB_Script::TBatchSender::Send() {
  if (!Joins()) {
    Flush();
    const TStatementKind kind = S.TextKind();
    if (kind != skDML) FBatch.NewTexts();
    if (kind == skStructureChange) FAskUndoable = !FUndoable;
    // A statement timeout bounds a block as one statement: while one is in force, none is sent.
    if (const int timeout = kind == skSession ? StatementTimeoutSet(S.FStatement) : -1; timeout >= 0) {
      FTimeout = timeout == 1;
      FAskTimeout = timeout == 0;
    }
    S.RunStatement();
    return;
  }
  if (!FBatch.Fits(S.FStatement)) Flush();
  FBatch.Add(S.FStatement, S.FStatementLine, S.FStatementColumn);
  if (FBatch.Full()) Flush();
}

void TIB_Script::TBatchSender::Undo(const char* text) {
  if (std::optional<TIB_ErrorInfo> failure = S.FDSQL.TryExecuteImmediate(text, S.FDialect))
    throw EIB_ISCError(std::move(*failure), "isc_dsql_execute_immediate");
}

void TIB_Script::TBatchSender::RunAlone(const TStatementBatch::TItem& item) {
  S.SetCurrent(item.Statement, item.Line, item.Column);
  S.RunStatement();
}

// The block's error when the statement alone does not fail the same way; a server
// auto-commit would keep what the attempt did, so none is made there.
void TIB_Script::TBatchSender::RunFailed(const TStatementBatch::TAnswer& caught) {
  TIB_DSQL& dsql = S.FDSQL;
  S.FCommentOnlyDropped = false;
  std::optional<TIB_ErrorInfo> error;
  const TIB_Transaction* transaction = S.IB_Transaction();
  if (caught.EngineCode == isc_cancelled) {
    // Cancelled from outside (fb_cancel_operation, DELETE FROM MON$STATEMENTS): as it reads alone.
    error = dsql.EngineErrorInfo(caught.EngineCode);
  } else if (transaction && !transaction->ServerAutoCommit() &&
             !dsql.TryExecuteImmediate(kRetrySavepoint, S.FDialect)) {
    error = dsql.TryExecuteImmediate(S.FStatement, S.FDialect);
    if (error && error->ERRCODE == caught.EngineCode && error->SQLCODE == caught.SQLCode) {
      dsql.TryExecuteImmediate(kRetryRelease, S.FDialect);
    } else {
      Undo(kRetryUndo);
      dsql.TryExecuteImmediate(kRetryRelease, S.FDialect);
      error.reset();
    }
  }
  if (error) {
    dsql.RaiseFailure(std::move(*error), "isc_dsql_execute_immediate");
  } else {
    dsql.RaiseFailure(
        dsql.CaughtErrorInfo(caught.EngineCode, caught.SQLCode,
                             {"Statement failed in a block of statements: engine code " +
                                  std::to_string(caught.EngineCode) + ", SQLSTATE " + caught.SQLState + ".",
                              "Executed again alone, it did not fail so; that was undone."}),
        "isc_dsql_exec_immed2");
  }
  S.CountStatement(!S.FCommentOnlyDropped);
}

bool TIB_Script::TBatchSender::Restartable() const {
  const TIB_Transaction* transaction = S.IB_Transaction();
  return S.IB_Connection()->ODSVersion() >= 13 && transaction && !transaction->ServerAutoCommit();
}

// Held items count as executed; taken, each counts as it runs. They take the current item's
// place while they run: it is put back once all went well, and the failing one stays otherwise.
void TIB_Script::TBatchSender::Flush() {
  if (FBatch.Empty()) return;
  const std::vector<TStatementBatch::TItem> items = FBatch.Take();
  std::string statement = std::move(S.FStatement);
  const int32_t line = S.FStatementLine, column = S.FStatementColumn;
  SendBlocks(items, 0, items.size(), true);
  S.SetCurrent(std::move(statement), line, column);
}

// Each block's time sizes the next (TStatementBatch::Measured).
void TIB_Script::TBatchSender::SendBlocks(const std::vector<TStatementBatch::TItem>& items, size_t from, size_t to,
                                          bool resend) {
  TIB_DSQL& dsql = S.FDSQL;
  TIB_Connection& connection = *S.IB_Connection();
  const std::chrono::milliseconds bound = connection.CallTimeout();
  const bool restartable = Restartable();
  const auto runAlone = [&](size_t end) {
    for (; from < end; ++from) RunAlone(items[from]);
  };
  while (from < to) {
    if (to - from == 1) {
      const auto started = std::chrono::steady_clock::now();
      RunAlone(items[from]);
      FBatch.Measured(1, std::chrono::steady_clock::now() - started, bound);
      FMeasured = true;
      return;
    }
    S.SetCurrent(items[from].Statement, items[from].Line, items[from].Column);
    const bool undoable = restartable && FUndoable;
    // Without its savepoint (a lost connection, say) the statements go alone, as one by one.
    if (undoable && dsql.TryExecuteImmediate(kBlockSavepoint, S.FDialect)) return runAlone(to);
    TStatementBatch::TBlockAsks asks;
    asks.Timeout = FAskTimeout;
    asks.OwnTransactions = restartable && !FUndoable && FAskUndoable;
    asks.MarkRestart = undoable;
    std::optional<std::string> text;
    std::optional<TIB_ErrorInfo> refused;
    const auto started = std::chrono::steady_clock::now();
    try {
      // The run's first block is of statements whose time nothing has measured yet.
      TBlockBound raised(connection, FMeasured ? bound : TStatementBatch::BlockBound(to - from, bound));
      refused = dsql.ExecuteForText(FBatch.BlockText(items, from, to, asks), S.FDialect, text);
      FAskTimeout = false;
    } catch (const EIB_CallAbandoned& e) {
      throw EIB_CallAbandoned(std::string(e.what()) + "\r\nThe call was one block of the " +
                                  std::to_string(to - from) + " statements of lines " +
                                  std::to_string(items[from].Line) + " to " + std::to_string(items[to - 1].Line) +
                                  " of the script, sent together.",
                              e.Asked(), e.Waited(), e.Origin());
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (refused) {
      // Undone whole: nothing of it stays, and the undo to the savepoint lets go of what a restart
      // locked (should it fail, so does the first statement alone, as it would). A cancel from
      // outside is one, of its first statement.
      if (undoable) dsql.TryExecuteImmediate(kBlockUndo, S.FDialect);
      if (refused->ERRCODE == isc_cancelled) {
        S.FCommentOnlyDropped = false;
        dsql.RaiseFailure(std::move(*refused), "isc_dsql_exec_immed2");
        S.CountStatement(!S.FCommentOnlyDropped);
        ++from;
      }
      return runAlone(to);
    }
    const std::optional<TStatementBatch::TAnswer> answer = TStatementBatch::ReadAnswer(text ? *text : std::string());
    if (!answer || answer->Failed > to - from) throw EIB_Error("The block of statements gave no answer that can be read");
    if (answer->TimeoutInForce) {
      FTimeout = true;
      return runAlone(to);
    }
    FAskUndoable = false;
    if (answer->OwnTransactions) {
      FUndoable = true;  // and the block goes again, with its savepoint
      continue;
    }
    FBatch.Measured(to - from, answer->ServerTime ? std::chrono::steady_clock::duration(*answer->ServerTime) : elapsed,
                    bound);
    FMeasured = true;
    if (answer->Restarted && answer->Failed != 0) {
      // An update conflict made the server undo the block and run it again, and it then failed:
      // the rows it had conflicted on stay locked for this transaction, which one by one would not
      // have met. Undone to the savepoint (which lets go of them), the statements before the
      // failing one go again, then that one alone, with its own outcome.
      Undo(kBlockUndo);
      const size_t failing = from + answer->Failed - 1;
      if (resend)
        SendBlocks(items, from, failing, false);
      else
        runAlone(failing);
      from = failing;
      runAlone(failing + 1);
      continue;
    }
    const size_t ran = answer->Failed == 0 ? to - from : answer->Failed - 1;
    S.FStatementsExecuted += int64_t(ran);
    if (ran > 0) S.FStatementExecuted = true;
    from += ran;
    if (from == to) return;
    const TStatementBatch::TItem& item = items[from++];
    S.SetCurrent(item.Statement, item.Line, item.Column);
    RunFailed(*answer);
  }
}

void TIB_Script::SendHeld() {
  if (FSender) FSender->Flush();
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
  FSender = nullptr;
  FBatchSender->Drop();  // what a failed run held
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
  FBatchSender->Begin();  // whatever changed since the last run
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
  FSender = FOneByOne ? static_cast<TSender*>(FOneByOneSender.get()) : FBatchSender.get();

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
            Sender().Flush();
            ObeyCommand();
          } else {
            Sender().Send();
          }
        }
        SysYield();
      }
    } catch (...) {
      FSender->Flush();
      throw;
    }
    FSender->Flush();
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
