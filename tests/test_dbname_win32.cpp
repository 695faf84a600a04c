// Database names with letters outside ASCII on Windows: sent in the ANSI code page, as the client
// reads them, so a folder "Gestão" opens; a name the code page cannot hold is refused before the
// client is called. Cross-built, through the bridge, which reads names as the Windows client does.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/FbClient.h"
#include "platform/db/FbFileName.h"
#include "platform/db/IBO_Query.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Errors.h"
#include "support/BoundQuery.h"
#include "support/TestDatabase.h"
#include "support/TestPlatform.h"

namespace fs = std::filesystem;
using test_support::Access;
using test_support::TestDatabase;

namespace {

const std::string kGestao = "Gest\xc3\xa3o";  // "Gestão" in UTF-8

fs::path Utf8Path(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The code page the cases below are written for: the one Wine and Western European Windows have.
void RequireWindows1252() {
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP() << ", not 1252";
}

class NameOutsideAscii : public ::testing::TestWithParam<Access> {};

// The database copied into a folder "Gestão" opens, and the server names the file it opened
// with the same letters (sent as UTF-8 untagged, the client read "GestÃ£o": an I/O error).
TEST_P(NameOutsideAscii, FolderGestaoOpens) {
  RequireWindows1252();
  SKIP_IF_NO_TCP_SERVER(GetParam());
  const TestDatabase db({"CREATE TABLE T (N INTEGER)", "INSERT INTO T VALUES (7)"}, GetParam());
  const std::string folder = db.Folder() + "\\" + kGestao;
  fs::create_directory(Utf8Path(folder));
  fs::copy_file(Utf8Path(db.Path()), Utf8Path(folder + "\\EMPRESA.FDB"));
  test_support::ShareWithServer(folder + "\\EMPRESA.FDB");

  const std::string path = folder + "\\EMPRESA.FDB";
  const std::string server = GetParam() == Access::Tcp ? test_support::TcpHost() : "";
  const std::string name = GetParam() == Access::Tcp ? test_support::ServerFileName(path) : path;
  ASSERT_NE(name.find(kGestao), std::string::npos) << name;
  test_support::BoundQuery bound(server, name);
  EXPECT_EQ(std::get<int64_t>(bound.Value("SELECT N FROM T")), 7);
  const TVariant opened = bound.Value("SELECT CAST(MON$DATABASE_NAME AS VARCHAR(255) CHARACTER SET OCTETS) FROM MON$DATABASE");
  const std::string* file = std::get_if<std::string>(&opened);
  ASSERT_NE(file, nullptr);
  const std::string tail = "/" + kGestao + "/EMPRESA.FDB";
  ASSERT_GE(file->size(), tail.size()) << *file;
  EXPECT_EQ(file->substr(file->size() - tail.size()), tail) << *file;
  bound.Finish();
}

INSTANTIATE_TEST_SUITE_P(Firebird, NameOutsideAscii, ::testing::Values(Access::Embedded, Access::Tcp),
                         [](const auto& info) { return std::string(test_support::AccessName(info.param)); });

struct RefusalCase {
  const char* name;
  TIB_Protocol protocol;
  std::string path;
  std::string error;  // with a client that cannot load: the check answers first, or the load does
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class NameCheck : public ::testing::TestWithParam<RefusalCase> {};

// A letter the code page lacks is refused before the client library is even loaded, for every
// protocol; a best fit ("Ω" as "O") would open another file.
TEST_P(NameCheck, BeforeTheClient) {
  RequireWindows1252();
  const RefusalCase& c = GetParam();
  TIB_Connection connection;
  connection.SetClient(std::make_shared<FbClient>(std::vector<std::string>{"nao-existe-fbclient.dll"}));
  connection.SetProtocol(c.protocol);
  connection.SetServer("servidor-bd");
  connection.SetPath(c.path);
  try {
    connection.Connect();
    ADD_FAILURE() << "connected";
  } catch (const EIB_Error& e) {
    EXPECT_EQ(std::string(e.what()), c.error);
  }
  EXPECT_FALSE(connection.Connected());
}

const std::string kOmega = "C:\\Dados\\\xce\xa9mega\\EMPRESA.FDB";  // "Ωmega"

INSTANTIATE_TEST_SUITE_P(
    Names, NameCheck,
    ::testing::Values(
        RefusalCase{"GestaoPasses", cpLocal, "C:\\" + kGestao + "\\EMPRESA.FDB",
                    "Firebird/Interbase Client DLL is not installed"},
        RefusalCase{"OmegaLocal", cpLocal, kOmega,
                    "O nome da base de dados '" + kOmega +
                        "' tem caracteres que a p\xc3\xa1gina de c\xc3\xb3" "digo do Windows (1252) n\xc3\xa3o representa"},
        RefusalCase{"OmegaTcp", cpTCP_IP, kOmega,
                    "O nome da base de dados 'servidor-bd:" + kOmega +
                        "' tem caracteres que a p\xc3\xa1gina de c\xc3\xb3" "digo do Windows (1252) n\xc3\xa3o representa"}),
    [](const auto& info) { return std::string(info.param.name); });

// The conversion itself: ASCII unchanged, "ã" one byte E3, bytes that are no UTF-8 left as they are.
TEST(ClientDatabaseName, AnsiCodePage) {
  RequireWindows1252();
  EXPECT_EQ(ClientDatabaseName("C:\\Dados\\EMPRESA.FDB"), "C:\\Dados\\EMPRESA.FDB");
  EXPECT_EQ(ClientDatabaseName("C:\\" + kGestao + "\\E.FDB"), "C:\\Gest\xe3o\\E.FDB");
  EXPECT_EQ(ClientDatabaseName("C:\\Gest\xe3o\\E.FDB"), "C:\\Gest\xe3o\\E.FDB");
  EXPECT_EQ(ClientDatabaseName("srv:/dados/\xe2\x82\xac.fdb"), "srv:/dados/\x80.fdb");  // "€"
}

}  // namespace
