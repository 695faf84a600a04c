// Hostile script files in a real year load on the real window (driven from outside): a file that
// is gone or cannot be read once "&Aplicar" was enabled, bytes that are text in no code page,
// and a 100 MB script within its memory bound. Nothing crashes, the year is never half-loaded,
// and the password shows nowhere.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "reliability/ChildProcess.h"
#include "reliability/LoadFixture.h"
#include "support/BoundQuery.h"
#include "support/WineHiveText.h"

using namespace reliability;
namespace fs = std::filesystem;

namespace {

const std::string Year = "2024";
constexpr int YearValue = 2024;
const std::string Failure = "box yearload-child|Erro ao actualizar a Tabela de IRS.";
const std::string Success = "box yearload-child|A Tabela de IRS do ano " + Year + " foi inserida com sucesso.";

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines from the last "apply" on.
std::vector<std::string> LastLoad(const std::vector<std::string>& lines, size_t from) {
  return {lines.begin() + std::ptrdiff_t(from), lines.end()};
}

// An embedded database with the year's old rows and another year's, a prefix whose settings
// name it, and the window started on it (yearload-child, or the program given).
class LoadSetup {
 public:
  explicit LoadSetup(const std::vector<std::string>& extraSchema = {}, const char* program = TABELAS_YEARLOAD_CHILD,
                     bool hold = false)
      : FRoot("tabelas-scripts"), FPassword(ChildPassword()) {
    FDb = {"", FRoot.Path() + "/load.fdb"};
    TIB_Connection connection;
    connection.SetPath(FDb.Path);
    connection.CreateDatabase();
    connection.Disconnect();
    for (const std::string& s : Schema) ExecuteAll(FDb, {s});
    for (const std::string& s : extraSchema) ExecuteAll(FDb, {s});
    const auto other = MakeRows(500000, 20, YearValue - 1);
    const auto old = MakeRows(1, 50, YearValue);
    std::vector<std::string> inserts;
    for (const auto* set : {&other, &old})
      for (const Row& r : *set) inserts.push_back(InsertStatement(r));
    ExecuteAll(FDb, inserts);
    OldRows = SortedTexts({other, old});
    FPrefix = FRoot.Path() + "/prefix";
    fs::create_directories(FPrefix);
    WritePrefix(FPrefix, fixture::SettingsHive("cpLocal", FDb.Path, ""));
    FProgram = program;
    FHold = hold;
  }

  const DatabaseAt& Db() const { return FDb; }
  std::string ScriptPath() const { return FPrefix + "/work/IRS" + Year + ".sql"; }
  void WriteScript(const std::string& bytes) const { WriteFileBytes(ScriptPath(), bytes); }

  // Starts the window; it must have passed its connection test.
  ChildProcess& Start() {
    std::vector<std::string> args = {Year};
    if (FHold) args.push_back("--hold");
    FChild = std::make_unique<ChildProcess>(FProgram, args, FPrefix + "/work",
                                            std::map<std::string, std::string>{{"WINEPREFIX", FPrefix},
                                                                               {"QT_QPA_PLATFORM", "offscreen"},
                                                                               {"ISC_PASSWORD", FPassword}},
                                            FRoot.Path() + "/stderr");
    EXPECT_TRUE(FChild->WaitFor("ready", 60000));
    EXPECT_EQ(FChild->Lines().empty() ? "" : FChild->Lines().back(), "ready 1");
    FCmdline = FChild->Cmdline();
    return *FChild;
  }

  // Presses "&Aplicar" and waits for the load's end; the lines of this load.
  std::vector<std::string> Apply(int timeoutMs = 120000) {
    const size_t from = FChild->Lines().size();
    FChild->Send("apply");
    EXPECT_TRUE(FChild->WaitFor("loaded", timeoutMs)) << Joined(FChild->Lines());
    return LastLoad(FChild->Lines(), from);
  }

  // Closes the window: it must end normally, with nothing on its standard error (no sanitizer
  // report, no warning), and the password must be nowhere in what it showed or wrote.
  void Finish() {
    FChild->Send("quit");
    FChild->ReadRest(60000);
    const int status = FChild->Wait(60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string errors = ReadFileBytes(FRoot.Path() + "/stderr");
    EXPECT_EQ(errors.find("ERROR: AddressSanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    std::vector<Seen> texts = {{"command line", FCmdline}};
    for (const std::string& line : FChild->Lines()) texts.push_back({"output line", line});
    EXPECT_EQ(FindSecret(FPassword, texts, {FRoot.Path()}), std::vector<std::string>{});
  }

  ChildProcess& Child() { return *FChild; }
  std::vector<std::string> OldRows;

 private:
  TempFolder FRoot;
  std::string FPassword;
  DatabaseAt FDb;
  std::string FPrefix;
  std::string FProgram;
  bool FHold = false;
  std::unique_ptr<ChildProcess> FChild;
  std::string FCmdline;
};

// How the script file is taken away while the confirmation box is up ("&Aplicar" was enabled
// by the file, and the load has read and checked it whole before asking). As root (CI)
// permission bits do not stop a read, so the faults are ones that stop root too: the name is
// gone, is a folder, or is a link that loops.
struct GoneCase {
  const char* Name;
  std::function<void(const std::string& path)> TakeAway;
};

class ScriptFileGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ScriptFileGone, TheLinesReadBeforeTheQuestionAreLoadedThenACorrectedFileLoads) {
  LoadSetup setup({}, TABELAS_YEARLOAD_CHILD, true);
  const auto fresh = MakeRows(1000, 30, YearValue);
  const std::string script = ScriptText(fresh);
  setup.WriteScript(script);
  ChildProcess& child = setup.Start();

  const size_t from = child.Lines().size();
  child.Send("apply");
  ASSERT_TRUE(child.WaitFor("box Aviso|", 60000)) << Joined(child.Lines());
  GetParam().TakeAway(setup.ScriptPath());
  child.Send("go");  // "&Sim" on the confirmation
  ASSERT_TRUE(child.WaitFor("box ", 60000)) << Joined(child.Lines());
  child.Send("go");  // "OK" on the final box
  ASSERT_TRUE(child.WaitFor("loaded", 60000)) << Joined(child.Lines());
  const auto lines = LastLoad(child.Lines(), from);

  // The file was read once, before the question: what was read and checked is what ran.
  EXPECT_TRUE(Has(lines, "log A carregar ficheiro IRS" + Year + ".sql")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "stmt 1")) << Joined(lines);
  EXPECT_EQ(lines.back(), "loaded");
  EXPECT_EQ(lines[lines.size() - 2], Success) << Joined(lines);
  const auto other = MakeRows(500000, 20, YearValue - 1);
  EXPECT_EQ(DumpRows(setup.Db()), SortedTexts({other, fresh}));

  // The operator puts the file right and presses again: asked again, then loaded.
  std::error_code ec;
  fs::remove_all(setup.ScriptPath(), ec);
  setup.WriteScript(script);
  const size_t again = child.Lines().size();
  child.Send("apply");
  for (int box = 0; box < 2; ++box) {
    ASSERT_TRUE(child.WaitFor("box ", 60000)) << Joined(child.Lines());
    child.Send("go");
  }
  ASSERT_TRUE(child.WaitFor("loaded", 60000));
  const auto second = LastLoad(child.Lines(), again);
  EXPECT_TRUE(Has(second, Success)) << Joined(second);
  EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const std::string& l) { return l.rfind("box Aviso|", 0) == 0; }));
  EXPECT_EQ(DumpRows(setup.Db()), SortedTexts({other, fresh}));
  setup.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScriptFileGone,
    ::testing::Values(GoneCase{"Removed", [](const std::string& path) { fs::remove(path); }},
                      GoneCase{"ReplacedByAFolder",
                               [](const std::string& path) {
                                 fs::remove(path);
                                 fs::create_directory(path);
                                 WriteFileBytes(path + "/inside.sql", "SELECT 1 FROM RDB$DATABASE;\r\n");
                               }},
                      GoneCase{"LinkThatLoops",
                               [](const std::string& path) {
                                 fs::remove(path);
                                 fs::create_symlink(fs::path(path).filename(), path);
                               }}),
    [](const ::testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.Name); });

// The bytes of a row's name that are text in no code page: undefined in windows-1252 (81 8D 8F
// 90 9D), never part of UTF-8 (C0 C1 F5-FF), a lone continuation byte, a cut sequence. Such a
// file goes out with no connection character set, since the server would turn the five
// undefined bytes into NUL characters in a UTF8 column.
const std::string BadBytes = "x\x81\x8d\x8f\x90\x9d\xc0\xc1\xf5\xfe\xff\x80 \xe2\x82|";

// The stored bytes of a column of one row, read as they are.
std::string Stored(const DatabaseAt& db, const std::string& select) {
  const TVariant value = test_support::ReadValue(db.Server, db.Path, select);
  const std::string* text = std::get_if<std::string>(&value);
  return text ? *text : "<no text>";
}

// Where the bytes go, and what the load must then do.
struct BytesCase {
  const char* Name;
  std::string Statement;  // the script's statement with the bytes
  bool Stored;            // true: loaded, the bytes unchanged; false: the server refuses it
  std::string ErrorLine;  // the server's message line the log must show when refused
};

class BytesInNoCodePage : public ::testing::TestWithParam<BytesCase> {};

TEST_P(BytesInNoCodePage, ReachTheServerUnchangedOrItsErrorIsReported) {
  LoadSetup setup({"CREATE TABLE IRS_NOTAS (ID INTEGER NOT NULL PRIMARY KEY, NOTA_NONE VARCHAR(60) CHARACTER SET "
                   "NONE, NOTA_UTF8 VARCHAR(60) CHARACTER SET UTF8, NOTA_WIN VARCHAR(60) CHARACTER SET WIN1252)"});
  // The rest of the file in ASCII: beside UTF-8 letters, such bytes make a file of two
  // encodings, refused before anything is loaded.
  auto fresh = MakeRows(1000, 5, YearValue);
  std::string script = "SET SQL DIALECT 3;\r\n";
  for (Row& r : fresh) {
    r.Name = "Tabela " + std::to_string(r.Id);
    script += InsertStatement(r) + "\r\n";
  }
  script += GetParam().Statement + "\r\n";
  setup.WriteScript(script);
  setup.Start();
  const auto lines = setup.Apply();
  if (GetParam().Stored) {
    EXPECT_TRUE(Has(lines, Success)) << Joined(lines);
    EXPECT_EQ(Stored(setup.Db(), "SELECT COALESCE(NOTA_NONE, NOTA_WIN) FROM IRS_NOTAS WHERE ID = 1"), BadBytes);
    const auto other = MakeRows(500000, 20, YearValue - 1);
    EXPECT_EQ(DumpRows(setup.Db()), SortedTexts({other, fresh}));
  } else {
    EXPECT_TRUE(Has(lines, Failure)) << Joined(lines);
    EXPECT_TRUE(Has(lines, "log ISC ERROR MESSAGE:")) << Joined(lines);
    const std::string& error = GetParam().ErrorLine;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(error) != std::string::npos; }))
        << Joined(lines);
    EXPECT_EQ(DumpRows(setup.Db()), setup.OldRows);
  }
  setup.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Columns, BytesInNoCodePage,
    ::testing::Values(
        BytesCase{"NoCharacterSet", "INSERT INTO IRS_NOTAS (ID, NOTA_NONE) VALUES (1, '" + BadBytes + "');", true, ""},
        BytesCase{"Windows1252", "INSERT INTO IRS_NOTAS (ID, NOTA_WIN) VALUES (1, '" + BadBytes + "');", true, ""},
        BytesCase{"Utf8", "INSERT INTO IRS_NOTAS (ID, NOTA_UTF8) VALUES (1, '" + BadBytes + "');", false,
                  "Malformed string"},
        BytesCase{"OutsideALiteral", "INSERT INTO IRS_NOTAS (ID, NOTA_NONE) VALUES (1, " + BadBytes + ");", false,
                  "Token unknown"}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// A script of 100 MB or a little more, as a year's file may grow: every INSERT under ten lines of notes.
std::string LargeScript(const std::vector<Row>& rows) {
  std::string s = "/* Tabelas de retenção na fonte de IRS */\r\nSET SQL DIALECT 3;\r\n";
  s.reserve(rows.size() * 1100);
  for (const Row& r : rows) {
    for (int line = 0; line < 10; ++line)
      s += "-- Tabela " + std::to_string(r.Table) + ", nota " + std::to_string(line) +
           ": rendimento mensal até ao limite do escalão; taxa marginal e parcela a abater; ver despacho\r\n";
    s += InsertStatement(r) + "\r\n";
  }
  return s;
}

// Loads the script with the window built without sanitizers; the program's peak resident set,
// read from /proc once the load has ended (the resource usage of the reaped child would also
// count this process's pages, shared with it between fork and exec).
long PeakRssKbOfLoad(const std::string& script, const std::vector<std::string>& expectedRows) {
  LoadSetup setup({}, TABELAS_YEARLOAD_CHILD_PLAIN);
  setup.WriteScript(script);
  setup.Start();
  const auto lines = setup.Apply(600000);
  const long peakKb = setup.Child().PeakRssKbSoFar();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("|A Tabela de IRS do ano " + Year + " foi inserida com sucesso.") != std::string::npos;
  })) << Joined(lines).substr(0, 4000);
  if (!expectedRows.empty()) {
    EXPECT_EQ(DumpRows(setup.Db()), expectedRows);
  }
  setup.Finish();
  return peakKb;
}

// The peak memory of a whole load of a 100 MB script stays within 3 × the script + 50 MB.
TEST(LargeScript, LoadsWithinItsMemoryBound) {
  const long baseKb = PeakRssKbOfLoad(ScriptText(MakeRows(1000, 10, YearValue)), {});
  const auto fresh = MakeRows(1000, 81000, YearValue);
  const std::string script = LargeScript(fresh);
  ASSERT_GE(script.size(), 100u << 20);
  const auto other = MakeRows(500000, 20, YearValue - 1);
  const long peakKb = PeakRssKbOfLoad(script, SortedTexts({other, fresh}));
  const double mb = 1024.0 * 1024.0;
  const double bound = 3.0 * double(script.size()) / mb + 50.0;
  std::printf("script %.1f MB: peak RSS %.1f MB (bound %.1f MB); a 10-row script's load: %.1f MB\n",
              double(script.size()) / mb, peakKb / 1024.0, bound, baseKb / 1024.0);
  EXPECT_LE(peakKb / 1024.0, bound);
}

}  // namespace
