// What the database tests need of the system: a temporary folder, a file a server may write, the
// name a server opens a file by, and the process environment.
#pragma once

#include <string>

namespace test_support {

// A new folder under the temporary folder, its name prefix and a unique part, that a server
// running as another user may reach. Raises Exception.
std::string MakeTempFolder(const std::string& prefix);
// Lets a server running as another user read and write the file.
void ShareWithServer(const std::string& path);
// The name a Firebird server on this machine opens the file by: the path itself, or, under
// Wine, the Unix file behind it.
std::string ServerFileName(const std::string& path);

void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

}  // namespace test_support
