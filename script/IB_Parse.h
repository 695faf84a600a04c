// The script statement reader: cuts a script text into statements and SET commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Delivers the next piece of Text: a statement to execute, or a recognised SET command
// (Command holds its keyword, Parameter its trimmed argument). SET TERM is obeyed here and
// never delivered. StartPos, EndPos and Terminator are the caller's reader state: a run
// starts them at 0, 0 and empty and hands the same variables and the same Text to every
// call. Positions are 1-based. Returns false when no piece is left; the three outputs are
// then empty. An unclosed quote, comment or "(" hides every later terminator, so the rest
// of the text becomes one piece. Never raises. Only the first 2^31 - 2 bytes of Text are read.
bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator);

// Optional memory of one run over one text. Handed to every call of the run, it keeps a
// call from repeating a long scan that an earlier call made, which on some texts (AS DECLARE
// with no ";" or BEGIN behind it, many times) makes the run's cost quadratic. Results are
// the same with or without it. A call with StartPos below 1, or with another text, starts it
// afresh.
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
  struct Data;
  std::unique_ptr<Data> FData;
};

bool NextStatement(const std::string& Text, std::string& Statement, std::string& Command,
                   std::string& Parameter, int32_t& StartPos, int32_t& EndPos,
                   std::string& Terminator, TIB_ReaderMemo& Memo);

// Rewrites Text for execution: line comments become block comments (or, with KeepComments
// false, every comment is removed), and each "?" parameter marker is followed by its name
// in a comment. CommentChars receives the number of Result's characters that belong to
// comments when they are kept (0 when they are removed).
void ConvertStatementText(const std::string& Text, bool KeepComments, std::string& Result,
                          int32_t& CommentChars);

// Text without its comments, untrimmed; used to tell a piece that holds only comments.
std::string StripComments(const std::string& Text);
