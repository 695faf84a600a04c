// irs-load end to end against a real Firebird (embedded and over TCP): each question answered by
// its option or refused without it, the exit status of every outcome, the lines on standard
// output, and the rows afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/TestDatabase.h"
#include "support/WineHiveText.h"

using test_support::Access;
using test_support::TestDatabase;

namespace {

const std::vector<std::string> kSchema = {
    "CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS INTEGER NOT NULL, "
    "DS_TABELA VARCHAR(60) CHARACTER SET UTF8)",
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, DS_TABELA FROM IRS_TABELAS"};

std::string Insert(int id, int year, const std::string& name = "Não casado") {
  return "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, DS_TABELA) VALUES (" + std::to_string(id) + ", " +
         std::to_string(year) + ", '" + name + "');";
}

// The file's rows for 2024, with a statement of its own before them and after them.
std::string Script(const std::string& head = {}, const std::string& tail = {}) {
  std::string s = "/* Tabelas de IRS, 2024 */\r\n" + head;
  for (int id = 10; id < 13; ++id) s += Insert(id, 2024) + "\r\n";
  return s + tail;
}

std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// What a terminal shows of text, line by line: a CR goes back to the line's start, a character
// is written over the one under the cursor, blanks at a line's end are not seen.
std::vector<std::string> Shown(const std::string& text) {
  std::vector<std::string> lines;
  std::vector<std::string> cells;  // one character (its UTF-8 bytes) a cell
  size_t cursor = 0;
  const auto endLine = [&] {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    cells.clear();
    cursor = 0;
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i++] == '\r')
        cursor = 0;
      else
        endLine();
      continue;
    }
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    if (cursor == cells.size()) cells.emplace_back();
    cells[cursor++] = text.substr(i, n);
    i += n;
  }
  if (!cells.empty()) endLine();
  return lines;
}

// How long one run of irs-load may take.
constexpr int kBoundSeconds = 120;

class IrsLoad : public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    SKIP_IF_NO_TCP_SERVER(GetParam());
    FDb = std::make_unique<TestDatabase>(kSchema, GetParam());
  }
  // The year's old rows (when asked) and one of 2023.
  void Reset(bool oldRows) const {
    std::vector<std::string> statements = {"DELETE FROM IRS_TABELAS", Insert(100, 2023)};
    if (oldRows)
      for (int id = 1; id < 3; ++id) statements.push_back(Insert(id, 2024));
    FDb->Execute(statements, GetParam());
  }
  std::string Database() const {
    return GetParam() == Access::Tcp ? test_support::TcpHost() + ":" + FDb->Path() : FDb->Path();
  }
  // Runs irs-load in the database's folder with these arguments; answers its exit status, with
  // standard output and error in Out and Err. prefix: the WINEPREFIX it gets.
  int Tool(const std::string& arguments, const std::string& prefix = {}) {
    const std::string folder = FDb->Folder();
    const std::string out = folder + "/out", err = folder + "/err";
    const std::string command = "cd '" + folder + "' && " + (prefix.empty() ? "" : "WINEPREFIX='" + prefix + "' ") +
                                "timeout " + std::to_string(kBoundSeconds) + " '" + TABELAS_IRS_LOAD + "' " +
                                arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    Out = Slurp(out);
    Err = Slurp(err);
    const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exit == 124) ADD_FAILURE() << "irs-load " << arguments << " did not end within " << kBoundSeconds << " s";
    return exit;
  }
  // Runs irs-load in the database's folder with its standard output and error on a terminal of
  // its own; answers its exit status, with all the terminal was sent in Screen.
  int TerminalTool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TABELAS_IRS_LOAD);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string folder = FDb->Folder();
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) {
      ADD_FAILURE() << "forkpty: " << std::strerror(errno);
      return -1;
    }
    if (pid == 0) {
      if (chdir(folder.c_str()) == 0) execv(argv[0], argv.data());
      _exit(127);
    }
    Screen.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd ready{terminal, POLLIN, 0};
      const int polled = left > 0 ? poll(&ready, 1, int(left)) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        ADD_FAILURE() << "irs-load on a terminal did not end within " << kBoundSeconds << " s";
        kill(pid, SIGKILL);
        break;
      }
      char buffer[4096];
      const ssize_t n = polled < 0 ? -1 : read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // the terminal closed with the program
      Screen.append(buffer, size_t(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void WriteScript(const std::string& text, const std::string& name = "IRS2024.sql") const {
    std::ofstream(FDb->Folder() + "/" + name, std::ios::binary) << text;
  }
  int64_t Count(int year) const {
    return FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE AA_CIVIL_IRS = " + std::to_string(year), GetParam());
  }

  std::unique_ptr<TestDatabase> FDb;
  std::string Out, Err, Screen;
};

INSTANTIATE_TEST_SUITE_P(Firebird, IrsLoad, ::testing::Values(Access::Embedded, Access::Tcp),
                         [](const auto& info) { return std::string(test_support::AccessName(info.param)); });

const std::string Loaded = "A Tabela de IRS do ano 2024 foi inserida com sucesso.";
const std::string Failed = "Erro ao actualizar a Tabela de IRS.";
const std::string NoRow =
    "O ficheiro IRS2024.sql não deixou nenhum registo do ano 2024 na Tabela de IRS; nada foi alterado.";

// Every outcome: its exit status, the last line on standard output, the year's and 2023's rows.
TEST_P(IrsLoad, OutcomesAndExitCodes) {
  struct Case {
    const char* name;
    bool oldRows;
    std::string script;
    std::string options;
    int status;
    std::string last;  // the last line of standard output
    int64_t rows2024;
    int64_t rows2023;
  };
  const std::string deleteAll = Script("DELETE FROM V_IRS;\r\n");
  const std::string commits = Script("COMMIT;\r\n");
  const std::string failing = Script("", Insert(11, 2024) + "\r\n");
  const Case cases[] = {
      {"no rows: loaded, nothing asked", false, Script(), "", 0, Loaded, 3, 1},
      {"rows without --replace: declined", true, Script(), "", 3, "Nada foi alterado.", 2, 1},
      {"rows with --replace: replaced", true, Script(), "--replace", 0, Loaded, 3, 1},
      {"the file's COMMIT, no structure change: held to the load's own, nothing asked", true, commits, "--replace", 0,
       Loaded, 3, 1},
      {"the file's COMMIT, then a failing statement: rolled back whole", true,
       Script("COMMIT;\r\n", Insert(11, 2024) + "\r\n"), "--replace", 1, Failed, 2, 1},
      {"SET TRANSACTION without --allow-commits: declined", true, Script("SET TRANSACTION;\r\n"), "--replace", 3,
       "Nada foi alterado.", 2, 1},
      {"other years changed without --allow-other-years: declined", true, deleteAll, "--replace", 3,
       "A carga do ficheiro IRS2024.sql não foi gravada; nada foi alterado.", 2, 1},
      {"other years changed with --allow-other-years", true, deleteAll, "--replace --allow-other-years", 0, Loaded, 3,
       0},
      {"a failing statement: rolled back", true, failing, "--replace", 1, Failed, 2, 1},
      {"a file that leaves no row of the year: refused", false, "DELETE FROM V_IRS WHERE 1 = 0;\r\n", "", 1, NoRow, 0,
       1},
      {"a file with no statement: refused", false, "-- nada\r\n", "", 1,
       "O ficheiro IRS2024.sql não tem nenhuma instrução para executar (está vazio ou só tem comentários); nada foi "
       "alterado.",
       0, 1},
      {"a file the pre-flight refuses: failed, nothing counted", true, Script("CREATE DATABASE 'x.fdb';\r\n"),
       "--replace", 1, "Nada foi alterado na Tabela de IRS.", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.oldRows);
    WriteScript(c.script);
    EXPECT_EQ(Tool("--database '" + Database() + "' --year 2024 " + c.options), c.status) << Out << Err;
    const std::vector<std::string> lines = Lines(Out);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.last) << Out;
    EXPECT_EQ(Err, "");
    EXPECT_EQ(Count(2024), c.rows2024);
    EXPECT_EQ(Count(2023), c.rows2023);
  }
}

// What the window logs, one a line, the question and its answer where the window shows its box,
// the message last; nothing of a progress line when the output is no terminal.
TEST_P(IrsLoad, TheWindowsLinesOnStandardOutput) {
  Reset(true);
  WriteScript(Script());
  ASSERT_EQ(Tool("--database '" + Database() + "' --year 2024 --replace"), 0) << Out << Err;
  const std::vector<std::string> expected = {
      "Existem registos na Tabela de IRS referentes a 2024. Se continuar estes registos vão sobrepostos.",
      "Deseja continuar?",
      "Resposta: sim (--replace).",
      "A eliminar registos da Tabela de IRS referentes a 2024",
      "Registos eliminados com sucesso.",
      "A carregar ficheiro IRS2024.sql",
      "~Carregadas 3 instruções; o ano 2024 tem agora 3 registos \\(\\d+,\\d s\\)\\.",
      Loaded};
  const std::vector<std::string> lines = Lines(Out);
  ASSERT_EQ(lines.size(), expected.size()) << Out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (expected[i][0] == '~')
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i].substr(1)))) << lines[i];
    else
      EXPECT_EQ(lines[i], expected[i]);
  }
  EXPECT_EQ(Out.find('\r'), std::string::npos) << Out;
}

// On a terminal the progress line is written over in place and, after the last statement, names
// each step as the window's title does; what stays on the screen is the lines of a redirected run.
TEST_P(IrsLoad, OnATerminalTheProgressNamesTheSteps) {
  Reset(false);
  WriteScript(Script());
  ASSERT_EQ(TerminalTool({"--database", Database(), "--year", "2024"}), 0) << Screen;
  size_t at = 0;
  for (const std::string step : {"A verificar o que o ficheiro deixou", "A gravar o ano 2024",
                                 "A contar os registos do ano 2024"}) {
    at = Screen.find("\r3 de 3 instruções — " + step, at);
    ASSERT_NE(at, std::string::npos) << step << "\n" << Screen;
  }
  const std::vector<std::string> lines = Shown(Screen);
  ASSERT_EQ(lines.size(), 3u) << Screen;
  EXPECT_EQ(lines[0], "A carregar ficheiro IRS2024.sql");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Carregadas 3 instruções; o ano 2024 tem agora 3 registos "
                                                    "\\(\\d+,\\d s\\)\\.")))
      << lines[1];
  EXPECT_EQ(lines[2], Loaded);
}

// A failure names its line and what the year holds, as the window's log does.
TEST_P(IrsLoad, AFailureNamesItsLine) {
  Reset(true);
  WriteScript(Script("", Insert(11, 2024) + "\r\n"));
  EXPECT_EQ(Tool("--database '" + Database() + "' --year 2024 --replace"), 1) << Out << Err;
  EXPECT_NE(Out.find("violation of PRIMARY or UNIQUE KEY constraint"), std::string::npos) << Out;
  EXPECT_NE(Out.find("A instrução que falhou começa na linha 5 do ficheiro IRS2024.sql: INSERT INTO V_IRS"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("O ano 2024 tem agora 2 registos na Tabela de IRS.\n" + Failed + "\n"), std::string::npos) << Out;
}

// The year and the file by default, the database from the registry settings of the window (a
// Wine prefix here); bad usage and missing settings end with 2 before anything is tried.
TEST_P(IrsLoad, DefaultsAndUsage) {
  const std::time_t now = std::time(nullptr);
  const int year = std::localtime(&now)->tm_year + 1900;
  const std::string prefix = FDb->Folder() + "/prefix";
  ASSERT_EQ(std::system(("mkdir -p '" + prefix + "'").c_str()), 0);
  std::ofstream(prefix + "/system.reg") << fixture::Hive(fixture::MachineRoot, "");
  const bool tcp = GetParam() == Access::Tcp;
  std::ofstream(prefix + "/user.reg") << fixture::SettingsHive(tcp ? "cpTCP_IP" : "cpLocal", FDb->Path(),
                                                              tcp ? test_support::TcpHost() : "");
  FDb->Execute({"DELETE FROM IRS_TABELAS"}, GetParam());
  std::string rows;
  for (int id = 1; id <= 2; ++id) rows += Insert(id, year) + "\n";
  WriteScript(rows, "IRS" + std::to_string(year) + ".sql");
  EXPECT_EQ(Tool("", prefix), 0) << Out << Err;
  EXPECT_NE(Out.find("A carregar ficheiro IRS" + std::to_string(year) + ".sql\n"), std::string::npos) << Out;
  EXPECT_EQ(Count(year), 2);

  // A file of its own name, given.
  WriteScript(Script(), "tabela.sql");
  EXPECT_EQ(Tool("--database '" + Database() + "' --year 2024 --script tabela.sql"), 0) << Out << Err;
  EXPECT_NE(Out.find("A carregar ficheiro tabela.sql\n"), std::string::npos) << Out;
  EXPECT_EQ(Count(2024), 3);

  for (const std::string& usage : {std::string("--year ") + std::to_string(year + 1), std::string("--year 2024-1"),
                                   std::string("--bogus"), std::string("--script"), std::string("--database ''")}) {
    SCOPED_TRACE(usage);
    EXPECT_EQ(Tool(usage), 2);
    EXPECT_EQ(Out, "");
    EXPECT_NE(Err, "");
  }
  std::ofstream(prefix + "/user.reg") << fixture::Hive(fixture::UserRoot, "");
  EXPECT_EQ(Tool("--year 2024", prefix), 2) << Out << Err;
  EXPECT_NE(Err.find("--database"), std::string::npos) << Err;
  EXPECT_EQ(Count(2024), 3);
}

}  // namespace
