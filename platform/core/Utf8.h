// UTF-8: one decoder and encoder for every layer, and the validity test of a text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The character at s[i]: its code point in c and its length, or 0 when the bytes there are
// not valid UTF-8 (overlong forms, surrogates and code points above U+10FFFF included).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& c);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);

// The whole text is valid UTF-8 (an empty text is).
bool IsValidUtf8(std::string_view s);

// Where the first byte that is not part of a valid UTF-8 character stands; npos when none.
size_t FirstInvalidUtf8(std::string_view s);

// The text cut to width when it is longer: its first width bytes less one for each character
// of mark, then mark ("..." or "…"). With utf8, never inside a UTF-8 character.
std::string ShortLine(std::string text, size_t width, std::string_view mark, bool utf8);
