// UTF-8 decoding, encoding and validation.
#include "platform/core/Utf8.h"

// Decoding and validation share one set of rules: FirstInvalidUtf8 skips ASCII itself and calls
// DecodeUtf8 for the rest, stepping by the length it answers until that is 0. AppendUtf8 is the
// reverse and checks nothing. ShortLine does not decode; it only recognises continuation bytes,
// those of the form 10xxxxxx.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& c) {
  if (i >= s.size()) return 0;
  const unsigned char b = static_cast<unsigned char>(s[i]);
  const size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) return 0;
  char32_t code = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    code = (code << 6) | (t & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // The least value for each length refuses overlong forms: C0 80 decodes to 0, below the 0x80
  // that two bytes require. c is written only after this test, so a failure leaves the caller's
  // value alone.
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  c = code;
  return length;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) { return FirstInvalidUtf8(s) == std::string_view::npos; }

size_t FirstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, the bulk of a script, without decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c = 0;
    const size_t length = DecodeUtf8(s, i, c);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::string ShortLine(std::string text, size_t width, std::string_view mark, bool utf8) {
  if (text.size() <= width) return text;
  size_t markChars = 0;
  // Counts the bytes that begin a character, so "…" counts 1 although it takes three bytes.
  for (const char c : mark) markChars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // With width 10, "..." leaves 7 bytes of text and "…" leaves 9, making 12 bytes in all. A mark
  // with more characters than width leaves no text, and the mark is still appended whole.
  size_t cut = width > markChars ? width - markChars : 0;
  while (utf8 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text.append(mark);
}
