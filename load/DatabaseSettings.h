// The host application's database settings in the registry, read the same way by the window and irs-load.
#pragma once

#include <exception>
#include <string>

#include "platform/db/IB_Connection.h"

class TRegistry;

// The key that holds Protocolo, Caminho and Servidor.
extern const char* const DatabaseSettingsKey;

// The stored protocol's name to the protocol: its fifth character alone decides ("P" TCP/IP,
// "t" NetBEUI, "v" Novell); a shorter text or any other character is local.
TIB_Protocol ProtocolFromText(const std::string& text);

// Chooses the root (HKEY_LOCAL_MACHINE when it has "\Software\Nordel", else HKEY_CURRENT_USER),
// moves the product's legacy key to its current name when only the legacy one exists, opens the
// settings key without creating it and sets the connection's protocol, path and server from it,
// in this order. False, the connection as it was, when the key does not exist. Raises the
// registry's errors; what was set before one stays set.
bool ApplyDatabaseSettings(TRegistry& registry, TIB_Connection& connection);

// What to do when the embedded engine cannot use its lock folder (IsLockFolderError).
std::string LockFolderHint();

// What a failed connection needs from the person, when the error says it: the lock folder
// (LockFolderHint), an embedded database that another program has open (which to close), the
// login refused (where the password comes from), or the connection's server unreachable (which
// server, what to check). Empty for any other error.
std::string ConnectionHint(const std::exception& e, const TIB_Connection& connection);
