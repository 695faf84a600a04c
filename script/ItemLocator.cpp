// The item locator: the stretch in front of each item read with the reader's own rules.
#include "script/ItemLocator.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 128;
}

bool SameIgnoringCase(const std::string& text, size_t at, size_t end, std::string_view word) {
  if (word.empty() || end - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Upper(text[at + k]) != Upper(word[k])) return false;
  return true;
}

}  // namespace

void TItemLocator::Locate(int32_t StartPos, const std::string& Terminator) {
  const size_t begin = static_cast<size_t>(std::max(FFrom, 1) - 1);
  const size_t end = std::min(static_cast<size_t>(std::max(StartPos, 1) - 1), FText.size());
  size_t at = Scan(begin, end, FTermBefore.empty() ? std::string(";") : FTermBefore, Terminator);
  if (at >= end) {
    // A prefix of a kind this scan does not follow: the first non-blank character.
    at = begin;
    while (at < end && IsBlank(FText[at])) ++at;
    if (at >= end) at = begin;
  }
  CountTo(at);
  FColumn = static_cast<int32_t>(at - FLineStart + 1);
  FFrom = StartPos;
  FTermBefore = Terminator;
}

// The item's start, or end when the stretch is not what the reader's rules make of it.
size_t TItemLocator::Scan(size_t at, size_t end, std::string term, const std::string& TermAfter) const {
  size_t comment = std::string::npos;  // the first comment in front of the item
  while (at < end) {
    const char c = FText[at];
    if (IsBlank(c)) {
      ++at;
    } else if (c == '/' && at + 1 < end && FText[at + 1] == '*') {
      if (comment == std::string::npos) comment = at;
      const size_t close = FText.find("*/", at + 2);
      at = close == std::string::npos || close >= end ? end : close + 2;
    } else if (c == '-' && at + 1 < end && FText[at + 1] == '-') {
      if (comment == std::string::npos) comment = at;
      const size_t eol = FText.find_first_of("\r\n", at + 2);
      at = eol == std::string::npos || eol >= end ? end : eol;
    } else if (SameIgnoringCase(FText, at, end, term)) {
      if (comment != std::string::npos) return term == TermAfter ? comment : end;  // comments alone
      at += term.size();  // a piece of blanks, passed over by the reader
    } else if (size_t argument = SetTermArgument(at, end); argument != std::string::npos) {
      size_t stop = argument;
      while (stop < end && !SameIgnoringCase(FText, stop, end, term)) ++stop;
      if (stop >= end) return end;
      size_t b = argument, e = stop;
      while (b < e && IsBlank(FText[b])) ++b;
      while (e > b && IsBlank(FText[e - 1])) --e;
      at = stop + term.size();
      term = b < e ? FText.substr(b, e - b) : std::string(";");
      comment = std::string::npos;
    } else {
      return term == TermAfter ? at : end;
    }
  }
  return end;
}

// After "SET TERM" at the position (words, any case, blanks between): where its argument
// starts; npos when the text there is something else.
size_t TItemLocator::SetTermArgument(size_t at, size_t end) const {
  if (!SameIgnoringCase(FText, at, end, "SET")) return std::string::npos;
  size_t p = at + 3;
  if (p >= end || !IsBlank(FText[p])) return std::string::npos;
  while (p < end && IsBlank(FText[p])) ++p;
  if (!SameIgnoringCase(FText, p, end, "TERM")) return std::string::npos;
  p += 4;
  if (p < end && IsWordChar(FText[p])) return std::string::npos;
  return p;
}

void TItemLocator::CountTo(size_t at) {
  const char* p = FText.data();
  for (size_t i = FCounted; i < at;) {
    const void* hit = std::memchr(p + i, '\n', at - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - p) + 1;
    ++FLine;
    FLineStart = i;
  }
  FCounted = std::max(FCounted, at);
}
