// Runs of plain DML sent many to a request: which statements may join, the bounds, the request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "script/StatementKind.h"

// A batch is one EXECUTE BLOCK in the run's transaction that runs each item by EXECUTE STATEMENT,
// in order, cut from its literals; EXECUTE STATEMENT takes none of the 256 contexts, and the block
// leaves none of its statements prepared on the server, where they would hold the indexes their
// plans use against a later DROP INDEX or DROP CONSTRAINT (BlockText). The block
// catches a failing statement's error (the server undoes that statement alone; the ones before
// it stay) and answers its 1-based place with the error's engine code, SQL code and SQLSTATE,
// or 0 when all ran. The runner then executes that item again alone, for its exact error, under
// a savepoint: when it fails the same way (the same engine code and SQL code; Firebird 3's
// client gives no SQLSTATE in the status vector to compare), that error goes to the handlers as
// in a run one by one; otherwise (it ran, or failed otherwise: a value drawn from a sequence, a
// lock let go meanwhile) the savepoint undoes it and the block's error goes to the handlers
// instead: "Statement failed in a block of statements: engine code n, SQLSTATE s." and that the
// second attempt was undone. Under server auto-commit, which would keep what the attempt did,
// none is made: the block's error. A statement that fails in a block thus fails as alone, with
// the same engine code, SQL code, handlers' calls, line and count, and leaves the same rows; a
// block that fails as a whole (nothing of it stays) has all its items run one by one. The second
// attempt costs two requests more than the statement alone: the savepoint and its release. Where
// the server may run a block again after an update conflict (Firebird 4's read consistency), the
// runner takes a savepoint before each block, and a block that was run again and failed is undone
// to it and sent again up to the failing statement (IB_Script.h).
// Where a run so batched still differs from one by one (the second attempt, the time, the
// handlers ahead of the server, a lost connection) stands once, in IB_Script.h.
//
// The server keeps the statements it prepared for EXECUTE STATEMENT while the transaction lasts
// and runs the same text again on them: after a structure change committed meanwhile (AUTODDL,
// COMMIT RETAIN) an INSERT stored the default the column had before (SET DEFAULT, ADD with a
// DEFAULT, DROP DEFAULT); a new CHECK, a widened column, a new or changed trigger were seen at
// once. No text may run on what was prepared before such a change: after every statement that
// is not plain DML the runner calls NewTexts, and the texts of later blocks begin with a comment
// of their own, "/* n */ ", which the server prepares afresh. A statement that no longer fits in
// a literal with it runs alone (Takes).
//
// A statement joins when its text says it gives the same outcome in a block (BatchableText), it
// fits (Takes), and the run lets it: over a network (a request costs a round trip there;
// embedded, a block is slower than its statements one by one, unless BatchLocal asks for it),
// not one by one (OneByOne), no macro handler (it sees each text as it is executed), no error to
// ignore (IgnoreErrorCount 0: an ignored failure then leaves exactly what a run one by one
// leaves), and the statements go in the database's own dialect (EXECUTE STATEMENT prepares in
// it). Every other item sends the batch first; so does the end of the run.
class TStatementBatch {
 public:
  struct TItem {
    std::string Statement;
    int32_t Line;
    int32_t Column;
  };

  // Bounds: a longer statement runs alone (with its length, one fits in a literal of the block,
  // which holds 32,765 bytes); a request is at most 10,485,760 bytes, of which a batch takes
  // about a fifth. Within those, a block holds as many statements as its time allows (Measured).
  static constexpr size_t MaxStatementBytes = 16383;
  static constexpr size_t MaxItems = 8000;
  static constexpr size_t MaxBytes = 2 << 20;
  static constexpr size_t FirstItems = 16;
  // How a block's size follows its cost: the next holds as many statements as the last ones'
  // time per statement (the server's own, which the block answers, else the call's) fits in
  // TargetTime (a quarter of the call bound when that is shorter), at most GrowthFactor times as
  // many as the last full one; a slow block shrinks the next at once. Sized so, a block answers
  // well within the call bound, which it has as any call; but the run's first block, of
  // statements whose time nothing has measured yet, waits n times the bound for n statements, at
  // most BoundFactor times (BlockBound): each of them alone would have had the bound, and a first
  // block holds no more than that.
  static constexpr std::chrono::milliseconds TargetTime{500};
  static constexpr size_t GrowthFactor = 64;
  static constexpr size_t BoundFactor = FirstItems;

  bool Empty() const { return FItems.empty(); }
  size_t Size() const { return FItems.size(); }
  size_t Limit() const { return FLimit; }
  // Whether the statement, with the mark of the texts it would be sent with, fits in a literal.
  bool Takes(const std::string& Statement) const { return Statement.size() + FMark.size() <= MaxStatementBytes; }
  // Whether the statement fits beside the items already held.
  bool Fits(const std::string& Statement) const;
  bool Full() const { return FItems.size() >= FLimit || FBytes >= MaxBytes; }
  // A block of that many statements (one: a statement alone) took that long, under the
  // connection's call bound (0: none): the size of the next.
  void Measured(size_t items, std::chrono::steady_clock::duration elapsed, std::chrono::milliseconds bound);
  // The call bound for a block of that many statements.
  static std::chrono::milliseconds BlockBound(size_t items, std::chrono::milliseconds bound);
  void Add(std::string Statement, int32_t Line, int32_t Column);
  // The items, leaving the batch empty.
  std::vector<TItem> Take();
  // The texts of the blocks from now on are told apart from those sent before, when there were.
  void NewTexts();

  // What a block does besides its statements.
  struct TBlockAsks {
    // First asks Firebird 4 whether a statement timeout is in force (the connection's, or the
    // server's StatementTimeout) and runs nothing when one is.
    bool Timeout = false;
    // Then asks whether the database has code that may write in a transaction of its own, which
    // a restart of the block could find locked (IB_Script.h), and runs nothing when it has.
    bool OwnTransactions = false;
    // Marks the transaction (a USER_TRANSACTION context variable, which no undo takes back) with
    // a value of its own, so that a run of it that finds the mark was restarted by the server.
    bool MarkRestart = false;
  };
  // The block for items[from, to): answers in its one output the place of the first statement
  // that failed, counted from items[from], with that statement's error (ReadAnswer), or "0".
  // The answer of a block that ran whole carries its time on the server.
  std::string BlockText(const std::vector<TItem>& items, size_t from, size_t to, TBlockAsks asks);

  // What a block answered: the failing statement's place (0: none failed) and its error; or
  // that a statement timeout is in force, or that the database has code writing in transactions
  // of its own (the block ran nothing); and whether the server ran it again from its start.
  struct TAnswer {
    bool TimeoutInForce = false;
    bool OwnTransactions = false;
    bool Restarted = false;
    size_t Failed = 0;
    std::optional<std::chrono::milliseconds> ServerTime;  // when none failed
    int EngineCode = 0;
    int SQLCode = 0;
    std::string SQLState;
  };
  // Empty when the text is not such an answer.
  static std::optional<TAnswer> ReadAnswer(const std::string& text);

 private:
  size_t Cost(const std::string& Statement) const;
  std::vector<TItem> FItems;
  size_t FBytes = 0;
  size_t FLimit = FirstItems;
  std::string FMark;      // put before each text: empty, then "/* n */ "
  uint64_t FTexts = 0;    // n
  bool FSent = false;     // a block was made since the mark last changed
};

// A condition true when the database has code that may write in a transaction other than the
// statement's: a trigger, procedure, function or package body (not the system's, nor a legacy
// function) whose source names an AUTONOMOUS transaction or an EXTERNAL data source, that runs in
// an external engine, or whose source is not kept (it cannot be read).
extern const char* const kOwnTransactionsCode;

// Whether the statement's text gives the same outcome in a block as alone: plain DML
// (StatementKind skDML) of at most MaxStatementBytes, with no parameter marker, no RETURNING
// (its values would be lost), none of the values a request freezes (CURRENT_TIMESTAMP,
// CURRENT_TIME, CURRENT_DATE, LOCALTIME, LOCALTIMESTAMP, and the literals 'NOW', 'TODAY',
// 'YESTERDAY', 'TOMORROW'), and no Q'...' literal, which this scan does not read. Words are
// read outside comments, quoted names and literals, in any case. Kind is StatementKind(Statement),
// told once per statement by the caller.
bool BatchableText(const std::string& Statement, TStatementKind Kind);
