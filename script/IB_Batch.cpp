// The batch of plain DML: the text rule, the bounds, the EXECUTE BLOCK that carries it.
#include "script/IB_Batch.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"
#include "script/StatementKind.h"

namespace {

// What the block adds around each statement besides its mark and its own quotes doubled.
constexpr size_t kItemOverhead = 48;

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

bool BatchableText(const std::string& Statement) {
  if (Statement.size() > TStatementBatch::MaxStatementBytes) return false;
  if (StatementKind(Statement) != skDML) return false;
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
  return FItems.size() < MaxItems && FBytes + Cost(Statement) <= MaxBytes;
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

// The place goes in F before each statement; the handler at the end gives it with the error as
// the one row, and only the failing statement is undone. "0" once all have run.
std::string TStatementBatch::BlockText(const std::vector<TItem>& items, size_t from) {
  FSent = true;
  std::string text =
      "EXECUTE BLOCK RETURNS (R VARCHAR(64) CHARACTER SET NONE) AS\r\nDECLARE F INTEGER = 0;\r\nBEGIN\r\n";
  for (size_t i = from; i < items.size(); ++i) {
    text += "F = " + std::to_string(i - from + 1) + "; EXECUTE STATEMENT '" + FMark;
    for (const char c : items[i].Statement) {
      text += c;
      if (c == '\'') text += '\'';
    }
    text += "';\r\n";
  }
  text += "R = '0';\r\nSUSPEND;\r\n"
          "WHEN ANY DO BEGIN R = F || ' ' || GDSCODE || ' ' || SQLCODE || ' ' || SQLSTATE; SUSPEND; END\r\nEND";
  return text;
}

std::optional<TStatementBatch::TAnswer> TStatementBatch::ReadAnswer(const std::string& text) {
  TAnswer answer;
  unsigned long place = 0;
  char state[6] = {};
  if (text == "0") return answer;
  if (std::sscanf(text.c_str(), "%lu %d %d %5s", &place, &answer.EngineCode, &answer.SQLCode, state) < 3 || place == 0)
    return std::nullopt;
  answer.Failed = size_t(place);
  answer.SQLState = state;
  return answer;
}
