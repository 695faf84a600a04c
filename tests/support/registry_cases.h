// The registry cases both stores pass (the Wine prefix's hives and the Win32 registry), on the
// keys and values of the fixture hives: one table, checked against each store.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace registry_cases {

inline const std::string kLegacy = "\\Software\\Nordel\\Tavio";
inline const std::string kCurrent = "\\Software\\Nordel\\Lumara";
inline const std::string kSettings = "\\Software\\Nordel\\Lumara\\M\xc3\xb3" "dulos\\V\\BaseDados";

// Names compare as Windows compares them, accents included; a key that is only implied by
// its sub-keys exists too.
void ExpectKeyNamesIgnoreCase(TRegistry& reg);

// On the legacy key: the string types as stored (an expandable string not expanded, a string
// cut at its NUL, one without a terminator), the default value, a missing value, and every
// other type refused with the value's name.
void ExpectReadStringByType(TRegistry& reg);

// Every value of the legacy tree below base, key by key, as read through the accessor.
std::vector<std::string> Snapshot(TRegistry& reg, const std::string& base);

}  // namespace registry_cases
