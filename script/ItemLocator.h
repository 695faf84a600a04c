// TItemLocator: the line and column where each item of a reader run starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Follows one run of NextStatement over one text and answers, after each call that delivered
// an item, where that item starts: its 1-based line (lines end at LF, as in the text the
// runner joins with CR LF) and column, at its first character outside blanks and leading
// comments (at the first comment when it holds nothing else). The line count is carried
// forward: only the stretch a call consumed in front of its item is read (blanks, pieces of
// nothing but blanks, SET TERM commands, leading comments). The runner and the pre-flight
// both ask it, so an error and a warning name the same line.
class TItemLocator {
 public:
  explicit TItemLocator(const std::string& text) : FText(text) {}

  // After each call that delivered an item, with the StartPos and Terminator it left.
  void Locate(int32_t StartPos, const std::string& Terminator);
  int32_t Line() const { return FLine; }
  int32_t Column() const { return FColumn; }

 private:
  size_t Scan(size_t at, size_t end, std::string term, const std::string& TermAfter) const;
  size_t SetTermArgument(size_t at, size_t end) const;
  void CountTo(size_t at);

  const std::string& FText;
  int32_t FFrom = 0;         // StartPos before the call
  std::string FTermBefore;   // the terminator before the call
  size_t FCounted = 0;
  size_t FLineStart = 0;
  int32_t FLine = 1;
  int32_t FColumn = 0;
};
