// sql-run.exe's and irs-load.exe's output on Windows when redirected: UTF-8 throughout (their
// texts and a file name from the command line) and one CR LF per line end. (What a console gets:
// console_win32.sh.)
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestDatabase.h"

namespace fs = std::filesystem;
using test_support::TestDatabase;

namespace {

const std::string kGestao = "Gest\xc3\xa3o";  // "Gestão" in UTF-8

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                      wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

fs::path Utf8Path(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Waits up to 10 s until no process holds the file open.
void WaitReleased(const fs::path& file) {
  for (int i = 0; i < 200; ++i) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return;
    }
    Sleep(50);
  }
}

// A program with its standard streams redirected to files.
struct TRun {
  DWORD status = 0;
  std::string out, err;
};

TRun RunProgram(const std::string& program, const std::wstring& arguments, const fs::path& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const fs::path outFile = folder / "out.txt", errFile = folder / "err.txt";
  const HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  const HANDLE err = CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring command = L"\"" + Wide(program) + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  TRun run;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &process)) {
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_TIMEOUT) {
      ADD_FAILURE() << program << " did not end within 120 s";
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << program << " did not start: " << GetLastError();
  }
  CloseHandle(out);
  CloseHandle(err);
  // Under Wine the child's handles go a moment after the process is signalled (about a second):
  // the files are read, and later removed, once nothing holds them.
  for (const fs::path& file : {outFile, errFile}) WaitReleased(file);
  run.out = ReadBytes(outFile);
  run.err = ReadBytes(errFile);
  // Now and then, on a loaded machine, Wine cannot make the message window of Qt's event
  // dispatcher and Qt says so on standard error before the program's own output, which follows
  // unchanged: that line is Wine's, not the program's.
  const std::string wineLine = "CreateWindow() for QEventDispatcherWin32 internal window failed";
  if (run.err.rfind(wineLine, 0) == 0) {
    const size_t end = run.err.find('\n');
    run.err.erase(0, end == std::string::npos ? run.err.size() : end + 1);
  }
  return run;
}

TRun RunSqlRun(const std::string& database, const std::string& script, const fs::path& folder) {
  return RunProgram(TABELAS_SQL_RUN, L"\"" + Wide(database) + L"\" \"" + Wide(script) + L"\"", folder);
}

// Every LF has one CR before it, and no CR stands alone or doubled.
void ExpectSingleCrLf(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "LF without CR at " << i << ":\n" << text;
    } else if (text[i] == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF at " << i << ":\n" << text;
    }
  }
}

class SqlRunOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = FDb.Folder() + "\\" + kGestao;
    fs::create_directory(Utf8Path(FFolder));
  }
  std::string Script(const std::string& name, const std::string& text) {
    const std::string file = FFolder + "\\" + name;
    std::ofstream(Utf8Path(file), std::ios::binary) << text;
    return file;
  }

  TestDatabase FDb{{"CREATE TABLE T (N INTEGER)"}};
  std::string FFolder;
};

// Redirected, the texts and a file name from the command line are all UTF-8, with one CR LF per
// line: the database's error text (its lines end in CR LF already) and the FILE:LINE line after it.
TEST_F(SqlRunOutput, RedirectedFailureIsUtf8WithSingleCrLf) {
  const std::string script = Script("erro.sql", "INSERT INTO T VALUES (1);\nINSERT INTO NAO_EXISTE VALUES (2);\n");
  const TRun run = RunSqlRun(FDb.Path(), script, Utf8Path(FDb.Folder()));
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.out, "");
  ExpectSingleCrLf(run.err);
  EXPECT_EQ(run.err.rfind("ISC ERROR CODE:335544569\r\n\r\nISC ERROR MESSAGE:\r\n", 0), 0u) << run.err;
  const std::string where = script + ":2: INSERT INTO NAO_EXISTE VALUES (2);\r\n";
  ASSERT_GE(run.err.size(), where.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - where.size()), where) << run.err;
}

TEST_F(SqlRunOutput, RedirectedMissingFileNamesItInUtf8) {
  const std::string script = FFolder + "\\nao-existe.sql";
  const TRun run = RunSqlRun(FDb.Path(), script, Utf8Path(FDb.Folder()));
  EXPECT_EQ(run.status, 1u);
  ExpectSingleCrLf(run.err);
  // The full name as Windows writes it, and the system's reason in Portuguese.
  std::string shown = script;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  EXPECT_EQ(run.err, "N\xc3\xa3o \xc3\xa9 poss\xc3\xadvel abrir o ficheiro \"" + shown +
                         "\". O ficheiro n\xc3\xa3o existe nessa pasta.\r\n");
}

TEST_F(SqlRunOutput, RedirectedSuccessLine) {
  const std::string script = Script("bom.sql", "INSERT INTO T VALUES (1);\r\nINSERT INTO T VALUES (2);\r\n");
  const TRun run = RunSqlRun(FDb.Path(), script, Utf8Path(FDb.Folder()));
  EXPECT_EQ(run.status, 0u) << run.err;
  EXPECT_EQ(run.out, "ok: 2 instruções executadas\r\n");
  EXPECT_EQ(run.err, "");
}

// irs-load.exe loads a year: its lines in UTF-8 with one CR LF each, the message last, exit 0.
TEST(IrsLoadOutput, OneLoadRedirected) {
  TestDatabase db({"CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL, AA_CIVIL_IRS INTEGER NOT NULL)",
                   "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS FROM IRS_TABELAS",
                   "INSERT INTO IRS_TABELAS VALUES (1, 2024)"});
  const std::string folder = db.Folder() + "\\" + kGestao;
  fs::create_directory(Utf8Path(folder));
  const std::string script = folder + "\\IRS2024.sql";
  std::ofstream(Utf8Path(script), std::ios::binary)
      << "INSERT INTO V_IRS VALUES (10, 2024);\r\nINSERT INTO V_IRS VALUES (11, 2024);\r\n";
  const TRun run = RunProgram(TABELAS_IRS_LOAD,
                              L"--database \"" + Wide(db.Path()) + L"\" --year 2024 --replace --script \"" +
                                  Wide(script) + L"\"",
                              Utf8Path(db.Folder()));
  EXPECT_EQ(run.status, 0u) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  ExpectSingleCrLf(run.out);
  EXPECT_NE(run.out.find("\r\nA carregar ficheiro " + script + "\r\n"), std::string::npos) << run.out;
  const std::string last = "A Tabela de IRS do ano 2024 foi inserida com sucesso.\r\n";
  ASSERT_GE(run.out.size(), last.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE AA_CIVIL_IRS = 2024"), 2);
}

}  // namespace
