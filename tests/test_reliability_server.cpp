// The database server stopped in the middle of a real year load over TCP: the load reports
// the error and keeps running, the year keeps its old rows, and a second load succeeds.
// The server is a private instance of this test's own, so the shared test server is untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "load/YearLoad.h"

#include "reliability/ChildProcess.h"
#include "reliability/LoadFixture.h"
#include "support/WineHiveText.h"
#include "reliability/PrivateServer.h"
#include "support/SlowCommit.h"

using namespace reliability;

namespace {

const std::string Year = "2024";
constexpr int YearValue = 2024;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

struct StopCase {
  const char* Name;
  bool Abrupt;
};

// The client library reads ISC_PASSWORD at each attach; the test's own value lasts as long as
// this object.
class PasswordInEnvironment {
 public:
  explicit PasswordInEnvironment(const std::string& password) {
    if (const char* old = std::getenv("ISC_PASSWORD")) FOld = old;
    FHadOld = std::getenv("ISC_PASSWORD") != nullptr;
    ::setenv("ISC_PASSWORD", password.c_str(), 1);
  }
  ~PasswordInEnvironment() {
    if (FHadOld)
      ::setenv("ISC_PASSWORD", FOld.c_str(), 1);
    else
      ::unsetenv("ISC_PASSWORD");
  }
  const std::string& Old() const { return FOld; }

 private:
  std::string FOld;
  bool FHadOld = false;
};

class ServerStoppedMidLoad : public ::testing::TestWithParam<StopCase> {};

TEST_P(ServerStoppedMidLoad, ErrorReportedOldRowsKeptSecondLoadSucceeds) {
  // The private server's SYSDBA gets a password of this test's own; the client library takes
  // it from ISC_PASSWORD, in this process and in the child.
  std::random_device random;
  const std::string password = "srv-" + std::to_string(random()) + std::to_string(random());
  const PasswordInEnvironment environment(password);
  const std::string sharedPassword = environment.Old();

  PrivateServer server(password);
  const DatabaseAt db{server.Server(), server.DatabaseFolder() + "/load.fdb"};
  {
    TIB_Connection connection;
    db.Configure(connection);
    connection.CreateDatabase();
    connection.Disconnect();
  }
  for (const std::string& s : Schema) ExecuteAll(db, {s});
  const auto other = MakeRows(500000, 200, YearValue - 1);
  const auto old = MakeRows(1, 1000, YearValue);
  const auto fresh = MakeRows(100000, 20000, YearValue);
  std::vector<std::string> inserts;
  for (const auto* set : {&other, &old})
    for (const Row& r : *set) inserts.push_back(InsertStatement(r));
  ExecuteAll(db, inserts);
  const auto oldRows = SortedTexts({other, old});
  const auto newRows = SortedTexts({other, fresh});

  TempFolder prefix("tabelas-server-load");
  WritePrefix(prefix.Path(), fixture::SettingsHive("cpTCP_IP", db.Path, server.Server()));
  WriteFileBytes(prefix.Path() + "/work/IRS" + Year + ".sql", ScriptText(fresh));

  ChildProcess child(TABELAS_YEARLOAD_CHILD, {Year}, prefix.Path() + "/work",
                     {{"WINEPREFIX", prefix.Path()}, {"QT_QPA_PLATFORM", "offscreen"}, {"ISC_PASSWORD", password}},
                     prefix.Path() + "/stderr");
  ASSERT_TRUE(child.WaitFor("ready", 60000));
  ASSERT_EQ(child.Lines().back(), "ready 1") << Joined(child.Lines());
  const std::string cmdline = child.Cmdline();

  // The server goes while the script runs.
  child.Send("apply");
  ASSERT_TRUE(child.WaitFor("stmt 5000", 120000)) << Joined(child.Lines());
  server.Stop(GetParam().Abrupt);
  ASSERT_TRUE(child.WaitFor("loaded", 120000)) << Joined(child.Lines());
  const std::vector<std::string> first = child.Lines();
  const std::string firstText = Joined(first);
  if (std::getenv("TABELAS_SHOW_LOG")) std::printf("%s", firstText.c_str());
  EXPECT_FALSE(child.Poll()) << "the program ended";

  // The log: the loading line, then the database error's text; then the failure box alone.
  const auto loading = std::find(first.begin(), first.end(), "log A carregar ficheiro IRS" + Year + ".sql");
  ASSERT_NE(loading, first.end()) << firstText;
  const auto code = std::find_if(loading, first.end(),
                                 [](const std::string& l) { return l.rfind("log ISC ERROR CODE:", 0) == 0; });
  ASSERT_NE(code, first.end()) << firstText;
  EXPECT_GT(code->size(), std::string("log ISC ERROR CODE:").size()) << "no error code";
  ASSERT_LT(code + 3, first.end()) << firstText;
  EXPECT_EQ(code[1], "log ");
  EXPECT_EQ(code[2], "log ISC ERROR MESSAGE:");
  EXPECT_NE(code[3], "log ") << "no server message line";
  std::vector<std::string> boxes;
  for (const std::string& l : first)
    if (l.rfind("box ", 0) == 0) boxes.push_back(l);
  EXPECT_EQ(boxes, (std::vector<std::string>{"box Aviso|Existem registos na Tabela de IRS referentes a " + Year +
                                                 ". Se continuar estes registos vão sobrepostos.\\n\\rDeseja continuar?",
                                             "box yearload-child|Erro ao actualizar a Tabela de IRS."}));

  // Back up: the year holds exactly its old rows.
  server.Start();
  EXPECT_EQ(DumpRows(db), oldRows);

  // The same driver loads the year again, now to its end.
  child.Send("apply");
  ASSERT_TRUE(child.WaitFor("loaded", 300000)) << Joined(child.Lines());
  const std::vector<std::string> second(child.Lines().begin() + std::ptrdiff_t(first.size()), child.Lines().end());
  EXPECT_TRUE(Has(second, "box yearload-child|A Tabela de IRS do ano " + Year + " foi inserida com sucesso."))
      << Joined(second);
  EXPECT_EQ(DumpRows(db), newRows);

  child.Send("quit");
  child.ReadRest(30000);
  const int status = child.Wait(60000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  // The file is sound: checked by the embedded engine once the server has let it go.
  server.Stop(false);
  const Validation validation = ValidateFile(db.Path);
  EXPECT_EQ(validation.Errors, "") << validation.Output;

  std::vector<Seen> texts = {{"command line", cmdline}};
  for (const std::string& line : child.Lines()) texts.push_back({"output line", line});
  for (const std::string& secret : {password, sharedPassword}) {
    if (secret.empty()) continue;
    EXPECT_EQ(FindSecret(secret, texts, {prefix.Path(), server.Root()}), std::vector<std::string>{});
  }
}

// Answers every question yes; keeps what it is told.
class TYesOperator : public TLoadOperator {
 public:
  std::vector<std::string> Lines, Told;
  bool Ask(TLoadQuestion, const std::string&, bool) override { return true; }
  void Log(const std::string& line) override { Lines.push_back(line); }
  void Progress(int64_t, int64_t, bool) override {}
  void Tell(const std::string& text, bool) override { Told.push_back(text); }
};

// The server killed while the load's commit runs there (the commit made to last 3 s), and
// started again at once: the connection resets under the commit, and the load, connecting again
// within its bound, finds on the server that nothing was committed.
TEST(ServerKilledDuringTheCommit, NothingCommittedIsFoundOnTheServerStartedAgain) {
  std::random_device random;
  const std::string password = "srv-" + std::to_string(random()) + std::to_string(random());
  const PasswordInEnvironment environment(password);
  PrivateServer server(password);
  const DatabaseAt db{server.Server(), server.DatabaseFolder() + "/commit.fdb"};
  {
    TIB_Connection connection;
    db.Configure(connection);
    connection.CreateDatabase();
    connection.Disconnect();
  }
  for (const std::string& s : Schema) ExecuteAll(db, {s});
  const auto other = MakeRows(500, 20, YearValue - 1);
  const auto old = MakeRows(1, 10, YearValue);
  const auto fresh = MakeRows(100, 30, YearValue);
  std::vector<std::string> inserts;
  for (const auto* set : {&other, &old})
    for (const Row& r : *set) inserts.push_back(InsertStatement(r));
  ExecuteAll(db, inserts);
  // The commit of the transaction that wrote row 100 draws COMMITTING, then lasts 3 s.
  for (const std::string& s : test_support::SlowCommitStatements("IRS_TABELAS", "ID_IRS_IRS", 100))
    ExecuteAll(db, {s});
  TempFolder folder("tabelas-server-commit");
  const std::string script = folder.Path() + "/IRS" + Year + ".sql";
  WriteFileBytes(script, ScriptText(fresh));

  // isql, a process of its own, watches COMMITTING; once drawn the server is killed and started.
  ChildProcess isql("/usr/bin/isql-fb", {"-q", "-user", "SYSDBA", db.Name()}, folder.Path(),
                    {{"ISC_PASSWORD", password}}, folder.Path() + "/isql.err");
  std::string watchError;
  std::promise<void> finished;
  const std::shared_future<void> over = finished.get_future().share();
  std::thread killer([&, over] {
    const auto start = std::chrono::steady_clock::now();
    for (std::string line;;) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
        watchError = "waited 60 s for the load's commit to begin on the server";
        return;
      }
      isql.Send("SELECT 'drawn:' || GEN_ID(COMMITTING, 0) FROM RDB$DATABASE;");
      while (isql.ReadLine(line, 10000) && line.find("drawn:") == std::string::npos) {
      }
      if (line.find("drawn:0") == std::string::npos && line.find("drawn:") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    isql.Kill();
    server.Stop(true);
    try {
      server.Start();
    } catch (const std::exception& e) {
      watchError = e.what();
    }
    over.wait();  // the server lives as long as the thread that started it (PR_SET_PDEATHSIG)
  });
  struct TJoin {
    std::promise<void>& finished;
    std::thread& thread;
    ~TJoin() {
      finished.set_value();
      thread.join();
    }
  } join{finished, killer};

  TLoadComponents parts;
  db.Configure(parts.Connection);
  parts.Connection.SetCallTimeout(std::chrono::seconds(20));
  TYearLoadOptions options;
  options.YearText = Year;
  options.MinYear = 2000;
  options.MaxYear = 2100;
  options.FileName = script;
  TYesOperator person;
  TYearLoadResult result;
  {
    TYearLoad load(parts.Parts(), options, person);
    EXPECT_NO_THROW(result = load.Run());
  }
  ASSERT_EQ(watchError, "") << Joined(person.Lines);
  EXPECT_EQ(result.Outcome, TLoadOutcome::loFailed) << Joined(person.Lines);
  EXPECT_TRUE(result.AnswerLost);
  EXPECT_EQ(result.Failure, TLoadFailure::lfScript);
  EXPECT_EQ(person.Told,
            std::vector<std::string>{"Erro ao actualizar a Tabela de IRS.\nA resposta do servidor à gravação perdeu-se; "
                                     "verificado depois, numa nova ligação, o ano 2024 tem o que tinha antes da carga "
                                     "(10 registos): a gravação não foi feita e nada foi alterado."})
      << Joined(person.Lines);
  EXPECT_TRUE(Has(person.Lines, "A ligação à Base de Dados foi interrompida durante a gravação: não se sabe se a "
                                "gravação chegou a ser feita."))
      << Joined(person.Lines);
  EXPECT_EQ(DumpRows(db), SortedTexts({other, old}));
}

INSTANTIATE_TEST_SUITE_P(Stops, ServerStoppedMidLoad,
                         ::testing::Values(StopCase{"Killed", true}, StopCase{"ShutDown", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.Name); });

}  // namespace
