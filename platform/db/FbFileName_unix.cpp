// Database names on Unix: the client takes the bytes as they are.
#include "platform/db/FbFileName.h"

std::string ClientDatabaseName(const std::string& name) { return name; }
