// Local database paths on Windows: the stored path is the one to open.
#include "platform/registry/LocalDatabasePath.h"

std::function<std::string(const std::string&)> LocalDatabasePathResolver() { return {}; }
