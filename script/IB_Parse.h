// The script statement reader: cuts a script text into statements and SET commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The SET commands the reader recognises, in the order it tries their keywords; scNone is no
// command.
enum TSetCommand : uint8_t {
  scAutoDDL,
  scBlobDisplay,
  scCount,
  scEcho,
  scList,
  scNames,
  scPlan,
  scStats,
  scTerm,
  scTime,
  scSqlDialect,
  scSql,
  scIgnoreExceptCnt,
  scNone
};

// The keyword of each command, upper case, indexed by TSetCommand: SQLDIALECT comes before
// SQL, so that the whole word is tried first.
inline constexpr std::array<std::string_view, scNone> kSetCommandKeywords = {
    "AUTODDL", "BLOBDISPLAY", "COUNT", "ECHO",       "LIST", "NAMES",          "PLAN",
    "STATS",   "TERM",        "TIME",  "SQLDIALECT", "SQL",  "IGNOREEXCEPTCNT"};

// The command whose keyword Command is, exactly as NextStatement gives it (upper case);
// scNone for any other text, the empty one of a plain statement included.
constexpr TSetCommand SetCommandOf(std::string_view Command) {
  for (size_t k = 0; k < kSetCommandKeywords.size(); ++k)
    if (kSetCommandKeywords[k] == Command) return static_cast<TSetCommand>(k);
  return scNone;
}

// Delivers the next piece of Text: a statement to execute, or a recognised SET command
// (Command holds its keyword, Parameter its trimmed argument). SET TERM is obeyed here and
// never delivered. SET TIME ZONE is a statement (IsSetTimeZone), not the TIME command.
// StartPos, EndPos and Terminator are the caller's reader state: a run starts them at 0, 0
// and empty and hands the same variables and the same Text to every call. Positions are
// 1-based. Returns false when no piece is left; the three outputs are then empty. An unclosed
// quote, comment or "(" hides every later terminator, so the rest of the text becomes one
// piece. Never raises. Only the first 2^31 - 2 bytes of Text are read.
bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator);

// Where an item starts in the text: its 1-based line (lines end at LF, as in the text the
// runner joins with CR LF) and 1-based column in bytes, at its first character outside
// blanks and leading comments, or at its first comment when it holds nothing else.
struct TIB_ItemStart {
  int32_t Line = 0;
  int32_t Column = 0;
};

// Optional memory of one run over one text. Handed to every call of the run, it keeps a
// call from repeating a long scan that an earlier call made, which on some texts (AS DECLARE
// with no ";" or BEGIN behind it, many times) makes the run's cost quadratic, and carries
// the line count forward from one item's start to the next. Results are the same with or
// without it. A call with StartPos below 1, or with another text, starts it afresh.
class TIB_ReaderMemo {
 public:
  TIB_ReaderMemo();
  ~TIB_ReaderMemo();
  TIB_ReaderMemo(const TIB_ReaderMemo&) = delete;
  TIB_ReaderMemo& operator=(const TIB_ReaderMemo&) = delete;

 private:
  friend bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                            std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                            std::string& Terminator, TIB_ReaderMemo& Memo);
  friend bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                            std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                            std::string& Terminator, TIB_ReaderMemo& Memo, TIB_ItemStart& Start);
  struct Data;
  std::unique_ptr<Data> FData;
};

bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator, TIB_ReaderMemo& Memo);

// The same, and Start receives where the delivered item starts (left as it was when the call
// returns false). The runner and the pre-flight both read it, so an error and a warning name
// the same line. Each line end is read once in a run.
bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator, TIB_ReaderMemo& Memo, TIB_ItemStart& Start);

// Rewrites Text for execution: line comments become block comments (or, with KeepComments
// false, every comment is removed), and each "?" parameter marker is followed by its name
// in a comment. CommentChars receives the number of Result's characters that belong to
// comments when they are kept (0 when they are removed).
void ConvertStatementText(const std::string& Text, bool KeepComments, std::string& Result,
                          int32_t& CommentChars);

// Text without its comments, untrimmed; used to tell a piece that holds only comments.
std::string StripComments(const std::string& Text);

// One token of a statement under the reader's lexical rule. Text is a view into the text
// walked; Pos its 0-based offset there.
struct TIB_Token {
  enum TKind : uint8_t {
    tkWord,        // a run of ASCII letters, digits, "_" and "$", and bytes of 128 and above
    tkLiteral,     // text in single quotes, its quotes and doubled quotes included
    tkQuotedName,  // a name in double quotes, likewise
    tkMark         // any other character, alone
  };
  TKind Kind;
  size_t Pos;
  std::string_view Text;
};

// Walks the tokens of a statement in order. Blanks and comments lie between tokens and are
// passed over; a comment ends a word as a blank does. A quote left open makes the rest of the
// text one token, and a block comment left open ends the walk; Closed() is then false.
class TIB_TokenWalk {
 public:
  explicit TIB_TokenWalk(std::string_view Text) : FText(Text) {}
  // The next token; false at the end of the text.
  bool Next(TIB_Token& Token);
  // No quote or block comment was left open up to where the walk has come.
  bool Closed() const { return FClosed; }

 private:
  std::string_view FText;
  size_t FPos = 0;
  bool FClosed = true;
};

// The statement begins with the words SET TIME ZONE, Firebird 4's session time zone: a
// statement for the server, never the TIME command. Its first three tokens are read as the
// server reads words: in any case, comments between them, a word ending at a quote or a
// comment as at a blank (SET TIME ZONE'+05:00').
bool IsSetTimeZone(std::string_view Statement);
