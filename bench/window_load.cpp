// window_load: the window's year load, timed, for the window-against-sql-run benchmark.
//
//   window_load [--server HOST] DATABASE SCRIPT   loads SCRIPT as the year 2024 into DATABASE,
//                                                 local, or on the server HOST over TCP
//   window_load --create DATABASE                 creates an empty database (dialect 3)
//
// The load runs as the window runs it: the load's unit on the window's components, in a Qt
// application with the window's session (its yields process the pending events), every
// question answered yes. Prints "ok: SECONDS" (the load alone) and exits 0 when it loaded;
// otherwise what it logged, 1.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/TApplication.h"
#include "load/YearLoad.h"

namespace {

int Create(const std::string& database) {
  try {
    TIB_Connection connection;
    connection.SetSQLDialect(3);
    connection.Username = "SYSDBA";
    connection.SetPath(database);
    connection.CreateDatabase();
    connection.Disconnect();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// Yes to every question; the log kept for a failure.
class TBenchOperator : public TLoadOperator {
 public:
  std::string Logged;
  bool Ask(TLoadQuestion, const std::string&, bool) override { return true; }
  void Log(const std::string& line) override { Logged += line + "\n"; }
  void Progress(int64_t, int64_t, bool) override {}
  void Tell(const std::string& text, bool) override { Logged += text + "\n"; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--create") return Create(argv[2]);
  const bool tcp = argc == 5 && std::string(argv[1]) == "--server";
  if (argc != 3 && !tcp) {
    std::fputs("usage: window_load [--server HOST] DATABASE SCRIPT | window_load --create DATABASE\n", stderr);
    return 2;
  }
  const std::string database = std::filesystem::absolute(argv[argc - 2]).string();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication application(argc, argv);

  TIB_Session session;
  TApplication::WireSession(session);
  TLoadComponents parts(&session);
  if (tcp) {
    parts.Connection.SetProtocol(cpTCP_IP);
    parts.Connection.SetServer(argv[2]);
  }
  parts.Connection.SetPath(database);
  TYearLoadOptions options;
  options.YearText = "2024";
  options.MaxYear = 2024;
  options.FileName = std::filesystem::absolute(argv[argc - 1]).string();
  TBenchOperator person;

  const auto start = std::chrono::steady_clock::now();
  const TYearLoadResult result = TYearLoad(parts.Parts(), options, person).Run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result.Outcome != TLoadOutcome::loLoaded) {
    std::fprintf(stderr, "%s", person.Logged.c_str());
    return 1;
  }
  std::printf("ok: %.3f\n", took.count());
  return 0;
}
