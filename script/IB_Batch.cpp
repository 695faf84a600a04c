// The batch of plain DML: the text rule, the bounds, the EXECUTE BLOCK that carries it.
#include "script/IB_Batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"

namespace {

// What the block adds around each statement besides its mark and its own quotes doubled: its
// length, and its share of a literal's loop.
constexpr size_t kItemOverhead = 8;

// The most bytes of statements, each after its length, in one literal of the block: what its
// variable holds.
constexpr size_t kPieceBytes = 32765;
// The digits of a statement's length before it.
constexpr size_t kLengthDigits = 5;
static_assert(TStatementBatch::MaxStatementBytes + kLengthDigits <= kPieceBytes, "a statement fits in a literal");

// How many idle statements of EXECUTE STATEMENT the server keeps prepared (BlockText).
constexpr int kKept = 16;

// The harmless texts that take the server's kept statements: 1 to kKept fill them, 0 holds one.
std::string KeptText(int n) { return "SELECT 1 FROM RDB$DATABASE /* " + std::to_string(n) + " */"; }

bool AnyOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return EqualsNoCase(word, w); });
}

// A word outside quotes and comments that keeps a statement out of a batch.
bool RefusedWord(std::string_view word) {
  return AnyOf(word, {"RETURNING", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "LOCALTIME", "LOCALTIMESTAMP"});
}

// A literal whose value a request freezes when it is read as a date or a time.
bool RefusedLiteral(std::string_view content) {
  return AnyOf(Trim(content), {"NOW", "TODAY", "YESTERDAY", "TOMORROW"});
}

}  // namespace

const char* const kOwnTransactionsCode =
    "EXISTS (SELECT 1 FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND (RDB$ENGINE_NAME IS NOT NULL "
    "OR RDB$TRIGGER_SOURCE IS NULL OR RDB$TRIGGER_SOURCE CONTAINING 'AUTONOMOUS' "
    "OR RDB$TRIGGER_SOURCE CONTAINING 'EXTERNAL')) "
    "OR EXISTS (SELECT 1 FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND (RDB$ENGINE_NAME IS NOT NULL "
    "OR RDB$PACKAGE_NAME IS NULL AND (RDB$PROCEDURE_SOURCE IS NULL OR RDB$PROCEDURE_SOURCE CONTAINING 'AUTONOMOUS' "
    "OR RDB$PROCEDURE_SOURCE CONTAINING 'EXTERNAL'))) "
    "OR EXISTS (SELECT 1 FROM RDB$FUNCTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND COALESCE(RDB$LEGACY_FLAG, 0) = 0 "
    "AND (RDB$ENGINE_NAME IS NOT NULL OR RDB$PACKAGE_NAME IS NULL AND (RDB$FUNCTION_SOURCE IS NULL "
    "OR RDB$FUNCTION_SOURCE CONTAINING 'AUTONOMOUS' OR RDB$FUNCTION_SOURCE CONTAINING 'EXTERNAL'))) "
    "OR EXISTS (SELECT 1 FROM RDB$PACKAGES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND (RDB$PACKAGE_BODY_SOURCE IS NULL "
    "OR RDB$PACKAGE_BODY_SOURCE CONTAINING 'AUTONOMOUS' OR RDB$PACKAGE_BODY_SOURCE CONTAINING 'EXTERNAL'))";

bool BatchableText(const std::string& Statement, TStatementKind Kind) {
  if (Statement.size() > TStatementBatch::MaxStatementBytes || Kind != skDML) return false;
  TIB_TokenWalk walk(Statement);
  TIB_Token token;
  std::string_view q;  // a word Q just before: Q'...' is a literal of another form
  while (walk.Next(token)) {
    switch (token.Kind) {
      case TIB_Token::tkWord:
        if (RefusedWord(token.Text)) return false;
        q = EqualsNoCase(token.Text, "Q") ? token.Text : std::string_view();
        continue;
      case TIB_Token::tkLiteral: {
        if (!q.empty() && q.data() + q.size() == token.Text.data()) return false;
        // One with a doubled quote inside is no date or time word.
        const std::string_view content = token.Text.substr(1, token.Text.size() - 2);
        if (content.find('\'') == std::string_view::npos && RefusedLiteral(content)) return false;
        break;
      }
      case TIB_Token::tkMark:
        if (token.Text == "?") return false;
        break;
      case TIB_Token::tkQuotedName:
        break;
    }
    q = {};
  }
  return walk.Closed();
}

size_t TStatementBatch::Cost(const std::string& Statement) const {
  return Statement.size() + size_t(std::count(Statement.begin(), Statement.end(), '\'')) + FMark.size() + kItemOverhead;
}

bool TStatementBatch::Fits(const std::string& Statement) const {
  return FItems.size() < FLimit && FBytes + Cost(Statement) <= MaxBytes;
}

void TStatementBatch::Measured(size_t items, std::chrono::steady_clock::duration elapsed,
                               std::chrono::milliseconds bound) {
  if (items == 0) return;
  std::chrono::steady_clock::duration target = TargetTime;
  if (bound.count() > 0) target = std::min<std::chrono::steady_clock::duration>(target, bound / 4);
  // A block that was short for want of statements says nothing about a longer one's growth.
  const size_t most = std::min(MaxItems, std::max(FLimit, items * GrowthFactor));
  const auto each = elapsed.count() / int64_t(items);
  const size_t fitting = each <= 0 ? most : size_t(std::max<int64_t>(1, target.count() / each));
  FLimit = std::max<size_t>(1, std::min(most, fitting));
}

std::chrono::milliseconds TStatementBatch::BlockBound(size_t items, std::chrono::milliseconds bound) {
  return bound * int64_t(std::clamp<size_t>(items, 1, BoundFactor));
}

void TStatementBatch::Add(std::string Statement, int32_t Line, int32_t Column) {
  FBytes += Cost(Statement);
  FItems.push_back({std::move(Statement), Line, Column});
}

std::vector<TStatementBatch::TItem> TStatementBatch::Take() {
  FBytes = 0;
  std::vector<TItem> items;
  items.swap(FItems);
  return items;
}

void TStatementBatch::NewTexts() {
  if (!FSent) return;
  FSent = false;
  FMark = "/* " + std::to_string(++FTexts) + " */ ";
}

// The place goes in F before each statement; the handler after them gives it with the error as
// the one row, and only the failing statement is undone. "0" once all have run.
//
// The statements go in literals of octets, each after its length in five digits, and a loop
// cuts them out and executes them one after the other: the server then compiles a few
// statements for each literal rather than two for each item, which cost it more than running
// the loop does. Octets are cut by bytes, whatever the connection's character set, and reach
// EXECUTE STATEMENT unchanged, as text of that set.
//
// The server keeps up to 16 idle statements of EXECUTE STATEMENT prepared for the rest of the
// transaction, and an idle one still holds the indexes its plan uses: a later DROP INDEX or DROP
// CONSTRAINT in a transaction of its own (AUTODDL) would fail, "object INDEX ... is in use". A new
// text takes an idle one only while all 16 are there, the last one let go first. So the block
// first runs KeptText 1 to 16 (each found among those kept, or made), which fills the 16; its
// statements run inside a cursor of KeptText 0, which takes one, so that each statement leaves
// its prepared form for the next to take; the cursor, let go, finds the 16 there and is dropped;
// and KeptText 0 then takes the last statement's form. Only harmless texts stay prepared, whether
// the block ran whole or stopped at an error.
std::string TStatementBatch::BlockText(const std::vector<TItem>& items, size_t from, size_t to, TBlockAsks asks) {
  FSent = true;
  std::string text =
      "EXECUTE BLOCK RETURNS (R VARCHAR(64) CHARACTER SET NONE) AS\r\nDECLARE F INTEGER = 0;\r\n"
      "DECLARE K BIGINT;\r\nDECLARE T TIMESTAMP;\r\nDECLARE P VARCHAR(2) CHARACTER SET NONE = '';\r\n"
      "DECLARE L VARCHAR(32765) CHARACTER SET OCTETS;\r\nDECLARE I INTEGER;\r\nDECLARE N INTEGER;\r\nBEGIN\r\n";
  if (asks.MarkRestart) {
    // One value per block of the process: a transaction belongs to one process.
    static std::atomic<uint64_t> blocks{0};
    const std::string mark = "'" + std::to_string(++blocks) + "'";
    text += "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'TABELAS$BLOCK') IS NOT DISTINCT FROM " + mark +
            ") THEN P = 'R:';\r\nELSE K = RDB$SET_CONTEXT('USER_TRANSACTION', 'TABELAS$BLOCK', " + mark + ");\r\n";
  }
  text += "T = CAST('NOW' AS TIMESTAMP);\r\n";
  // Firebird 3 has no statement timeout; the texts that ask are compiled only on a later one.
  if (asks.Timeout)
    text +=
        "IF (RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') NOT STARTING WITH '3.') THEN BEGIN\r\n"
        "EXECUTE STATEMENT 'SELECT COALESCE(MAX(MON$STATEMENT_TIMEOUT), 0) FROM MON$ATTACHMENTS "
        "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION' INTO K;\r\n"
        "IF (K = 0) THEN EXECUTE STATEMENT 'SELECT COALESCE(MAX(CAST(RDB$CONFIG_VALUE AS BIGINT)), 0) "
        "FROM RDB$CONFIG WHERE RDB$CONFIG_NAME = ''StatementTimeout''' INTO K;\r\n"
        "IF (K > 0) THEN BEGIN R = 'T'; SUSPEND; EXIT; END\r\nEND\r\n";
  if (asks.OwnTransactions) text += std::string("IF (") + kOwnTransactionsCode + ") THEN BEGIN R = 'A'; SUSPEND; EXIT; END\r\n";
  for (int i = 1; i <= kKept; ++i) text += "EXECUTE STATEMENT '" + KeptText(i) + "' INTO K;\r\n";
  text += "FOR EXECUTE STATEMENT '" + KeptText(0) + "' INTO K DO BEGIN\r\n";
  const std::string digits = std::to_string(kLengthDigits);
  for (size_t i = from; i < to;) {
    text += "L = _OCTETS '";
    for (size_t piece = 0; i < to; ++i) {
      const std::string& statement = items[i].Statement;
      const size_t length = FMark.size() + statement.size();
      if (piece > 0 && piece + kLengthDigits + length > kPieceBytes) break;
      piece += kLengthDigits + length;
      char prefix[kLengthDigits + 1];
      std::snprintf(prefix, sizeof prefix, "%0*zu", int(kLengthDigits), length);
      text += prefix;
      text += FMark;
      for (const char c : statement) {
        text += c;
        if (c == '\'') text += '\'';
      }
    }
    text += "';\r\nI = 1;\r\nWHILE (I < OCTET_LENGTH(L)) DO BEGIN\r\nN = CAST(SUBSTRING(L FROM I FOR " + digits +
            ") AS INTEGER);\r\nF = F + 1;\r\nEXECUTE STATEMENT SUBSTRING(L FROM I + " + digits +
            " FOR N);\r\nI = I + " + digits + " + N;\r\nEND\r\n";
  }
  // RDB$DATABASE has one row: the cursor's body runs once, its handler inside it.
  text += "R = '0 ' || CAST(DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) AS BIGINT);\r\nWHEN ANY DO R = F || ' ' || GDSCODE || ' ' || SQLCODE || ' ' || SQLSTATE;\r\nEND\r\n"
          "EXECUTE STATEMENT '" + KeptText(0) + "' INTO K;\r\nR = P || R;\r\nSUSPEND;\r\nEND";
  return text;
}

std::optional<TStatementBatch::TAnswer> TStatementBatch::ReadAnswer(const std::string& answered) {
  TAnswer answer;
  answer.Restarted = answered.rfind("R:", 0) == 0;
  const std::string text = answer.Restarted ? answered.substr(2) : answered;
  unsigned long place = 0;
  char state[6] = {};
  if (long long ms = 0; std::sscanf(text.c_str(), "0 %lld", &ms) == 1 && ms >= 0) {
    answer.ServerTime = std::chrono::milliseconds(ms);
    return answer;
  }
  if (text == "0") return answer;
  if (text == "T") {
    answer.TimeoutInForce = true;
    return answer;
  }
  if (text == "A") {
    answer.OwnTransactions = true;
    return answer;
  }
  if (std::sscanf(text.c_str(), "%lu %d %d %5s", &place, &answer.EngineCode, &answer.SQLCode, state) < 3 || place == 0)
    return std::nullopt;
  answer.Failed = size_t(place);
  answer.SQLState = state;
  return answer;
}
