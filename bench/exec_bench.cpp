// Benchmark of script execution: sql-run against isql-fb and a bare execute-immediate loop, on
// generated tax-table scripts, embedded and over TCP; medians, ratios, linearity, peak memory.
//
//   exec_bench [--embedded-only | --tcp-only] [--no-instructions] [--host H] [--reps N]
//              [--sizes 1000,10000,100000]
//   exec_bench --bare DATABASE STATEMENTS   (the floor, run as a child like the other two)
//   exec_bench --bare-streamed DATABASE STATEMENTS   (the same, reading one statement at a time)
//   exec_bench --write-script N FILE        (the script of N INSERTs and FILE.split, for profiling)
//
// Every run is a child process on a fresh copy of one database file (a table and a view over it);
// the ways are timed alternately, rotating which goes first: sql-run, sql-run processing events at
// every yield (--yield-interval 0), isql-fb -q -i, and the bare loop over the pre-split statements.
// Then one embedded run of 10,000 statements of each way under callgrind counts instructions.
// Over TCP the server --host names (default TABELAS_TCP_HOST) must be listening
// (bench/run-exec-bench.sh starts one of its own); the password comes from ISC_PASSWORD.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/db/FbClient.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_DSQL.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Parse.h"
#include "support/BoundQuery.h"

extern char** environ;

namespace {

// ---- The script -------------------------------------------------------------------------

const std::vector<std::string> kSchema = {
    "CREATE TABLE IRS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS SMALLINT NOT NULL, "
    "TABELA SMALLINT, ESCALAO SMALLINT, DESCRICAO VARCHAR(80), LIMITE NUMERIC(15,2), TAXA NUMERIC(7,4), "
    "PARCELA NUMERIC(15,2), DEPENDENTES SMALLINT)",
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, TABELA, ESCALAO, DESCRICAO, LIMITE, TAXA, PARCELA, "
    "DEPENDENTES FROM IRS",
};

// A year's tax tables as a script file: a header comment, the dialect, a SET TERM block with a
// small procedure, then `inserts` single-line INSERTs through the view with a comment at each
// table, quoted text with ";" and doubled quotes, and one COMMIT at the end.
std::string TaxScript(int inserts) {
  static const char* const kTexts[] = {
      "N\xc3\xa3o casado; sem dependentes", "Casado, dois titulares", "Casado, \xc3\xbanico titular",
      "Titular com defici\xc3\xaancia; ''grau'' > 60%", "Pens\xc3\xb5" "es; ''tabela'' VII",
      "Trabalho dependente -- Continente"};
  Random r(0x2545f4914f6cdd1dull);
  std::string t;
  t.reserve(static_cast<size_t>(inserts) * 200 + 4096);
  t += "/* Tabelas de reten\xc3\xa7\xc3\xa3o na fonte de IRS\r\n   Ano civil 2024; gerado para o benchmark. */\r\n";
  t += "SET SQL DIALECT 3;\r\n\r\n";
  t += "-- Limpeza de um ano\r\nSET TERM ^ ;\r\n";
  t += "CREATE PROCEDURE P_IRS_LIMPA (ANO SMALLINT) AS\r\nBEGIN\r\n"
       "  DELETE FROM V_IRS WHERE AA_CIVIL_IRS = :ANO; /* o ano todo */\r\nEND^\r\n";
  t += "SET TERM ; ^\r\nCOMMIT;\r\n\r\n";
  char line[512];
  for (int i = 1; i <= inserts; ++i) {
    const int table = 1 + (i - 1) / 500;
    if ((i - 1) % 500 == 0) {
      std::snprintf(line, sizeof line, "\r\n-- Tabela %d; escal\xc3\xb5" "es de rendimento mensal\r\n", table);
      t += line;
    }
    const uint32_t limit = 700 + r.Below(20000);
    std::snprintf(line, sizeof line,
                  "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, TABELA, ESCALAO, DESCRICAO, LIMITE, TAXA, PARCELA, "
                  "DEPENDENTES) VALUES (%d, 2024, %d, %d, '%s', %u.%02u, %u.%04u, %u.%02u, %u);\r\n",
                  i, table, 1 + (i - 1) % 500, kTexts[r.Below(6)], limit, r.Below(100), r.Below(50),
                  r.Below(10000), r.Below(900), r.Below(100), r.Below(6));
    t += line;
  }
  t += "\r\nCOMMIT;\r\n";
  return t;
}

// The statements as the reader cuts them (the commands left out), NUL-separated: what the
// floor executes, the same texts sql-run sends.
std::string PreSplit(const std::string& script) {
  const std::string text = JoinLinesCRLF(SplitLines(script));
  std::string out, statement, command, parameter, terminator;
  int32_t start = 0, end = 0;
  while (NextStatement(text, statement, command, parameter, start, end, terminator)) {
    if (!command.empty()) continue;
    out += statement;
    out += '\0';
  }
  return out;
}

std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The floor: a bare execute-immediate loop -------------------------------------------

void Check(const FbClient& client, const FbStatus& status, const char* what) {
  if (!status.Failed()) return;
  std::fprintf(stderr, "%s: %s\n", what, FrameISCErrorText(client.ErrorInfo(status.Vector())).c_str());
  std::exit(1);
}

// streamed: the statements read one at a time, so that the loop's peak memory is the engine's
// and the client's alone (the memory benchmark's floor); else the whole file first.
int Bare(const char* database, const char* statementsFile, bool streamed = false) {
  std::ifstream in;
  const std::string all = streamed ? std::string() : Slurp(statementsFile);
  if (streamed) in.open(statementsFile, std::ios::binary);
  std::string one;
  FbClient client;
  client.Load();
  FbStatus st;
  isc_db_handle db = 0;
  const std::string user = "SYSDBA";
  std::string dpb = {isc_dpb_version1, isc_dpb_user_name, static_cast<char>(user.size())};
  dpb += user;
  // The connection character set sql-run gives this UTF-8 script: the engine's work per
  // statement is then the same on both sides.
  const std::string charSet = "UTF8";
  dpb += {isc_dpb_lc_ctype, static_cast<char>(charSet.size())};
  dpb += charSet;
  client.isc_attach_database(st.Ptr(), 0, database, &db, static_cast<short>(dpb.size()), dpb.data());
  Check(client, st, "attach");
  const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
  struct {
    isc_db_handle* db;
    int tpbLength;
    const char* tpb;
  } teb{&db, static_cast<int>(sizeof tpb), tpb};
  isc_tr_handle tr = 0;
  long count = 0;
  for (size_t pos = 0; streamed ? bool(std::getline(in, one, '\0')) : pos < all.size();) {
    const size_t nul = streamed ? 0 : all.find('\0', pos);
    const size_t len = streamed ? one.size() : nul - pos;
    const char* const text = streamed ? one.data() : all.data() + pos;
    if (!tr) {  // at the start, and after a COMMIT statement
      client.isc_start_multiple(st.Ptr(), &tr, 1, &teb);
      Check(client, st, "start");
    }
    client.isc_dsql_execute_immediate(st.Ptr(), &db, &tr, static_cast<unsigned short>(len), text, 3, nullptr);
    // A comment-only piece is the server's -104, dropped as the runner drops it.
    if (st.Failed() && client.isc_sqlcode(st.Vector()) != -104) Check(client, st, "execute");
    ++count;
    pos = nul + 1;
  }
  if (tr) {
    client.isc_commit_transaction(st.Ptr(), &tr);
    Check(client, st, "commit");
  }
  client.isc_detach_database(st.Ptr(), &db);
  std::printf("bare: %ld statements executed\n", count);
  return 0;
}

// ---- Children, timing, memory -----------------------------------------------------------

struct RunResult {
  double seconds = 0;     // wall time
  double cpuSeconds = 0;  // user + system time of the child (and its threads)
  long maxRssKB = 0;
};

// The child runs under /usr/bin/time, which reports the child's own peak: the rusage of a child
// spawned straight from here would carry this process's high-water mark from before the exec.
RunResult Spawn(const std::vector<std::string>& args, const std::string& outFile) {
  const std::string memFile = outFile + ".rss";
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", memFile};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};  // /usr/bin/time's, which includes the child it waited for
  wait4(pid, &status, 0, &usage);
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed:\n%s\n", args[0].c_str(), Slurp(outFile).c_str());
    std::exit(1);
  }
  const long rssKB = std::atol(Slurp(memFile).c_str());
  std::filesystem::remove(memFile);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {std::chrono::duration<double>(t1 - t0).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime), rssKB};
}

// isql reports a failing statement and goes on with exit status 0: its output must be clean.
void RequireSilent(const std::string& outFile, const char* tool) {
  const std::string out = Slurp(outFile);
  if (out.find("Statement failed") != std::string::npos || out.find("SQLSTATE") != std::string::npos) {
    std::fprintf(stderr, "%s reported errors:\n%s\n", tool, out.substr(0, 2000).c_str());
    std::exit(1);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Execute(TIB_Connection& conn, const std::vector<std::string>& statements) {
  TIB_Transaction txn;
  txn.SetIB_Connection(&conn);
  TIB_DSQL dsql;
  dsql.SetIB_Connection(&conn);
  dsql.SetIB_Transaction(&txn);
  txn.StartTransaction();
  for (const std::string& s : statements) dsql.ExecuteImmediate(s);
  txn.Commit();
}

int64_t RowsOf(const std::string& database, const std::string& host) {
  return std::get<int64_t>(test_support::ReadValue(host, database, "SELECT COUNT(*) FROM V_IRS"));
}

// sql-run as it is (the yield processes events at most every 5 ms), and processing them at
// every yield, to show what that costs.
enum Way { SqlRun, SqlRunEvery, Isql, Floor, Ways };
const char* const kWayName[Ways] = {"sql-run", "sql-run every yield", "isql-fb", "bare loop"};

struct Figures {
  std::string access;
  int statements = 0;
  size_t scriptBytes = 0;
  double median[Ways] = {};
  double cpuMedian[Ways] = {};
  double ratioFloor = 0, ratioIsql = 0, floorIsql = 0, everyFloor = 0;  // medians of the per-round ratios
  double ratioFloorMin = 0, ratioFloorMax = 0;                            // their spread, for sql-run/bare
  long rssKB[Ways] = {};                                 // the largest peak of the rounds
};

Figures Measure(const std::string& dir, const std::string& host, int statements, int reps, const char* self) {
  const std::string script = dir + "/IRS" + std::to_string(statements) + ".sql";
  const std::string split = dir + "/IRS" + std::to_string(statements) + ".split";
  const std::string text = TaxScript(statements);
  std::ofstream(script, std::ios::binary) << text;
  std::ofstream(split, std::ios::binary) << PreSplit(text);
  const std::string tmpl = dir + "/template.fdb", db = dir + "/run.fdb", out = dir + "/out.txt";
  const std::string name = host.empty() ? db : host + ":" + db;

  Figures f;
  f.access = host.empty() ? "embedded" : "TCP";
  f.statements = statements;
  f.scriptBytes = text.size();
  std::vector<double> times[Ways], cpu[Ways], rFloor, rIsql, fIsql, eFloor;
  for (int rep = 0; rep < reps; ++rep) {
    double t[Ways];
    for (int k = 0; k < Ways; ++k) {
      const int way = (rep + k) % Ways;
      std::filesystem::copy_file(tmpl, db, std::filesystem::copy_options::overwrite_existing);
      chmod(db.c_str(), 0666);
      RunResult r;
      if (way == SqlRun) {
        r = Spawn({TABELAS_SQL_RUN, name, script}, out);
      } else if (way == SqlRunEvery) {
        r = Spawn({TABELAS_SQL_RUN, "--yield-interval", "0", name, script}, out);
      } else if (way == Isql) {
        r = Spawn({"isql-fb", "-q", "-i", script, name}, out);
        RequireSilent(out, "isql-fb");
      } else {
        r = Spawn({self, "--bare", name, split}, out);
      }
      const int64_t rows = RowsOf(db, host);
      if (rows != statements) {
        std::fprintf(stderr, "%s left %lld rows, not %d\n", kWayName[way], static_cast<long long>(rows), statements);
        std::exit(1);
      }
      t[way] = r.seconds;
      times[way].push_back(r.seconds);
      cpu[way].push_back(r.cpuSeconds);
      f.rssKB[way] = std::max(f.rssKB[way], r.maxRssKB);
      std::filesystem::remove(db);
    }
    rFloor.push_back(t[SqlRun] / t[Floor]);
    rIsql.push_back(t[SqlRun] / t[Isql]);
    fIsql.push_back(t[Floor] / t[Isql]);
    eFloor.push_back(t[SqlRunEvery] / t[Floor]);
    std::fprintf(stderr, "  %s %d round %d: sql-run %.3f s, every yield %.3f s, isql-fb %.3f s, bare %.3f s\n",
                 f.access.c_str(), statements, rep + 1, t[SqlRun], t[SqlRunEvery], t[Isql], t[Floor]);
  }
  for (int w = 0; w < Ways; ++w) {
    f.median[w] = Median(times[w]);
    f.cpuMedian[w] = Median(cpu[w]);
  }
  f.ratioFloor = Median(rFloor);
  f.ratioFloorMin = *std::min_element(rFloor.begin(), rFloor.end());
  f.ratioFloorMax = *std::max_element(rFloor.begin(), rFloor.end());
  f.ratioIsql = Median(rIsql);
  f.floorIsql = Median(fIsql);
  f.everyFloor = Median(eFloor);
  std::filesystem::remove(script);
  std::filesystem::remove(split);
  return f;
}

// Megabytes of 10^6 bytes; the peaks come in KiB.
double PeakMB(long kib) { return kib * 1024.0 / 1e6; }
double LimitMB(size_t scriptBytes) { return 3 * scriptBytes / 1e6 + 50; }

void Report(const std::vector<Figures>& all) {
  std::printf("\nWall time, medians of the rounds; the ratios are medians of each round's ratio.\n");
  std::printf("\n| access | statements | script MB | sql-run s | isql-fb s | bare loop s | sql-run/bare | "
              "sql-run/isql | bare/isql | sql-run us/stmt | sql-run peak MB | limit MB | every yield s | "
              "every yield/bare |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Figures& f : all) {
    const double mb = f.scriptBytes / 1e6;
    std::printf("| %s | %d | %.2f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.1f | %.1f | %.1f | %.3f | %.3f |\n",
                f.access.c_str(), f.statements, mb, f.median[SqlRun], f.median[Isql], f.median[Floor], f.ratioFloor,
                f.ratioIsql, f.floorIsql, f.median[SqlRun] / f.statements * 1e6, PeakMB(f.rssKB[SqlRun]),
                LimitMB(f.scriptBytes), f.median[SqlRunEvery], f.everyFloor);
  }
  std::printf("\nCPU time of the children (user + system, medians, s):\n");
  for (const Figures& f : all)
    std::printf("  %s %d: sql-run %.3f, isql-fb %.3f, bare loop %.3f; sql-run/bare %.3f\n", f.access.c_str(),
                f.statements, f.cpuMedian[SqlRun], f.cpuMedian[Isql], f.cpuMedian[Floor],
                f.cpuMedian[SqlRun] / f.cpuMedian[Floor]);
  std::printf("\nPeak memory of the children (MB of 10^6 bytes, largest of the rounds):\n");
  for (const Figures& f : all)
    std::printf("  %s %d: sql-run %.1f, isql-fb %.1f, bare loop %.1f\n", f.access.c_str(), f.statements,
                PeakMB(f.rssKB[SqlRun]), PeakMB(f.rssKB[Isql]), PeakMB(f.rssKB[Floor]));

  bool ok = true;
  std::printf("\nTargets:\n");
  std::map<std::string, std::vector<const Figures*>> byAccess;
  for (const Figures& f : all) {
    const bool time = f.ratioFloor <= 1.05;
    const bool mem = PeakMB(f.rssKB[SqlRun]) <= LimitMB(f.scriptBytes);
    std::printf("  %s %d: sql-run <= 1.05x bare loop: %s (%.3f; rounds %.3f to %.3f); memory: %s\n",
                f.access.c_str(), f.statements, time ? "met" : "MISSED", f.ratioFloor, f.ratioFloorMin,
                f.ratioFloorMax, mem ? "met" : "MISSED");
    ok = ok && time && mem;
    byAccess[f.access].push_back(&f);
  }
  // Linear: each further statement costs about the same, whatever the size reached; the start-up
  // (process, engine, attach) is paid once and drops out of the differences.
  for (const auto& [access, list] : byAccess) {
    for (size_t i = 1; i < list.size(); ++i) {
      const Figures& a = *list[i - 1];
      const Figures& b = *list[i];
      std::printf("  %s sql-run cost of each further statement from %d to %d: %.1f us (bare loop %.1f us)\n",
                  access.c_str(), a.statements, b.statements,
                  (b.median[SqlRun] - a.median[SqlRun]) / (b.statements - a.statements) * 1e6,
                  (b.median[Floor] - a.median[Floor]) / (b.statements - a.statements) * 1e6);
    }
  }
  std::printf("%s\n", ok ? "All time and memory targets met." : "Some targets MISSED.");
}

// User-space instructions of one embedded run of each way under callgrind: a figure that the load
// of a shared machine does not move. System calls and cache misses are not in it.
void CountInstructions(const std::string& dir, int statements, const char* self) {
  const std::string script = dir + "/IRS-count.sql", split = script + ".split";
  const std::string text = TaxScript(statements);
  std::ofstream(script, std::ios::binary) << text;
  std::ofstream(split, std::ios::binary) << PreSplit(text);
  const std::string tmpl = dir + "/template.fdb", db = dir + "/run.fdb", out = dir + "/out.txt";
  const struct {
    const char* name;
    std::vector<std::string> args;
  } ways[] = {{"sql-run", {TABELAS_SQL_RUN, db, script}},
              {"sql-run every yield", {TABELAS_SQL_RUN, "--yield-interval", "0", db, script}},
              {"sql-run --one-by-one", {TABELAS_SQL_RUN, "--one-by-one", db, script}},
              {"bare loop", {self, "--bare", db, split}}};
  constexpr int kWays = int(std::size(ways)), kFloor = kWays - 1;
  double counts[kWays] = {};
  std::printf("\nUser-space instructions, embedded, %d statements, one run each under callgrind:\n", statements);
  for (int i = 0; i < kWays; ++i) {
    std::filesystem::copy_file(tmpl, db, std::filesystem::copy_options::overwrite_existing);
    chmod(db.c_str(), 0666);
    std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    args.insert(args.end(), ways[i].args.begin(), ways[i].args.end());
    Spawn(args, out);
    const std::string log = Slurp(out);
    const size_t at = log.find("Collected : ");
    if (at == std::string::npos) {
      std::fprintf(stderr, "no instruction count from callgrind:\n%s\n", log.c_str());
      std::exit(1);
    }
    counts[i] = std::atof(log.c_str() + at + 12);
    std::filesystem::remove(db);
  }
  for (int i = 0; i < kWays; ++i)
    std::printf("  %s: %.0f (x%.4f of the bare loop; %.0f per statement)\n", ways[i].name, counts[i],
                counts[i] / counts[kFloor], counts[i] / statements);
  const double oneByOne = counts[2] / counts[kFloor];
  std::printf("  target: sql-run --one-by-one <= 1.05 x the bare loop: %s (%.4f)\n", oneByOne <= 1.05 ? "met" : "MISSED",
              oneByOne);
  std::filesystem::remove(script);
  std::filesystem::remove(split);
}

std::vector<int> ParseSizes(const std::string& list) {
  std::vector<int> sizes;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t comma = list.find(',', pos);
    sizes.push_back(std::atoi(list.substr(pos, comma - pos).c_str()));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  // The character set of the file names, which the client library converts (irs-load's main).
  std::setlocale(LC_CTYPE, "");
  if (argc == 4 && std::string(argv[1]) == "--bare") return Bare(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--bare-streamed") return Bare(argv[2], argv[3], true);
  if (argc == 4 && std::string(argv[1]) == "--write-script") {  // for profiling by hand
    const std::string text = TaxScript(std::atoi(argv[2]));
    std::ofstream(argv[3], std::ios::binary) << text;
    std::ofstream(std::string(argv[3]) + ".split", std::ios::binary) << PreSplit(text);
    return 0;
  }

  bool embedded = true, tcp = true, instructions = true;
  // The test command's own server (scripts/fbserver.sh), never a default one.
  std::string host = std::getenv("TABELAS_TCP_HOST") ? std::getenv("TABELAS_TCP_HOST") : "";
  int reps = 0;
  std::vector<int> embeddedSizes = {1000, 10000, 100000}, tcpSizes = {10000, 100000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--embedded-only") {
      tcp = false;
    } else if (a == "--tcp-only") {
      embedded = false;
    } else if (a == "--no-instructions") {
      instructions = false;
    } else if (a == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (a == "--sizes" && i + 1 < argc) {
      embeddedSizes = tcpSizes = ParseSizes(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--embedded-only | --tcp-only] [--no-instructions] [--host H] [--reps N] "
                   "[--sizes A,B,...]\n",
                   argv[0]);
      return 2;
    }
  }

  if (tcp && host.empty()) {
    std::fputs("exec_bench: no server for the TCP rounds: --host H, TABELAS_TCP_HOST, or --embedded-only\n", stderr);
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "tabelas-exec-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  chmod(dir.c_str(), 0755);  // the server may run as another user
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  int status = 0;
  try {
    {
      TIB_Connection conn;
      conn.SetPath(dir + "/template.fdb");
      conn.CreateDatabase();
      Execute(conn, kSchema);
      conn.Disconnect();
    }
    std::vector<Figures> all;
    auto repsFor = [&](int n, bool overTcp) {
      return reps > 0 ? reps : n <= 1000 ? 41 : n <= 10000 ? (overTcp ? 11 : 21) : (overTcp ? 5 : 7);
    };
    if (embedded)
      for (int n : embeddedSizes) all.push_back(Measure(dir, "", n, repsFor(n, false), self.c_str()));
    if (tcp)
      for (int n : tcpSizes) all.push_back(Measure(dir, host, n, repsFor(n, true), self.c_str()));
    Report(all);
    if (instructions && embedded) CountInstructions(dir, 10000, self.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
