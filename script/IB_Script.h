// TIB_Script: runs a SQL script statement by statement in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/ScriptFile.h"
#include "platform/db/IB_DSQL.h"
#include "script/IB_Batch.h"
#include "script/IB_Process.h"
#include "script/StatementKind.h"

class TIB_Connection;
class TIB_Script;
class TIB_Transaction;

// Called for every item of the script before it is acted on; the handler may change
// the statement or skip it.
using TIB_ScriptStatementEvent = std::function<void(TIB_Script* Sender, std::string& Statement, bool& SkipIt)>;

// The script is the lines of SQL, read as one text. The run reads its items in order: a SET
// command it obeys (IGNOREEXCEPTCNT, AUTODDL, SQLDIALECT and SQL DIALECT), every other item it
// hands to the sender, which is how statements reach the server: each in a request of its own
// (OneByOne), or runs of plain DML many to a request over a network (IB_Batch.h: which statements
// join, the bounds, the request) and every other statement alone. A run's statements go in the
// database's dialect until SET SQL DIALECT (or SQLDIALECT) names another, which holds for the
// statements after it, as in isql; it is also written to the connection's SQLDialect. The runner
// never commits or rolls back the transaction: at the end it marks it as holding the run's work,
// for the caller to end. Passive mode is not supported: one Execute runs the whole script.
//
// Many to a request, what a run leaves (rows, errors and their handlers' calls, StatementLine,
// StatementsExecuted, IgnoreErrorCount) is that of a run one by one, as measured against one,
// but for these, each only where a batch was sent:
// - A statement that fails in a block runs twice: in the block, then alone for its exact error
//   (IB_Batch.h). What no savepoint undoes happens once more: a sequence draws one more value
//   (NEXT VALUE FOR, GEN_ID, an IDENTITY, a trigger's); a trigger's IN AUTONOMOUS TRANSACTION
//   writes are made and committed twice (an audit table filled BEFORE INSERT keeps two rows for
//   the failed statement, one one by one; a USER_TRANSACTION counter kept so gains a row too); a
//   USER_SESSION context variable (RDB$SET_CONTEXT) is set twice. A statement cancelled
//   from outside (fb_cancel_operation, DELETE FROM MON$STATEMENTS) is not run again: it fails as
//   a cancel, "operation was cancelled", as alone.
// - Time: each statement of a block is a request of its own, so a DEFAULT's or a trigger's
//   CURRENT_TIMESTAMP (and 'NOW') is that of its own statement, as alone, only closer together,
//   without the round trips between: three statements of one block run 58 and 45 ms apart
//   stored times 58 and 45 ms apart, in a DEFAULT and in a trigger alike.
// - The call bound: blocks are sized so that one takes the server about half a second, or a
//   quarter of a shorter bound (TStatementBatch::Measured), and a block has the connection's
//   CallTimeout as any call; but the run's first block, of up to 16 statements whose time nothing
//   has measured yet, waits n times the bound for its n statements (TStatementBatch::BlockBound),
//   for each of them alone would have had the bound: a link that stops answering during it is
//   given up after that longer wait. A block that meets statements far slower than those before
//   it can still outlast the bound where each alone would not; abandoned, it fails as one call:
//   the message names the lines of the statements it held, StatementLine is the first of them.
// - Firebird 4: a block is one statement for the server. Its statement timeout would bound the
//   block, not each statement: while one is in force (SET STATEMENT TIMEOUT n of the script, or
//   the connection's or the server's StatementTimeout, which the run's first block asks about),
//   every statement goes alone. An update conflict in a block (read consistency) makes the server
//   undo the whole block and run it again from its start, having first locked the rows it
//   conflicted on for the run's transaction. So on a database of Firebird 4's structure each block
//   has a savepoint before it (one request more a block) and knows when it was run again (by the
//   transaction's USER_TRANSACTION variable TABELAS$BLOCK, which a script could read): when it
//   then fails, the run undoes it to the savepoint, which lets go of those locks, sends the
//   statements before the failing one again and then that one alone, as one by one. A trigger
//   that counts INSERTs into T in an autonomous transaction, and the script INSERT INTO T; UPDATE
//   of the counter; INSERT INTO U: the same exit, line and rows as one by one but for the counter,
//   one more. What the server's first run of the block did outside the transaction stays: its
//   autonomous writes and its sequence draws, and those of the statements sent again are made
//   again; a restart that succeeds by itself is silent, its rows keeping the later draws.
// - Structure: a structure change that another connection commits while a block runs is not seen
//   by the rest of that block (one by one sees it from the next statement).
// - OnStatement fires for every item in the reader's order as it is read, before a batched item
//   reaches the server: a handler may see items after one that fails in the same batch, and the
//   database without the held items' work. The yields come between items as always.
// - A connection lost during a block fails the block as a whole, whose items then run alone from
//   its first: the error is the lost connection's, StatementLine is the block's first item and
//   StatementsExecuted counts none of the block, where one by one they are those of the item the
//   server had reached.
//
// The transaction is the caller's, batched or one by one alike: read committed, no wait unless its
// LockTimeout says otherwise (sql-run's waits for nothing: a row another connection holds fails at
// once, where isql's snapshot transaction would wait).
//
// AUTODDL, as isql has it: every run starts with it off. After SET AUTODDL ON each statement but
// plain DML is prepared first; one whose type is DDL runs in a server transaction of its own on
// the same connection, committed at once, and every other statement stays in the transaction,
// uncommitted. SET AUTODDL OFF (or alone, or with any other word) returns to the default. The
// transaction's ServerAutoCommit is never touched.
class TIB_Script : public TIB_Process {
 public:
  explicit TIB_Script(TIB_Component* AOwner = nullptr, TIB_Session* ASession = nullptr);
  ~TIB_Script() override;

  static constexpr const char* Version = "1.0";

  // Published, in order: Yield, BeforeExecute, AfterExecute, AfterPrepare, BeforePrepare,
  // AfterUnprepare (TIB_Process), OnError (TIB_Component), then these.

  // The internal statement's own list of lines; writing copies the lines into it.
  TStrings& SQL() { return LinesFromText(); }
  const TStrings& SQL() const { return LinesFromText(); }
  void SetSQL(const TStrings& lines);
  // Replaces SQL by the lines of a text, SplitLines(text), and keeps them as that one text
  // (made the lines each followed by CR LF, in place) for the run to read: a script file's
  // lines loaded so are in memory once during the run, not as lines and as their join. SQL
  // makes the list from the text when it is next read, and drops the text.
  void SetSQLText(std::string text);
  // The same for a file's text as ReadScriptFile gives it, already in that form: taken as it is.
  void SetSQLText(TScriptFile&& file);

  TIB_Connection* IB_Connection() const { return FDSQL.IB_Connection(); }
  void SetIB_Connection(TIB_Connection* connection) { FDSQL.SetIB_Connection(connection); }
  TIB_Transaction* IB_Transaction() const { return FDSQL.IB_Transaction(); }
  void SetIB_Transaction(TIB_Transaction* transaction) { FDSQL.SetIB_Transaction(transaction); }

  // Macro markers: the own value, or the connection's while the own value is empty.
  // Writing the connection's value makes the own value empty again; others are trimmed.
  std::string MacroBegin() const;
  void SetMacroBegin(const std::string& value);
  std::string MacroEnd() const;
  void SetMacroEnd(const std::string& value);
  // Whether the value would be stored with the component's settings.
  bool MacroBeginStored() const;
  bool MacroEndStored() const;

  // The internal statement's macro substitution event.
  TIB_MacroSubstituteEvent& OnMacroSubstitute() { return FDSQL.OnMacroSubstitute; }
  void SetOnMacroSubstitute(TIB_MacroSubstituteEvent handler) { FDSQL.OnMacroSubstitute = std::move(handler); }

  // OnStatement is a field, declared in its place below.

  // The current item; empty outside a run.
  const std::string& Statement() const { return FStatement; }
  // Its kind, StatementKind(Statement(), Command()): told once per item, and again only when a
  // handler has changed its text.
  TStatementKind Kind() const { return FCommand.empty() ? TextKind() : skNone; }
  const std::string& Command() const { return FCommand; }
  const std::string& Parameter() const { return FParameter; }
  int32_t IgnoreErrorCount() const { return FIgnoreErrorCount; }
  // Whether SET AUTODDL ON holds at this point of the run.
  bool AutoDDL() const { return FAutoDDL; }

  // Every statement in a request of its own, for a caller that must see the database after
  // each one and for a server too old for EXECUTE BLOCK. Off by default: runs of plain DML
  // then go many to a request, with the outcome stated above. Read at every item.
  bool OneByOne() const { return FOneByOne; }
  void SetOneByOne(bool value) { FOneByOne = value; }
  // Runs of plain DML many to a request also on an attachment without a network (embedded):
  // off by default, for there a request costs no round trip and a block is slower than its
  // statements one by one (about 12 % on 100,000 INSERTs).
  bool BatchLocal() const { return FBatchLocal; }
  void SetBatchLocal(bool value) { FBatchLocal = value; }

  // Where the last item the reader delivered starts, kept after Execute returns or raises
  // (the failing item when the run failed): its 1-based line in SQL and 1-based column,
  // at its first character outside blanks and leading comments (at the first comment when
  // it holds nothing else). 0 when the last run delivered no item.
  int32_t StatementLine() const { return FStatementLine; }
  int32_t StatementColumn() const { return FStatementColumn; }
  // That item's first line: the rest of its line in SQL from that column, untrimmed at
  // the end but for the line's own blanks; empty when there is none.
  std::string StatementFirstLine() const;
  // Statements of the last run whose execution returned, those whose error was ignored
  // included; a comment-only statement, dropped, is not counted.
  int64_t StatementsExecuted() const { return FStatementsExecuted + int64_t(FSender ? FSender->Held() : 0); }
  // Sends the statements held for a block now, in order, their errors raised as in the run: for
  // an OnStatement handler that must find the items before the current one done before it goes
  // out. Nothing outside a run or when none is held.
  void SendHeld();

  // Every error of a statement the runner executes comes through here: a comment-only
  // statement's -104 is dropped, errors are ignored while IgnoreErrorCount > 0, the
  // statement is added to the error's SQL lines, and OnError fires with the runner as Sender.
  void DoHandleError(TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes, int SQLCODE,
                     TStrings& SQLMessage, TStrings& SQL, bool& RaiseException) override;

 protected:
  // Fires OnStatement; Command and Parameter are offered to subclasses only.
  virtual void DoStatement(std::string& Statement, std::string& Command, std::string& Parameter, bool& SkipIt);
  // The whole run; raises "Must have an IB_Transaction assigned" before anything runs.
  void SysExecute(bool& Finished) override;

 private:
  // How the run's statements reach the server. Send takes the current item (Statement,
  // StatementLine, StatementColumn), Flush sends what is held, in order; a statement's error
  // raises from either as the handlers leave it.
  class TSender {
   public:
    virtual ~TSender() = default;
    virtual void Send() = 0;
    virtual void Flush() {}
    // Statements taken and not yet sent; they count as executed meanwhile.
    virtual size_t Held() const { return 0; }
  };
  class TOneByOneSender;  // each statement a request of its own
  class TBatchSender;     // runs of plain DML many to a request, the others alone

  // The sender OneByOne asks for now; a change flushes the one before.
  TSender& Sender();
  void ObeyCommand();
  // Executes the current statement; answers whether it counts as executed.
  bool ExecuteStatement();
  // The current statement by the normal path, counted as the run counts it.
  void RunStatement();
  // Counts a statement whose execution returned: executed unless it was dropped.
  void CountStatement(bool executed);
  void SetCurrent(std::string statement, int32_t line, int32_t column);
  // StatementKind(FStatement), kept with the text it was told for.
  TStatementKind TextKind() const;
  void EndRun();
  // SQL's list, made from the held text first if there is one.
  TStrings& LinesFromText() const;
  static std::string StoreMacro(const std::string& own, const std::string& connection, const std::string& value,
                                bool hasConnection);

  TIB_DSQL FDSQL;
  // The script as one text while SQL's list has not been made from it. Shared with a run that
  // reads it, so that a handler reading or replacing SQL during the run leaves the run's text
  // as it was.
  mutable std::shared_ptr<const std::string> FText;
  std::string FStatement;
  mutable std::string FKindText;  // the text FKind was told for
  mutable TStatementKind FKind = skNone;
  std::string FCommand;
  std::string FParameter;
  int32_t FIgnoreErrorCount = 0;
  std::string FMacroBegin;
  std::string FMacroEnd;

 public:
  TIB_ScriptStatementEvent OnStatement;

 private:
  int32_t FStartPos = 0;
  int32_t FEndPos = 0;
  bool FAutoDDL = false;
  bool FOneByOne = false;
  bool FBatchLocal = false;
  int FDialect = 0;  // of the statements: 0, the database's until SET SQL DIALECT says otherwise
  bool FCommentOnlyDropped = false;  // set by DoHandleError for the statement being run
  int32_t FStatementLine = 0;
  int32_t FStatementColumn = 0;
  int64_t FStatementsExecuted = 0;
  bool FStatementExecuted = false;  // a statement of the run returned: the end step activates
  std::unique_ptr<TOneByOneSender> FOneByOneSender;
  std::unique_ptr<TBatchSender> FBatchSender;  // kept between runs: its texts' marks go on
  TSender* FSender = nullptr;                  // the run's; none outside a run
};
