// The literal statement reader: 1-based positions, one classification per position, no
// skipping ahead and nothing remembered between scans.
#include "tests/fuzz/reader_reference.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

namespace reference {
namespace {

// Cuts a script into statements and rewrites their comments and "?" markers, one position at a
// time. Scan holds the quote, comment and group state; FindKeyword and PeekNextWord run a fresh
// one from their start position to find a terminator or a word. NextStatement uses them to find
// where a piece ends, passes the piece through Convert, then looks for a SET command in the
// result. Positions are 1-based, and a limit of 0 stands for the whole text. Between calls nothing
// is kept but StartPos, EndPos and Terminator, which the caller holds.
bool In(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }
bool Low(char c) { return static_cast<unsigned char>(c) <= 32; }
bool Separator(char c) { return Low(c) || In(c, "();[]-/"); }
bool NameEnd(char c) { return Low(c) || In(c, "!()*,/:;<=>?"); }
bool Neighbour(char c) { return Low(c) || In(c, "();[]"); }
bool LineEnd(char c) { return c == '\r' || c == '\n'; }
char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && Low(s[b])) ++b;
  while (e > b && Low(s[e - 1])) --e;
  return s.substr(b, e - b);
}

struct Text {
  const std::string& s;
  int32_t Len() const { return static_cast<int32_t>(s.size()); }
  char At(int32_t i) const { return s[static_cast<size_t>(i - 1)]; }  // 1-based
  bool Equal(int32_t i, std::string_view w) const {  // ignoring ASCII case
    if (i + static_cast<int32_t>(w.size()) - 1 > Len()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (Up(At(i + static_cast<int32_t>(k))) != Up(w[k])) return false;
    return true;
  }
};

// What a scan looks for. End matches no text: it makes a scan that reaches its limit succeed with
// an empty find.
struct Entry {
  enum Kind { Word, Term, End } kind;
  std::string text;
};

// One scan: the state and the classification of each new position.
struct Scan {
  const Text& t;
  bool sq = false, dq = false, line = false, block = false;
  int32_t paren = 0, bracket = 0;
  bool afterComment = false;

  // What happened at position i: how many positions it takes, whether it lies in a comment
  // or quoted text (its closing quote aside) and whether it closed a comment.
  struct Step {
    int32_t len;
    bool hidden;
    bool closedComment;
  };
  // Moves the state over position i, so positions must come in order and the caller must advance
  // by len, or the second character of a pair is read again. An opening quote is hidden, a closing
  // one is not. Doubled quotes need no special case: in 'a''b' the second quote closes and the
  // third opens again.
  Step Classify(int32_t i) {
    const char c = t.At(i);
    const bool hasNext = i + 1 <= t.Len();
    const char next = hasNext ? t.At(i + 1) : '\r';
    if (line) {
      if (LineEnd(c)) {
        line = block = false;
        return {hasNext && LineEnd(next) ? 2 : 1, true, true};
      }
      return {1, true, false};
    }
    if (block) {
      if (c == '*' && hasNext && next == '/') {
        block = false;
        return {2, true, true};
      }
      return {1, true, false};
    }
    if (sq || dq) {
      if (c == (sq ? '\'' : '"')) {
        sq = dq = false;
        return {1, false, false};
      }
      return {1, true, false};
    }
    if (hasNext && ((c == '-' && next == '-'))) {
      line = block = true;
      return {2, true, false};
    }
    if (hasNext && c == '/' && next == '/') {
      line = true;
      return {2, true, false};
    }
    if (hasNext && c == '/' && next == '*') {
      block = true;
      return {2, true, false};
    }
    if (c == '\'') sq = true;
    if (c == '"') dq = true;
    if (c == '(') ++paren;
    if (c == ')') --paren;
    if (c == '[') ++bracket;
    if (c == ']') --bracket;
    return {1, sq || dq, false};
  }
};

bool WordMatch(const Text& t, int32_t i, int32_t limit, std::string_view w) {
  if (!t.Equal(i, w)) return false;
  const int32_t after = i + static_cast<int32_t>(w.size());
  return after > limit || Separator(t.At(after));
}

// Finds the first entry outside quotes, comments and parentheses. On a hit, limit becomes its
// position; at the end of the range it becomes one past it, and the result is true only if an End
// entry was given. With a lead, the first word must be lead and the next one an entry, or the
// search fails. With nesting, what stands between BEGIN or CASE and its END is passed over.
bool FindKeyword(const Text& t, const std::string& lead, bool nesting, const std::vector<Entry>& entries,
                 int32_t start, int32_t& limit, std::string& found) {
  if (limit == 0 || limit > t.Len()) limit = t.Len();
  int32_t i = std::max<int32_t>(start, 1);
  if (i > limit) return false;
  std::string term;
  bool end = false;
  for (const Entry& e : entries) {
    if (e.kind == Entry::Term) term = e.text;
    if (e.kind == Entry::End) end = true;
  }
  Scan scan{t};
  int32_t depth = 0;
  bool leadSeen = false;
  while (i <= limit) {
    const bool afterComment = scan.afterComment;
    scan.afterComment = false;
    const Scan::Step step = scan.Classify(i);
    if (step.closedComment) scan.afterComment = true;
    const char c = t.At(i);
    // Classify has already counted a parenthesis here, so "(" is hidden but the ")" that closes
    // the outermost group is not.
    if (step.hidden || Low(c) || scan.paren > 0) {
      i += step.len;
      continue;
    }
    const bool wordStart = i == 1 || afterComment || Separator(t.At(i - 1));
    if (term.size() == 1 && c == term[0] && (!nesting || depth == 0)) {
      found = term;
      limit = i;
      return true;
    }
    if (!lead.empty()) {
      if (wordStart) {
        if (!leadSeen) {
          if (!WordMatch(t, i, limit, lead)) return false;
          leadSeen = true;
          i += static_cast<int32_t>(lead.size());
          continue;
        }
        for (const Entry& e : entries)
          if (e.kind == Entry::Word && WordMatch(t, i, limit, e.text)) {
            found = e.text;
            limit = i;
            return true;
          }
        found.clear();
        return false;
      }
      ++i;
      continue;
    }
    // In "BEGIN A; END;" the depth is 1 from position 1, so the ";" at 8 is passed over; END at 10
    // brings it back to 0 and the ";" at 13 is found. CASE counts too, or its END would close the
    // block around it.
    if (nesting && wordStart) {
      if (WordMatch(t, i, limit, "BEGIN") || WordMatch(t, i, limit, "CASE"))
        ++depth;
      else if (WordMatch(t, i, limit, "END"))
        --depth;
    }
    if (nesting && depth > 0) {
      ++i;
      continue;
    }
    for (const Entry& e : entries) {
      const bool hit = (e.kind == Entry::Word && wordStart && WordMatch(t, i, limit, e.text)) ||
                       (e.kind == Entry::Term && term.size() >= 2 && t.Equal(i, term));
      if (hit) {
        found = e.text;
        limit = i;
        return true;
      }
    }
    ++i;
  }
  limit = limit + 1;
  if (!end) return false;
  found.clear();
  return true;
}

// (W, P) as the Part defines them.
std::pair<std::string, int32_t> PeekNextWord(const Text& t, int32_t pos) {
  // Skips blanks, comments, quoted text and whole (...) or [...] groups, then takes the word
  // there. The second value is where it begins, one past the text if nothing is left.
  Scan scan{t};
  int32_t i = std::max<int32_t>(pos, 1);
  while (i <= t.Len()) {
    // The state before the step is kept because a closing quote or bracket must be skipped too,
    // although the state after it is already clear.
    const bool inGroup = scan.paren > 0 || scan.bracket > 0;
    const bool inside = scan.sq || scan.dq || scan.line || scan.block;
    const Scan::Step step = scan.Classify(i);
    const bool opened = !inside && (scan.sq || scan.dq || scan.line || scan.block);
    const bool skip = inside || opened || Low(t.At(i)) || inGroup || scan.paren > 0 || scan.bracket > 0;
    if (!skip) break;
    i += step.len;
  }
  std::string w;
  char quote = 0;
  for (int32_t j = i; j <= t.Len(); ++j) {
    const char c = t.At(j);
    const char next = j + 1 <= t.Len() ? t.At(j + 1) : '\0';
    if (quote) {
      w += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (Low(c) || c == ',' || c == '(' || (c == '/' && (next == '*' || next == '/')) ||
        (c == '-' && next == '-'))
      break;
    if (c == '\'' || c == '"') quote = c;
    w += c;
  }
  return {w, std::min<int32_t>(i, t.Len() + 1)};
}

bool Is(const std::string& w, std::string_view word) {
  if (w.size() != word.size()) return false;
  for (size_t k = 0; k < w.size(); ++k)
    if (Up(w[k]) != word[k]) return false;
  return true;
}

// Turns line comments into block comments, or drops comments if keep is false, and adds a note
// with a name behind "?" markers. cc counts the comment characters written, without those notes.
std::string Convert(const std::string& s, bool keep, int32_t& cc) {
  cc = 0;
  const Text t{s};
  const int32_t n = t.Len();
  if (n == 0) return {};
  int32_t rangeEnd = n;
  std::string found;
  int32_t block = 0, begin = 0, end = 0;
  // In an EXECUTE BLOCK statement the rewriting stops before the first END after BEGIN, and the
  // rest is copied as it stands. Each scan starts behind the five letters of the word just found;
  // if one fails, the whole text is converted.
  if (WordMatch(t, 1, n, "EXECUTE") &&
      FindKeyword(t, "EXECUTE", false, {{Entry::Word, "BLOCK"}}, 1, block, found) &&
      FindKeyword(t, "", false, {{Entry::Word, "BEGIN"}}, block + 5, begin, found) &&
      FindKeyword(t, "", false, {{Entry::Word, "END"}}, begin + 5, end, found))
    rangeEnd = end - 1;

  std::string out;
  bool sq = false, dq = false;
  int32_t bracket = 0;
  int32_t markers = 0, number = 0;
  bool marker = false;
  std::string name;
  // Named markers use up a number too: those in "?,?X,?" get PRM_0, X and PRM_2.
  auto close = [&] {
    out += " /* " + (name.empty() ? "PRM_" + std::to_string(number) : name) + " */ ";
    marker = false;
  };
  int32_t i = 1;
  while (i <= rangeEnd) {
    const char c = t.At(i);
    const char next = i + 1 <= n ? t.At(i + 1) : '\0';
    const bool lineOpen = !sq && !dq && i + 1 <= n && ((c == '-' && next == '-') || (c == '/' && next == '/'));
    const bool blockOpen = !sq && !dq && i + 1 <= n && c == '/' && next == '*';
    if (marker) {
      if (dq) {
        name += c;
        ++i;
        if (c == '"') {
          dq = false;
          if (!(i <= n && t.At(i) == '.')) close();
        }
        continue;
      }
      if (NameEnd(c)) {
        // The character that ended the name is not consumed here; it is still handled as ordinary
        // text below.
        close();
      } else if (!lineOpen && !blockOpen) {
        name += c;
        if (c == '\'') sq = !sq;
        if (c == '"' && !sq) dq = true;
        if (!sq && c == '[') ++bracket;
        if (!sq && c == ']') --bracket;
        ++i;
        continue;
      }
    }
    if (sq || dq) {
      out += c;
      if (c == (sq ? '\'' : '"')) sq = dq = false;
      ++i;
      continue;
    }
    if (lineOpen) {
      int32_t j = i + 2;
      while (j <= rangeEnd && !LineEnd(t.At(j))) ++j;
      if (keep) {
        out += "/*";
        cc += 2;
        for (int32_t k = i + 2; k < j; ++k) {
          if (t.At(k) == '/' && t.At(k - 1) == '*') out += ' ', ++cc;
          out += t.At(k);
          ++cc;
        }
        out += " */";
        cc += 3;
      }
      if (j <= rangeEnd) {
        const int32_t len = j + 1 <= n && LineEnd(t.At(j + 1)) ? 2 : 1;
        out += s.substr(static_cast<size_t>(j - 1), static_cast<size_t>(len));
        i = j + len;
      } else {
        i = j;
      }
      continue;
    }
    if (blockOpen) {
      int32_t last = rangeEnd;  // position of the closing "/", or the range's end
      for (int32_t k = i + 2; k <= rangeEnd; ++k)
        if (t.At(k) == '*' && k + 1 <= n && t.At(k + 1) == '/') {
          last = k + 1;
          break;
        }
      if (keep) {
        out += s.substr(static_cast<size_t>(i - 1), static_cast<size_t>(last - i + 1));
        cc += last - i + 1;
      } else if (i > 1 && last < n && !NameEnd(t.At(i - 1)) && !Neighbour(t.At(last + 1))) {
        out += ' ';
      }
      i = last + 1;
      continue;
    }
    if (c == '\'') sq = true;
    if (c == '"') dq = true;
    if (c == '[') ++bracket;
    if (c == ']') --bracket;
    out += c;
    ++i;
    if (c == '?' && bracket <= 0) {
      marker = true;
      number = markers++;
      name.clear();
    }
  }
  if (marker) close();
  out += s.substr(static_cast<size_t>(rangeEnd));
  if (!keep) cc = 0;
  return out;
}

// A statement as delivered (its comments in block form) that begins with the words SET TIME
// ZONE, each word a run of letters, digits, "_", "$" and bytes of 128 and above, as the
// server reads words; what the keyword scan passes over (comments, blanks) may come between.
bool SetsTimeZone(const std::string& s) {
  const auto wordChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 128;
  };
  const Text t{s};
  Scan scan{t};
  int32_t i = 1;
  // One Scan serves all three words. The letters of a word need not pass through it, as they
  // change none of its state.
  for (const std::string_view word : {"SET", "TIME", "ZONE"}) {
    while (i <= t.Len()) {
      const Scan::Step step = scan.Classify(i);
      if (!step.hidden && !Low(t.At(i))) break;
      i += step.len;
    }
    int32_t j = i;
    while (j <= t.Len() && wordChar(t.At(j))) ++j;
    if (!Is(s.substr(static_cast<size_t>(i - 1), static_cast<size_t>(j - i)), word)) return false;
    i = j;
  }
  return true;
}

}  // namespace

// Delivers the next non-empty piece, or false when the text is used up. The caller passes
// StartPos, EndPos and Terminator back as they were left. A non-zero EndPos on entry bounds the
// first scan. Empty pieces and SET TERM are consumed inside the loop without being delivered.
bool NextStatement(const std::string& s, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator) {
  const Text t{s};
  static const char* const kCommands[] = {"AUTODDL", "BLOBDISPLAY", "COUNT", "ECHO",      "LIST",
                                          "NAMES",   "PLAN",        "STATS", "TERM",      "TIME",
                                          "SQLDIALECT", "SQL",      "IGNOREEXCEPTCNT"};
  for (;;) {
    Statement.clear(), Command.clear(), Parameter.clear();
    if (t.Len() == 0 || StartPos > t.Len()) return false;
    if (Terminator.empty()) Terminator = ";";
    if (StartPos < 1) StartPos = 1;
    std::string found;
    // With ";" as terminator a body after AS must be recognised, because its own statements end in
    // ";" too. Under another terminator those are plain text and one scan is enough.
    if (Terminator == ";") {
      FindKeyword(t, "", false, {{Entry::Word, "AS"}, {Entry::Term, ";"}, {Entry::End, ""}}, StartPos,
                  EndPos, found);
      if (found == "AS") {
        EndPos += 2;
        auto [w, p] = PeekNextWord(t, EndPos);
        // Declarations before BEGIN also end in ";", so each round steps over one. At the end of
        // the text the next word is empty, which ends the loop.
        while (Is(w, "DECLARE")) {
          int32_t limit = 0;
          std::string hit;
          FindKeyword(t, "", false, {{Entry::Word, "BEGIN"}, {Entry::Term, ";"}, {Entry::End, ""}}, p,
                      limit, hit);
          if (hit == "BEGIN") {
            w = "BEGIN", p = limit;
            break;
          }
          std::tie(w, p) = PeekNextWord(t, limit + static_cast<int32_t>(hit.size()));
        }
        int32_t limit = 0;
        found.clear();
        // In "P AS BEGIN A; END; X" BEGIN is at 6; the nesting scan passes the ";" at 13 and stops
        // at 18, so the piece is positions 1 to 17 and the next starts at 19. After another word,
        // as with a column alias, the next ";" ends the piece.
        if (Is(w, "BEGIN")) {
          EndPos = p;
          FindKeyword(t, "", true, {{Entry::Term, ";"}, {Entry::End, ""}}, p, limit, found);
          if (limit > EndPos) EndPos = limit;
        } else if (FindKeyword(t, "", false, {{Entry::Term, ";"}, {Entry::End, ""}}, p, limit, found)) {
          if (limit > EndPos) EndPos = limit;
        } else {
          found.clear();
        }
      }
    } else {
      FindKeyword(t, "", false, {{Entry::Term, Terminator}, {Entry::End, ""}}, StartPos, EndPos, found);
    }
    Statement = StartPos < EndPos ? s.substr(static_cast<size_t>(StartPos - 1),
                                             static_cast<size_t>(EndPos - StartPos))
                                  : std::string();
    // The AS branch has replaced found by now, so it is the terminator or, at the end of the text,
    // empty.
    EndPos += static_cast<int32_t>(found.size());
    int32_t cc = 0;
    Statement = Trimmed(Convert(Statement, true, cc));
    // Must come before the check for an empty piece, or the same piece would be read again without
    // end.
    StartPos = EndPos;
    EndPos = 0;
    if (Statement.empty()) continue;
    // Comments do not count towards the 128, so a SET command behind a long comment is still
    // recognised.
    if (static_cast<int64_t>(Statement.size()) - cc <= 128) {
      std::vector<Entry> entries;
      for (const char* k : kCommands) entries.push_back({Entry::Word, k});
      int32_t at = 0;
      std::string keyword;
      const Text st{Statement};
      if (FindKeyword(st, "SET", false, entries, 1, at, keyword) && !(keyword == "TIME" && SetsTimeZone(Statement))) {
        // For "SET ECHO ON" at is 5, so the argument is cut from index 5 - 1 + 4 = 8 and trimmed
        // to "ON".
        const std::string argument = Trimmed(Statement.substr(static_cast<size_t>(at) - 1 + keyword.size()));
        if (keyword == "TERM") {
          Terminator = argument.empty() ? ";" : argument;
          continue;
        }
        Command = keyword;
        Parameter = argument;
      }
    }
    return true;
  }
}

std::string ConvertStatementText(const std::string& Text, bool KeepComments, int32_t& CommentChars) {
  return Convert(Text, KeepComments, CommentChars);
}

}  // namespace reference
