// Loading the client library on Windows: the errors an operator meets when fbclient.dll is
// missing, not a library, short of entry points, or built for the other bitness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/db/FbClient.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Errors.h"

namespace fs = std::filesystem;

namespace {

const std::string kNotInstalled = "Firebird/Interbase Client DLL is not installed";

// A folder of the test's own, made the working directory while it lives (the loader looks
// there too, as for a client put beside the host application's files).
class TWorkDir {
 public:
  TWorkDir() {
    FOld = fs::current_path();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';
    FPath = fs::temp_directory_path() / ("tabelas-fbclient-" + name);
    fs::remove_all(FPath);
    fs::create_directories(FPath);
    fs::current_path(FPath);
  }
  ~TWorkDir() {
    std::error_code ignored;
    fs::current_path(FOld, ignored);
    fs::remove_all(FPath, ignored);
  }
  fs::path File(const std::string& name) const { return FPath / name; }

 private:
  fs::path FOld, FPath;
};

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What connecting reports with the client tried by these names.
std::string ConnectError(const std::vector<std::string>& names) {
  TIB_Connection connection;
  connection.SetClient(names.empty() ? std::make_shared<FbClient>() : std::make_shared<FbClient>(names));
  connection.SetPath("C:\\Dados\\EMPRESA.FDB");
  try {
    connection.Connect();
  } catch (const EIB_Error& e) {
    EXPECT_FALSE(connection.Connected());
    return e.what();
  }
  ADD_FAILURE() << "connected";
  return {};
}

struct LoadCase {
  const char* name;
  std::string fbclient;            // what fbclient.dll in the working directory is ("" none)
  std::vector<std::string> names;  // the names tried (none: the program's own)
  std::string error;
};

// The case's name in test output.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ClientLoading : public ::testing::TestWithParam<LoadCase> {};

// The file put in place, then the same error at the first and at a second connect.
TEST_P(ClientLoading, ConnectReportsTheLoadError) {
  const LoadCase& c = GetParam();
  TWorkDir dir;
  if (c.fbclient == "garbage") WriteBytes(dir.File("fbclient.dll"), std::string("MZ n\xe3o \xe9 uma biblioteca\n", 25));
  if (c.fbclient == "text") WriteBytes(dir.File("fbclient.dll"), "isc_attach_database\r\n");
  // The build's path in UTF-8 (a narrow one is read in the ANSI code page).
  if (c.fbclient == "partial")
    fs::copy_file(reinterpret_cast<const char8_t*>(TABELAS_PARTIAL_FBCLIENT), dir.File("fbclient.dll"));
  if (c.fbclient == "other-bitness") fs::copy_file(TABELAS_OTHER_BITNESS_DLL, dir.File("fbclient.dll"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string error = ConnectError(c.names);
    if (c.fbclient == "other-bitness") {
      // The not-installed text, then why: the file found, the bitness it has and the one needed.
      const std::string own = sizeof(void*) == 8 ? "64" : "32", other = sizeof(void*) == 8 ? "32" : "64";
      const std::string start = kNotInstalled + " ('", end = "\\fbclient.dll' \xc3\xa9 uma biblioteca de " + other +
                                                            " bits; este programa \xc3\xa9 de " + own +
                                                            " bits e precisa do cliente Firebird de " + own + " bits)";
      EXPECT_EQ(error.substr(0, start.size()), start) << error;
      ASSERT_GE(error.size(), start.size() + end.size()) << error;
      EXPECT_EQ(error.substr(error.size() - end.size()), end) << error;
    } else {
      EXPECT_EQ(error, c.error) << "attempt " << attempt;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ClientLoading,
    ::testing::Values(
        LoadCase{"NoClientAnywhere", "", {}, kNotInstalled},
        LoadCase{"NoNameLoads", "", {"nao-existe-1.dll", "nao-existe-2.dll"}, kNotInstalled},
        LoadCase{"GarbageFile", "garbage", {}, kNotInstalled},
        LoadCase{"TextFile", "text", {}, kNotInstalled},
        LoadCase{"SystemLibraryWithoutEntryPoints", "", {"version.dll"}, "Unable to locate DLL import isc_attach_database"},
        LoadCase{"SomeEntryPoints", "partial", {}, "Unable to locate DLL import isc_start_multiple"},
        LoadCase{"SecondNameLoads", "partial", {"nao-existe.dll", "fbclient.dll"},
                 "Unable to locate DLL import isc_start_multiple"},
        LoadCase{"OtherBitness", "other-bitness", {}, ""},
        LoadCase{"OtherBitnessThenNothing", "other-bitness", {"fbclient.dll", "nao-existe.dll"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientLoading, DefaultNamesAreThePlatformsNames) {
  EXPECT_EQ(FbClient::DefaultLibraryNames(), (std::vector<std::string>{"fbclient.dll", "FBClient.DLL"}));
}

}  // namespace
