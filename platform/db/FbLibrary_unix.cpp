// The client library's file names on Unix, opening it and finding its symbols with dlopen.
#include <dlfcn.h>

#include "platform/db/FbClient.h"

FbLibrary::~FbLibrary() {
  if (FHandle) dlclose(FHandle);
}

FbLibrary FbLibrary::Open(const std::string& fileName) {
  FbLibrary library;
  library.FHandle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  return library;
}

void* FbLibrary::Symbol(const char* name) const { return FHandle ? dlsym(FHandle, name) : nullptr; }

std::vector<std::string> FbClient::DefaultLibraryNames() { return {"libfbclient.so.2", "libfbclient.so"}; }
