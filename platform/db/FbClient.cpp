// The client library's loader and the reading of a status vector into error data.
#include "platform/db/FbClient.h"

#include <utility>

#include "platform/core/StopRequest.h"

namespace {

const char* const kNotInstalled = "Firebird/Interbase Client DLL is not installed";

// Splits a message at its line breaks; an empty text gives no line.
void AppendLines(TStrings& lines, const std::string& text) {
  for (std::string& line : SplitLines(text)) lines.push_back(std::move(line));
}

// The client hooks SIGTERM and SIGINT and, on either, shuts every connection of the process
// down (later calls fail with "connection shutdown") while the program goes on. A program that
// takes those signals as its stop request has that shutdown refused and gets the request.
// The client's handler runs before the one it hands the signal on to, and wakes its own thread,
// which calls this: noting 15 here could come first and stand for a SIGINT. So a signal that
// reaches our handlers anyway is left to them, which know its number.
int RefuseSignalShutdown(const int reason, const int, void*) {
  if (reason != fb_shutrsn_signal || !StopRequestInstalled()) return 0;
  if (!StopRequestTakesClientSignals()) RequestStop(15);  // the client does not say which one came
  return 1;
}

}  // namespace

FbLibrary& FbLibrary::operator=(FbLibrary&& other) noexcept {
  if (this != &other) {
    FbLibrary old(std::move(*this));
    FHandle = other.FHandle;
    FFailure = std::move(other.FFailure);
    other.FHandle = nullptr;
  }
  return *this;
}

FbClient::FbClient() : FLibraryNames(DefaultLibraryNames()) {}

FbClient::FbClient(std::vector<std::string> libraryNames) : FLibraryNames(std::move(libraryNames)) {}

std::shared_ptr<FbClient> FbClient::Default() {
  static const std::shared_ptr<FbClient> client = std::make_shared<FbClient>();
  return client;
}

void FbClient::Load() {
  if (Loaded()) return;
  FbLibrary library;
  std::string loadedName, failure;
  for (const std::string& name : FLibraryNames) {
    library = FbLibrary::Open(name);
    if (library.IsOpen()) {
      loadedName = name;
      break;
    }
    if (failure.empty()) failure = library.Failure();
  }
  if (!library.IsOpen())
    throw EIB_Error(failure.empty() ? std::string(kNotInstalled) : std::string(kNotInstalled) + " (" + failure + ")");

  // Resolve into a copy first so that a missing entry point leaves the table empty.
  struct Table {
#define FB_CLIENT_MEMBER(name) decltype(&::name) name = nullptr;
    FB_CLIENT_ENTRY_POINTS(FB_CLIENT_MEMBER)
#undef FB_CLIENT_MEMBER
  } table;
#define FB_CLIENT_RESOLVE(name)                                              \
  table.name = reinterpret_cast<decltype(&::name)>(library.Symbol(#name)); \
  if (!table.name) throw EIB_Error(Format("Unable to locate DLL import %s", {#name}));
  FB_CLIENT_ENTRY_POINTS(FB_CLIENT_RESOLVE)
#undef FB_CLIENT_RESOLVE

#define FB_CLIENT_ASSIGN(name) name = table.name;
  FB_CLIENT_ENTRY_POINTS(FB_CLIENT_ASSIGN)
#undef FB_CLIENT_ASSIGN
#define FB_CLIENT_OPTIONAL(name) name = reinterpret_cast<decltype(&::name)>(library.Symbol(#name));
  FB_CLIENT_OPTIONAL_ENTRY_POINTS(FB_CLIENT_OPTIONAL)
#undef FB_CLIENT_OPTIONAL
  library.Keep();
  FLoadedName = loadedName;
  FbStatus ignored;
  fb_shutdown_callback(ignored.Ptr(), RefuseSignalShutdown, fb_shut_confirmation, nullptr);
}

std::string FbClient::ClientVersion() const {
  if (!isc_get_client_version) return std::string();
  char text[256] = {};  // the client writes at most a short line
  isc_get_client_version(text);
  return text;
}

std::string FbClient::DescribeDefault() {
  const std::shared_ptr<FbClient> client = Default();
  try {
    client->Load();
  } catch (const std::exception& e) {
    return std::string("Biblioteca cliente do Firebird: não foi carregada (") + e.what() + ")";
  }
  const std::string version = client->ClientVersion();
  return "Biblioteca cliente do Firebird: " + client->LoadedName() + (version.empty() ? "" : ", versão " + version);
}

TIB_ErrorInfo FbClient::ErrorInfo(const ISC_STATUS* status) const {
  TIB_ErrorInfo info;
  // The engine codes, walking the clusters of the vector.
  for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
    const ISC_STATUS kind = *p++;
    switch (kind) {
      case isc_arg_gds:
        if (info.ErrorCodes.empty()) info.ERRCODE = static_cast<int>(*p);
        info.ErrorCodes.push_back(std::to_string(*p));
        ++p;
        break;
      case isc_arg_cstring:
        p += 2;
        break;
      default:  // one argument: a string, a number, an interpreted text, a SQL state or a warning
        ++p;
        break;
    }
  }

  info.SQLCODE = static_cast<int>(isc_sqlcode(status));

  char buffer[1024];
  const ISC_STATUS* cursor = status;
  while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) AppendLines(info.ErrorMessage, buffer);

  buffer[0] = '\0';
  isc_sql_interprete(static_cast<short>(info.SQLCODE), buffer, sizeof buffer);
  AppendLines(info.SQLMessage, buffer);
  return info;
}
