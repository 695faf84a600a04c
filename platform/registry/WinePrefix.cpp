// The Wine prefix's folder, and the walk from a drive letter through dosdevices with Wine's case-insensitive names.
#include "platform/registry/WinePrefix.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/registry/RegistryStore.h"

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string WinePrefix() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') home = h;
  if (home.empty())
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  return home + "/.wine";
}

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The entry of `folder` whose name equals `name` but for case; the smallest such name
// when there are several, "" when none.
std::string FindNoCase(const fs::path& folder, const std::string& name) {
  const std::u32string wanted = FoldRegistryName(name);
  std::string found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (FoldRegistryName(entry) == wanted && (found.empty() || entry < found)) found = entry;
  }
  return found;
}

}  // namespace

std::string ResolveDosPath(const std::string& path, const std::string& prefix) {
  if (path.size() < 3 || !IsLetter(path[0]) || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return path;
  const char lower = static_cast<char>(path[0] | 0x20);
  const fs::path dosdevices = fs::path(prefix) / "dosdevices";
  fs::path drive = dosdevices / std::string{lower, ':'};
  if (!Exists(drive)) drive = dosdevices / std::string{static_cast<char>(lower - 32), ':'};
  // The drive's own folder: a path through "c:" would read as "server:path" to Firebird.
  // Without one the path would go on unchanged, and Firebird would take the letter for a host.
  std::error_code ec;
  const fs::path real = fs::canonical(drive, ec);
  if (ec || !fs::is_directory(real, ec))
    throw Exception(Format("A unidade %s do caminho \"%s\" não está mapeada no prefixo do Wine: em \"%s\" "
                           "não há nenhuma ligação \"%s\" que leve a uma pasta.",
                           {std::string{static_cast<char>(lower - 32), ':'}, path, dosdevices.string(),
                            std::string{lower, ':'}}));
  drive = real;

  std::vector<std::string> names;
  size_t start = 3;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }

  fs::path result = drive;
  bool walking = true;  // every name so far was found
  for (const std::string& name : names) {
    if (walking && !Exists(result / name)) {
      const std::string match = FindNoCase(result, name);
      if (!match.empty()) {
        result /= match;
        continue;
      }
      walking = false;
    }
    result /= name;
  }
  return result.string();
}

std::string ResolveDosPath(const std::string& path) { return ResolveDosPath(path, WinePrefix()); }
