// The program killed (SIGKILL) at many moments of a real year load on an embedded database:
// afterwards the year holds exactly its old rows or exactly the script's, and the file is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "reliability/ChildProcess.h"
#include "reliability/LoadFixture.h"
#include "support/WineHiveText.h"

using namespace reliability;

namespace {

using Clock = std::chrono::steady_clock;

const std::string Year = "2024";
constexpr int YearValue = 2024;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// A moment of the load: the markers (in turn) after which the kill comes, and a delay after
// them. No marker: the load runs to its end; "apply" alone: the delay counts from the press.
struct Moment {
  std::string Name;
  std::vector<std::string> Markers;
  std::chrono::microseconds Delay{0};
  bool Hold = false;  // the child waits at each box until told to go on (never told here)
};

// What one run of the child showed, and what its kill left.
struct Outcome {
  std::vector<std::string> Lines;
  std::string Cmdline;
  bool Executed = false;   // the script run had ended
  bool Committed = false;  // the commit had returned
  Clock::duration CommitTime{};  // from the script's end to the commit's
  Clock::duration LoadTime{};  // from "apply" to the end of the load
};

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

class KilledMidLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Shared = new Setup;
    Shared->Rows = EnvInt("TABELAS_KILL_ROWS", 20000);
    Shared->Root = std::make_unique<TempFolder>("tabelas-kill");
    const std::string& root = Shared->Root->Path();
    Shared->Base = root + "/base.fdb";
    Shared->Load = root + "/load.fdb";
    Shared->Prefix = root + "/prefix";
    std::filesystem::create_directories(Shared->Prefix);
    WritePrefix(Shared->Prefix, fixture::SettingsHive("cpLocal", Shared->Load, ""));

    const auto other = MakeRows(500000, 300, YearValue - 1);
    const auto old = MakeRows(1, 2000, YearValue);
    const auto fresh = MakeRows(100000, Shared->Rows, YearValue);
    Shared->OldRows = SortedTexts({other, old});
    Shared->NewRows = SortedTexts({other, fresh});

    TIB_Connection connection;
    connection.SetPath(Shared->Base);
    connection.CreateDatabase();
    connection.Disconnect();
    const DatabaseAt base{"", Shared->Base};
    for (const std::string& s : Schema) ExecuteAll(base, {s});
    std::vector<std::string> inserts;
    for (const auto* set : {&other, &old})
      for (const Row& r : *set) inserts.push_back(InsertStatement(r));
    ExecuteAll(base, inserts);
    WriteFileBytes(Shared->Prefix + "/work/IRS" + Year + ".sql", ScriptText(fresh));
    Shared->Password = ChildPassword();
  }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
  }

  // Runs the load on a fresh copy of the database (or on the one the last run left) and kills it
  // at the moment (no marker: lets it end, then quits). The secret search covers what it showed
  // and every file it could write.
  static Outcome Run(const Moment& moment, int index, bool freshCopy = true) {
    if (freshCopy)
      std::filesystem::copy_file(Shared->Base, Shared->Load, std::filesystem::copy_options::overwrite_existing);
    Outcome outcome;
    std::vector<std::string> args = {Year};
    if (moment.Hold) args.push_back("--hold");
    ChildProcess child(TABELAS_YEARLOAD_CHILD, args, Shared->Prefix + "/work",
                       {{"WINEPREFIX", Shared->Prefix},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"ISC_PASSWORD", Shared->Password}},
                       Shared->Root->Path() + "/stderr-" + std::to_string(index) + (freshCopy ? "" : "-again"));
    EXPECT_TRUE(child.WaitFor("ready", 60000)) << moment.Name;
    EXPECT_EQ(child.Lines().empty() ? "" : child.Lines().back(), "ready 1") << moment.Name;
    outcome.Cmdline = child.Cmdline();
    child.Send("apply");
    const Clock::time_point applied = Clock::now();
    Clock::time_point executedAt{};
    if (moment.Markers.empty()) {
      EXPECT_TRUE(child.WaitFor("executed", 300000));
      executedAt = Clock::now();
      EXPECT_TRUE(child.WaitFor("txn ended", 60000));
      outcome.CommitTime = Clock::now() - executedAt;
      EXPECT_TRUE(child.WaitFor("loaded", 60000));
      outcome.LoadTime = Clock::now() - applied;
      child.Send("quit");
      child.ReadRest(60000);
      child.Wait(60000);
    } else {
      for (const std::string& marker : moment.Markers) {
        if (marker == "apply") continue;
        EXPECT_TRUE(child.WaitFor(marker, 300000)) << moment.Name << ": no marker " << marker;
      }
      if (moment.Delay.count() > 0) {
        // A busy wait: a sleep may overshoot a short delay by far more than the delay itself.
        const auto until = Clock::now() + moment.Delay;
        while (Clock::now() < until) {
        }
      }
      child.Kill();
      EXPECT_TRUE(child.Exited()) << moment.Name << ": the child was not reaped 10 s after SIGKILL";
      child.ReadRest(10000);
    }
    outcome.Lines = child.Lines();
    const auto executed = std::find(outcome.Lines.begin(), outcome.Lines.end(), "executed");
    outcome.Executed = executed != outcome.Lines.end();
    outcome.Committed = outcome.Executed && std::find(executed, outcome.Lines.end(), "txn ended") != outcome.Lines.end();
    if (moment.Markers.empty()) {
      EXPECT_TRUE(Has(outcome.Lines, "box yearload-child|A Tabela de IRS do ano " + Year + " foi inserida com sucesso."));
    }
    return outcome;
  }

  // The year's rows after the run, compared in full with the two allowed states, the file's
  // validation, and the password nowhere.
  static void Check(const Moment& moment, const Outcome& outcome, int index) {
    SCOPED_TRACE(moment.Name);
    std::vector<std::string> rows;
    try {
      rows = DumpRows({"", Shared->Load});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the database does not open after the kill: " << e.what();
      return;
    }
    const bool old = rows == Shared->OldRows;
    const bool fresh = rows == Shared->NewRows;
    if (!outcome.Executed)
      EXPECT_TRUE(old) << "killed before the script's end, yet the rows are not the old ones (" << rows.size()
                       << " rows)";
    else if (outcome.Committed)
      EXPECT_TRUE(fresh) << "the commit had returned, yet the rows are not the script's (" << rows.size()
                         << " rows)";
    else
      EXPECT_TRUE(old || fresh) << "neither the old rows nor the script's (" << rows.size() << " rows)";
    const Validation validation = ValidateFile(Shared->Load);
    Shared->Warnings += validation.Warnings;
    std::vector<Seen> texts;
    if (fresh && validation.OnlyIndexPageErrors) {
      // Killed while its engine collected the old rows the commit had deleted: an index page
      // written without a dead row's entry before the data page without the row. No transaction
      // sees that row and the next collection removes it. A sweep runs that collection; a live
      // row missing from the index, or a broken index, outlasts it and fails here.
      ++Shared->Collected;
      SweepFile(Shared->Load);
      const Validation swept = ValidateFile(Shared->Load);
      EXPECT_EQ(swept.Errors, "") << "after a sweep:\n" << swept.Output << "before it:\n" << validation.Output;
      const Outcome again = Run({"the year loaded again after the sweep", {}}, index, false);
      EXPECT_TRUE(again.Committed) << "the year does not load again";
      EXPECT_TRUE(DumpRows({"", Shared->Load}) == Shared->NewRows) << "loaded again, the rows are not the script's";
      EXPECT_EQ(ValidateFile(Shared->Load).Errors, "") << "after the year was loaded again";
      texts.push_back({"command line", again.Cmdline});
      for (const std::string& line : again.Lines) texts.push_back({"output line", line});
    } else {
      EXPECT_EQ(validation.Errors, "") << validation.Output;
    }

    texts.push_back({"command line", outcome.Cmdline});
    for (const std::string& line : outcome.Lines) texts.push_back({"output line", line});
    EXPECT_EQ(FindSecret(Shared->Password, texts, {Shared->Root->Path()}), std::vector<std::string>{})
        << "run " << index;
  }

  struct Setup {
    int Rows = 0;
    int Warnings = 0;  // validation warnings over all runs
    int Collected = 0;  // runs whose validation found a dead row's index entry gone before the row
    std::unique_ptr<TempFolder> Root;
    std::string Base, Load, Prefix, Password;
    std::vector<std::string> OldRows, NewRows;
  };
  static Setup* Shared;
};

KilledMidLoad::Setup* KilledMidLoad::Shared = nullptr;

// Kills at 20 moments: at the confirmation, around the delete, along the script, and spread
// over the commit (timed by an uninterrupted load first). For longer runs, TABELAS_KILL_RANDOM=N
// adds N kills at random times of the whole load, TABELAS_KILL_COMMIT=N N kills around the commit.
TEST_F(KilledMidLoad, YearHoldsItsOldRowsOrTheScriptsRows) {
  const Moment whole{"uninterrupted load", {}};
  const Outcome calibration = Run(whole, 0);
  const auto loadTime = calibration.LoadTime;
  ASSERT_TRUE(calibration.Committed) << "the uninterrupted load did not succeed";
  Check(whole, calibration, 0);
  if (HasFailure()) return;

  const int items = Shared->Rows + 1;  // the SET command is an item too
  std::vector<Moment> moments = {
      {"confirmation shown, nothing deleted", {"box Aviso|"}, {}, true},
      {"delete starting", {"log A eliminar registos"}},
      {"delete under way", {"log A eliminar registos"}, std::chrono::microseconds(3000)},
      {"after the delete, file being read", {"log A carregar ficheiro"}},
  };
  for (int percent : {0, 2, 10, 25, 40, 50, 60, 75, 90, 99, 100}) {
    const int item = std::clamp(items * percent / 100, 1, items);
    moments.push_back({"script item " + std::to_string(item) + " of " + std::to_string(items),
                       {"stmt " + std::to_string(item)}});
  }
  // The commit's time as the uninterrupted load took it, in thirds; then just after it.
  const auto commit = std::chrono::duration_cast<std::chrono::microseconds>(calibration.CommitTime);
  for (int third : {0, 1, 2})
    moments.push_back({"commit, " + std::to_string(third) + "/3 of its time", {"executed"}, commit * third / 3});
  moments.push_back({"commit returned", {"executed", "txn ended"}});
  moments.push_back({"success box shown", {"executed", "box "}});
  std::mt19937 random(std::random_device{}());
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(loadTime);
  for (int i = 0, n = EnvInt("TABELAS_KILL_RANDOM", 0); i < n; ++i) {
    const auto at = std::chrono::microseconds(std::uniform_int_distribution<long long>(0, span.count())(random));
    moments.push_back({"random, " + std::to_string(at.count()) + " us into the load", {"apply"}, at});
  }
  // TABELAS_KILL_COMMIT=N: N kills at random times from the script's end to one and a half
  // times the commit's time, most of them in the commit.
  for (int i = 0, n = EnvInt("TABELAS_KILL_COMMIT", 0); i < n; ++i) {
    const auto at =
        std::chrono::microseconds(std::uniform_int_distribution<long long>(0, commit.count() * 3 / 2)(random));
    moments.push_back({"in the commit, " + std::to_string(at.count()) + " us after the script", {"executed"}, at});
  }

  int oldCount = 0, newCount = 0, index = 1;
  for (const Moment& moment : moments) {
    const Outcome outcome = Run(moment, index);
    Check(moment, outcome, index);
    ++index;
    const bool old = DumpRows({"", Shared->Load}) == Shared->OldRows;
    (old ? oldCount : newCount)++;
    std::printf("  %-45s -> %s%s\n", moment.Name.c_str(), old ? "old rows" : "script's rows",
                outcome.Committed ? " (commit had returned)" : outcome.Executed ? " (script had ended)" : "");
    if (HasFailure()) break;
  }
  std::printf(
      "kills: %zu; old rows after %d, script's rows after %d; validation warnings (orphan pages) %d; index entries "
      "of dead rows gone before the rows (sound after a sweep) %d; load %.2f s, commit %.1f ms\n",
      moments.size(), oldCount, newCount, Shared->Warnings, Shared->Collected,
      std::chrono::duration<double>(loadTime).count(),
      std::chrono::duration<double, std::milli>(calibration.CommitTime).count());
}

// The check above accepts index page errors when a sweep clears them. A live row missing from the
// primary key (its leaf page put back as it was before the row's insert) gives gfix the same
// summary, and the sweep must leave it an error.
TEST(SweepAfterKill, LeavesALiveRowMissingFromItsIndexAnError) {
  const TempFolder folder("tabelas-index");
  const std::string path = folder.Path() + "/live.fdb", before = folder.Path() + "/before.fdb";
  TIB_Connection connection;
  connection.SetPath(path);
  connection.CreateDatabase();
  connection.Disconnect();
  const DatabaseAt db{"", path};
  for (const std::string& s : Schema) ExecuteAll(db, {s});
  std::vector<std::string> inserts;
  for (const Row& r : MakeRows(1, 100, YearValue)) inserts.push_back(InsertStatement(r));
  ExecuteAll(db, inserts);
  std::filesystem::copy_file(path, before);
  const auto live = MakeRows(1000, 1, YearValue);
  ExecuteAll(db, {InsertStatement(live[0])});

  const std::string old = ReadFileBytes(before);
  std::string now = ReadFileBytes(path);
  ASSERT_GE(old.size(), 18u);
  const size_t pageSize = uint8_t(old[16]) | size_t(uint8_t(old[17])) << 8;  // the header page's
  ASSERT_TRUE(pageSize >= 1024 && pageSize <= 32768 && old.size() % pageSize == 0) << pageSize;
  constexpr char BTreePage = 7;  // a page's type, its first byte
  std::vector<size_t> changed;
  for (size_t at = 0; at + pageSize <= std::min(old.size(), now.size()); at += pageSize)
    if (now[at] == BTreePage && now.compare(at, pageSize, old, at, pageSize) != 0) changed.push_back(at);
  ASSERT_EQ(changed.size(), 1u) << "the insert changed one index page";
  now.replace(changed[0], pageSize, old, changed[0], pageSize);
  WriteFileBytes(path, now);

  const Validation broken = ValidateFile(path);
  EXPECT_TRUE(broken.OnlyIndexPageErrors) << broken.Output;
  EXPECT_EQ(broken.IndexPageErrors, 1) << broken.Output;
  // The dump reads in the key's order (the index): the row is lost to it, as to a look-up.
  EXPECT_EQ(DumpRows(db).size(), 100u);
  SweepFile(path);
  const Validation swept = ValidateFile(path);
  EXPECT_EQ(swept.IndexPageErrors, 1) << swept.Output;
}

}  // namespace
