// Reading a script file on Windows: the name (UTF-8) as wide characters, opened and read
// through the system's calls, so that a failure keeps the system's code.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/core/ScriptFile.h"
#include "platform/core/SystemError.h"
#include "platform/core/WideText_win32.h"

namespace fs = std::filesystem;

namespace {

// A name in UTF-8 as a path (a narrow string would be read in the ANSI code page).
fs::path PathOf(const std::string& fileName) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(fileName.data()), fileName.size()));
}

// The name as the person finds the file: a relative one from the working directory.
std::string FullName(const std::string& fileName) {
  const std::wstring wide = WideFromUtf8(fileName);
  const DWORD units = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (units == 0) return fileName;
  std::wstring full(units, L'\0');
  if (GetFullPathNameW(wide.c_str(), units, full.data(), nullptr) == 0) return fileName;
  return Utf8FromWide(full.c_str());
}

std::string Reason(DWORD error) { return SystemErrorText(error) + "."; }

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

bool ScriptFileExists(const std::string& fileName) {
  std::error_code ec;
  // A failed status is not thrown but yields a type other than regular, hence false.
  return fs::is_regular_file(fs::status(PathOf(fileName), ec));
}

std::string ReadRegularFile(const std::string& fileName, uint64_t maxSize, size_t spareShare) {
  const std::wstring path = WideFromUtf8(fileName);
  const auto cannotOpen = [&](DWORD error) {
    return Exception("Não é possível abrir o ficheiro \"" + FullName(fileName) + "\". " + Reason(error));
  };
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw cannotOpen(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Exception(NotRegularFileMessage(fileName, "é uma pasta"));
  const FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) throw cannotOpen(GetLastError());
  if (GetFileType(file.handle) != FILE_TYPE_DISK)
    throw Exception(NotRegularFileMessage(fileName, "é um ficheiro especial"));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.handle, &size))
    throw Exception("Erro ao ler o ficheiro \"" + fileName + "\". " + Reason(GetLastError()));
  if (uint64_t(size.QuadPart) > maxSize) throw Exception(TooLargeMessage(fileName, uint64_t(size.QuadPart), maxSize));

  std::string bytes;
  bytes.reserve(size_t(size.QuadPart) + SpareRoom(size_t(size.QuadPart), spareShare));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.handle, buffer, sizeof buffer, &n, nullptr))
      throw Exception("Erro ao ler o ficheiro \"" + fileName + "\". " + Reason(GetLastError()));
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > maxSize) throw Exception(TooLargeMessage(fileName, bytes.size(), maxSize));
  }
  return bytes;
}
