// The client library's file names on Windows, opening it and finding its symbols with LoadLibrary.
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/core/SysUtils.h"
#include "platform/db/FbClient.h"

namespace {

#if defined(_M_X64) || defined(__x86_64__)
constexpr uint16_t kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr int kOwnBits = 64;
#else
constexpr uint16_t kOwnMachine = IMAGE_FILE_MACHINE_I386;
constexpr int kOwnBits = 32;
#endif

// The file LoadLibrary would have found: the name itself when it has a folder, else the
// first match along the search path.
std::string Located(const std::string& fileName) {
  if (fileName.find_first_of("\\/:") != std::string::npos) return fileName;
  char path[MAX_PATH];
  const DWORD length = SearchPathA(nullptr, fileName.c_str(), nullptr, MAX_PATH, path, nullptr);
  return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

// The processor a PE file is built for, 0 when the file is no PE image.
uint16_t PeMachine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char dos[0x40] = {};
  if (!in.read(dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return 0;
  uint32_t peOffset = 0;
  for (int i = 3; i >= 0; --i) peOffset = peOffset << 8 | static_cast<unsigned char>(dos[0x3c + i]);
  char header[6] = {};
  if (!in.seekg(peOffset) || !in.read(header, sizeof header)) return 0;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(header[4]) | static_cast<unsigned char>(header[5]) << 8);
}

// Why a file that is there did not load, when it is a library for another processor.
std::string WrongProcessor(const std::string& fileName) {
  const std::string path = Located(fileName);
  if (path.empty()) return {};
  const uint16_t machine = PeMachine(path);
  if (machine == 0 || machine == kOwnMachine) return {};
  const std::string bits = machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_ARM64 ? "64"
                           : machine == IMAGE_FILE_MACHINE_I386                                        ? "32"
                                                                                                      : "";
  const std::string own = std::to_string(kOwnBits);
  if (bits.empty())
    return Format("'%s' é uma biblioteca para outro processador; este programa precisa do cliente Firebird de %s bits",
                  {path, own});
  return Format("'%s' é uma biblioteca de %s bits; este programa é de %s bits e precisa do cliente Firebird de %s bits",
                {path, bits, own, own});
}

}  // namespace

FbLibrary::~FbLibrary() {
  if (FHandle) FreeLibrary(static_cast<HMODULE>(FHandle));
}

FbLibrary FbLibrary::Open(const std::string& fileName) {
  FbLibrary library;
  // No error box for a library that is missing or cannot be loaded.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  library.FHandle = LoadLibraryA(fileName.c_str());
  const DWORD error = library.FHandle ? ERROR_SUCCESS : GetLastError();
  SetErrorMode(oldMode);
  if (error == ERROR_BAD_EXE_FORMAT) library.FFailure = WrongProcessor(fileName);
  return library;
}

void* FbLibrary::Symbol(const char* name) const {
  if (!FHandle) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(FHandle), name));
}

std::vector<std::string> FbClient::DefaultLibraryNames() { return {"fbclient.dll", "FBClient.DLL"}; }
