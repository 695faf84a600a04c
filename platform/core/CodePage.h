// The single-byte code pages a script may be written in, and their text shown as UTF-8.
#pragma once

#include <string>
#include <string_view>

// The character of a byte of 0x80 or more in Windows-1252 (U+FFFD for the five it leaves
// undefined) and in code page 850, the OEM code page of a Portuguese Windows console.
char32_t Win1252Char(unsigned char byte);
char32_t Cp850Char(unsigned char byte);

// Whether a connection character set's name, in any case, is one of Firebird's names for
// UTF-8: UTF8 and its alias UTF-8, UNICODE_FSS and its aliases UTF_FSS and SQL_TEXT.
bool IsUtf8CharSet(std::string_view charSet);

// Text in a connection character set, as UTF-8 for display: "WIN1252", "DOS850", "ISO8859_1"
// by their tables; a UTF-8 one (IsUtf8CharSet) as it is, bytes that are not UTF-8 shown as
// U+FFFD; any other name ("NONE", empty) says nothing of the bytes: valid UTF-8 stays as it is,
// other text is read as Windows-1252, the workstation's code page. The result is always valid
// UTF-8.
std::string ToUtf8(std::string_view text, const std::string& charSet);
