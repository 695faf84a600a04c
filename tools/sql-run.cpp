// sql-run: runs a script file through TIB_Script in one transaction, as the year load does.
//
//   sql-run [--rollback] [--one-by-one] [--yield-interval MS] DATABASE FILE
//
// DATABASE is a local path, opened by the embedded engine, or host:path over TCP; the user is
// SYSDBA and the client library takes the password from ISC_PASSWORD. The run yields between
// items to a Qt event loop, which processes its pending events at most once every MS
// milliseconds (5 by default; 0: at every yield). With --one-by-one every statement goes to the
// server in a request of its own (a server too old for EXECUTE BLOCK; a comparison). On success
// the transaction is committed (rolled back with --rollback) and "ok: N statements executed" is
// printed; on an error its message goes to standard error, the transaction is rolled back and
// the exit status is 1.
// When a script item failed, the message is followed by "FILE:LINE: " and the item's first
// line (shortened), as compilers report, for editors to jump to. The file is read and checked
// before anything runs, as the year load does (a regular file, at most 1 GiB, no NUL byte, then
// CheckScript): a refusal is "FILE:LINE: error: " and why, with exit status 1 and nothing run;
// the first transaction-control and the first structure-changing statement are named as
// "FILE:LINE: warning: ". The script goes out in the character set CheckScript decided. Its
// texts and the arguments it names are UTF-8; on Windows a console gets them as wide
// characters, a redirected stream as UTF-8, every line ending in one CR LF.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Transaction.h"
#include "platform/core/CodePage.h"
#include "platform/core/Console.h"
#include "platform/core/SysUtils.h"
#include "platform/core/TEventPump.h"
#include "script/IB_Script.h"
#include "script/ScriptCheck.h"
#include "script/ScriptSource.h"

namespace {

// Every line of standard error goes out here.
void PrintError(const std::string& message) {
  WriteText(stderr, message.empty() || message.back() != '\n' ? message + "\n" : message);
}

void Warn(const std::string& fileName, const TScriptStatementRef& statement, const std::string& charSet,
          const char* what, const char* why) {
  if (statement.Line == 0) return;
  PrintError(fileName + ":" + std::to_string(statement.Line) + ": warning: " + what + " \"" +
             ToUtf8(statement.Text, charSet) + "\"" + why);
}

void PrintOut(const std::string& line) { WriteText(stdout, line + "\n"); }

int Usage() {
  PrintError("usage: sql-run [--rollback] [--one-by-one] [--yield-interval MS] DATABASE FILE");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool rollback = false;
  bool oneByOne = false;
  long interval = 5;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
    const std::string option = argv[first];
    if (option == "--rollback") {
      rollback = true;
    } else if (option == "--one-by-one") {
      oneByOne = true;
    } else if (option == "--yield-interval" && first + 1 < argc) {
      char* end = nullptr;
      interval = std::strtol(argv[++first], &end, 10);
      if (*end != '\0' || end == argv[first] || interval < 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (argc - first != 2) return Usage();
  const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  const std::string database = arguments[first];
  const std::string fileName = arguments[first + 1];

  // The yield processes the pending events of a real event loop, as the window's does.
  int qtArgc = 1;
  QCoreApplication application(qtArgc, argv);
  TIB_Session session;
  session.OnProcessMessages = TEventPump(std::chrono::milliseconds(interval),
                                        [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });

  TIB_Connection connection(nullptr, &session);
  TIB_Transaction transaction(nullptr, &session);
  TIB_Script script(nullptr, &session);
  bool running = false;  // the error, if one comes, is the script's
  try {
    connection.SetDatabaseName(database);
    transaction.SetIB_Connection(&connection);
    transaction.AutoCommit = false;
    script.SetIB_Connection(&connection);
    script.SetIB_Transaction(&transaction);
    script.SetYield(true);
    script.SetOneByOne(oneByOne);

    // Read and checked whole first, as the year load does.
    TPreparedScript prepared = PrepareScript(fileName);
    const TScriptCheck& check = prepared.Check;
    connection.CharSet = check.CharSet;
    Warn(fileName, check.Control, check.CharSet, "instrução de controlo de transacções",
         ": se ocorrer um erro depois desta linha, o que o ficheiro já tiver gravado não pode ser desfeito");
    Warn(fileName, check.Structure, check.CharSet, "instrução que altera a estrutura da base de dados", "");
    script.SetSQLText(std::move(prepared.File.Text));

    connection.Connect();
    transaction.StartTransaction();
    running = true;
    script.Execute();
    running = false;
    if (transaction.InTransaction()) rollback ? transaction.Rollback() : transaction.Commit();
    connection.Disconnect();
  } catch (const EScriptRefused& e) {
    PrintError(fileName + ":" + std::to_string(e.Line()) + ": error: " + e.Reason());
    return 1;
  } catch (const std::exception& e) {
    PrintError(e.what());
    if (running && script.StatementLine() > 0)
      PrintError(fileName + ":" + std::to_string(script.StatementLine()) + ": " +
                 ShownLine(script.StatementFirstLine(), connection.CharSet, TLineForm::lfEditor));
    try {
      if (transaction.InTransaction()) transaction.Rollback();
    } catch (const std::exception& r) {
      PrintError(r.what());
    }
    try {
      connection.Disconnect();
    } catch (const std::exception& d) {
      PrintError(d.what());
    }
    return 1;
  }
  PrintOut("ok: " + std::to_string(script.StatementsExecuted()) + " statements executed");
  return 0;
}
