// The batch of plain DML: the text rule, the bounds, the EXECUTE BLOCK that carries it.
#include "script/IB_Batch.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "script/StatementKind.h"

namespace {

// What the block adds around each statement besides its mark and its own quotes doubled.
constexpr size_t kItemOverhead = 48;

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
inline bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? char(x - 32) : x) == (y >= 'a' && y <= 'z' ? char(y - 32) : y);
         });
}

bool AnyOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return EqualsNoCase(word, w); });
}

// A word outside quotes and comments that keeps a statement out of a batch.
bool RefusedWord(std::string_view word) {
  return AnyOf(word, {"RETURNING", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "LOCALTIME", "LOCALTIMESTAMP"});
}

// A literal whose value a request freezes when it is read as a date or a time.
bool RefusedLiteral(std::string_view content) {
  size_t b = 0, e = content.size();
  while (b < e && IsBlank(content[b])) ++b;
  while (e > b && IsBlank(content[e - 1])) --e;
  return AnyOf(content.substr(b, e - b), {"NOW", "TODAY", "YESTERDAY", "TOMORROW"});
}

}  // namespace

bool BatchableText(const std::string& Statement) {
  if (Statement.size() > TStatementBatch::MaxStatementBytes) return false;
  if (StatementKind(Statement) != skDML) return false;
  const std::string_view text(Statement);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return false;
      i = close + 2;
    } else if ((c == '-' && i + 1 < n && text[i + 1] == '-') || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '"') {
      const size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else if (c == '\'') {
      // A literal, its quotes doubled inside; one with a doubled quote is no date or time word.
      size_t j = i + 1;
      bool doubled = false;
      for (;; ++j) {
        if (j >= n) return false;
        if (text[j] != '\'') continue;
        if (j + 1 < n && text[j + 1] == '\'') {
          doubled = true;
          ++j;
          continue;
        }
        break;
      }
      if (!doubled && RefusedLiteral(text.substr(i + 1, j - i - 1))) return false;
      i = j + 1;
    } else if (c == '?') {
      return false;
    } else if (IsWordChar(c)) {
      const size_t start = i;
      while (i < n && IsWordChar(text[i])) ++i;
      const std::string_view word = text.substr(start, i - start);
      if (RefusedWord(word)) return false;
      if (i < n && text[i] == '\'' && EqualsNoCase(word, "Q")) return false;
    } else {
      ++i;
    }
  }
  return true;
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
