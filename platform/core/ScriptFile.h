// A script file read whole, once, and checked before anything depends on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/SysUtils.h"

// The bound on a script file's size.
constexpr uint64_t MaxScriptFileSize = uint64_t(1) << 30;

// The file's lines are SplitLines(Text). They are kept as that one text, each followed by CR LF
// (JoinLinesCRLFInPlace), the form the runner reads: the file is in memory once, from the read
// through the check to the run, never as the text and its lines at once.
struct TScriptFile {
  std::string Text;  // the file's lines, each followed by CR LF
  std::string Name;  // the name it was read by, for messages; empty when made otherwise
};

// A regular file of that name exists (a relative name is looked up in the working directory).
// Looks at the name only: never opens it, so a FIFO or a device cannot block it.
bool ScriptFileExists(const std::string& fileName);

// Reads the whole file and checks it: a regular file only (opened without blocking), at most
// maxSize bytes, no NUL byte. Raises Exception naming the file and, for the system's errors,
// the system's reason; a NUL byte is reported with its line.
TScriptFile ReadScriptFile(const std::string& fileName, uint64_t maxSize = MaxScriptFileSize);

// Removes a UTF-8 byte-order mark (what Windows Notepad writes) from the start of the text;
// whether there was one.
bool StripByteOrderMark(std::string& text);

// The system part: the bytes of a regular file of at most maxSize bytes. Raises as above. With a
// spareShare n > 0, room for size / n + 2 bytes more is reserved behind them; left untouched,
// it costs address space only.
std::string ReadRegularFile(const std::string& fileName, uint64_t maxSize, size_t spareShare = 0);

// The room a read with that share reserves behind size bytes.
inline size_t SpareRoom(size_t size, size_t spareShare) { return spareShare == 0 ? 0 : size / spareShare + 2; }

// What a script's bytes show of their character set, for a script that does not state it.
// The one place of the rule; the load's pre-flight (CheckScript) asks it and refuses the two
// kinds that cannot be loaded as they are.
//  - sbUtf8: valid UTF-8 (plain ASCII included).
//  - sbMixed: valid UTF-8 multi-byte sequences and bytes that are not UTF-8 (a line added in
//    another editor); At is the first byte that is not UTF-8.
//  - sbCp850: single-byte text that plainly is code page 850 (what a Portuguese Windows console
//    writes), not Windows-1252. Only bytes between letters (each side an ASCII letter or a byte
//    of 0x80 or more) count as evidence: a byte that one code page reads as a Portuguese letter
//    (á à â ã é ê í ó ô õ ú ç ü, either case) and the other does not is a vote for the first
//    (0x87 ç, 0xC6 ã, 0xA2 ó in 850 are ‡, Æ, ¢ in Windows-1252; 0xE7 ç, 0xE3 ã, 0xF3 ó in
//    Windows-1252 are þ, Ò, ¾ in 850); bytes both read as Portuguese letters (0xC7, 0xE0, 0xE2,
//    0xE9) vote for neither. More votes for 850 than for Windows-1252: sbCp850, At the first
//    byte voting for 850. A Windows-1252 Portuguese text has no votes for 850 but for a stray
//    symbol between letters, and its own letters outvote that.
//  - sbWin1252: any other single-byte text.
// CharSet is the connection character set the bytes go out in when loaded as they are: "UTF8"
// for sbUtf8; for the others "WIN1252" (the workstation's ANSI code page), or "" (none) when
// they hold bytes that Windows-1252 leaves undefined: the server would make those NUL
// characters in a UTF8 column; with none, a column with a character set refuses them
// ("Malformed string") and one without receives them unchanged.
struct TScriptBytes {
  enum TKind { sbUtf8, sbWin1252, sbMixed, sbCp850 };
  TKind Kind = sbUtf8;
  std::string CharSet;
  size_t At = std::string_view::npos;
};
TScriptBytes ScriptBytes(std::string_view bytes);

// ScriptBytes(bytes).CharSet: the bytes' character set alone, without the refusals.
std::string ScriptCharSet(std::string_view bytes);

// The messages both systems give.
std::string NotRegularFileMessage(const std::string& fileName, const char* kind);
std::string TooLargeMessage(const std::string& fileName, uint64_t size, uint64_t maxSize);
