// The Wine prefix's folder and drive-letter paths resolved through its dosdevices links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry/WinePrefix.h"
#include "support/registry_test_util.h"

namespace fs = std::filesystem;

// $WINEPREFIX wins; without it (or empty) the prefix is ~/.wine.
TEST(WinePrefix, FromEnvironment) {
  const char* old = getenv("WINEPREFIX");
  const std::string saved = old != nullptr ? old : "";
  setenv("WINEPREFIX", "/srv/wine/contabilidade", 1);
  EXPECT_EQ(WinePrefix(), "/srv/wine/contabilidade");
  setenv("WINEPREFIX", "", 1);
  const char* home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(WinePrefix(), std::string(home) + "/.wine");
  unsetenv("WINEPREFIX");
  EXPECT_EQ(WinePrefix(), std::string(home) + "/.wine");
  if (old != nullptr) setenv("WINEPREFIX", saved.c_str(), 1);
}

// The path as stored by the host application finds the same file Wine opens: the
// drive link's folder (no "c:" left for Firebird to read as a server), then each name
// without regard to case; the rest is kept as given once a name
// is missing; "." and ".." never lead above the drive; other paths stay as they are.
TEST(WinePrefix, DosPathsThroughDosdevices) {
  TTempPrefix prefix;
  const fs::path root(prefix.Path());
  fs::create_directories(root / "drive_c" / "Dados" / "M\xc3\xb3" "dulos");
  fs::create_directories(root / "drive_c" / "Dup");
  fs::create_directories(root / "drive_c" / "DUP");
  fs::create_directories(root / "dosdevices");
  prefix.Write("drive_c/Dados/Empresa.fdb", "x");
  prefix.Write("drive_c/Dados/M\xc3\xb3" "dulos/a.fdb", "y");
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  fs::create_directory_symlink("/", root / "dosdevices" / "z:");
  const std::string c = fs::canonical(root / "drive_c").string();

  const struct {
    const char* path;
    std::string expected;
    bool exists;
  } cases[] = {
      {"C:\\Dados\\EMPRESA.FDB", c + "/Dados/Empresa.fdb", true},
      {"c:/dados/empresa.fdb", c + "/Dados/Empresa.fdb", true},
      {"C:\\Dados\\Empresa.fdb", c + "/Dados/Empresa.fdb", true},
      {"C:\\DADOS\\M\xc3\x93" "DULOS\\A.FDB", c + "/Dados/M\xc3\xb3" "dulos/a.fdb", true},
      {"C:\\Dados\\..\\dados\\.\\\\EMPRESA.FDB", c + "/Dados/Empresa.fdb", true},
      {"C:\\..\\..\\Dados\\Empresa.fdb", c + "/Dados/Empresa.fdb", true},
      {"C:\\Dados\\Novo.fdb", c + "/Dados/Novo.fdb", false},
      {"C:\\Nada\\DADOS\\X.FDB", c + "/Nada/DADOS/X.FDB", false},
      {"C:\\DUP", c + "/DUP", true},
      {"C:\\dup", c + "/DUP", true},
      {"C:\\", c, true},
      {"Z:\\ETC\\..\\etc\\.\\", "/etc", true},
      {"z:/", "/", true},
      {"C:data", "C:data", false},
      {"C:", "C:", false},
      {"D:\\Dados\\EMPRESA.FDB", "D:\\Dados\\EMPRESA.FDB", false},
      {"\\\\servidor\\dados\\EMPRESA.FDB", "\\\\servidor\\dados\\EMPRESA.FDB", false},
      {"/var/lib/firebird/EMPRESA.FDB", "/var/lib/firebird/EMPRESA.FDB", false},
      {"", "", false},
  };
  for (const auto& t : cases) {
    const std::string resolved = ResolveDosPath(t.path, prefix.Path());
    EXPECT_EQ(resolved, t.expected) << t.path;
    if (t.exists) {
      EXPECT_TRUE(fs::exists(resolved)) << resolved;
    }
  }
  // The same database file, whichever way the path was written.
  EXPECT_TRUE(fs::equivalent(ResolveDosPath("C:\\DADOS\\EMPRESA.FDB", prefix.Path()),
                             root / "drive_c" / "Dados" / "Empresa.fdb"));
}
