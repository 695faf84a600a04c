// The Wine prefix's folder and drive-letter paths resolved through its dosdevices links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/SysUtils.h"
#include "platform/registry/LocalDatabasePath.h"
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

// A drive that the prefix does not map (no link, a link to nowhere, a link to a file)
// is an error naming the drive and the dosdevices folder: passed on unchanged, the path
// would make Firebird read the letter as a host name and ask the network for it.
TEST(WinePrefix, UnmappedDriveIsAnError) {
  TTempPrefix prefix;
  const fs::path root(prefix.Path());
  fs::create_directories(root / "dosdevices");
  prefix.Write("ficheiro", "x");
  fs::create_directory_symlink("../nada", root / "dosdevices" / "e:");
  fs::create_symlink("../ficheiro", root / "dosdevices" / "f:");
  const std::string dosdevices = (root / "dosdevices").string();

  const struct {
    const char* path;
    const char* drive;
    const char* link;
  } cases[] = {
      {"D:\\Dados\\EMPRESA.FDB", "D:", "d:"},
      {"d:/dados/empresa.fdb", "D:", "d:"},
      {"E:\\Dados\\EMPRESA.FDB", "E:", "e:"},
      {"F:\\EMPRESA.FDB", "F:", "f:"},
  };
  for (const auto& t : cases) {
    try {
      const std::string resolved = ResolveDosPath(t.path, prefix.Path());
      ADD_FAILURE() << t.path << " resolved to " << resolved;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("A unidade ") + t.drive + " do caminho \"" + t.path +
                                 "\" n\xc3\xa3o est\xc3\xa1 mapeada no prefixo do Wine: em \"" + dosdevices +
                                 "\" n\xc3\xa3o h\xc3\xa1 nenhuma liga\xc3\xa7\xc3\xa3o \"" + t.link +
                                 "\" que leve a uma pasta.");
    }
  }
  // A prefix without dosdevices at all maps no drive either.
  TTempPrefix empty;
  EXPECT_THROW(ResolveDosPath("C:\\Dados\\EMPRESA.FDB", empty.Path()), Exception);
}

// The connection's resolver: drive letters through $WINEPREFIX to the real file (the
// drive's link and the links below it followed), its errors passed on, other paths as given.
TEST(WinePrefix, LocalDatabasePathResolver) {
  TTempPrefix prefix;
  const fs::path root(prefix.Path());
  fs::create_directories(root / "drive_c" / "Dados");
  fs::create_directories(root / "dosdevices");
  prefix.Write("drive_c/Dados/Real.fdb", "x");
  fs::create_symlink("Real.fdb", root / "drive_c" / "Dados" / "Empresa.fdb");
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  const char* old = getenv("WINEPREFIX");
  const std::string saved = old != nullptr ? old : "";
  setenv("WINEPREFIX", prefix.Path().c_str(), 1);

  const auto resolve = LocalDatabasePathResolver();
  ASSERT_TRUE(resolve);
  EXPECT_EQ(resolve("C:\\DADOS\\EMPRESA.FDB"), fs::canonical(root / "drive_c" / "Dados" / "Real.fdb").string());
  EXPECT_EQ(resolve("C:\\Dados\\Novo.fdb"), fs::canonical(root / "drive_c" / "Dados").string() + "/Novo.fdb");
  EXPECT_EQ(resolve("/var/lib/firebird/EMPRESA.FDB"), "/var/lib/firebird/EMPRESA.FDB");
  EXPECT_EQ(resolve("empresa.fdb"), "empresa.fdb");
  EXPECT_THROW(resolve("D:\\Dados\\X.FDB"), Exception);

  if (old != nullptr)
    setenv("WINEPREFIX", saved.c_str(), 1);
  else
    unsetenv("WINEPREFIX");
}
