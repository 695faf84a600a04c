// The statement kinds by their first words.
#include "script/StatementKind.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"

namespace {

constexpr size_t kWords = 4;
using TWords = std::array<std::string, kWords>;

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
inline bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
inline bool OpensComment(std::string_view text, size_t at) {
  return at + 1 < text.size() && ((text[at] == '/' && (text[at + 1] == '*' || text[at + 1] == '/')) ||
                                  (text[at] == '-' && text[at + 1] == '-'));
}

// The first words, upper case, up to the first character that is neither blank nor part of a
// word. False when a comment comes first: the caller reads the text without its comments then.
bool ReadWords(std::string_view text, TWords& words, size_t& count) {
  count = 0;
  size_t i = 0;
  while (count < kWords) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    if (OpensComment(text, i)) return false;
    const size_t start = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    if (i == start) break;
    words[count++] = UpperCase(text.substr(start, i - start));
  }
  return true;
}

bool Contains(const TWords& words, size_t from, size_t count, std::string_view word) {
  return std::find(words.begin() + std::ptrdiff_t(from), words.begin() + std::ptrdiff_t(count), word) !=
         words.begin() + std::ptrdiff_t(count);
}

}  // namespace

TStatementKind StatementKind(const std::string& Statement, const std::string& Command) {
  if (!Command.empty()) return skNone;
  TWords w;
  size_t n = 0;
  if (!ReadWords(Statement, w, n)) {
    const std::string bare = StripComments(Statement);
    if (Trim(bare).empty()) return skNone;
    ReadWords(bare, w, n);
  } else if (n == 0 && Trim(Statement).empty()) {
    return skNone;
  }
  if (n == 0) return skOther;  // it begins with a quote, a parenthesis, ...
  const std::string& first = w[0];
  const std::string_view second = n > 1 ? std::string_view(w[1]) : std::string_view();
  if (first == "COMMIT") return skTransactionControl;
  if (first == "ROLLBACK") return Contains(w, 1, n, "TO") ? skOther : skTransactionControl;
  if (first == "CONNECT" || first == "DISCONNECT") return skAttachment;
  if ((first == "CREATE" || first == "DROP") && (second == "DATABASE" || second == "SCHEMA")) return skAttachment;
  if (first == "SET") {
    if (second == "TRANSACTION") return skTransactionControl;
    if (second == "DATABASE") return skAttachment;
    if (second == "GENERATOR") return skStructureChange;
    return skOther;
  }
  if (first == "CREATE" || first == "ALTER" || first == "DROP" || first == "RECREATE" || first == "DECLARE" ||
      first == "COMMENT" || first == "GRANT" || first == "REVOKE")
    return skStructureChange;
  if (first == "INSERT" || first == "UPDATE" || first == "DELETE" || first == "MERGE") return skDML;
  return skOther;
}

bool IsCommit(const std::string& Statement, const std::string& Command) {
  if (StatementKind(Statement, Command) != skTransactionControl) return false;
  TWords w;
  size_t n = 0;
  if (!ReadWords(Statement, w, n)) ReadWords(StripComments(Statement), w, n);
  return n > 0 && w[0] == "COMMIT";
}
