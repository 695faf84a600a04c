// Reading a script file: the checks both systems share.
#include "platform/core/ScriptFile.h"

#include "platform/core/Utf8.h"

#include <algorithm>

std::string NotRegularFileMessage(const std::string& fileName, const char* kind) {
  return "O ficheiro \"" + fileName + "\" não é um ficheiro regular: " + kind + ".";
}

std::string TooLargeMessage(const std::string& fileName, uint64_t size, uint64_t maxSize) {
  return "O ficheiro \"" + fileName + "\" tem " + std::to_string(size) + " bytes; o máximo é " +
         std::to_string(maxSize) + " bytes.";
}

TScriptFile ReadScriptFile(const std::string& fileName, uint64_t maxSize) {
  TScriptFile file;
  file.Bytes = ReadRegularFile(fileName, maxSize);
  if (const size_t nul = file.Bytes.find('\0'); nul != std::string::npos) {
    // Lines counted as SplitLines cuts them: CR LF, LF or CR each end one.
    size_t line = 1;
    for (size_t i = 0; i < nul; ++i) {
      const char c = file.Bytes[i];
      if (c == '\n' || (c == '\r' && (i + 1 == nul || file.Bytes[i + 1] != '\n'))) ++line;
    }
    throw Exception("O ficheiro \"" + fileName + "\" contém um byte nulo (NUL) na linha " + std::to_string(line) +
                    ": não é um ficheiro de texto.");
  }
  file.Lines = SplitLines(file.Bytes);
  return file;
}

std::string ScriptCharSet(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return "UTF8";
  if (bytes.find_first_of("\x81\x8d\x8f\x90\x9d") != std::string_view::npos) return std::string();
  return "WIN1252";
}
