// The database tests' system helpers on Windows, and under Wine.
#include "support/TestPlatform.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/core/SysUtils.h"

namespace test_support {

namespace {

// Wine's kernel32 export: the Unix file of a Windows name (null elsewhere).
using WineUnixFileName = char*(CDECL*)(const wchar_t*);

WineUnixFileName WineFunction() {
  return reinterpret_cast<WineUnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

}  // namespace

// Under Wine, TABELAS_TEST_TMP names a folder on the drive that maps the Unix root (Z:\tmp),
// so that a Linux server reaches the files by their plain Unix names; the prefix's own
// C:\users\...\Temp lies behind a dosdevices link whose colon a server reads as a host.
std::string MakeTempFolder(const std::string& prefix) {
  const char* base = std::getenv("TABELAS_TEST_TMP");
  const std::filesystem::path root = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder = root / (prefix + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return folder.string();
  }
  throw Exception("Cannot create a temporary folder for the test database");
}

void ShareWithServer(const std::string&) {}

std::string ServerFileName(const std::string& path) {
  const WineUnixFileName unixName = WineFunction();
  if (!unixName) return path;
  std::wstring wide(path.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), wide.data(), static_cast<int>(wide.size()))));
  char* name = unixName(wide.c_str());
  if (!name) return path;
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

void SetEnv(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

void UnsetEnv(const char* name) { _putenv_s(name, ""); }

}  // namespace test_support
