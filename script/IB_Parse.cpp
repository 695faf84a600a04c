// The statement reader: one lexical classifier, the scans that walk a cursor with it, and
// the statement-end, SET and text-conversion rules.
#include "script/IB_Parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/SysUtils.h"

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
  kWord = 64,      // part of a token's word: ASCII letters, digits, _ $, and bytes of 128 and above
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c <= 32; ++c) t[c] = kBlank | kSep | kNameEnd | kNeighbour;
  for (char c : std::string_view("();[]-/")) t[static_cast<uint8_t>(c)] |= kSep;
  for (char c : std::string_view("!()*,/:;<=>?")) t[static_cast<uint8_t>(c)] |= kNameEnd;
  for (char c : std::string_view("();[]")) t[static_cast<uint8_t>(c)] |= kNeighbour;
  for (char c : std::string_view("'\"-/()[]")) t[static_cast<uint8_t>(c)] |= kLex | kConv;
  t[static_cast<uint8_t>('?')] |= kConv;
  for (int c = 0; c < 256; ++c)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
        c >= 128)
      t[c] |= kWord;
  return t;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

inline uint8_t ClassOf(char c) { return kClass[static_cast<uint8_t>(c)]; }
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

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

// ---- The cursor ------------------------------------------------------------------------

// One scan's walk over a text: its position, its end and the lexical state left by the
// positions before. Positions are 0-based inside; the text's length bounds every look-ahead,
// the scan's end bounds the positions visited and the words matched.
class Cursor {
 public:
  // From the 1-based start (at least 1) up to end (exclusive). A terminator given here is
  // tried inside words too, so the rest of a word is passed only up to its first character.
  Cursor(std::string_view text, int32_t start, int32_t end, std::string_view term = {})
      : p_(text.data()),
        n_(TextLength(text)),
        end_(end),
        i_(std::max<int32_t>(start, 1) - 1),
        term1_(term.size() == 1),
        termN_(term.size() >= 2),
        termChar_(term1_ ? term[0] : termN_ ? Upper(term[0]) : '\0'),
        term_(term) {}

  // Moves to the next position that a scan tries: outside comments and quoted text (a
  // closing quote lies outside), not blank, parenthesis depth 0 or below. The first
  // position after a comment comes behind a separator ("/" or a line end), so it starts a
  // word. False at the end.
  bool Next() {
    while (i_ < end_) {
      const uint8_t cls = ClassOf(p_[i_]);
      if (cls & kBlank) {
        ++i_;
        continue;
      }
      if (cls & kLex) {
        const Lex k = st_.Step(p_, n_, i_);
        if (k == Lex::CommentOpen) {
          if (!ToClosing()) return false;
          i_ += st_.TokenLen;  // the closing token is comment too
          continue;
        }
        if (k == Lex::QuoteOpen && !ToClosing()) return false;
      }
      if (st_.Paren > 0) {  // inside parentheses only the lexical marks matter
        i_ = SkipRun(p_, i_ + 1, end_, kLex);
        continue;
      }
      return true;
    }
    return false;
  }

  // Moves to the next position outside blanks, comments, quoted text and whole
  // parenthesised and bracketed groups (a closing quote and a closing ")" or "]" are
  // passed too). False at the end.
  bool NextOutsideGroups() {
    while (i_ < end_) {
      const bool inGroup = st_.Paren > 0 || st_.Bracket > 0;
      const Lex k = st_.Step(p_, n_, i_);
      if (k == Lex::CommentOpen || k == Lex::QuoteOpen) {
        if (!ToClosing()) return false;
        i_ += st_.TokenLen;
        continue;
      }
      if (!inGroup && st_.Paren <= 0 && st_.Bracket <= 0 && !IsBlank(p_[i_])) return true;
      ++i_;
    }
    return false;
  }

  // Passes the position just tried: a separator alone, otherwise the rest of its word (no
  // position there starts a word, so only a terminator's first character stops).
  void Pass() {
    if (ClassOf(p_[i_]) & kSep) {
      ++i_;
      return;
    }
    for (++i_; i_ < end_; ++i_) {
      const char c = p_[i_];
      if ((ClassOf(c) & (kSep | kLex)) || (term1_ && c == termChar_) ||
          (termN_ && Upper(c) == termChar_))
        break;
    }
  }
  void Pass(std::string_view word) { i_ += static_cast<int32_t>(word.size()); }

  char Char() const { return p_[i_]; }
  int32_t Pos() const { return i_ + 1; }
  int32_t Paren() const { return st_.Paren; }
  bool StartsWord() const { return i_ == 0 || (ClassOf(p_[i_ - 1]) & kSep); }
  // The word w (upper case) stands here; only meaningful where a word starts.
  bool Word(std::string_view w) const { return WordAt(p_, n_, end_, i_, w); }
  // The text from here equals t, ignoring ASCII letter case.
  bool Holds(std::string_view t) const { return SameIgnoringCase(p_, n_, i_, t); }
  // The terminator given to the constructor stands here.
  bool AtTerminator() const {
    return term1_ ? Char() == termChar_ : termN_ && Upper(Char()) == termChar_ && Holds(term_);
  }

 private:
  // Inside the quote or comment just opened: moves onto its closing token; false if the
  // scan ends first.
  bool ToClosing() {
    const int32_t j = st_.SkipInside(p_, n_, i_ + st_.TokenLen, end_);
    if (j >= end_) {
      i_ = end_;
      return false;
    }
    st_.Step(p_, n_, j);
    i_ = j;
    return true;
  }

  const char* p_;
  int32_t n_;
  int32_t end_;
  int32_t i_;
  bool term1_;
  bool termN_;
  char termChar_;
  std::string_view term_;
  LexState st_;
};

// Where a scan stopped: the 1-based position of what it found, and what (a word in upper
// case, the terminator, or empty for the scan's end, then at its last position + 1).
struct Stop {
  int32_t Pos;
  std::string_view Found;
};

// A scan's last position: limit, or the text's length when limit is 0 or past it.
int32_t ScanLimit(std::string_view text, int32_t limit) {
  const int32_t n = TextLength(text);
  return limit == 0 || limit > n ? n : limit;
}

// A scan that would start past its last position stops nowhere.
bool Empty(int32_t start, int32_t end) { return std::max<int32_t>(start, 1) > end; }

// ---- The scans -------------------------------------------------------------------------
// Each scan is one walk of a Cursor, trying at each position what its state of the
// statement-end rule (below) looks for. A one-character terminator is tried first and
// compared exactly; a longer one is tried at every position, also inside words, ignoring
// letter case; words are tried where a word starts.

// Plain, terminator other than ";": the terminator, or the end.
std::optional<Stop> FindTerminator(std::string_view text, std::string_view term, int32_t start,
                                   int32_t limit = 0) {
  const int32_t end = ScanLimit(text, limit);
  if (Empty(start, end)) return std::nullopt;
  Cursor c(text, start, end, term);
  while (c.Next()) {
    if (c.AtTerminator()) return Stop{c.Pos(), term};
    c.Pass();
  }
  return Stop{end + 1, {}};
}

// Plain, terminator ";": the terminator, the word AS, or the end.
std::optional<Stop> FindTerminatorOrAs(std::string_view text, int32_t start, int32_t limit) {
  const int32_t end = ScanLimit(text, limit);
  if (Empty(start, end)) return std::nullopt;
  Cursor c(text, start, end, ";");
  while (c.Next()) {
    if (c.Char() == ';') return Stop{c.Pos(), ";"};
    if (c.StartsWord() && c.Word("AS")) return Stop{c.Pos(), "AS"};
    c.Pass();
  }
  return Stop{end + 1, {}};
}

// Declare, from the DECLARE at start: ";", the word BEGIN, or the end. With declares, the
// positions tried that hold the text DECLARE go into it (see RunMemo).
Stop FindDeclarationEnd(std::string_view text, int32_t start, std::vector<uint32_t>* declares) {
  const int32_t end = TextLength(text);  // start holds DECLARE, so it lies within the text
  Cursor c(text, start, end, ";");
  while (c.Next()) {
    const char ch = c.Char();
    if (ch == ';') return {c.Pos(), ";"};
    if (declares && Upper(ch) == 'D' && c.Holds("DECLARE"))
      declares->push_back(static_cast<uint32_t>(c.Pos()) * 2u + (c.Paren() < 0 ? 1u : 0u));
    if (c.StartsWord() && c.Word("BEGIN")) return {c.Pos(), "BEGIN"};
    c.Pass();
  }
  return {end + 1, {}};
}

// Body, from its first BEGIN at start: ";" at nesting depth 0, or the end. BEGIN and CASE
// raise the depth, END lowers it (below 0 too).
Stop FindBodyEnd(std::string_view text, int32_t start) {
  const int32_t end = TextLength(text);  // start holds BEGIN
  Cursor c(text, start, end, ";");
  int32_t depth = 0;
  while (c.Next()) {
    if (c.Char() == ';' && depth == 0) return {c.Pos(), ";"};
    if (c.StartsWord()) {
      if (c.Word("BEGIN") || c.Word("CASE"))
        ++depth;
      else if (c.Word("END"))
        --depth;
    }
    c.Pass();
  }
  return {end + 1, {}};
}

// The first word w from start, or nothing.
std::optional<int32_t> FindWord(std::string_view text, std::string_view w, int32_t start) {
  const int32_t end = TextLength(text);
  if (Empty(start, end)) return std::nullopt;
  Cursor c(text, start, end);
  while (c.Next()) {
    if (c.StartsWord() && c.Word(w)) return c.Pos();
    c.Pass();
  }
  return std::nullopt;
}

// The first word of text must be lead and the next one a word of words: its index there,
// with its position; nothing otherwise.
struct WordMatch {
  size_t Index;
  int32_t Pos;
};
template <size_t N>
std::optional<WordMatch> FindWordAfter(std::string_view text, std::string_view lead,
                                       const std::array<std::string_view, N>& words) {
  const int32_t end = TextLength(text);
  if (Empty(1, end)) return std::nullopt;
  Cursor c(text, 1, end);
  bool leadSeen = false;
  while (c.Next()) {
    if (!c.StartsWord()) {
      c.Pass();
      continue;
    }
    if (!leadSeen) {
      if (!c.Word(lead)) return std::nullopt;
      leadSeen = true;
      c.Pass(lead);
      continue;
    }
    for (size_t k = 0; k < N; ++k)
      if (c.Word(words[k])) return WordMatch{k, c.Pos()};
    return std::nullopt;
  }
  return std::nullopt;
}

// ---- The next word ---------------------------------------------------------------------

enum class NextWord : uint8_t { Other, Declare, Begin };

struct PeekResult {
  NextWord W;
  int32_t P;  // 1-based; the length + 1 when nothing but blanks, comments and groups follow
};

// The word that follows pos (1-based) behind blanks, comments, quoted text and whole
// parenthesised and bracketed groups; only whether it is DECLARE or BEGIN matters. The word
// runs up to a blank, "," or "(" or a comment's opening mark, quotes aside.
PeekResult PeekNextWord(std::string_view text, int32_t pos) {
  const int32_t n = TextLength(text);
  Cursor c(text, pos, n);
  if (!c.NextOutsideGroups()) return {NextWord::Other, n + 1};
  const char* p = text.data();
  const int32_t i = c.Pos() - 1;
  auto is = [&](std::string_view w) {
    if (!c.Holds(w)) return false;
    const int32_t j = i + static_cast<int32_t>(w.size());
    if (j >= n) return true;
    const char ch = p[j];
    if (IsBlank(ch) || ch == ',' || ch == '(') return true;
    const char d = j + 1 < n ? p[j + 1] : '\0';
    return (ch == '/' && (d == '*' || d == '/')) || (ch == '-' && d == '-');
  };
  const NextWord w = is("DECLARE") ? NextWord::Declare : is("BEGIN") ? NextWord::Begin : NextWord::Other;
  return {w, c.Pos()};
}

// ---- Conversion ------------------------------------------------------------------------

constexpr std::array<std::string_view, 1> kBlock = {"BLOCK"};

// Where the converted range of an EXECUTE BLOCK ends (0-based): at the first word END
// behind the first word BEGIN; the whole text otherwise.
int32_t ConvertedRangeEnd(std::string_view text) {
  const int32_t n = TextLength(text);
  if (!WordAt(text.data(), n, n, 0, "EXECUTE")) return n;
  const auto block = FindWordAfter(text, "EXECUTE", kBlock);
  if (!block) return n;
  const auto begin = FindWord(text, "BEGIN", block->Pos + 5);
  if (!begin) return n;
  const auto end = FindWord(text, "END", *begin + 5);
  if (!end) return n;
  return *end - 1;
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

// What one run remembers, so that the run's cost stays linear when many pieces end right
// behind AS with a DECLARE scan that reaches far. A scan is fully fresh at a position when
// it is outside comments and quotes with parenthesis depth 0; from such a position on, a scan
// that passed through it and a scan started there visit and test the same positions (word
// starts and matches depend on the text alone), so both stop at the same match. Where the
// depth is below 0 instead, a scan started there passes over more positions, never fewer, so
// only "no match up to the end" carries over to it. PeekNextWord depends on the text and its
// position alone.
class RunMemo {
 public:
  // Starts afresh unless the call goes on with the run over the same text.
  void Follow(const std::string& text, int32_t startPos) {
    if (startPos >= 1 && text_ == text.data() && size_ == text.size()) return;
    text_ = text.data();
    size_ = text.size();
    valid_ = false;
    declares_.clear();
    peekPos_ = -1;
    counted_ = lineStart_ = 0;
    line_ = 1;
  }

  // Where the item at the 0-based position at starts; the line ends between the last item's
  // start and this one are counted, once each.
  TIB_ItemStart Locate(std::string_view text, int32_t at) {
    if (at < counted_) counted_ = lineStart_ = 0, line_ = 1;  // the caller went back
    const char* p = text.data();
    for (int32_t i = counted_; i < at;) {
      const void* lf = std::memchr(p + i, '\n', static_cast<size_t>(at - i));
      if (!lf) break;
      i = static_cast<int32_t>(static_cast<const char*>(lf) - p) + 1;
      ++line_;
      lineStart_ = i;
    }
    counted_ = at;
    return {line_, at - lineStart_ + 1};
  }

  PeekResult Peek(std::string_view text, int32_t pos) {
    if (peekPos_ != pos) {
      peek_ = PeekNextWord(text, pos);
      peekPos_ = pos;
    }
    return peek_;
  }

  Stop DeclarationEnd(std::string_view text, int32_t from) {
    if (const auto known = Lookup(from)) return *known;
    declares_.clear();
    last_ = FindDeclarationEnd(text, from, &declares_);
    valid_ = true;
    from_ = from;
    return last_;
  }

 private:
  std::optional<Stop> Lookup(int32_t from) const {
    if (!valid_ || from <= from_ || from >= last_.Pos) return std::nullopt;
    const auto key = static_cast<uint32_t>(from) * 2u;
    const auto it = std::lower_bound(declares_.begin(), declares_.end(), key);
    if (it == declares_.end() || (*it >> 1) != static_cast<uint32_t>(from)) return std::nullopt;
    if ((*it & 1u) && !last_.Found.empty()) return std::nullopt;
    return last_;
  }

  const char* text_ = nullptr;
  size_t size_ = 0;
  // The last DECLARE scan: where it started, where it stopped and on what, and the DECLARE
  // positions it passed through (position * 2, plus 1 where the depth was below 0).
  bool valid_ = false;
  int32_t from_ = 0;
  Stop last_{0, {}};
  std::vector<uint32_t> declares_;
  // The last PeekNextWord.
  int32_t peekPos_ = -1;
  PeekResult peek_{NextWord::Other, 0};
  // The line count: line_ holds the 0-based position counted_, whose line starts at lineStart_.
  int32_t counted_ = 0;
  int32_t lineStart_ = 0;
  int32_t line_ = 1;
};

PeekResult Peek(RunMemo* memo, std::string_view text, int32_t pos) {
  return memo ? memo->Peek(text, pos) : PeekNextWord(text, pos);
}

Stop DeclarationEnd(RunMemo* memo, std::string_view text, int32_t from) {
  return memo ? memo->DeclarationEnd(text, from) : FindDeclarationEnd(text, from, nullptr);
}

// Where a piece that starts at start ends, scanning up to limit (0: the end of the text).
// The states of the statement-end rule. Everything is looked for outside comments, quoted
// text and parentheses, words where a word starts; ";" is the one-character terminator.
//
//   state    looks for              on what it finds                  at the end of the text
//   -------  ---------------------  --------------------------------  ----------------------
//   Plain    the terminator,        the terminator: end there         end at length + 1
//            AS too if it is ";"    AS: AfterAs
//   AfterAs  the next word, groups  DECLARE: Declare; BEGIN: Body;    end right behind AS
//            passed over            another word: Rest
//   Declare  BEGIN, ";"             BEGIN: Body                       end right behind AS
//                                   ";": AfterAs from behind it
//   Body     BEGIN, CASE, END, ";"  BEGIN, CASE: depth + 1 (the       end at length + 1
//                                   first BEGIN too); END: depth - 1
//                                   ";" at depth 0: end there
//   Rest     ";"                    end there                         end at length + 1
//
// From AfterAs on the piece ends no earlier than behind AS. Returns where the piece ends
// and the terminator found there (empty at the end of the text).
Stop FindPieceEnd(std::string_view text, std::string_view term, int32_t start, int32_t limit,
                  RunMemo* memo) {
  // Plain. A scan that would start past its limit leaves the piece empty.
  const bool semicolon = term == ";";
  const auto plain = semicolon ? FindTerminatorOrAs(text, start, limit)
                               : FindTerminator(text, term, start, limit);
  if (!plain) return {ScanLimit(text, limit), {}};
  if (!semicolon || plain->Found != "AS") return *plain;  // a terminator may read AS too

  // AfterAs: the word behind AS decides.
  const int32_t behindAs = plain->Pos + 2;
  PeekResult next = Peek(memo, text, behindAs);
  // Declare: each declaration ends at ";", unless BEGIN comes first.
  while (next.W == NextWord::Declare) {
    const Stop declaration = DeclarationEnd(memo, text, next.P);
    if (declaration.Found == "BEGIN") {
      next = {NextWord::Begin, declaration.Pos};
      break;
    }
    next = Peek(memo, text, declaration.Pos + static_cast<int32_t>(declaration.Found.size()));
  }
  if (next.W == NextWord::Begin) {  // Body
    const Stop body = FindBodyEnd(text, next.P);
    return {std::max(body.Pos, next.P), body.Found};
  }
  const auto rest = FindTerminator(text, ";", next.P);  // Rest; nothing past the end
  if (!rest) return {behindAs, {}};
  return {std::max(rest->Pos, behindAs), rest->Found};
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

// SET recognition on a statement as delivered: the command (its index in kSetCommandKeywords) and
// its argument (the text behind the keyword, trimmed), or nothing. A statement of more than
// 128 characters outside comments is never a command, nor is SET TIME ZONE (IsSetTimeZone).
struct SetCommand {
  size_t Index;
  std::string_view Argument;
};
std::optional<SetCommand> SetCommandIn(std::string_view statement, int32_t commentChars) {
  if (static_cast<int64_t>(statement.size()) - commentChars > 128) return std::nullopt;
  const auto keyword = FindWordAfter(statement, "SET", kSetCommandKeywords);
  if (!keyword) return std::nullopt;
  if (keyword->Index == scTime && IsSetTimeZone(statement)) return std::nullopt;
  const size_t behind = static_cast<size_t>(keyword->Pos) - 1 + kSetCommandKeywords[keyword->Index].size();
  return SetCommand{keyword->Index, TrimView(statement.substr(behind))};
}

// The 0-based position in [from, to) where an item starts: its first character outside blanks
// and comments, or its first comment when it holds nothing else (from when it holds nothing).
int32_t ItemAt(std::string_view text, int32_t from, int32_t to) {
  const char* p = text.data();
  const int32_t n = TextLength(text);
  LexState st;
  int32_t firstComment = -1;
  for (int32_t i = from; i < to;) {
    if (IsBlank(p[i])) {
      ++i;
      continue;
    }
    if (st.Step(p, n, i) != Lex::CommentOpen) return i;
    if (firstComment < 0) firstComment = i;
    const int32_t j = st.SkipInside(p, n, i + 2, to);
    if (j >= to) break;
    st.Step(p, n, j);
    i = j + st.TokenLen;
  }
  return firstComment >= 0 ? firstComment : from;
}

// With start (and then a memo), where the delivered item starts.
bool NextStatementOf(std::string_view text, std::string& Statement, std::string& Command,
                     std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                     std::string& Terminator, RunMemo* memo, TIB_ItemStart* start = nullptr) {
  const int32_t n = TextLength(text);
  for (;;) {
    Statement.clear();
    Command.clear();
    Parameter.clear();
    if (n == 0 || StartPos > n) return false;
    if (Terminator.empty()) Terminator.push_back(';');
    if (StartPos < 1) StartPos = 1;

    const Stop stop = FindPieceEnd(text, Terminator, StartPos, EndPos, memo);
    const std::string_view piece =
        StartPos < stop.Pos ? text.substr(static_cast<size_t>(StartPos - 1),
                                          static_cast<size_t>(stop.Pos - StartPos))
                            : std::string_view();
    const int32_t commentChars = ConvertPiece(piece, Statement);
    const int32_t pieceStart = StartPos - 1;
    StartPos = stop.Pos + static_cast<int32_t>(stop.Found.size());
    EndPos = 0;
    if (Statement.empty()) continue;

    const auto command = SetCommandIn(Statement, commentChars);
    if (command && command->Index == scTerm) {
      Terminator = command->Argument.empty() ? std::string_view(";") : command->Argument;  // empty: ";" again
      continue;
    }
    if (command) {
      Parameter.assign(command->Argument);
      Command.assign(kSetCommandKeywords[command->Index]);
    }
    if (start) *start = memo->Locate(text, ItemAt(text, pieceStart, pieceStart + static_cast<int32_t>(piece.size())));
    return true;
  }
}

bool OutputIsText(const std::string& Text, const std::string& Statement, const std::string& Command,
                  const std::string& Parameter, const std::string& Terminator) {
  return &Text == &Statement || &Text == &Command || &Text == &Parameter || &Text == &Terminator;
}

}  // namespace

struct TIB_ReaderMemo::Data {
  RunMemo Run;
};

TIB_ReaderMemo::TIB_ReaderMemo() : FData(std::make_unique<Data>()) {}
TIB_ReaderMemo::~TIB_ReaderMemo() = default;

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
  RunMemo& memo = Memo.FData->Run;
  memo.Follow(Text, StartPos);
  return NextStatementOf(Text, Statement, Command, Parameter, StartPos, EndPos, Terminator,
                         &memo);
}

bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator, TIB_ReaderMemo& Memo, TIB_ItemStart& Start) {
  if (OutputIsText(Text, Statement, Command, Parameter, Terminator)) {
    const std::string copy = Text;  // the outputs are written while the text is read
    return NextStatement(copy, Statement, Command, Parameter, StartPos, EndPos, Terminator, Memo, Start);
  }
  RunMemo& memo = Memo.FData->Run;
  memo.Follow(Text, StartPos);
  return NextStatementOf(Text, Statement, Command, Parameter, StartPos, EndPos, Terminator,
                         &memo, &Start);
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

bool IsSetTimeZone(std::string_view Statement) {
  TIB_TokenWalk walk(Statement);
  TIB_Token token;
  for (const std::string_view word : {"SET", "TIME", "ZONE"}) {
    if (!walk.Next(token) || token.Kind != TIB_Token::tkWord || token.Text.size() != word.size() ||
        !SameIgnoringCase(token.Text.data(), static_cast<int32_t>(word.size()), 0, word))
      return false;
  }
  return true;
}

bool TIB_TokenWalk::Next(TIB_Token& Token) {
  const char* p = FText.data();
  const int32_t n = TextLength(FText);
  int32_t i = static_cast<int32_t>(FPos);
  LexState st;  // between two tokens the state is plain code
  while (i < n) {
    const char c = p[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    const Lex k = st.Step(p, n, i);
    if (k == Lex::CommentOpen) {
      const int32_t j = st.SkipInside(p, n, i + 2, n);
      if (j >= n) {  // a line comment may end with the text; a block comment may not
        FClosed = FClosed && st.InLine;
        break;
      }
      st.Step(p, n, j);
      i = j + st.TokenLen;
      continue;
    }
    int32_t j = i + 1;
    TIB_Token::TKind kind = TIB_Token::tkMark;
    if (k == Lex::QuoteOpen) {
      kind = c == '\'' ? TIB_Token::tkLiteral : TIB_Token::tkQuotedName;
      for (;;) {  // a doubled quote closes and opens again
        const int32_t close = st.SkipInside(p, n, j, n);
        if (close >= n) {
          FClosed = false;
          j = n;
          break;
        }
        st.Step(p, n, close);
        j = close + 1;
        if (j >= n || p[j] != c) break;
        st.Step(p, n, j++);
      }
    } else if (ClassOf(c) & kWord) {
      while (j < n && (ClassOf(p[j]) & kWord)) ++j;
      kind = TIB_Token::tkWord;
    }
    Token = {kind, static_cast<size_t>(i), FText.substr(static_cast<size_t>(i), static_cast<size_t>(j - i))};
    FPos = static_cast<size_t>(j);
    return true;
  }
  FPos = static_cast<size_t>(n);
  return false;
}
