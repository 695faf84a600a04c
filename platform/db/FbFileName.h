// The database name in the form this platform's Firebird client reads it.
#pragma once

#include <string>

// The name as the client library is to get it from a name held in UTF-8 (the registry's
// settings are read as UTF-8): unchanged on Unix; on Windows in the ANSI code page. Raises
// EIB_Error when the code page cannot hold one of its characters.
std::string ClientDatabaseName(const std::string& name);
