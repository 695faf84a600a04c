// The lock folder error: isc_sys_request for the "access" directive, naming a folder.
#include "platform/db/IB_LockFolder.h"

#include <ibase.h>

#include <cstdlib>

#include "platform/db/IB_Errors.h"

namespace {

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

std::string EngineLockFolder() {
  const char* configured = std::getenv("FIREBIRD_LOCK");
  return configured && *configured ? std::string(configured) : std::string("/tmp/firebird");
}

bool IsLockFolderError(const std::exception& e) {
  // isc_sys_request: "operating system directive %s failed".
  if (!IsEngineError(e, isc_sys_request)) return false;
  const auto& isc = static_cast<const EIB_ISCError&>(e);  // a server error, as the test says
  // The engine tests its lock folder with access(2) and names the folder, ended by a separator,
  // as the last line; a configured folder is matched as given too.
  const TStrings& lines = isc.Info().ErrorMessage;
  bool accessDirective = false;
  for (const std::string& line : lines) accessDirective = accessDirective || line.find(" access ") != std::string::npos;
  const std::string lockFolder = WithoutTrailingSeparators(EngineLockFolder());
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (WithoutTrailingSeparators(line) == lockFolder) return true;
    if (accessDirective && (line.back() == '/' || line.back() == '\\')) return true;
  }
  return false;
}
