// Benchmark of the AUTODDL rule's cost: one script of N INSERTs run through TIB_Script with
// AUTODDL off (one execute-immediate per statement) and on (prepare, statement type, execute),
// over TCP and embedded; alternating rounds, medians, statements per second and the ratio.
//
//   autoddl_bench [--host H] [--statements N] [--rounds R] [--tcp-only]
//
// The rounds alternate the two ways, rotating which goes first; each round attaches, runs the
// script in an explicitly started transaction (the year load's arrangement), and rolls the work
// back untimed, so every round starts from the same empty table. Only Execute is timed. The
// server must listen on the host (127.0.0.1 by default); the password comes from ISC_PASSWORD.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_DSQL.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Script.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Tax-table rows as the year's script holds them: single-line INSERTs with quoted text.
TStrings Inserts(int n) {
  static const char* const kTexts[] = {"N\xc3\xa3o casado; sem dependentes", "Casado, dois titulares",
                                       "Casado, \xc3\xbanico titular", "Pens\xc3\xb5" "es; ''tabela'' VII"};
  TStrings lines;
  lines.reserve(static_cast<size_t>(n) + 1);
  for (int i = 1; i <= n; ++i)
    lines.push_back("INSERT INTO IRS (ID_IRS_IRS, AA_CIVIL_IRS, TABELA, ESCALAO, DESCRICAO, LIMITE, TAXA) VALUES (" +
                    std::to_string(i) + ", 2024, " + std::to_string(i % 7 + 1) + ", " + std::to_string(i % 20) +
                    ", '" + kTexts[i % 4] + "', " + std::to_string(700 + i) + ".50, 0." +
                    std::to_string(1000 + i % 9000) + ");");
  return lines;
}

void Configure(TIB_Connection& conn, const std::string& host, const std::string& path) {
  if (!host.empty()) {
    conn.SetProtocol(cpTCP_IP);
    conn.SetServer(host);
  }
  conn.SetPath(path);
}

// One timed run of the script; the work is rolled back afterwards.
double Run(const std::string& host, const std::string& path, const TStrings& script, int64_t expected) {
  TIB_Session session;
  TIB_Connection conn(nullptr, &session);
  TIB_Transaction txn(nullptr, &session);
  TIB_Script run(nullptr, &session);
  Configure(conn, host, path);
  txn.SetIB_Connection(&conn);
  txn.AutoCommit = false;
  run.SetIB_Transaction(&txn);
  run.SQL() = script;
  conn.Connect();
  txn.StartTransaction();
  const auto start = std::chrono::steady_clock::now();
  run.Execute();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.StatementsExecuted() != expected) {
    std::fprintf(stderr, "executed %lld statements, expected %lld\n", static_cast<long long>(run.StatementsExecuted()),
                 static_cast<long long>(expected));
    std::exit(1);
  }
  txn.Rollback();
  conn.Disconnect();
  return seconds;
}

struct Result {
  double off = 0, on = 0, ratio = 0, lowest = 0, highest = 0;
};

Result Measure(const std::string& host, const std::string& path, int statements, int rounds) {
  const TStrings off = Inserts(statements);
  TStrings on = {"SET AUTODDL ON;"};
  on.insert(on.end(), off.begin(), off.end());
  Run(host, path, off, statements);  // warms the server's caches and the page cache
  std::vector<double> tOff, tOn, ratios;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = Run(host, path, off, statements);
      b = Run(host, path, on, statements);
    } else {
      b = Run(host, path, on, statements);
      a = Run(host, path, off, statements);
    }
    tOff.push_back(a);
    tOn.push_back(b);
    ratios.push_back(b / a);
    std::fprintf(stderr, "  round %d: off %.3f s, on %.3f s, %.3f\n", r + 1, a, b, b / a);
  }
  Result res;
  res.off = Median(tOff);
  res.on = Median(tOn);
  res.ratio = Median(ratios);
  res.lowest = *std::min_element(ratios.begin(), ratios.end());
  res.highest = *std::max_element(ratios.begin(), ratios.end());
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  // The character set of the file names, which the client library converts (irs-load's main).
  std::setlocale(LC_CTYPE, "");
  std::string host = "127.0.0.1";
  int statements = 20000;
  int rounds = 9;
  bool tcpOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (a == "--statements" && i + 1 < argc) {
      statements = std::atoi(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--tcp-only") {
      tcpOnly = true;
    } else {
      std::fprintf(stderr, "usage: %s [--host H] [--statements N] [--rounds R] [--tcp-only]\n", argv[0]);
      return 2;
    }
  }
  if (statements < 1 || rounds < 1) return 2;

  std::string dir = (std::filesystem::temp_directory_path() / "tabelas-autoddl-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  chmod(dir.c_str(), 0755);  // the server may run as another user
  const std::string path = dir + "/autoddl.fdb";
  int status = 0;
  try {
    {
      TIB_Connection conn;
      conn.SetPath(path);
      conn.CreateDatabase();
      TIB_Transaction txn;
      txn.SetIB_Connection(&conn);
      TIB_DSQL dsql;
      dsql.SetIB_Transaction(&txn);
      txn.StartTransaction();
      dsql.ExecuteImmediate(
          "CREATE TABLE IRS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS SMALLINT NOT NULL, TABELA "
          "SMALLINT, ESCALAO SMALLINT, DESCRICAO VARCHAR(80), LIMITE NUMERIC(15,2), TAXA NUMERIC(7,4))");
      txn.Commit();
      conn.Disconnect();
      chmod(path.c_str(), 0666);
    }
    std::printf("%d INSERTs, %d rounds of each way, alternating; medians\n\n", statements, rounds);
    std::printf("| access | AUTODDL off | AUTODDL on | statements/s off | statements/s on | on / off | rounds |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---|\n");
    for (int k = tcpOnly ? 1 : 0; k < 2; ++k) {
      const bool tcp = k == 1;
      std::fprintf(stderr, "%s:\n", tcp ? "TCP" : "embedded");
      const Result r = Measure(tcp ? host : std::string(), path, statements, rounds);
      std::printf("| %s | %.3f s | %.3f s | %.0f | %.0f | %.3f | %.3f to %.3f |\n", tcp ? "TCP" : "embedded", r.off,
                  r.on, statements / r.off, statements / r.on, r.ratio, r.lowest, r.highest);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
