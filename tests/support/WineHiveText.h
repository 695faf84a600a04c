// Hive texts as Wine writes them, for the tests and benchmarks that give the program a Wine
// prefix of their own: the header, key lines, the settings section.
#pragma once

#include <string>

namespace fixture {

// The roots of system.reg and user.reg, escaped as in the header.
inline const std::string MachineRoot = "\\\\Machine";
inline const std::string UserRoot = "\\\\User\\\\S-1-5-21-0-0-0-1000";

// The four lines Wine starts a hive with; its key sections follow, each after a blank line.
inline std::string HiveHeader(const std::string& root) {
  return "WINE REGISTRY Version 2\n;; All keys relative to " + root + "\n\n#arch=win64\n";
}

// A hive text: the header, a blank line, then the given sections.
inline std::string Hive(const std::string& root, const std::string& sections) {
  return HiveHeader(root) + "\n" + sections;
}

// A text as a hive's string holds it: backslashes and quotes escaped.
inline std::string HiveString(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\\' || c == '"') s += '\\';
    s += c;
  }
  return s;
}

// The hive line of a key: Wine's escaped path and a time stamp.
inline std::string KeyLine(const std::string& escapedPath) { return "[" + escapedPath + "] 1700000000\n"; }

// Settings key as Wine writes it: "ó" is \x00f3, four digits because a hex digit follows.
inline const std::string SettingsKey = "Software\\\\Nordel\\\\Lumara\\\\M\\x00f3dulos\\\\V\\\\BaseDados";

// The settings section with the three values as the hive holds them (escaped), a value left
// out when its text is null.
inline std::string SettingsSection(const char* protocolo, const char* caminho, const char* servidor) {
  std::string s = "\n";
  s += KeyLine(SettingsKey);
  s += "#time=1d9a1b2c3d4e5f6\n";
  if (caminho) s += std::string("\"Caminho\"=\"") + caminho + "\"\n";
  if (protocolo) s += std::string("\"Protocolo\"=\"") + protocolo + "\"\n";
  if (servidor) s += std::string("\"Servidor\"=\"") + servidor + "\"\n";
  return s;
}

// A user hive holding the settings, each value given as plain text.
inline std::string SettingsHive(const std::string& protocolo, const std::string& caminho, const std::string& servidor) {
  return Hive(UserRoot, SettingsSection(HiveString(protocolo).c_str(), HiveString(caminho).c_str(),
                                        HiveString(servidor).c_str()));
}

}  // namespace fixture
