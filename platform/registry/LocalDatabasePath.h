// The name under which the database client opens a local database whose path the host application stored.
#pragma once

#include <functional>
#include <string>

// A resolver for TIB_Connection::LocalPathResolver, or an empty function where the stored
// path is already the one to open. On Unix the host application runs under Wine and
// stores drive-letter paths: they are resolved through the Wine prefix's dosdevices
// (ResolveDosPath), links and all; a drive that the prefix does not map is an error.
std::function<std::string(const std::string&)> LocalDatabasePathResolver();
