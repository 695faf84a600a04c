// Text helpers shared by the window, the runner and the tools.
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Works on strings byte by byte and without a locale: case changes touch a to z alone, so the
// bytes of accented letters pass through. SplitLines and ShownLines cut text into lines, while the
// two joins end each line with CR LF. JoinLinesCRLFInPlace gives the same text as
// JoinLinesCRLF(SplitLines(bytes)), without building the lines in between.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string UpperCase(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

int32_t StrToInt(std::string_view text) {
  auto fail = [&]() -> int32_t {
    throw EConvertError("'" + std::string(text) + "' não é um valor inteiro válido");
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fail();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail();
    value = value * 10 + (c - '0');
    // The bound is one above the int32_t maximum so that -2147483648 gets through; without the
    // minus, 2147483648 is refused after the loop. Checking at each digit keeps value from
    // overflowing however long the text is.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return fail();
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return fail();
  return static_cast<int32_t>(value);
}

std::string Format(std::string_view pattern, const std::vector<std::string>& args) {
  std::string r;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A %s with no argument left stays as written, and inserted text is not scanned again: "%s de
    // %s" with the one argument "3" gives "3 de %s".
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next < args.size()) {
      r += args[next++];
      ++i;
    } else {
      r += pattern[i];
    }
  }
  return r;
}

TStrings SplitLines(std::string_view bytes) {
  if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  TStrings lines;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(bytes.substr(start, i - start));
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A break ends a line and does not open another: "a" and "a\n" both give one line, and empty
  // text gives none.
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

TStrings ShownLines(std::string_view text, TShownBreaks breaks) {
  // Unlike SplitLines, there is always a line: empty text gives one empty line, and a final break
  // leaves an empty line after it.
  TStrings lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      lines.back() += c;
      continue;
    }
    lines.emplace_back();
    // The byte that would complete a two-byte break, '\0' for none. "a\n\rb" is two lines with
    // sbMessage, otherwise three, the middle one empty.
    const char pair = c == '\r' ? '\n' : breaks == TShownBreaks::sbMessage ? '\r' : '\0';
    if (pair && i + 1 < text.size() && text[i + 1] == pair) ++i;
  }
  return lines;
}

std::string JoinLinesCRLF(const TStrings& lines) {
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 2;
  std::string r;
  r.reserve(total);
  for (const auto& l : lines) {
    r += l;
    r += "\r\n";
  }
  return r;
}

void JoinLinesCRLFInPlace(std::string& bytes) {
  if (const size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  const size_t size = bytes.size();
  if (size == 0) return;
  const char* const data = bytes.data();
  // Every LF without its CR and every CR without its LF grows by one byte.
  size_t growth = 0;
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(data + size - p)))); ++p)
    if (p == data || p[-1] != '\r') ++growth;
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\r', size_t(data + size - p)))); ++p)
    if (p + 1 == data + size || p[1] != '\n') ++growth;
  if (bytes.back() != '\n' && bytes.back() != '\r') growth += 2;
  if (growth == 0) return;
  // From the end backwards, so that every byte moves once and only into room already passed.
  bytes.resize(size + growth);
  // Taken anew, since the resize may have moved the buffer and left data dangling.
  char* const out = bytes.data();
  size_t to = size + growth, from = size;
  if (out[size - 1] != '\n' && out[size - 1] != '\r') {
    out[--to] = '\n';
    out[--to] = '\r';
  }
  // The gap between to and from is the growth still to be placed; at zero, what lies before is
  // already in its final form. "a\nb" grows from 3 bytes to 6, and the loop stops with both at 1,
  // leaving the "a" untouched.
  while (from > 0 && to > from) {
    const char c = out[--from];
    if (c == '\n' || c == '\r') {
      if (c == '\n' && from > 0 && out[from - 1] == '\r') --from;
      out[--to] = '\n';
      out[--to] = '\r';
    } else {
      out[--to] = c;
    }
  }
}
