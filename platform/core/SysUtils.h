// Base exception classes and the small text helpers every layer shares.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Lines of text (a script's SQL, an error's message lines).
using TStrings = std::vector<std::string>;

// Every failure is an exception carrying a message.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A silent stop of the work under way; counts as an abort, not as a failure.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A text that is not a valid value of the type asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A character of code 0 to 32: what Trim removes, and a blank to the script reader.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Removes the characters of code 0 to 32 at both ends.
std::string Trim(std::string_view text);

// ASCII upper case; other bytes unchanged.
std::string UpperCase(std::string_view text);

// The same bytes but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Optional sign and decimal digits, in the signed 32-bit range. Anything else
// raises EConvertError "'<text>' não é um valor inteiro válido".
int32_t StrToInt(std::string_view text);

// Replaces each "%s" in order by the next argument.
std::string Format(std::string_view pattern, const std::vector<std::string>& args);

// Splits bytes into lines at CR LF, LF or CR; a final line break adds no empty
// line; a NUL byte ends the text.
TStrings SplitLines(std::string_view bytes);

// How a text shown to the person breaks into lines. Both: CR LF, LF or CR ends a line, and a
// final break leaves an empty line after it.
enum class TShownBreaks {
  sbLog,      // the log's: LF CR is two breaks (an empty line between)
  sbMessage,  // a message box's: LF CR is one break, as CR LF
};
TStrings ShownLines(std::string_view text, TShownBreaks breaks);

// The lines joined, each followed by CR LF.
std::string JoinLinesCRLF(const TStrings& lines);

// Makes bytes, in place, what JoinLinesCRLF(SplitLines(bytes)) gives: cut at a NUL byte, every
// line break (CR LF, LF or CR) a CR LF, and one after a last line that has none. A text already
// in that form is left as it is; room already reserved beyond the size takes the growth, so a
// text read with room to spare is never copied.
void JoinLinesCRLFInPlace(std::string& bytes);
