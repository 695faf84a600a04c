// A script file read whole, once, and checked before anything depends on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/SysUtils.h"

// The bound on a script file's size.
constexpr uint64_t MaxScriptFileSize = uint64_t(1) << 30;

struct TScriptFile {
  std::string Bytes;  // the file as read
  TStrings Lines;     // Bytes split as SplitLines does
};

// A regular file of that name exists (a relative name is looked up in the working directory).
// Looks at the name only: never opens it, so a FIFO or a device cannot block it.
bool ScriptFileExists(const std::string& fileName);

// Reads the whole file and checks it: a regular file only (opened without blocking), at most
// maxSize bytes, no NUL byte. Raises Exception naming the file and, for the system's errors,
// the system's reason; a NUL byte is reported with its line.
TScriptFile ReadScriptFile(const std::string& fileName, uint64_t maxSize = MaxScriptFileSize);

// The system part: the bytes of a regular file of at most maxSize bytes. Raises as above.
std::string ReadRegularFile(const std::string& fileName, uint64_t maxSize);

// The connection character set a script's bytes are sent in: "UTF8" for valid UTF-8,
// "WIN1252" for other text (the workstation's ANSI code page). Bytes that Windows-1252 leaves
// undefined give "" (none): the server would make them NUL characters in a UTF8 column; with
// none, a column with a character set refuses them ("Malformed string") and one without
// receives them unchanged.
std::string ScriptCharSet(std::string_view bytes);

// The messages both systems give.
std::string NotRegularFileMessage(const std::string& fileName, const char* kind);
std::string TooLargeMessage(const std::string& fileName, uint64_t size, uint64_t maxSize);
