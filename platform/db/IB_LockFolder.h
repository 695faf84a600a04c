// Recognises an attach that failed on the embedded engine's lock folder.
#pragma once

#include <exception>
#include <string>

// The lock folder the embedded engine uses: FIREBIRD_LOCK when set, else the engine's default.
std::string EngineLockFolder();

// The error is the engine's "operating system directive access failed" on its lock folder
// (a folder the user may not write, or a path that is no folder).
bool IsLockFolderError(const std::exception& e);
