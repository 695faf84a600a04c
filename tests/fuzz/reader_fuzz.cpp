// Fuzz target of the statement reader: arbitrary bytes through the whole NextStatement loop
// (with and without a run memo), ConvertStatementText and StripComments.
//
// Checked on every input:
// - the loop ends: every call that returns true moves StartPos forward (so at most
//   length + 1 calls), and the call after the last piece returns false;
// - StartPos only grows; EndPos is 0 after every call; Terminator is never empty after one;
// - a delivered Statement is never empty and starts and ends with a character above 32;
//   Command is empty or one of the twelve commands other than TERM, and Parameter is empty
//   without a Command and trimmed with one;
// - the pieces cover the text in order: call k consumes the positions from StartPos before
//   it (taken as 1 when below 1) up to StartPos after it, minus one (the call that returns
//   false too: it may consume a last SET TERM or empty pieces); these ranges follow one
//   another without gap or overlap from position 1, and the last one ends with the text
//   (StartPos = length + 1); a call that returns true consumes at least one position. A statement holding no "/*" and no "?" (so nothing of it was
//   rewritten) is a substring of its call's range;
// - the same run with a TIB_ReaderMemo gives the same calls, and so does one that asks where
//   each item starts: that place lies in the call's range, on a character above 32;
// - a literal position-by-position reader gives the same calls and the same conversions;
// - StripComments equals ConvertStatementText without comments, whose count is 0, and the
//   count with comments is at most the result's length;
// - the token walk gives tokens in order, without overlap, each its own text, none starting
//   with a character of 32 or below.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "script/IB_Parse.h"
#include "tests/fuzz/reader_reference.h"

namespace {

struct Call {
  bool ok;
  std::string statement, command, parameter, terminator;
  int32_t before, startPos, endPos;
  bool operator==(const Call& o) const {
    return ok == o.ok && statement == o.statement && command == o.command &&
           parameter == o.parameter && terminator == o.terminator && startPos == o.startPos &&
           endPos == o.endPos;
  }
};

[[noreturn]] void Fail(const char* what, const std::string& text, size_t call) {
  std::fprintf(stderr, "reader invariant broken: %s (call %zu, text of %zu bytes)\n", what, call + 1,
               text.size());
  std::abort();
}

bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }

enum class Reader { Plain, Memo, Located, Reference };

std::vector<Call> ReadAll(const std::string& text, Reader reader) {
  std::vector<Call> calls;
  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  TIB_ReaderMemo memo;
  std::vector<size_t> lineStarts = {0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineStarts.push_back(i + 1);
  for (;;) {
    const int32_t before = startPos;
    bool ok = false;
    switch (reader) {
      case Reader::Plain:
        ok = NextStatement(text, statement, command, parameter, startPos, endPos, terminator);
        break;
      case Reader::Memo:
        ok = NextStatement(text, statement, command, parameter, startPos, endPos, terminator, memo);
        break;
      case Reader::Located: {
        TIB_ItemStart start;
        ok = NextStatement(text, statement, command, parameter, startPos, endPos, terminator, memo, start);
        if (!ok) break;
        if (start.Line < 1 || static_cast<size_t>(start.Line) > lineStarts.size() || start.Column < 1)
          Fail("an item's start out of the text", text, calls.size());
        const size_t at = lineStarts[static_cast<size_t>(start.Line) - 1] + static_cast<size_t>(start.Column) - 1;
        const size_t next = static_cast<size_t>(start.Line) < lineStarts.size()
                                ? lineStarts[static_cast<size_t>(start.Line)]
                                : text.size() + 1;
        if (at >= next || at + 1 < static_cast<size_t>(std::max<int32_t>(before, 1)) ||
            at + 1 >= static_cast<size_t>(startPos) || Blank(text[at]))
          Fail("an item's start outside its piece", text, calls.size());
        break;
      }
      case Reader::Reference:
        ok = reference::NextStatement(text, statement, command, parameter, startPos, endPos,
                                      terminator);
        break;
    }
    calls.push_back({ok, statement, command, parameter, terminator, before, startPos, endPos});
    if (!ok || calls.size() > text.size() + 1) break;
  }
  return calls;
}

void CheckRun(const std::string& text, const std::vector<Call>& calls) {
  static const std::string_view kCommands[] = {"AUTODDL", "BLOBDISPLAY", "COUNT", "ECHO",
                                               "LIST",    "NAMES",       "PLAN",  "STATS",
                                               "TIME",    "SQLDIALECT",  "SQL",   "IGNOREEXCEPTCNT"};
  const auto n = static_cast<int32_t>(text.size());
  int32_t covered = 1;  // the first position not yet consumed
  for (size_t k = 0; k < calls.size(); ++k) {
    const Call& c = calls[k];
    if (c.endPos != 0) Fail("EndPos not 0 after a call", text, k);
    if (c.startPos < c.before) Fail("StartPos moved back", text, k);
    if (n > 0 && std::max<int32_t>(c.before, 1) != covered) Fail("a gap or overlap between pieces", text, k);
    if (!c.ok) {  // it may still consume SET TERM commands and empty pieces
      if (k + 1 != calls.size()) Fail("a call after false", text, k);
      if (!c.statement.empty() || !c.command.empty() || !c.parameter.empty())
        Fail("outputs not empty after false", text, k);
      if (n > 0 && c.startPos != n + 1) Fail("the pieces do not end with the text", text, k);
      continue;
    }
    if (k + 1 == calls.size()) Fail("the loop did not end", text, k);
    if (c.startPos <= covered) Fail("a piece consumed nothing", text, k);
    if (c.startPos > n + 1) Fail("StartPos beyond the text", text, k);
    if (c.terminator.empty()) Fail("empty terminator", text, k);
    if (c.statement.empty()) Fail("empty statement delivered", text, k);
    if (Blank(c.statement.front()) || Blank(c.statement.back())) Fail("statement not trimmed", text, k);
    if (c.command.empty()) {
      if (!c.parameter.empty()) Fail("parameter without command", text, k);
    } else {
      bool known = false;
      for (std::string_view w : kCommands) known = known || c.command == w;
      if (!known) Fail("unknown command", text, k);
      if (!c.parameter.empty() && (Blank(c.parameter.front()) || Blank(c.parameter.back())))
        Fail("parameter not trimmed", text, k);
      if (c.statement.find(c.parameter) == std::string::npos) Fail("parameter not in statement", text, k);
    }
    const std::string_view range(text.data() + covered - 1, static_cast<size_t>(c.startPos - covered));
    if (c.statement.find("/*") == std::string::npos && c.statement.find('?') == std::string::npos &&
        range.find(c.statement) == std::string_view::npos)
      Fail("statement not taken from its range", text, k);
    covered = c.startPos;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::vector<Call> plain = ReadAll(text, Reader::Plain);
  CheckRun(text, plain);
  if (!(ReadAll(text, Reader::Memo) == plain)) Fail("the memo changed a result", text, 0);
  if (!(ReadAll(text, Reader::Located) == plain)) Fail("locating the items changed a result", text, 0);
  if (!(ReadAll(text, Reader::Reference) == plain)) Fail("differs from the literal reader", text, 0);

  std::string keep, strip;
  int32_t keepChars = -1, stripChars = -1;
  ConvertStatementText(text, true, keep, keepChars);
  ConvertStatementText(text, false, strip, stripChars);
  if (stripChars != 0) Fail("a comment count without comments", text, 0);
  if (keepChars < 0 || static_cast<size_t>(keepChars) > keep.size()) Fail("comment count out of range", text, 0);
  if (StripComments(text) != strip) Fail("StripComments differs from the conversion", text, 0);
  int32_t refChars = -1;
  if (reference::ConvertStatementText(text, true, refChars) != keep || refChars != keepChars)
    Fail("conversion with comments differs from the literal reader", text, 0);
  if (reference::ConvertStatementText(text, false, refChars) != strip)
    Fail("conversion without comments differs from the literal reader", text, 0);

  TIB_TokenWalk walk(text);
  size_t behind = 0;
  for (TIB_Token token; walk.Next(token);) {
    if (token.Text.empty() || token.Pos < behind || token.Pos + token.Text.size() > text.size() ||
        token.Text.data() != text.data() + token.Pos || Blank(token.Text.front()))
      Fail("a token out of place", text, 0);
    behind = token.Pos + token.Text.size();
  }
  return 0;
}
