// Local database paths under Wine: drive letters through the prefix's dosdevices, then the real file's name.
#include "platform/registry/LocalDatabasePath.h"

#include <filesystem>
#include <system_error>

#include "platform/registry/WinePrefix.h"

std::function<std::string(const std::string&)> LocalDatabasePathResolver() {
  // The drive's link (dosdevices/c:) is followed too: Firebird would read its colon as "server:path".
  return [](const std::string& path) {
    const std::string resolved = ResolveDosPath(path);
    if (resolved == path) return path;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::path(resolved), ec);
    return ec ? resolved : real.string();
  };
}
