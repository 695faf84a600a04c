// window_load: the real window's year load, timed, for the window-against-sql-run benchmark.
//
//   window_load [--server HOST] DATABASE SCRIPT   loads SCRIPT as the year 2024 into DATABASE,
//                                                 local, or on the server HOST over TCP
//   window_load --create DATABASE                 creates an empty database (dialect 3)
//
// The load runs as the operator's would: a Wine prefix of its own (in a temporary folder) holds
// the settings, the working directory holds IRS2024.sql (a link to SCRIPT), the window is created
// (settings, connection test) and LoadYearTable runs with every box answered. Prints
// "ok: SECONDS" (the load alone) and exits 0 when the success box came; otherwise the log, 1.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>

#include "app/TApplication.h"
#include "app/unMain.h"
#include "support/ModalBoxAnswerer.h"
#include "support/WineHiveText.h"

namespace {

class TBenchForm : public TfrmMain {
 public:
  using TfrmMain::dxAno;
  using TfrmMain::LoadYearTable;
  using TfrmMain::Memo1;
};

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--create") return Create(argv[2]);
  const bool tcp = argc == 5 && std::string(argv[1]) == "--server";
  if (argc != 3 && !tcp) {
    std::fputs("usage: window_load [--server HOST] DATABASE SCRIPT | window_load --create DATABASE\n", stderr);
    return 2;
  }
  const std::string server = tcp ? argv[2] : "";
  const std::string database = std::filesystem::absolute(argv[argc - 2]).string();
  const std::filesystem::path script = std::filesystem::absolute(argv[argc - 1]);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication application(argc, argv);

  QTemporaryDir prefix;
  const std::filesystem::path root = prefix.path().toStdString();
  std::ofstream(root / "system.reg") << fixture::Hive(fixture::MachineRoot, "");
  std::ofstream(root / "user.reg") << fixture::SettingsHive(tcp ? "cpTCP_IP" : "cpLocal", database, server);
  std::filesystem::create_directory(root / "work");
  std::filesystem::create_symlink(script, root / "work" / "IRS2024.sql");
  qputenv("WINEPREFIX", prefix.path().toUtf8());
  std::filesystem::current_path(root / "work");

  TBenchForm form;
  form.dxAno.SetText("2024");
  bool success = false;
  fixture::ModalBoxAnswerer boxes(
      [&](QMessageBox& box) {
        success = success || box.text().endsWith(QStringLiteral("foi inserida com sucesso."));
        box.buttons().front()->click();
      },
      1);

  const auto start = std::chrono::steady_clock::now();
  form.LoadYearTable();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!form.ConnectionOk() || !success) {
    std::fprintf(stderr, "%s\n", form.Memo1.toPlainText().toUtf8().constData());
    return 1;
  }
  std::printf("ok: %.3f\n", took.count());
  return 0;
}
