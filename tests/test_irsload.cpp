// irs-load end to end against a real Firebird (embedded and over TCP): each question answered by
// its option or refused without it, the exit status of every outcome, the lines on standard
// output, and the rows afterwards.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Transaction.h"
#include "reliability/ChildProcess.h"
#include "support/SlowCommit.h"
#include "support/TcpRelay.h"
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

// The words of text, split at blanks: options that hold none.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Arguments joined by blanks, for a trace.
std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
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
  // Runs irs-load in the database's folder with these arguments, each as given; answers its exit
  // status (-1 for a signal), with standard output and error in Out and Err. prefix: the
  // WINEPREFIX it gets; environment: variables changed for it; merged: standard error to
  // standard output, Err empty; program: another copy of irs-load.
  int Tool(const std::vector<std::string>& arguments, const std::string& prefix = {},
           std::map<std::string, std::string> environment = {}, bool merged = false,
           const std::string& program = TABELAS_IRS_LOAD) {
    if (!prefix.empty()) environment["WINEPREFIX"] = prefix;
    try {
      const reliability::RunResult run =
          reliability::RunToEnd(program, arguments, FDb->Folder(), kBoundSeconds * 1000, environment, merged);
      Out = run.Out;
      Err = run.Err;
      return run.ExitCode;
    } catch (const std::exception& e) {
      Out = Err = {};
      ADD_FAILURE() << "irs-load " << Joined(arguments) << ": " << e.what();
      return -1;
    }
  }
  // A load of 2024 from the test's database, then more arguments.
  std::vector<std::string> Load(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> arguments = {"--database", Database(), "--year", "2024"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  // Runs irs-load in the database's folder with its standard output and error on a terminal of
  // its own; answers its exit status, with all the terminal was sent in Screen. seen: called with
  // Screen after each read.
  int TerminalTool(std::vector<std::string> arguments, const std::function<void(const std::string&)>& seen = {}) {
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
      if (seen) seen(Screen);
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

// The lines of text that are not empty and show more than once (each question ends with its own
// "Deseja continuar?").
std::vector<std::string> Repeated(const std::string& text) {
  std::vector<std::string> lines = Lines(text), repeated;
  std::sort(lines.begin(), lines.end());
  for (size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty() && lines[i] != "Deseja continuar?" && lines[i] == lines[i - 1] && (repeated.empty() || repeated.back() != lines[i]))
      repeated.push_back(lines[i]);
  return repeated;
}

// Every line of part is a line of whole.
bool LinesWithin(const std::string& part, const std::string& whole) {
  const std::vector<std::string> all = Lines(whole);
  for (const std::string& line : Lines(part))
    if (std::find(all.begin(), all.end(), line) == all.end()) return false;
  return true;
}

const std::string Loaded = "A Tabela de IRS do ano 2024 foi inserida com sucesso.";
const std::string Failed = "Erro ao actualizar a Tabela de IRS.";
const std::string NoRow =
    "O ficheiro IRS2024.sql não deixou nenhum registo do ano 2024 na Tabela de IRS; nada foi alterado.";

// Every outcome: its exit status, the last line on standard output, the year's and 2023's rows;
// no line twice; what went wrong on standard error too, nothing there after a load.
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
    std::string also = {};  // a line standard output has before the last
  };
  const std::string deleteAll = Script("DELETE FROM V_IRS;\r\n");
  const std::string commits = Script("COMMIT;\r\n");
  const std::string failing = Script("", Insert(11, 2024) + "\r\n");
  const Case cases[] = {
      {"no rows: loaded, nothing asked", false, Script(), "", 0, Loaded, 3, 1},
      {"rows without --replace: declined", true, Script(), "", 3,
       "Os registos do ano 2024 não foram substituídos; nada foi alterado na Tabela de IRS.", 2, 1},
      {"rows with --replace: replaced", true, Script(), "--replace", 0, Loaded, 3, 1},
      {"the file's COMMIT, no structure change: held to the load's own, nothing asked", true, commits, "--replace", 0,
       Loaded, 3, 1},
      {"the file's COMMIT, then a failing statement: rolled back whole", true,
       Script("COMMIT;\r\n", Insert(11, 2024) + "\r\n"), "--replace", 1, Failed, 2, 1},
      {"SET TRANSACTION without --allow-commits: declined", true, Script("SET TRANSACTION;\r\n"), "--replace", 3,
       "O ficheiro IRS2024.sql não foi carregado; nada foi alterado na Tabela de IRS.", 2, 1},
      {"other years changed without --allow-other-years: declined", true, deleteAll, "--replace", 3,
       "A carga do ficheiro IRS2024.sql não foi gravada; nada foi alterado.", 2, 1},
      {"a structure change with --allow-commits: loaded, its notice once", true, Script("CREATE TABLE X (N INTEGER);\r\n"),
       "--replace --allow-commits", 0, Loaded, 3, 1},
      {"other years changed with --allow-other-years", true, deleteAll, "--replace --allow-other-years", 0, Loaded, 3,
       0},
      {"a failing statement: rolled back", true, failing, "--replace", 1, Failed, 2, 1},
      {"a file that leaves no row of the year: refused", false, "DELETE FROM V_IRS WHERE 1 = 0;\r\n", "", 1,
       "O ano 2024 tem agora 0 registos na Tabela de IRS.", 0, 1, NoRow},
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
    EXPECT_EQ(Tool(Load(Words(c.options))), c.status) << Out << Err;
    const std::vector<std::string> lines = Lines(Out);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.last) << Out;
    EXPECT_EQ(Repeated(Out), std::vector<std::string>()) << Out;
    if (!c.also.empty()) {
      EXPECT_NE(Out.find(c.also + "\n"), std::string::npos) << Out;
    }
    if (c.status == 0) {
      EXPECT_EQ(Err, "");
    } else {
      EXPECT_NE(Err.find(c.last), std::string::npos) << Err;
      EXPECT_TRUE(LinesWithin(Err, Out)) << Err;
    }
    EXPECT_EQ(Count(2024), c.rows2024);
    EXPECT_EQ(Count(2023), c.rows2023);
  }
}

// What the window logs, one a line, the question and its answer where the window shows its box,
// the message last; nothing of a progress line when the output is no terminal.
TEST_P(IrsLoad, TheWindowsLinesOnStandardOutput) {
  Reset(true);
  WriteScript(Script());
  ASSERT_EQ(Tool(Load({"--replace"})), 0) << Out << Err;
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

// Installed in a folder whose name is beyond ASCII, as a desktop's is: the client library sends
// the program's own path to the server, converted from the environment's character set.
TEST_P(IrsLoad, RunsFromAFolderBeyondAscii) {
  if (std::string(nl_langinfo(CODESET)) != "UTF-8") GTEST_SKIP() << "the environment's character set is not UTF-8";
  const std::string folder = FDb->Folder() + "/\xc3\x81rea de trabalho";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(TABELAS_IRS_LOAD, folder + "/irs-load");
  Reset(false);
  WriteScript(Script());
  EXPECT_EQ(Tool(Load(), {}, {}, false, folder + "/irs-load"), 0) << Out << Err;
  EXPECT_EQ(Count(2024), 3);
}

// A failure names its line and what the year holds, as the window's log does.
TEST_P(IrsLoad, AFailureNamesItsLine) {
  Reset(true);
  WriteScript(Script("", Insert(11, 2024) + "\r\n"));
  EXPECT_EQ(Tool(Load({"--replace"})), 1) << Out << Err;
  EXPECT_NE(Out.find("violation of PRIMARY or UNIQUE KEY constraint"), std::string::npos) << Out;
  EXPECT_NE(Out.find("A instrução que falhou começa na linha 5 do ficheiro IRS2024.sql: INSERT INTO V_IRS"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("O ano 2024 tem agora 2 registos na Tabela de IRS.\n" + Failed + "\n"), std::string::npos) << Out;
}

// The year and the file by default, the database from the registry settings of the window (a
// Wine prefix here); bad usage ends with 2, missing settings with 5, before anything is tried.
TEST_P(IrsLoad, DefaultsAndUsage) {
  const std::time_t now = std::time(nullptr);
  const int year = std::localtime(&now)->tm_year + 1900;
  const std::string prefix = FDb->Folder() + "/prefix";
  std::filesystem::create_directories(prefix);
  std::ofstream(prefix + "/system.reg") << fixture::Hive(fixture::MachineRoot, "");
  const bool tcp = GetParam() == Access::Tcp;
  std::ofstream(prefix + "/user.reg") << fixture::SettingsHive(tcp ? "cpTCP_IP" : "cpLocal", FDb->Path(),
                                                              tcp ? test_support::TcpHost() : "");
  FDb->Execute({"DELETE FROM IRS_TABELAS"}, GetParam());
  std::string rows;
  for (int id = 1; id <= 2; ++id) rows += Insert(id, year) + "\n";
  WriteScript(rows, "IRS" + std::to_string(year) + ".sql");
  EXPECT_EQ(Tool({}, prefix), 0) << Out << Err;
  EXPECT_NE(Out.find("A carregar ficheiro IRS" + std::to_string(year) + ".sql\n"), std::string::npos) << Out;
  EXPECT_EQ(Count(year), 2);

  // A file of its own name, given.
  WriteScript(Script(), "tabela.sql");
  EXPECT_EQ(Tool(Load({"--script", "tabela.sql"})), 0) << Out << Err;
  EXPECT_NE(Out.find("A carregar ficheiro tabela.sql\n"), std::string::npos) << Out;
  EXPECT_EQ(Count(2024), 3);

  // Options as --name=value too; a year in plain digits is that number.
  EXPECT_EQ(Tool({"--database=" + Database(), "--year=02024", "--script=tabela.sql", "--replace", "--wait=0"}), 0) << Out << Err;
  EXPECT_NE(Out.find("referentes a 2024\n"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("02024"), std::string::npos) << Out;

  struct Usage {
    std::vector<std::string> arguments;
    std::string why;  // on standard error
  };
  const Usage usages[] = {
      {{"--year", std::to_string(year + 1)}, "--year precisa de um ano de 0 a " + std::to_string(year)},
      {{"--year", "2024-1"}, "(foi dado \"2024-1\")"},
      {{"--year", "+2020"}, "(foi dado \"+2020\")"},
      {{"--year", ""}, "(foi dado \"\")"},
      {{"--year"}, "--year precisa de um valor (ANO)"},
      {{"--bogus"}, "opção desconhecida: --bogus"},
      {{"-x"}, "opção desconhecida: -x"},
      {{"--script"}, "--script precisa de um valor"},
      {{"--script", ""}, "--script precisa de um valor (FICHEIRO) que não seja vazio"},
      {{"--database", ""}, "--database precisa de um valor (BASE) que não seja vazio"},
      {{"--log="}, "--log precisa de um valor (FICHEIRO) que não seja vazio"},
      {{"--wait", "-1"}, "--wait precisa de um número inteiro de segundos de 0 a 3600"},
      {{"--wait", "3601"}, "--wait precisa de um número inteiro de segundos de 0 a 3600"},
      {{"--call-timeout", "1.5"}, "--call-timeout precisa de um número inteiro de segundos"},
      {{"--replace=sim"}, "--replace não leva valor"},
      {{"IRS2024.sql"}, "argumento a mais: IRS2024.sql"},
  };
  for (const Usage& usage : usages) {
    SCOPED_TRACE(Joined(usage.arguments));
    EXPECT_EQ(Tool(usage.arguments), 2);
    EXPECT_EQ(Out, "");
    EXPECT_EQ(Err.rfind("irs-load: ", 0), 0u) << Err;
    EXPECT_NE(Err.find(usage.why), std::string::npos) << Err;
    EXPECT_NE(Err.find("\nutilização: irs-load [opções]\n"), std::string::npos) << Err;
  }
  std::ofstream(prefix + "/user.reg") << fixture::Hive(fixture::UserRoot, "");
  EXPECT_EQ(Tool({"--year", "2024"}, prefix), 5) << Out << Err;
  EXPECT_NE(Err.find("--database"), std::string::npos) << Err;
  EXPECT_EQ(Count(2024), 3);
}

// --help and -h on standard output, with every option and exit status; --version names the
// client library it loaded.
TEST_P(IrsLoad, HelpAndVersion) {
  for (const char* help : {"--help", "-h", "--replace --help"}) {
    SCOPED_TRACE(help);
    EXPECT_EQ(Tool(Words(help)), 0);
    EXPECT_EQ(Err, "");
    EXPECT_EQ(Out.rfind("utilização: irs-load [opções]\n", 0), 0u) << Out;
    for (const char* text : {"--database BASE", "--year ANO", "--script FICHEIRO", "--replace", "--allow-commits",
                             "--allow-other-years", "--check", "--wait SEGUNDOS", "--call-timeout SEGUNDOS",
                             "--quiet", "--log FICHEIRO", "--version", "ISC_PASSWORD", "Estado de saída:",
                             "\n  5      nada foi tentado", "\n  6      ocupado", "\n  128+N  ", "Exemplo:"})
      EXPECT_NE(Out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(Tool({"--version"}), 0);
  EXPECT_EQ(Err, "");
  EXPECT_TRUE(std::regex_search(Out, std::regex("^irs-load \\(tabelas-irs\\) \\d+\\.\\d+\\.\\d+\\n"
                                                "Biblioteca cliente do Firebird: libfbclient\\.so[.0-9]*, versão "
                                                "\\S+ Firebird \\d")))
      << Out;
}

// --check does the whole load and says what it would leave, then leaves the database as it was,
// with the exit status the load would have had; its last line says that nothing changed.
TEST_P(IrsLoad, CheckChangesNothing) {
  struct Case {
    const char* name;
    std::string script;
    std::string options;
    int status;
    std::string told;  // a line on standard output before the last
  };
  const Case cases[] = {
      {"would load", Script(), "--replace", 0,
       "Executadas 3 instruções; o ano 2024 tinha 2 registos e ficaria com 3 registos; os outros anos ficariam como estão "
       "(1 registo)."},
      {"the year's rows without --replace", Script(), "", 3, "Resposta: não, por falta da opção --replace."},
      {"a failing statement", Script("", Insert(11, 2024) + "\r\n"), "--replace", 1, Failed},
      {"other years changed, allowed", Script("DELETE FROM V_IRS;\r\n"), "--replace --allow-other-years", 0,
       "Executadas 4 instruções; o ano 2024 tinha 2 registos e ficaria com 3 registos; o ficheiro alteraria 1 outro ano."},
      {"a file that commits by itself, even with --allow-commits", Script("SET TRANSACTION;\r\n"),
       "--replace --allow-commits", 3, "Resposta: não (com --check o ficheiro não pode gravar por si)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(true);
    WriteScript(c.script);
    EXPECT_EQ(Tool(Load(Words("--check " + c.options))), c.status) << Out << Err;
    const std::vector<std::string> lines = Lines(Out);
    ASSERT_GE(lines.size(), 2u) << Out;
    EXPECT_EQ(lines.back(), "Verificação (--check): nada foi alterado na base de dados.");
    EXPECT_NE(Out.find(c.told + "\n"), std::string::npos) << Out;
    EXPECT_EQ(Count(2024), 2);
    EXPECT_EQ(Count(2023), 1);
    EXPECT_EQ(FDb->QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'X'", GetParam()), 0);
  }
}

// --quiet leaves the outcome and the errors; --log appends each run's lines under a header.
TEST_P(IrsLoad, QuietAndLog) {
  Reset(true);
  WriteScript(Script());
  EXPECT_EQ(Tool(Load({"--replace", "--quiet"})), 0) << Out << Err;
  EXPECT_EQ(Out, Loaded + "\n");
  EXPECT_EQ(Err, "");
  EXPECT_EQ(Tool(Load({"--quiet"})), 3) << Out << Err;
  EXPECT_EQ(Out, Err);
  EXPECT_EQ(Lines(Out).back(), "Os registos do ano 2024 não foram substituídos; nada foi alterado na Tabela de IRS.");
  EXPECT_NE(Out.find("Resposta: não, por falta da opção --replace.\n"), std::string::npos) << Out;

  const std::string log = FDb->Folder() + "/registo de cargas.log";
  std::vector<std::string> printed;
  for (const char* options : {"--replace", "--replace --quiet"}) {
    Reset(true);
    std::vector<std::string> arguments = Load({"--log", log});
    for (const std::string& option : Words(options)) arguments.push_back(option);
    EXPECT_EQ(Tool(arguments), 0) << Out << Err;
    printed.push_back(Out);
  }
  const std::string headerEnd = " irs-load: base de dados " + Database() + ", ficheiro IRS2024.sql ===";
  const std::regex stamp("=== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
  const std::string text = Slurp(log);
  std::vector<std::string> runs;  // each run's lines after its header
  for (const std::string& line : Lines(text)) {
    if (line.size() > headerEnd.size() && line.compare(line.size() - headerEnd.size(), headerEnd.size(), headerEnd) == 0) {
      EXPECT_TRUE(std::regex_match(line.substr(0, line.size() - headerEnd.size()), stamp)) << line;
      runs.emplace_back();
    } else {
      ASSERT_FALSE(runs.empty()) << text;
      runs.back() += line + "\n";
    }
  }
  EXPECT_EQ(runs, printed) << text;

  EXPECT_EQ(Tool(Load({"--log", FDb->Folder() + "/nao/existe.log"})), 5);
  EXPECT_NE(Err.find("não é possível abrir o ficheiro de registo"), std::string::npos) << Err;
}

// What cannot even be tried ends with 5, a table held by another connection with 6; nothing
// changes, and standard error says why.
TEST_P(IrsLoad, SetupAndBusy) {
  const bool tcp = GetParam() == Access::Tcp;
  Reset(true);
  WriteScript(Script());
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // after --year 2024; the test's database unless named
    std::map<std::string, std::string> environment;
    std::string said;  // on standard error
  };
  std::vector<Case> cases = {
      {"the file missing", {"--script", "falta.sql", "--replace"}, {}, "falta.sql"},
      {"the database missing",
       {"--database", (tcp ? test_support::TcpHost() + ":" : std::string()) + FDb->Folder() + "/falta.fdb", "--replace"},
       {},
       "falta.fdb"},
  };
  // A relay whose link does not answer: the attach is given up at its bound.
  std::unique_ptr<test_support::TcpRelay> silent;
  if (tcp) {
    cases.push_back({"a wrong password", {"--replace"}, {{"ISC_PASSWORD", "errada"}}, "ISC_PASSWORD"});
    const std::string unreachable = "não respondeu ou recusou a ligação. Verifique que o servidor Firebird está a "
                                    "funcionar nesse computador, que o nome e a porta do servidor estão certos e que a "
                                    "rede (ou a VPN) chega até ele. Nada foi alterado na Tabela de IRS.\n" + Failed;
    cases.push_back({"the connection refused", {"--database", "127.0.0.1/1:" + FDb->Path(), "--replace"}, {},
                     "O servidor \"127.0.0.1\", na porta 1, " + unreachable});
    silent = std::make_unique<test_support::TcpRelay>(test_support::TcpAddress(), test_support::TcpPort());
    silent->Freeze();
    cases.push_back({"no answer within the bound",
                     {"--database", silent->Server() + ":" + FDb->Path(), "--replace", "--call-timeout", "2"},
                     {},
                     "O servidor \"127.0.0.1\", na porta " + std::to_string(silent->Port()) + ", " + unreachable});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--year", "2024"};
    if (std::find(c.arguments.begin(), c.arguments.end(), "--database") == c.arguments.end())
      arguments = Load();
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(Tool(arguments, {}, c.environment), 5) << Out << Err;
    EXPECT_NE(Err.find(c.said), std::string::npos) << Err;
    EXPECT_TRUE(LinesWithin(Err, Out)) << Err;
  }

  // Another connection holds the table's reservation, as a load waiting for its operator does.
  TIB_Session session;
  TIB_Connection connection(nullptr, &session);
  TIB_Transaction holder(nullptr, &session);
  FDb->Configure(connection, GetParam());
  holder.SetIB_Connection(&connection);
  holder.ReservedForWrite = {"V_IRS"};
  connection.Connect();
  holder.StartTransaction();
  holder.StartServerTransaction();
  for (const char* wait : {"--wait 0", "--wait=1"}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(Tool(Load(Words(std::string("--replace ") + wait))), 6) << Out << Err;
    EXPECT_NE(Err.find(Failed), std::string::npos) << Err;
  }
  holder.Rollback();
  connection.Disconnect();
  EXPECT_EQ(Count(2024), 2);
}

// Standard error and output to one place: each line once.
TEST_P(IrsLoad, OneDestinationGetsEachLineOnce) {
  Reset(true);
  WriteScript(Script("", Insert(11, 2024) + "\r\n"));
  EXPECT_EQ(Tool(Load({"--replace"}), {}, {}, true), 1) << Out;
  EXPECT_EQ(Repeated(Out), std::vector<std::string>()) << Out;
  EXPECT_EQ(Lines(Out).back(), Failed);
}

// The commit's answer lost and no new connection within the bound: not known, exit 4, said on
// the terminal; the year is what the server did (committed: the commit ran there).
TEST_P(IrsLoad, LostCommitAnswerIsUnknown) {
  if (GetParam() != Access::Tcp) GTEST_SKIP() << "a relay on the link to the server";
  Reset(true);
  WriteScript(Script());
  // irs-load's commit lasts 3 s on the server: time to freeze the link before its answer.
  FDb->Execute(test_support::SlowCommitStatements("IRS_TABELAS", "ID_IRS_IRS", 12), GetParam());
  test_support::TcpRelay relay(test_support::TcpAddress(), test_support::TcpPort());
  bool frozen = false;
  const int status = TerminalTool({"--database", relay.Server() + ":" + FDb->Path(), "--year", "2024", "--replace",
                                   "--call-timeout", "1"},
                                  [&](const std::string& screen) {
                                    if (frozen || screen.find("A gravar o ano 2024") == std::string::npos) return;
                                    // Frozen once the server has the commit, not before its request.
                                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                                    const std::string drawn = "SELECT GEN_ID(COMMITTING, 0) FROM RDB$DATABASE";
                                    while (FDb->QueryInt(drawn, GetParam()) == 0) {
                                      ASSERT_LT(std::chrono::steady_clock::now(), until)
                                          << "waited 30 s for irs-load's commit to begin on the server";
                                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                    }
                                    relay.Freeze();
                                    frozen = true;
                                  });
  relay.Thaw();
  EXPECT_TRUE(frozen) << Screen;
  EXPECT_EQ(status, 4) << Screen;
  EXPECT_NE(Screen.find("não se sabe"), std::string::npos) << Screen;
  // The server ends the commit it was given in its own time (3 s), maybe after irs-load has.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Count(2024) != 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(2024), 3) << "the commit given to the server had not landed 20 s after irs-load ended";
}

}  // namespace
