// The statement kinds by their first words.
#include "script/StatementKind.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"

namespace {

constexpr size_t kWords = 4;

}  // namespace

TStatementKind StatementKind(const std::string& Statement, const std::string& Command) {
  if (!Command.empty()) return skNone;
  // The first words, up to the first token that is no word; comments lie between tokens. A
  // word is read only when a rule asks for it: most statements are told by the first.
  std::array<std::string_view, kWords> w;
  size_t n = 0;
  bool last = false;  // no more words
  TIB_TokenWalk walk(Statement);
  TIB_Token token;
  if (!walk.Next(token)) return skNone;  // nothing but blanks and comments
  if (token.Kind != TIB_Token::tkWord) return skOther;  // it begins with a quote, a parenthesis, ...
  w[n++] = token.Text;
  const auto is = [&](size_t k, std::string_view word) {
    while (n <= k && !last) {
      if (n < kWords && walk.Next(token) && token.Kind == TIB_Token::tkWord)
        w[n++] = token.Text;
      else
        last = true;
    }
    return k < n && EqualsNoCase(w[k], word);
  };
  const auto isAny = [&](size_t k, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return is(k, word); });
  };
  if (is(0, "COMMIT")) return skTransactionControl;
  if (is(0, "ROLLBACK"))
    return is(1, "TO") || is(2, "TO") || is(3, "TO") ? skOther : skTransactionControl;
  if (isAny(0, {"CONNECT", "DISCONNECT"})) return skAttachment;
  if (isAny(0, {"CREATE", "DROP"}) && isAny(1, {"DATABASE", "SCHEMA"})) return skAttachment;
  if (is(0, "SET")) {
    if (is(1, "TRANSACTION")) return skTransactionControl;
    if (is(1, "DATABASE")) return skAttachment;
    if (is(1, "GENERATOR")) return skStructureChange;
    if (IsSetTimeZone(Statement) || isAny(1, {"BIND", "DECFLOAT", "SESSION", "STATEMENT", "ROLE", "TRUSTED"}))
      return skSession;
    return skOther;
  }
  if (is(0, "ALTER") && is(1, "SESSION")) return skTransactionControl;
  if (isAny(0, {"CREATE", "ALTER", "DROP", "RECREATE", "DECLARE", "COMMENT", "GRANT", "REVOKE"}))
    return skStructureChange;
  if (isAny(0, {"INSERT", "UPDATE", "DELETE", "MERGE"})) return skDML;
  return skOther;
}

// StatementKind's first steps: no command, and a first token (COMMIT is transaction control
// whatever follows it).
bool IsCommit(const std::string& Statement, const std::string& Command) {
  if (!Command.empty()) return false;
  TIB_TokenWalk walk(Statement);
  TIB_Token token;
  return walk.Next(token) && token.Kind == TIB_Token::tkWord && EqualsNoCase(token.Text, "COMMIT");
}

int StatementTimeoutSet(const std::string& Statement) {
  TIB_TokenWalk walk(Statement);
  TIB_Token token;
  for (const std::string_view word : {"SET", "STATEMENT", "TIMEOUT"})
    if (!walk.Next(token) || token.Kind != TIB_Token::tkWord || !EqualsNoCase(token.Text, word)) return -1;
  if (!walk.Next(token)) return -1;
  return token.Text.find_first_not_of('0') == std::string_view::npos ? 0 : 1;
}
