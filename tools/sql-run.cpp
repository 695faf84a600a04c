// sql-run: runs a script file through TIB_Script in one transaction, wired as the year load's
// components are. Its options and exit status are in --help (About and Epilogue below).
//
// The run yields between items to a Qt event loop, which processes its pending events at most
// once every MS milliseconds. SIGTERM or SIGINT during the run stops it before the next item (a
// call out then, or one that starts after, is abandoned at once) and rolls it back; one that
// comes once a COMMIT has begun, the file's own or the final one, lets it end, and the message
// says what stays committed. A COMMIT whose answer was lost (the call abandoned at its bound, the
// connection gone under it) may have landed or not: the message says that it is not known (exit
// status 4), a stop or not. When a script item failed, the message
// is followed by "FILE:LINE: " and the item's first line (shortened), as compilers report, for
// editors to jump to. The file is read and checked before anything runs, as the year load does
// (a regular file, at most 1 GiB, no NUL byte, then CheckScript): a refusal is "FILE:LINE:
// erro: " and why; the first transaction-control and the first structure-changing statement are
// named as "FILE:LINE: aviso: ". The script goes out in the character set CheckScript decided.
// Its texts and the arguments it names are UTF-8; on Windows a console gets them as wide
// characters, a redirected stream as UTF-8, every line ending in one CR LF.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "load/DatabaseSettings.h"
#include "load/YearLoad.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_StopGuard.h"
#include "platform/core/CodePage.h"
#include "platform/core/Console.h"
#include "platform/core/StopRequest.h"
#include "platform/core/SysUtils.h"
#include "platform/core/TEventPump.h"
#include "platform/db/FbClient.h"
#include "script/IB_Script.h"
#include "script/ScriptCheck.h"
#include "script/ScriptCommits.h"
#include "script/ScriptSource.h"
#include "script/StatementKind.h"
#include "tools/ToolOptions.h"

namespace {

// Every line of standard error goes out here.
void PrintError(const std::string& message) {
  WriteText(stderr, message.empty() || message.back() != '\n' ? message + "\n" : message);
}

void Warn(const std::string& fileName, const TScriptStatementRef& statement, const std::string& charSet,
          const char* what, const char* why) {
  if (statement.Line == 0) return;
  PrintError(fileName + ":" + std::to_string(statement.Line) + ": aviso: " + what + " \"" +
             ToUtf8(statement.Text, charSet) + "\"" + why);
}

void PrintOut(const std::string& line) { WriteText(stdout, line + "\n"); }

// "ok: N instruções executadas", the line of a run that ended as asked.
std::string DoneText(int64_t statements) {
  return "ok: " + std::to_string(statements) + (statements == 1 ? " instrução executada" : " instruções executadas");
}

// The exit status of a run whose commit's answer was lost.
constexpr int ExitUnknown = 4;

// A COMMIT whose answer was lost: the file's own at line (0: the run's final commit).
std::string LostCommitText(const std::string& fileName, int32_t line) {
  if (line == 0) return "a resposta à gravação perdeu-se: não se sabe se o que a execução fez foi gravado";
  return fileName + ":" + std::to_string(line) +
         ": a resposta a este COMMIT perdeu-se: não se sabe se o que veio antes dele foi gravado; nada depois dele "
         "foi executado";
}

const char* const About =
    "Executa o FICHEIRO de instruções SQL na BASE de dados numa só transacção, como a carga do ano o\n"
    "executa, e grava-a no fim (ou desfá-la, com --rollback); se uma instrução falhar, a transacção é\n"
    "desfeita. O ficheiro é lido e verificado inteiro antes de se executar alguma coisa.";

const char* const Epilogue =
    "A BASE é um caminho local, aberto pelo motor embebido, ou servidor:caminho, por TCP. O utilizador\n"
    "é SYSDBA e a palavra-passe vem da variável de ambiente ISC_PASSWORD.\n"
    "\n"
    "Estado de saída:\n"
    "  0      executado: \"ok: N instruções executadas\"\n"
    "  1      o ficheiro foi recusado, uma instrução falhou ou o servidor não respondeu: desfeito\n"
    "         (o que o próprio ficheiro gravou fica)\n"
    "  2      utilização errada: nada foi tentado\n"
    "  4      não se sabe se um COMMIT (o do ficheiro ou o final) foi feito: a resposta perdeu-se\n"
    "  128+N  terminado pelo sinal N antes do fim (130: Ctrl+C, 143: SIGTERM): desfeito (o que\n"
    "         o próprio ficheiro gravou fica; um COMMIT em curso acaba primeiro)\n"
    "\n"
    "Exemplo:\n"
    "  ISC_PASSWORD=segredo sql-run --rollback servidor:/dados/empresa.fdb IRS2026.sql\n";

// A stop's rollback and detach wait at most this long: on a link that no longer answers the
// call is given up, the connection closed, and the server rolls the transaction back itself.
constexpr std::chrono::milliseconds StopCallBound{1000};

// The run was stopped by a signal: rolled back, and its exit status. committedLine: the line of
// the file's last COMMIT that answered (0: none), whose work stays.
int Stopped(TIB_Transaction& transaction, TIB_Connection& connection, int32_t committedLine) {
  if (connection.CallTimeout().count() == 0 || connection.CallTimeout() > StopCallBound)
    connection.SetCallTimeout(StopCallBound);
  try {
    if (transaction.InTransaction()) transaction.Rollback();
    connection.Disconnect();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  PrintError("terminado pelo sinal " + std::to_string(StopSignal()) + " antes do fim da execução: " +
             (committedLine == 0 ? std::string("a transacção foi desfeita")
                                 : "o que veio até ao COMMIT da linha " + std::to_string(committedLine) +
                                       " ficou gravado; o que veio depois dele foi desfeito"));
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
  TToolOptions command("sql-run", "[opções] BASE FICHEIRO", About);
  command.Flag("--rollback", "desfaz a transacção no fim em vez de a gravar", rollback);
  command.Flag("--one-by-one",
               "cada instrução num pedido ao servidor só seu (um servidor sem EXECUTE\n"
               "BLOCK; uma comparação)",
               oneByOne);
  command.Number("--yield-interval", "MS",
                 "processa os eventos pendentes no máximo uma vez cada MS milissegundos\n"
                 "(5; 0: a cada instrução)",
                 interval, 0, 60000, "um número inteiro de milissegundos");
  command.Number("--call-timeout", "SEGUNDOS",
                 "quanto esperar pela resposta do servidor a cada pedido (60; 0: sem\n"
                 "limite); sem resposta, a execução falha e é desfeita",
                 callTimeout, 0, 86400L * 365, "um número inteiro de segundos");
  command.Operands(2, 2);
  command.Epilogue(Epilogue);
  command.ClientVersion(FbClient::DescribeDefault);
  if (const std::optional<int> exit = command.ParseOrExit(CommandLineArguments(argc, argv))) return *exit;
  const std::string database = command.OperandValues()[0];
  const std::string fileName = command.OperandValues()[1];

  // The yield processes the pending events of a real event loop, as the window's does.
  int qtArgc = 1;
  QCoreApplication application(qtArgc, argv);
  TIB_Session session;
  TLoadComponents parts(&session);
  TIB_Connection& connection = parts.Connection;
  TIB_Transaction& transaction = parts.Transaction;
  TIB_Script& script = parts.Script;
  TEventPump pump(std::chrono::milliseconds(interval), [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  // A stop request ends the run before its next item; a call out on the server is abandoned.
  session.OnProcessMessages = [&] {
    if (StopRequested()) script.Abort();
    pump();
  };
  // Armed, a stop request abandons the call out and every later one; disarmed, the rollback goes out as usual.
  TIB_StopGuard stopGuard(connection);
  bool connecting = false;  // the error, if one comes, is the attach's
  bool running = false;  // the error, if one comes, is the script's
  bool committing = false;  // a stop request no longer stops anything
  bool ended = false;       // committed (or rolled back with --rollback) as asked
  TScriptCommits commits(stopGuard);  // the file's own COMMITs, not cut by a stop
  script.OnStatement = [&](TIB_Script* Sender, std::string& Statement, bool& SkipIt) {
    commits.Answered();
    if (SkipIt || Sender->Kind() != skTransactionControl || !IsCommit(Statement, Sender->Command())) return;
    if (!commits.Sending(*Sender)) {
      SkipIt = true;
      Sender->Abort();
    }
  };
  try {
    connection.SetCallTimeout(std::chrono::seconds(callTimeout));
    connection.SetDatabaseName(database);
    script.SetYield(true);
    script.SetOneByOne(oneByOne);

    // Read and checked whole first, as the year load does.
    TPreparedScript prepared = PrepareScript(fileName);
    const TScriptCheck& check = prepared.Check;
    connection.CharSet = check.CharSet;
    Warn(fileName, check.Control, check.CharSet, "instrução de controlo de transacções",
         ": se ocorrer um erro depois desta linha, o que o ficheiro já tiver gravado não pode ser desfeito");
    Warn(fileName, check.Structure, check.CharSet, "instrução que altera a estrutura da base de dados", "");
    script.SetSQLText(std::move(prepared.File));

    if (StopRequested()) return Stopped(transaction, connection, 0);
    stopGuard.Arm(true);
    connecting = true;
    connection.Connect();
    connecting = false;
    transaction.StartTransaction();
    running = true;
    script.Execute();
    running = false;
    commits.Answered();
    stopGuard.Arm(false);
    if (StopRequested()) return Stopped(transaction, connection, commits.Committed());
    committing = true;
    if (transaction.InTransaction()) rollback ? transaction.Rollback() : transaction.Commit();
    committing = false;
    ended = true;
    connection.Disconnect();
  } catch (const EScriptRefused& e) {
    PrintError(fileName + ":" + std::to_string(e.Line()) + ": erro: " + e.Reason());
    return 1;
  } catch (const std::exception& e) {
    stopGuard.Arm(false);
    // The file's own COMMIT, or the final one, with no answer: not known whether it landed.
    const bool ownCommit = running && commits.Out() != 0 && script.StatementLine() == commits.Out();
    const bool commitLost = IsAnswerLost(e) && (ownCommit || (committing && !rollback));
    // A stop says what stays committed only where that is known.
    if (StopRequested() && !committing && !commitLost) return Stopped(transaction, connection, commits.Committed());
    PrintError(e.what());
    // What a failed attach means, in the words the window and irs-load use.
    if (connecting)
      if (const std::string hint = ConnectionHint(e, connection); !hint.empty()) PrintError(hint);
    // Only the disconnect failed: the run's transaction had ended as asked.
    if (ended) {
      PrintOut(DoneText(script.StatementsExecuted()));
      return 0;
    }
    if (commitLost) {
      PrintError(LostCommitText(fileName, ownCommit ? commits.Out() : 0));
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
  PrintOut(DoneText(script.StatementsExecuted()));
  return 0;
}
