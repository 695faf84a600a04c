// sql-run: runs a script file through TIB_Script in one transaction, as the year load does.
//
//   sql-run [--rollback] [--one-by-one] [--yield-interval MS] [--call-timeout SECONDS] DATABASE FILE
//
// DATABASE is a local path, opened by the embedded engine, or host:path over TCP; the user is
// SYSDBA and the client library takes the password from ISC_PASSWORD. The run yields between
// items to a Qt event loop, which processes its pending events at most once every MS
// milliseconds (5 by default; 0: at every yield). With --one-by-one every statement goes to the
// server in a request of its own (a server too old for EXECUTE BLOCK; a comparison). On success
// the transaction is committed (rolled back with --rollback) and "ok: N statements executed" is
// printed; on an error its message goes to standard error, the transaction is rolled back and
// the exit status is 1.
// Every call to the server has a bound, SECONDS (60 by default, 0: none): a call with no answer
// for that long is abandoned (the connection closed, TIB_Connection::SetCallTimeout), reported
// as the run's error, and the run ends rolled back with exit status 1 (a COMMIT's excepted). SIGTERM or SIGINT
// during the run stops it before the next item (a call out then, or one that starts after, is
// abandoned at once), rolls it back, and the exit status is 128 + the signal (143 for
// SIGTERM); one that comes once the commit has begun lets the commit end.
// A COMMIT whose answer was lost (the call abandoned at its bound, the connection gone under it),
// the file's own or the run's final one, may have landed or not: the message says that it is
// not known, and the exit status is 4; what the file committed before it stays.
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
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_StopGuard.h"
#include "platform/db/IB_Transaction.h"
#include "platform/core/CodePage.h"
#include "platform/core/Console.h"
#include "platform/core/StopRequest.h"
#include "platform/core/SysUtils.h"
#include "platform/core/TEventPump.h"
#include "script/IB_Script.h"
#include "script/ScriptCheck.h"
#include "script/ScriptSource.h"
#include "script/StatementKind.h"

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

// The exit status of a run whose commit's answer was lost.
constexpr int ExitUnknown = 4;

// A COMMIT whose answer was lost: the file's own at line (0: the run's final commit).
std::string LostCommitText(const std::string& fileName, int32_t line) {
  if (line == 0) return "the answer to the commit was lost: whether the run's work was committed is not known";
  return fileName + ":" + std::to_string(line) +
         ": the answer to this COMMIT was lost: whether the work before it was committed is not known; nothing "
         "after it was run";
}

int Usage() {
  PrintError("usage: sql-run [--rollback] [--one-by-one] [--yield-interval MS] [--call-timeout SECONDS] DATABASE "
             "FILE");
  return 2;
}

// Reads a whole number of at least 0 from the option's argument.
bool ReadCount(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *end == '\0' && end != text && value >= 0;
}

// A stop's rollback and detach wait at most this long: on a link that no longer answers the
// call is given up, the connection closed, and the server rolls the transaction back itself.
constexpr std::chrono::milliseconds StopCallBound{1000};

// The run was stopped by a signal: rolled back, and its exit status.
int Stopped(TIB_Transaction& transaction, TIB_Connection& connection) {
  if (connection.CallTimeout().count() == 0 || connection.CallTimeout() > StopCallBound)
    connection.SetCallTimeout(StopCallBound);
  try {
    if (transaction.InTransaction()) transaction.Rollback();
    connection.Disconnect();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  PrintError("stopped by signal " + std::to_string(StopSignal()) +
             " before the end of the run: its transaction was rolled back");
  return 128 + StopSignal();
}

}  // namespace

int main(int argc, char** argv) {
  // Before the client library is loaded: it hooks these signals too, and hands them on (FbClient).
  InstallStopRequest(true);
  bool rollback = false;
  bool oneByOne = false;
  long interval = 5;
  long callTimeout = 60;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
    const std::string option = argv[first];
    if (option == "--rollback") {
      rollback = true;
    } else if (option == "--one-by-one") {
      oneByOne = true;
    } else if (option == "--yield-interval" && first + 1 < argc) {
      if (!ReadCount(argv[++first], interval)) return Usage();
    } else if (option == "--call-timeout" && first + 1 < argc) {
      if (!ReadCount(argv[++first], callTimeout) || callTimeout > 86400 * 365) return Usage();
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
  TIB_Connection connection(nullptr, &session);
  TIB_Transaction transaction(nullptr, &session);
  TIB_Script script(nullptr, &session);
  TEventPump pump(std::chrono::milliseconds(interval), [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  // A stop request ends the run before its next item; a call out on the server is abandoned.
  session.OnProcessMessages = [&] {
    if (StopRequested()) script.Abort();
    pump();
  };
  // Armed, a stop request abandons the call out and every later one; disarmed, the rollback goes out as usual.
  TIB_StopGuard stopGuard(connection);
  bool running = false;  // the error, if one comes, is the script's
  bool committing = false;  // a stop request no longer stops anything
  bool ended = false;       // committed (or rolled back with --rollback) as asked
  int32_t commitLine = 0;   // the line of the file's last COMMIT sent
  script.OnStatement = [&](TIB_Script* Sender, std::string& Statement, bool& SkipIt) {
    if (!SkipIt && IsCommit(Statement, Sender->Command())) commitLine = Sender->StatementLine();
  };
  try {
    connection.SetCallTimeout(std::chrono::seconds(callTimeout));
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

    if (StopRequested()) return Stopped(transaction, connection);
    stopGuard.Arm(true);
    connection.Connect();
    transaction.StartTransaction();
    running = true;
    script.Execute();
    running = false;
    stopGuard.Arm(false);
    if (StopRequested()) return Stopped(transaction, connection);
    committing = true;
    if (transaction.InTransaction()) rollback ? transaction.Rollback() : transaction.Commit();
    committing = false;
    ended = true;
    connection.Disconnect();
  } catch (const EScriptRefused& e) {
    PrintError(fileName + ":" + std::to_string(e.Line()) + ": error: " + e.Reason());
    return 1;
  } catch (const std::exception& e) {
    stopGuard.Arm(false);
    // The file's own COMMIT, or the final one, with no answer: not known whether it landed.
    const bool ownCommit = running && commitLine != 0 && script.StatementLine() == commitLine;
    const bool commitLost = IsAnswerLost(e) && (ownCommit || (committing && !rollback));
    if (StopRequested() && !committing) {
      if (commitLost) PrintError(LostCommitText(fileName, commitLine));
      return Stopped(transaction, connection);
    }
    PrintError(e.what());
    // Only the disconnect failed: the run's transaction had ended as asked.
    if (ended) {
      PrintOut("ok: " + std::to_string(script.StatementsExecuted()) + " statements executed");
      return 0;
    }
    if (commitLost) {
      PrintError(LostCommitText(fileName, ownCommit ? commitLine : 0));
      try {
        connection.Disconnect();
      } catch (const std::exception& d) {
        PrintError(d.what());
      }
      return ExitUnknown;
    }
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
