// Reading a script file: the checks both systems share.
#include "platform/core/ScriptFile.h"

#include "platform/core/CodePage.h"
#include "platform/core/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

std::string NotRegularFileMessage(const std::string& fileName, const char* kind) {
  return "O ficheiro \"" + fileName + "\" não é um ficheiro regular: " + kind + ".";
}

std::string TooLargeMessage(const std::string& fileName, uint64_t size, uint64_t maxSize) {
  return "O ficheiro \"" + fileName + "\" tem " + std::to_string(size) + " bytes; o máximo é " +
         std::to_string(maxSize) + " bytes.";
}

TScriptFile ReadScriptFile(const std::string& fileName, uint64_t maxSize) {
  TScriptFile file;
  // A file written with LF alone grows by a byte a line when its breaks become CR LF: the room
  // for lines of 16 bytes or more is reserved, so the text is made in place, not copied.
  file.Text = ReadRegularFile(fileName, maxSize, 16);
  const std::string& bytes = file.Text;
  if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
    // Lines counted as SplitLines cuts them: CR LF, LF or CR each end one.
    size_t line = 1;
    for (size_t i = 0; i < nul; ++i) {
      const char c = bytes[i];
      if (c == '\n' || (c == '\r' && (i + 1 == nul || bytes[i + 1] != '\n'))) ++line;
    }
    throw Exception("O ficheiro \"" + fileName + "\" contém um byte nulo (NUL) na linha " + std::to_string(line) +
                    ": não é um ficheiro de texto.");
  }
  JoinLinesCRLFInPlace(file.Text);
  file.Name = fileName;
  return file;
}

bool StripByteOrderMark(std::string& text) {
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (text.compare(0, kMark.size(), kMark) != 0) return false;
  text.erase(0, kMark.size());
  return true;
}

namespace {

// á à â ã é ê í ó ô õ ú ç ü, in both cases.
bool IsPortugueseLetter(char32_t c) {
  static constexpr std::u32string_view kLetters = U"\u00E1\u00E0\u00E2\u00E3\u00E9\u00EA\u00ED\u00F3\u00F4\u00F5\u00FA\u00E7\u00FC\u00C1\u00C0\u00C2\u00C3\u00C9\u00CA\u00CD\u00D3\u00D4\u00D5\u00DA\u00C7\u00DC";
  return kLetters.find(c) != std::u32string_view::npos;
}

bool IsLetterSide(unsigned char b) { return b >= 0x80 || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z'); }

// The votes of the bytes between letters: +1 for code page 850, -1 for Windows-1252, 0 for neither.
struct TVotes {
  signed char Of[128];
  constexpr TVotes() : Of{} {}
};

TVotes MakeVotes() {
  TVotes votes;
  for (int b = 0x80; b < 0x100; ++b) {
    const bool oem = IsPortugueseLetter(Cp850Char(static_cast<unsigned char>(b)));
    const bool ansi = IsPortugueseLetter(Win1252Char(static_cast<unsigned char>(b)));
    votes.Of[b - 0x80] = static_cast<signed char>(oem == ansi ? 0 : oem ? 1 : -1);
  }
  return votes;
}

}  // namespace

// The first byte of 0x80 or more from i on (bytes.size() when none): ASCII, the bulk of a
// script, eight bytes at a time.
size_t NextHighByte(std::string_view bytes, size_t i) {
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

TScriptBytes ScriptBytes(std::string_view bytes) {
  TScriptBytes verdict;
  size_t firstInvalid = std::string_view::npos;
  bool multiByte = false;
  for (size_t i = NextHighByte(bytes, 0); i < bytes.size(); i = NextHighByte(bytes, i)) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(bytes, i, c);
    if (length == 0) {
      if (firstInvalid == std::string_view::npos) firstInvalid = i;
      if (multiByte) break;
      ++i;
    } else {
      multiByte = true;
      if (firstInvalid != std::string_view::npos) break;
      i += length;
    }
  }
  if (firstInvalid == std::string_view::npos) {
    verdict.CharSet = "UTF8";
    return verdict;
  }
  verdict.CharSet = "WIN1252";
  if (multiByte) verdict.Kind = TScriptBytes::sbMixed;
  if (multiByte) verdict.At = firstInvalid;
  static const TVotes votes = MakeVotes();
  int64_t oem = 0, ansi = 0;
  size_t firstOem = std::string_view::npos;
  for (size_t i = NextHighByte(bytes, 0); i < bytes.size(); i = NextHighByte(bytes, i + 1)) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) verdict.CharSet.clear();
    if (multiByte || i == 0 || i + 1 == bytes.size() || !IsLetterSide(static_cast<unsigned char>(bytes[i - 1])) ||
        !IsLetterSide(static_cast<unsigned char>(bytes[i + 1])))
      continue;
    const int vote = votes.Of[b - 0x80];
    if (vote > 0 && oem++ == 0) firstOem = i;
    if (vote < 0) ++ansi;
  }
  if (multiByte) return verdict;
  verdict.Kind = oem > ansi ? TScriptBytes::sbCp850 : TScriptBytes::sbWin1252;
  if (oem > ansi) verdict.At = firstOem;
  return verdict;
}

std::string ScriptCharSet(std::string_view bytes) { return ScriptBytes(bytes).CharSet; }
