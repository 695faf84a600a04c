// The statement reader: one lexical classifier, the keyword scanner built on it, and the
// statement, SET and text-conversion rules.
#include "script/IB_Parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

namespace {

// Positions up to length + 1 plus a terminator's length must fit in int32_t.
constexpr int32_t kMaxText = std::numeric_limits<int32_t>::max() - 1;

int32_t TextLength(std::string_view text) {
  return text.size() > static_cast<size_t>(kMaxText) ? kMaxText
                                                     : static_cast<int32_t>(text.size());
}

// ---- Character classes -------------------------------------------------------------

enum : uint8_t {
  kBlank = 1,      // code 0 to 32
  kSep = 2,        // separator: blank or ( ) ; [ ] - /
  kNameEnd = 4,    // end of a parameter name: blank or ! ( ) * , / : ; < = > ?
  kNeighbour = 8,  // comment neighbour: blank or ( ) ; [ ]
  kLex = 16,       // may open or close something: ' " - / ( ) [ ]
  kConv = 32,      // needs a look while converting: the kLex ones and ?
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c <= 32; ++c) t[c] = kBlank | kSep | kNameEnd | kNeighbour;
  for (char c : std::string_view("();[]-/")) t[static_cast<uint8_t>(c)] |= kSep;
  for (char c : std::string_view("!()*,/:;<=>?")) t[static_cast<uint8_t>(c)] |= kNameEnd;
  for (char c : std::string_view("();[]")) t[static_cast<uint8_t>(c)] |= kNeighbour;
  for (char c : std::string_view("'\"-/()[]")) t[static_cast<uint8_t>(c)] |= kLex | kConv;
  t[static_cast<uint8_t>('?')] |= kConv;
  return t;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

inline uint8_t ClassOf(char c) { return kClass[static_cast<uint8_t>(c)]; }
inline bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// One bit per ASCII letter, for a quick look whether a word may start with c.
inline uint32_t LetterBit(char c) {
  const char u = Upper(c);
  return u >= 'A' && u <= 'Z' ? 1u << (u - 'A') : 0u;
}

// Text from i equals the upper-case w, ignoring ASCII letter case.
inline bool SameIgnoringCase(const char* p, int32_t n, int32_t i, std::string_view w) {
  if (w.size() > static_cast<size_t>(n - i)) return false;
  for (size_t k = 0; k < w.size(); ++k)
    if (Upper(p[i + k]) != Upper(w[k])) return false;
  return true;
}

// The word w (upper case) stands at i, which starts a word: the character behind it is a
// separator or lies at or past the scan's end (0-based, exclusive).
inline bool WordAt(const char* p, int32_t n, int32_t end, int32_t i, std::string_view w) {
  if (!SameIgnoringCase(p, n, i, w)) return false;
  const int32_t j = i + static_cast<int32_t>(w.size());
  return j >= end || (ClassOf(p[j]) & kSep);
}

// The first position from i (below end) whose class has a bit of mask, or end. Eight
// bytes are looked up per step: most of a script is runs of such bytes.
inline int32_t SkipRun(const char* p, int32_t i, int32_t end, uint8_t mask) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  for (; end - i >= 8; i += 8) {
    const uint8_t any = kClass[u[i]] | kClass[u[i + 1]] | kClass[u[i + 2]] | kClass[u[i + 3]] |
                        kClass[u[i + 4]] | kClass[u[i + 5]] | kClass[u[i + 6]] | kClass[u[i + 7]];
    if (any & mask) break;
  }
  while (i < end && !(kClass[u[i]] & mask)) ++i;
  return i;
}

inline bool StartsWord(const char* p, int32_t i) { return i == 0 || (ClassOf(p[i - 1]) & kSep); }

// ---- Lexical classification ------------------------------------------------------------

// What the position just classified is.
enum class Lex : uint8_t { Code, QuoteOpen, Quoted, QuoteClose, CommentOpen, CommentText, CommentClose };

// The lexical state of one scan. Positions here are 0-based; the text's length n bounds
// every look-ahead. A comment's two-character opening mark and its closing token are one
// token: the caller moves on past TokenLen positions at once.
struct LexState {
  bool InSingle = false;
  bool InDouble = false;
  bool InLine = false;
  bool InBlock = false;
  int32_t Paren = 0;
  int32_t Bracket = 0;
  int32_t TokenLen = 0;

  bool InQuote() const { return InSingle || InDouble; }

  // Classifies position i with the state left by the positions before it.
  Lex Step(const char* p, int32_t n, int32_t i) {
    const char c = p[i];
    TokenLen = 0;
    if (InLine) {
      if (!IsLineEnd(c)) return Lex::CommentText;
      TokenLen = i + 1 < n && IsLineEnd(p[i + 1]) ? 2 : 1;
      InLine = InBlock = false;
      return Lex::CommentClose;
    }
    if (InBlock) {
      if (c != '*' || i + 1 >= n || p[i + 1] != '/') return Lex::CommentText;
      TokenLen = 2;
      InBlock = false;
      return Lex::CommentClose;
    }
    if (InSingle || InDouble) {
      if (c != (InSingle ? '\'' : '"')) return Lex::Quoted;
      InSingle = InDouble = false;
      TokenLen = 1;
      return Lex::QuoteClose;
    }
    switch (c) {
      case '-':
        if (i + 1 < n && p[i + 1] == '-') {
          InLine = InBlock = true;  // "--" sets both flags; the line rule closes it
          TokenLen = 2;
          return Lex::CommentOpen;
        }
        break;
      case '/':
        if (i + 1 < n && (p[i + 1] == '/' || p[i + 1] == '*')) {
          (p[i + 1] == '/' ? InLine : InBlock) = true;
          TokenLen = 2;
          return Lex::CommentOpen;
        }
        break;
      case '\'':
      case '"':
        (c == '\'' ? InSingle : InDouble) = true;
        TokenLen = 1;
        return Lex::QuoteOpen;
      case '(': ++Paren, TokenLen = 1; break;
      case ')': --Paren, TokenLen = 1; break;
      case '[': ++Bracket, TokenLen = 1; break;
      case ']': --Bracket, TokenLen = 1; break;
      default: break;
    }
    return Lex::Code;
  }

  // Inside a quote or comment: the first position from i (below end) where Step may close
  // it, or end. Every position before it is quoted or comment text.
  int32_t SkipInside(const char* p, int32_t n, int32_t i, int32_t end) const {
    if (i >= end) return end;
    if (InSingle || InDouble) {
      const void* q = std::memchr(p + i, InSingle ? '\'' : '"', static_cast<size_t>(end - i));
      return q ? static_cast<int32_t>(static_cast<const char*>(q) - p) : end;
    }
    if (InLine) {
      while (i < end && !IsLineEnd(p[i])) ++i;
      return i;
    }
    if (InBlock) {
      while (i < end) {
        const void* q = std::memchr(p + i, '*', static_cast<size_t>(end - i));
        if (!q) return end;
        const int32_t j = static_cast<int32_t>(static_cast<const char*>(q) - p);
        if (j + 1 < n && p[j + 1] == '/') return j;
        i = j + 1;
      }
      return end;
    }
    return i;
  }
};

// ---- The keyword scanner -------------------------------------------------------------

struct Entry {
  enum Kind : uint8_t { Word, Terminator, EndMark } kind;
  std::string_view text;  // a word in upper case, or the current terminator
};

// Scans text from start (1-based) up to limit (0: the text's length) for the first entry
// that matches, in list order, at a position outside comments, quotes and parentheses.
// True: found is the entry's text (empty for the end mark) and limit its 1-based position
// (the length + 1 for the end mark). With nesting, BEGIN and CASE raise and END lowers a
// depth, and terminators count only at depth 0. With a lead word, the first word must be
// the lead word and the next one an entry.
//
// With starts, the 1-based positions where DECLARE stands at a tried position are added to
// it, times 2, plus 1 where the parenthesis depth is below 0 (see TIB_ReaderMemo::Data).
bool FindKeyword(std::string_view text, std::string_view leadWord, bool nesting,
                 std::initializer_list<Entry> entries, int32_t start, int32_t& limit,
                 std::string_view& found, std::vector<uint32_t>* starts = nullptr) {
  const char* p = text.data();
  const int32_t n = TextLength(text);
  if (limit == 0 || limit > n) limit = n;
  const int32_t first = std::max<int32_t>(start, 1);
  if (first > limit) return false;

  std::string_view term;
  bool endMark = false;
  uint32_t letters = nesting ? LetterBit('B') | LetterBit('C') | LetterBit('E') : 0u;
  for (const Entry& e : entries) {
    if (e.kind == Entry::Terminator) term = e.text;
    if (e.kind == Entry::Word) letters |= LetterBit(e.text[0]);
    if (e.kind == Entry::EndMark) endMark = true;
  }
  const bool term1 = term.size() == 1;
  const bool termN = term.size() >= 2;
  const char termChar = term1 ? term[0] : termN ? Upper(term[0]) : '\0';
  bool leadPending = !leadWord.empty();
  int32_t depth = 0;

  LexState st;
  const int32_t end = limit;
  // Behind a position that is no separator, the rest of a word: no position there starts
  // a word, so only a terminator's first character could match.
  auto skipWord = [&](int32_t at) {
    for (; at < end; ++at) {
      const char c = p[at];
      if ((ClassOf(c) & (kSep | kLex)) || (term1 && c == termChar) || (termN && Upper(c) == termChar))
        break;
    }
    return at;
  };
  int32_t i = first - 1;
  while (i < end) {
    const uint8_t cls = ClassOf(p[i]);
    if (cls & kBlank) {
      ++i;
      continue;
    }
    if (cls & kLex) {
      const Lex k = st.Step(p, n, i);
      if (k == Lex::CommentOpen) {
        const int32_t j = st.SkipInside(p, n, i + 2, end);
        if (j >= end) break;
        st.Step(p, n, j);
        i = j + st.TokenLen;  // the closing token is comment too
        continue;
      }
      if (k == Lex::QuoteOpen) {
        const int32_t j = st.SkipInside(p, n, i + 1, end);
        if (j >= end) break;
        st.Step(p, n, j);
        i = j;  // the closing quote lies outside: it is tried below
      }
    }
    if (st.Paren > 0) {  // inside parentheses only the lexical marks matter
      i = SkipRun(p, i + 1, end, kLex);
      continue;
    }
    const char c = p[i];
    if (term1 && c == termChar && (!nesting || depth == 0)) {
      found = term;
      limit = i + 1;
      return true;
    }
    if (starts && Upper(c) == 'D' && SameIgnoringCase(p, n, i, "DECLARE"))
      starts->push_back(static_cast<uint32_t>(i + 1) * 2u + (st.Paren < 0 ? 1u : 0u));
    const bool wordStart = StartsWord(p, i);
    if (!leadWord.empty()) {
      if (wordStart) {
        if (leadPending) {
          if (!WordAt(p, n, end, i, leadWord)) return false;
          leadPending = false;
          i += static_cast<int32_t>(leadWord.size());
          continue;
        }
        for (const Entry& e : entries)
          if (e.kind == Entry::Word && WordAt(p, n, end, i, e.text)) {
            found = e.text;
            limit = i + 1;
            return true;
          }
        found = {};
        return false;
      }
      ++i;
      continue;
    }
    const bool maybeWord = wordStart && (letters & LetterBit(c));
    if (nesting && maybeWord) {
      if (WordAt(p, n, end, i, "BEGIN") || WordAt(p, n, end, i, "CASE"))
        ++depth;
      else if (WordAt(p, n, end, i, "END"))
        --depth;
    }
    if (nesting && depth > 0) {
      i = ClassOf(c) & kSep ? i + 1 : skipWord(i + 1);
      continue;
    }
    if (maybeWord || (termN && Upper(c) == termChar)) {
      for (const Entry& e : entries) {
        const bool hit = e.kind == Entry::Word         ? maybeWord && WordAt(p, n, end, i, e.text)
                         : e.kind == Entry::Terminator ? termN && SameIgnoringCase(p, n, i, term)
                                                       : false;
        if (hit) {
          found = e.text;
          limit = i + 1;
          return true;
        }
      }
    }
    i = ClassOf(c) & kSep ? i + 1 : skipWord(i + 1);
  }
  limit = limit + 1;
  if (!endMark) return false;
  found = {};
  return true;
}

// ---- The next word ---------------------------------------------------------------------

enum class NextWord : uint8_t { Other, Declare, Begin };

struct PeekResult {
  NextWord W;
  int32_t P;  // 1-based; the length + 1 when nothing but blanks, comments and groups follow
};

// The word that follows pos (1-based) behind blanks, comments, quoted text and whole
// parenthesised and bracketed groups; only whether it is DECLARE or BEGIN matters.
PeekResult PeekNextWord(std::string_view text, int32_t pos) {
  const char* p = text.data();
  const int32_t n = TextLength(text);
  LexState st;
  int32_t i = std::max<int32_t>(pos, 1) - 1;
  while (i < n) {
    const bool inGroup = st.Paren > 0 || st.Bracket > 0;
    const Lex k = st.Step(p, n, i);
    if (k == Lex::CommentOpen || k == Lex::QuoteOpen) {
      const int32_t j = st.SkipInside(p, n, i + st.TokenLen, n);
      if (j >= n) {
        i = n;
        break;
      }
      st.Step(p, n, j);
      i = j + st.TokenLen;
      continue;
    }
    if (!inGroup && st.Paren <= 0 && st.Bracket <= 0 && !IsBlank(p[i])) break;
    ++i;
  }
  if (i >= n) return {NextWord::Other, n + 1};

  // The word runs up to a blank, "," or "(" or a comment's opening mark, quotes aside.
  auto is = [&](std::string_view w) {
    if (!SameIgnoringCase(p, n, i, w)) return false;
    const int32_t j = i + static_cast<int32_t>(w.size());
    if (j >= n) return true;
    const char c = p[j];
    if (IsBlank(c) || c == ',' || c == '(') return true;
    const char d = j + 1 < n ? p[j + 1] : '\0';
    return (c == '/' && (d == '*' || d == '/')) || (c == '-' && d == '-');
  };
  const NextWord w = is("DECLARE") ? NextWord::Declare : is("BEGIN") ? NextWord::Begin : NextWord::Other;
  return {w, i + 1};
}

// ---- Conversion ------------------------------------------------------------------------

// Where the converted range of an EXECUTE BLOCK ends (0-based): at the first word END
// behind the first word BEGIN; the whole text otherwise.
int32_t ConvertedRangeEnd(std::string_view text) {
  const char* p = text.data();
  const int32_t n = TextLength(text);
  if (!WordAt(p, n, n, 0, "EXECUTE")) return n;
  std::string_view found;
  int32_t block = 0, begin = 0, end = 0;
  if (!FindKeyword(text, "EXECUTE", false, {{Entry::Word, "BLOCK"}}, 1, block, found)) return n;
  if (!FindKeyword(text, {}, false, {{Entry::Word, "BEGIN"}}, block + 5, begin, found)) return n;
  if (!FindKeyword(text, {}, false, {{Entry::Word, "END"}}, begin + 5, end, found)) return n;
  return end - 1;
}

// Converts text into out (cleared first); returns the count of comment characters kept.
// The EXECUTE BLOCK range is looked for only with executeRange.
int32_t Convert(std::string_view text, bool keep, bool executeRange, std::string& out) {
  out.clear();
  const char* p = text.data();
  const int32_t n = TextLength(text);
  if (n == 0) return 0;
  out.reserve(static_cast<size_t>(n) + 16);
  const int32_t rangeEnd = executeRange ? ConvertedRangeEnd(text) : n;

  LexState st;
  int64_t commentChars = 0;  // may pass int32_t on a huge text of comments
  int32_t markers = 0;
  int32_t markerNo = 0;
  bool inMarker = false;
  std::string name;
  int32_t i = 0;
  int32_t run = 0;  // start of the characters not yet copied unchanged

  // A comment whose opening mark Step has just classified at i; returns the position behind it.
  auto comment = [&](int32_t at) {
    const bool line = st.InLine;
    const int32_t j = st.SkipInside(p, n, at + 2, rangeEnd);
    int32_t closeLen = 0;
    if (j < rangeEnd) {
      st.Step(p, n, j);
      closeLen = st.TokenLen;
    }
    if (line) {
      if (keep) {
        out += "/*";
        for (int32_t k = at + 2; k < j; ++k) {
          if (p[k] == '/' && p[k - 1] == '*') {
            out += ' ';
            ++commentChars;
          }
          out += p[k];
        }
        out += " */";
        commentChars += 2 + (j - at - 2) + 3;
      }
      out.append(p + j, static_cast<size_t>(closeLen));
    } else {
      const int32_t after = j + closeLen;
      if (keep) {
        out.append(p + at, static_cast<size_t>(after - at));
        commentChars += after - at;
      } else if (at > 0 && after < n && !(ClassOf(p[at - 1]) & kNameEnd) &&
                 !(ClassOf(p[after]) & kNeighbour)) {
        out += ' ';
      }
    }
    return j + closeLen;
  };
  auto closeMarker = [&] {
    out += " /* ";
    if (name.empty()) {
      out += "PRM_";
      out += std::to_string(markerNo);
    } else {
      out += name;
    }
    out += " */ ";
    inMarker = false;
    run = i;
  };

  while (i < rangeEnd) {
    const char c = p[i];
    if (inMarker) {
      if (st.InDouble) {  // a double-quoted part of the name
        const Lex k = st.Step(p, n, i);
        name += c;
        ++i;
        if (k == Lex::QuoteClose && !(i < n && p[i] == '.')) closeMarker();
        continue;
      }
      if (ClassOf(c) & kNameEnd) {
        closeMarker();  // c is then taken the normal way
        continue;
      }
      if (st.Step(p, n, i) == Lex::CommentOpen) {
        i = comment(i);  // the name goes on behind the comment
        continue;
      }
      name += c;
      ++i;
      continue;
    }
    if (st.InQuote()) {  // left open by a parameter name
      const int32_t j = st.SkipInside(p, n, i, rangeEnd);
      if (j >= rangeEnd) break;
      st.Step(p, n, j);
      i = j + 1;
      continue;
    }
    if (!(ClassOf(c) & kConv)) {
      i = SkipRun(p, i + 1, rangeEnd, kConv);
      continue;
    }
    const Lex k = st.Step(p, n, i);
    if (k == Lex::CommentOpen) {
      out.append(p + run, static_cast<size_t>(i - run));
      i = run = comment(i);
      continue;
    }
    if (k == Lex::QuoteOpen) {
      const int32_t j = st.SkipInside(p, n, i + 1, rangeEnd);
      if (j >= rangeEnd) break;
      st.Step(p, n, j);
      i = j + 1;
      continue;
    }
    ++i;
    if (c == '?' && st.Bracket <= 0) {
      out.append(p + run, static_cast<size_t>(i - run));
      run = i;
      inMarker = true;
      markerNo = markers++;
      name.clear();
    }
  }
  if (inMarker) {
    i = rangeEnd;
    closeMarker();
  }
  if (!inMarker && run < rangeEnd) out.append(p + run, static_cast<size_t>(rangeEnd - run));
  out.append(p + rangeEnd, static_cast<size_t>(n - rangeEnd));
  return keep ? static_cast<int32_t>(std::min<int64_t>(commentChars, kMaxText)) : 0;
}

// ---- Statements ------------------------------------------------------------------------

constexpr std::string_view kSetCommands[] = {"AUTODDL", "BLOBDISPLAY", "COUNT", "ECHO",  "LIST",
                                             "NAMES",   "PLAN",        "STATS", "TERM",  "TIME",
                                             "SQLDIALECT", "SQL",      "IGNOREEXCEPTCNT"};

}  // namespace

// What one run remembers. A scan is fully fresh at a position when it is outside comments
// and quotes with parenthesis depth 0; from such a position on, a scan that passed through it
// and a scan started there visit and test the same positions (word starts and matches depend
// on the text alone), so both stop at the same match. Where the depth is below 0 instead, a
// scan started there passes over more positions, never fewer, so only "no match up to the
// end" carries over to it. PeekNextWord depends on the text and its position alone.
struct TIB_ReaderMemo::Data {
  const char* Text = nullptr;
  size_t Size = 0;
  // The last DECLARE scan: where it started, where it stopped and on what, and the DECLARE
  // positions it passed through (position * 2, plus 1 where the depth was below 0).
  bool Valid = false;
  int32_t From = 0;
  int32_t Limit = 0;
  std::string_view Found;
  std::vector<uint32_t> Starts;
  // The last PeekNextWord.
  int32_t PeekPos = -1;
  PeekResult Peek{NextWord::Other, 0};

  void Reset(const std::string& text) {
    Text = text.data();
    Size = text.size();
    Valid = false;
    Starts.clear();
    PeekPos = -1;
  }

  bool Lookup(int32_t from, int32_t& limit, std::string_view& found) const {
    if (!Valid || from <= From || from >= Limit) return false;
    const auto key = static_cast<uint32_t>(from) * 2u;
    const auto it = std::lower_bound(Starts.begin(), Starts.end(), key);
    if (it == Starts.end() || (*it >> 1) != static_cast<uint32_t>(from)) return false;
    if ((*it & 1u) && !Found.empty()) return false;
    limit = Limit;
    found = Found;
    return true;
  }
};

TIB_ReaderMemo::TIB_ReaderMemo() : FData(std::make_unique<Data>()) {}
TIB_ReaderMemo::~TIB_ReaderMemo() = default;

namespace {

using Memo = TIB_ReaderMemo::Data;

PeekResult Peek(Memo* memo, std::string_view text, int32_t pos) {
  if (memo && memo->PeekPos == pos) return memo->Peek;
  const PeekResult r = PeekNextWord(text, pos);
  if (memo) memo->PeekPos = pos, memo->Peek = r;
  return r;
}

// The end of a piece whose first scan stopped at the word AS (at endPos): procedure and
// trigger bodies may hold ";" while the terminator is ";".
void ApplyBodyRule(std::string_view text, int32_t& endPos, std::string_view& found, Memo* memo) {
  endPos += 2;
  PeekResult next = Peek(memo, text, endPos);
  while (next.W == NextWord::Declare) {
    int32_t limit = 0;
    std::string_view hit;
    if (!memo || !memo->Lookup(next.P, limit, hit)) {
      if (memo) memo->Valid = false, memo->Starts.clear();
      FindKeyword(text, {}, false,
                  {{Entry::Word, "BEGIN"}, {Entry::Terminator, ";"}, {Entry::EndMark, {}}},
                  next.P, limit, hit, memo ? &memo->Starts : nullptr);
      if (memo) memo->Valid = true, memo->From = next.P, memo->Limit = limit, memo->Found = hit;
    }
    if (hit == "BEGIN") {
      next = {NextWord::Begin, limit};
      break;
    }
    next = Peek(memo, text, limit + static_cast<int32_t>(hit.size()));
  }
  int32_t limit = 0;
  found = {};
  if (next.W == NextWord::Begin) {
    endPos = next.P;
    FindKeyword(text, {}, true, {{Entry::Terminator, ";"}, {Entry::EndMark, {}}}, next.P, limit,
                found);
  } else if (!FindKeyword(text, {}, false, {{Entry::Terminator, ";"}, {Entry::EndMark, {}}},
                          next.P, limit, found)) {
    found = {};  // nothing behind AS: the piece ends right after it
    return;
  }
  if (limit > endPos) endPos = limit;
}

// The piece converted with comments kept, then trimmed. Blanks in front are skipped before
// converting; they convert to themselves and change no lexical state, but a piece that
// starts with one cannot start with EXECUTE.
int32_t ConvertPiece(std::string_view piece, std::string& statement) {
  size_t lead = 0;
  while (lead < piece.size() && IsBlank(piece[lead])) ++lead;
  if (lead == piece.size()) {
    statement.clear();
    return 0;
  }
  const int32_t commentChars = Convert(piece.substr(lead), true, lead == 0, statement);
  while (!statement.empty() && IsBlank(statement.back())) statement.pop_back();
  return commentChars;
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool NextStatementOf(std::string_view text, std::string& Statement, std::string& Command,
                     std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                     std::string& Terminator, Memo* memo) {
  const int32_t n = TextLength(text);
  for (;;) {
    Statement.clear();
    Command.clear();
    Parameter.clear();
    if (n == 0 || StartPos > n) return false;
    if (Terminator.empty()) Terminator.push_back(';');
    if (StartPos < 1) StartPos = 1;

    std::string_view found;
    if (Terminator == ";") {
      FindKeyword(text, {}, false,
                  {{Entry::Word, "AS"}, {Entry::Terminator, ";"}, {Entry::EndMark, {}}}, StartPos,
                  EndPos, found);
      if (found == "AS") ApplyBodyRule(text, EndPos, found, memo);
    } else {
      FindKeyword(text, {}, false, {{Entry::Terminator, Terminator}, {Entry::EndMark, {}}},
                  StartPos, EndPos, found);
    }
    const std::string_view piece =
        StartPos < EndPos ? text.substr(static_cast<size_t>(StartPos - 1),
                                        static_cast<size_t>(EndPos - StartPos))
                          : std::string_view();
    EndPos += static_cast<int32_t>(found.size());
    const int32_t commentChars = ConvertPiece(piece, Statement);
    StartPos = EndPos;
    EndPos = 0;
    if (Statement.empty()) continue;

    if (static_cast<int64_t>(Statement.size()) - commentChars <= 128) {
      int32_t at = 0;
      std::string_view keyword;
      std::initializer_list<Entry> commands = {
          {Entry::Word, kSetCommands[0]},  {Entry::Word, kSetCommands[1]},
          {Entry::Word, kSetCommands[2]},  {Entry::Word, kSetCommands[3]},
          {Entry::Word, kSetCommands[4]},  {Entry::Word, kSetCommands[5]},
          {Entry::Word, kSetCommands[6]},  {Entry::Word, kSetCommands[7]},
          {Entry::Word, kSetCommands[8]},  {Entry::Word, kSetCommands[9]},
          {Entry::Word, kSetCommands[10]}, {Entry::Word, kSetCommands[11]},
          {Entry::Word, kSetCommands[12]}};
      if (FindKeyword(Statement, "SET", false, commands, 1, at, keyword)) {
        const std::string_view argument =
            TrimView(std::string_view(Statement).substr(static_cast<size_t>(at) - 1 + keyword.size()));
        if (keyword == "TERM") {
          Terminator = argument.empty() ? std::string(";") : std::string(argument);
          continue;
        }
        Parameter.assign(argument);
        Command.assign(keyword);
      }
    }
    return true;
  }
}

}  // namespace

namespace {

bool OutputIsText(const std::string& Text, const std::string& Statement, const std::string& Command,
                  const std::string& Parameter, const std::string& Terminator) {
  return &Text == &Statement || &Text == &Command || &Text == &Parameter || &Text == &Terminator;
}

}  // namespace

bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator) {
  if (OutputIsText(Text, Statement, Command, Parameter, Terminator)) {
    const std::string copy = Text;  // the outputs are written while the text is read
    return NextStatementOf(copy, Statement, Command, Parameter, StartPos, EndPos, Terminator,
                           nullptr);
  }
  return NextStatementOf(Text, Statement, Command, Parameter, StartPos, EndPos, Terminator,
                         nullptr);
}

bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator, TIB_ReaderMemo& Memo) {
  if (OutputIsText(Text, Statement, Command, Parameter, Terminator))
    return NextStatement(Text, Statement, Command, Parameter, StartPos, EndPos, Terminator);
  TIB_ReaderMemo::Data& memo = *Memo.FData;
  if (StartPos < 1 || memo.Text != Text.data() || memo.Size != Text.size()) memo.Reset(Text);
  return NextStatementOf(Text, Statement, Command, Parameter, StartPos, EndPos, Terminator,
                         &memo);
}

void ConvertStatementText(const std::string& Text, bool KeepComments, std::string& Result,
                          int32_t& CommentChars) {
  if (&Text == &Result) {
    std::string converted;
    CommentChars = Convert(Text, KeepComments, true, converted);
    Result = std::move(converted);
    return;
  }
  CommentChars = Convert(Text, KeepComments, true, Result);
}

std::string StripComments(const std::string& Text) {
  std::string result;
  Convert(Text, false, true, result);
  return result;
}
