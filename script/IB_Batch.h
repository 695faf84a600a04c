// Runs of plain DML sent many to a request: which statements may join, the bounds, the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A batch is one EXECUTE BLOCK in the run's transaction with one EXECUTE STATEMENT '<statement>'
// per item, in order; EXECUTE STATEMENT takes none of the request's 256 contexts. The block
// catches a failing statement's error (the server undoes that statement alone; the ones before
// it stay) and answers its 1-based place, 0 when all ran. The runner then executes that item by
// its normal path, so that its error, handlers, line and count are those of a run one by one,
// and goes on with the rest; a block that fails as a whole (nothing of it stays) has all its
// items run one by one. A statement that fails is thus executed twice, which a sequence it
// draws from shows as one more value drawn; and what no text shows, a trigger's own
// CURRENT_TIMESTAMP, is the block's for all its items.
//
// A statement joins when its text says it gives the same outcome in a block (BatchableText) and
// the run lets it: over a network (a request costs a round trip there; embedded, a block is
// slower than its statements one by one, unless BatchLocal asks for it), not one by one
// (OneByOne), no macro handler (it sees each text as it is executed), no error to ignore
// (IgnoreErrorCount 0: an ignored failure then leaves exactly what a run one by one leaves), and
// the statements go in the database's own dialect (EXECUTE STATEMENT prepares in it). Every
// other item sends the batch first; so does the end of the run.
class TStatementBatch {
 public:
  struct TItem {
    std::string Statement;
    int32_t Line;
    int32_t Column;
  };

  // Bounds: a literal holds at most 65,535 bytes, and 16,383 characters in UTF8, so a longer
  // statement runs alone; a request is at most 10,485,760 bytes, of which a batch takes about
  // a tenth, and a few hundred statements keep the time between two yields short.
  static constexpr size_t MaxStatementBytes = 16383;
  static constexpr size_t MaxItems = 500;
  static constexpr size_t MaxBytes = 1 << 20;

  bool Empty() const { return FItems.empty(); }
  size_t Size() const { return FItems.size(); }
  // Whether the statement fits beside the items already held.
  bool Fits(const std::string& Statement) const;
  bool Full() const { return FItems.size() >= MaxItems || FBytes >= MaxBytes; }
  void Add(std::string Statement, int32_t Line, int32_t Column);
  // The items, leaving the batch empty.
  std::vector<TItem> Take();

  // The block for items[from..]: answers in its one output the place of the first statement
  // that failed, counted from items[from], or 0.
  static std::string BlockText(const std::vector<TItem>& items, size_t from);

 private:
  static size_t Cost(const std::string& Statement);
  std::vector<TItem> FItems;
  size_t FBytes = 0;
};

// Whether the statement's text gives the same outcome in a block as alone: plain DML
// (StatementKind skDML) of at most MaxStatementBytes, with no parameter marker, no RETURNING
// (its values would be lost), none of the values a request freezes (CURRENT_TIMESTAMP,
// CURRENT_TIME, CURRENT_DATE, LOCALTIME, LOCALTIMESTAMP, and the literals 'NOW', 'TODAY',
// 'YESTERDAY', 'TOMORROW'), and no Q'...' literal, which this scan does not read. Words are
// read outside comments, quoted names and literals, in any case.
bool BatchableText(const std::string& Statement);
