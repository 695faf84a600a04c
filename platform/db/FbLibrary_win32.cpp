// Opening the client library and finding its symbols with LoadLibrary.
#include <windows.h>

#include "platform/db/FbClient.h"

FbLibrary::~FbLibrary() {
  if (FHandle) FreeLibrary(static_cast<HMODULE>(FHandle));
}

FbLibrary FbLibrary::Open(const std::string& fileName) {
  FbLibrary library;
  // No error box for a library that is missing or cannot be loaded.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  library.FHandle = LoadLibraryA(fileName.c_str());
  SetErrorMode(oldMode);
  return library;
}

void* FbLibrary::Symbol(const char* name) const {
  if (!FHandle) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(FHandle), name));
}
