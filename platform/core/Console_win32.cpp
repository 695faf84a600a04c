// Standard streams and arguments on Windows: text mode by default, switched to binary; the
// console written in wide characters, a redirected stream in UTF-8; the arguments from the wide
// command line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>.
#include <shellapi.h>

#include <cstdio>

#include "platform/core/Console.h"
#include "platform/core/WideText_win32.h"

namespace {

// Every LF with one CR before it, a CR already there kept (never CR CR LF).
std::string CrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

void SetBinaryStdout() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide || count != argc) {
    if (wide) LocalFree(wide);
    return {argv, argv + argc};
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

void WriteText(std::FILE* stream, std::string_view utf8) {
  const std::string text = CrLf(utf8);
  std::fflush(stream);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = WideFromUtf8(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Redirected: the bytes as they are, without the text mode's LF to CR LF.
  const int old = _setmode(_fileno(stream), _O_BINARY);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  if (old != -1) _setmode(_fileno(stream), old);
}

bool IsTerminal(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool SameDestination(std::FILE* one, std::FILE* other) {
  const HANDLE a = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(one)));
  const HANDLE b = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(other)));
  if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE) return false;
  if (a == b) return true;
  DWORD mode = 0;
  if (GetConsoleMode(a, &mode) && GetConsoleMode(b, &mode)) return true;  // one console
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

std::FILE* OpenForAppend(const std::string& fileName) { return _wfopen(WideFromUtf8(fileName).c_str(), L"ab"); }
