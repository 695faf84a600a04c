// The database tests' system helpers on Unix.
#include "support/TestPlatform.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/core/SysUtils.h"

namespace test_support {

std::string MakeTempFolder(const std::string& prefix) {
  // The string must be writable: mkdtemp replaces the six X's in place, so afterwards it holds the
  // real folder name that is returned.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw Exception("Cannot create a temporary folder for the test database");
  // mkdtemp makes the folder with mode 0700, so without this another user's server could not reach
  // a file inside.
  chmod(pattern.c_str(), 0755);
  return pattern;
}

void ShareWithServer(const std::string& path) { chmod(path.c_str(), 0666); }

std::string ServerFileName(const std::string& path) { return path; }

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void UnsetEnv(const char* name) { unsetenv(name); }

}  // namespace test_support
