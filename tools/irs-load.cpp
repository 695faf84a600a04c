// irs-load: the window's year load from the command line, for unattended updates; it never asks.
// Its options, where the database and the password come from, and its exit status are in
// --help (About, Epilogue and the option table below); the lines it prints are the window's log
// lines, then the outcome's message without the lines the log already showed.
//
// Each question of the window is answered yes by its option and no without it. Every line goes
// to standard output (and to the --log file); the lines of a failure, of a question answered no
// and of a warning go to standard error too, unless both streams go to the same place. On a
// terminal the progress shows on one line that updates, and names each step after the last
// statement. A commit whose answer is lost (the call abandoned at its bound, or the connection
// gone under it) is found out on a new connection: loaded, failed, or not known. SIGTERM,
// SIGINT or SIGHUP stops the load before its commit (a call out then is abandoned at once) and
// rolls it back; one that comes once the commit has begun lets the load end.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "load/DatabaseSettings.h"
#include "load/YearLoad.h"
#include "platform/core/Console.h"
#include "platform/core/StopRequest.h"
#include "platform/core/SysUtils.h"
#include "platform/db/FbClient.h"
#include "platform/registry/Registry.h"
#include "tools/ToolOptions.h"

namespace {

enum TExit {
  exLoaded = 0,    // loaded, or with --check it would be
  exFailed = 1,    // the file failed or the check of what it left refused it: rolled back
  exUsage = UsageExitCode,
  exDeclined = 3,  // a question answered no for lack of its option: nothing changed
  exUnknown = 4,   // not known whether the commit, or one of the file's own, landed (or the year
                   // counted after it disagreed)
  exSetup = 5,     // nothing tried: settings, database, server, login, file
  exBusy = 6,      // another load or the host application holds the table
};

const char* const About =
    "Carrega na base de dados da aplicação a Tabela de IRS de um ano, a partir do ficheiro do ano, como a\n"
    "janela do programa: numa só transacção, com o que o ficheiro deixou verificado antes de gravar; se\n"
    "algo falhar, a carga é desfeita. As perguntas da janela são respondidas sim pela sua opção e não sem ela.";

const char* const Epilogue =
    "A base de dados: a de --database (um caminho local, aberto pelo motor embebido, ou servidor:caminho,\n"
    "por TCP); sem esta opção, a das configurações que a janela do programa usa (no registo do Windows,\n"
    "HKEY_CURRENT_USER ou HKEY_LOCAL_MACHINE, \\Software\\Nordel\\Lumara\\Módulos\\V\\BaseDados).\n"
    "A palavra-passe: o utilizador é SYSDBA e a palavra-passe vem da variável de ambiente ISC_PASSWORD\n"
    "(o LEIA-ME explica como a dar a uma tarefa agendada).\n"
    "\n"
    "Estado de saída:\n"
    "  0      carregado (com --check: a carga seria gravada; nada foi alterado)\n"
    "  1      o ficheiro falhou, ou o que deixou foi recusado: a carga foi desfeita (com --allow-commits,\n"
    "         o que o ficheiro gravou por si fica); corrija o ficheiro\n"
    "  2      utilização errada: nada foi tentado\n"
    "  3      recusado: uma pergunta foi respondida não por falta da sua opção; nada foi alterado\n"
    "  4      não se sabe se a gravação (ou um COMMIT do próprio ficheiro) chegou a ser feita: veja o\n"
    "         que o ano tem antes de repetir\n"
    "  5      nada foi tentado: configurações, base de dados ou servidor inacessível, palavra-passe\n"
    "         recusada, ficheiro em falta ou ilegível; corrija a instalação\n"
    "  6      ocupado: outra carga ou a aplicação principal tem a Tabela de IRS; tente mais tarde\n"
    "  128+N  terminado pelo sinal N antes de gravar (130: Ctrl+C, 143: SIGTERM); nada foi alterado\n"
    "         (com --allow-commits, fica o que o ficheiro gravou por si: um COMMIT dele em curso acaba\n"
    "         primeiro, e a mensagem diz até que linha ficou gravado)\n"
    "\n"
    "Exemplo:\n"
    "  ISC_PASSWORD=segredo irs-load --database servidor:/dados/empresa.fdb --year 2026 --replace --log carga.log\n";

// Where each line goes. Every line: standard output (when not quiet) and the log file; the
// outcome and the error lines always; error lines also to standard error when it goes elsewhere.
class TOutput {
 public:
  enum TKind { okInfo, okOutcome, okError };

  explicit TOutput(bool quiet)
      : FQuiet(quiet), FErrorsApart(!SameDestination(stdout, stderr)), FTerminal(!quiet && IsTerminal(stdout)) {}
  ~TOutput() {
    if (FLog) std::fclose(FLog);
  }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  // Appends to the file from now on; false, with why, when it cannot be opened.
  bool OpenLog(const std::string& fileName, std::string& why) {
    FLog = OpenForAppend(fileName);
    if (!FLog) why = std::strerror(errno);
    return FLog != nullptr;
  }
  void LogOnly(const std::string& line) {
    if (FLog) WriteText(FLog, line + "\n");
  }
  void Line(const std::string& line, TKind kind) {
    ClearProgress();
    if (!FQuiet || kind != okInfo) {
      WriteText(stdout, line + "\n");
      LogOnly(line);
      FPrinted.insert(line);
    }
    if (kind == okError && FErrorsApart) WriteText(stderr, line + "\n");
  }
  bool Printed(const std::string& line) const { return FPrinted.count(line) != 0; }
  bool Terminal() const { return FTerminal; }

  // Written over the line shown before, and over whatever of it is longer; never to the log.
  void ShowProgress(const std::string& line) {
    if (!FTerminal) return;
    size_t width = 0;
    for (const char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    WriteText(stdout, "\r" + line + std::string(FShown > width ? FShown - width : 0, ' '));
    FShown = std::max(FShown, width);
  }
  void ClearProgress() {
    if (!FShown) return;
    std::string blank(FShown + 2, ' ');
    blank.front() = blank.back() = '\r';
    WriteText(stdout, blank);
    FShown = 0;
  }

 private:
  bool FQuiet;
  bool FErrorsApart;
  bool FTerminal;
  std::FILE* FLog = nullptr;
  std::set<std::string> FPrinted;  // the lines standard output got, for the outcome not to repeat them
  size_t FShown = 0;               // the characters the progress line covers on the terminal
};

struct TAnswers {
  bool Replace = false;
  bool Commits = false;
  bool OtherYears = false;
  bool CheckOnly = false;
};

const char* OptionOf(TLoadQuestion question) {
  switch (question) {
    case TLoadQuestion::lqLasting: return "--allow-commits";
    case TLoadQuestion::lqReplace: return "--replace";
    case TLoadQuestion::lqOtherYears: return "--allow-other-years";
  }
  return "";
}

// The window's questions answered by the options, its log and message as lines.
class TConsoleOperator : public TLoadOperator {
 public:
  TConsoleOperator(const TAnswers& answers, std::string yearText, TOutput& output)
      : FAnswers(answers), FYearText(std::move(yearText)), FOutput(output) {}

  bool Ask(TLoadQuestion question, const std::string& text, bool) override {
    // A check changes nothing: a file that commits by itself cannot be checked.
    const bool lastingInCheck = question == TLoadQuestion::lqLasting && FAnswers.CheckOnly;
    const bool yes = lastingInCheck                           ? false
                     : question == TLoadQuestion::lqLasting   ? FAnswers.Commits
                     : question == TLoadQuestion::lqReplace   ? FAnswers.Replace
                                                              : FAnswers.OtherYears;
    if (!yes) FFailing = true;  // what follows tells why nothing was loaded
    for (const std::string& line : ShownLines(text, TShownBreaks::sbMessage)) Print(line);
    Print(yes              ? std::string("Resposta: sim (") + OptionOf(question) + ")."
          : lastingInCheck ? std::string("Resposta: não (com --check o ficheiro não pode gravar por si).")
                           : std::string("Resposta: não, por falta da opção ") + OptionOf(question) + ".");
    return yes;
  }
  void Log(const std::string& text) override {
    for (const std::string& line : ShownLines(text, TShownBreaks::sbLog)) Print(line);
  }
  // The question that follows shows it.
  void LogBeforeQuestion(const std::string&) override {}
  void Failing() override { FFailing = true; }
  // At most ten times a second, and only on a terminal.
  void Progress(int64_t done, int64_t total, bool running) override {
    if (!FOutput.Terminal()) return;
    FCounted = std::to_string(done) + " de " + std::to_string(total) + " instruções";
    if (!running) {
      FOutput.ClearProgress();
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (FShownOnce && now - FLastShown < std::chrono::milliseconds(100)) return;
    FShownOnce = true;
    FLastShown = now;
    FOutput.ShowProgress(FCounted);
  }
  // The statements run and the step under way, until the next line or step.
  void Step(TLoadStep step) override { FOutput.ShowProgress(FCounted + " — " + StepText(step, FYearText)); }
  // The message's lines that the log already showed are not shown again.
  void Tell(const std::string& text, bool warning) override {
    TStrings lines = ShownLines(text, TShownBreaks::sbMessage);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const std::string& line : lines)
      if (!FOutput.Printed(line))
        FOutput.Line(line, FFailing || warning ? TOutput::okError : TOutput::okOutcome);
  }
  // A line of irs-load's own about the outcome.
  void Outcome(const std::string& line) { FOutput.Line(line, FFailing ? TOutput::okError : TOutput::okOutcome); }

 private:
  void Print(const std::string& line) { FOutput.Line(line, FFailing ? TOutput::okError : TOutput::okInfo); }

  TAnswers FAnswers;
  std::string FYearText;
  TOutput& FOutput;
  bool FFailing = false;  // a failure or a decline is being told
  std::string FCounted;   // "N de M instruções", as the run last reported
  bool FShownOnce = false;
  std::chrono::steady_clock::time_point FLastShown{};
};

int ExitCode(const TYearLoadResult& result) {
  switch (result.Outcome) {
    case TLoadOutcome::loLoaded: return result.Confirmed ? exLoaded : exUnknown;
    case TLoadOutcome::loChecked: return exLoaded;
    case TLoadOutcome::loDeclined: return exDeclined;
    case TLoadOutcome::loRefused: return exFailed;
    case TLoadOutcome::loFailed:
      return result.Failure == TLoadFailure::lfSetup  ? exSetup
             : result.Failure == TLoadFailure::lfBusy ? exBusy
                                                      : exFailed;
    case TLoadOutcome::loUnknown: return exUnknown;
  }
  return exFailed;
}

std::string LocalTimeText(std::time_t when) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // The client library converts this program's path, which it sends to the server, from the
  // character set of the environment: with the C locale's, a path beyond ASCII fails the attach.
  std::setlocale(LC_CTYPE, "");
  // Before the client library is loaded: it hooks these signals too, and hands them on (FbClient).
  InstallStopRequest(true);
  const std::time_t now = std::time(nullptr);
  const int currentYear = std::localtime(&now)->tm_year + 1900;

  std::string database, script, logName;
  bool databaseGiven = false, quiet = false;
  long year = currentYear, callTimeout = 60, wait = 10;
  TAnswers answers;
  TToolOptions command("irs-load", "[opções]", About);
  command.Text("--database", "BASE",
               "a base de dados: caminho local (motor embebido) ou servidor:caminho (TCP);\n"
               "por omissão, a das configurações do programa",
               database, &databaseGiven);
  command.Number("--year", "ANO", "o ano a carregar (por omissão, o ano corrente)", year, 0, currentYear,
                 "um ano");
  command.Text("--script", "FICHEIRO", "o ficheiro a carregar (por omissão, IRS<ANO>.sql da pasta de trabalho)",
               script);
  command.Flag("--replace", "substitui os registos que o ano já tenha", answers.Replace);
  command.Flag("--allow-commits",
               "deixa o ficheiro gravar por si: ROLLBACK, SET TRANSACTION ou alterações\n"
               "da estrutura, e os seus COMMIT com eles (um ficheiro que só tem COMMIT\n"
               "é gravado de uma vez, no fim, sem esta opção)",
               answers.Commits);
  command.Flag("--allow-other-years", "deixa gravar o que o ficheiro alterar nos registos de outros anos",
               answers.OtherYears);
  command.Flag("--check",
               "faz a carga toda e diz o que ela deixaria (os registos do ano antes e\n"
               "depois, os outros anos), depois desfá-la: nada é alterado",
               answers.CheckOnly);
  command.Number("--wait", "SEGUNDOS", "quanto esperar pela Tabela de IRS ocupada por outra ligação (10; 0: nada)",
                 wait, 0, 3600, "um número inteiro de segundos");
  command.Number("--call-timeout", "SEGUNDOS",
                 "quanto esperar pela resposta do servidor a cada pedido (60; 0: sem\n"
                 "limite); sem resposta, a carga falha e é desfeita",
                 callTimeout, 0, 86400L * 365, "um número inteiro de segundos");
  command.Flag("--quiet", "mostra só o resultado e os erros", quiet);
  command.Text("--log", "FICHEIRO",
               "acrescenta as linhas ao FICHEIRO (UTF-8), cada execução com a data, a\n"
               "hora, a base de dados e o ficheiro",
               logName);
  command.Epilogue(Epilogue);
  command.ClientVersion(FbClient::DescribeDefault);
  if (const std::optional<int> exit = command.ParseOrExit(CommandLineArguments(argc, argv))) return *exit;

  TYearLoadOptions options;
  options.MaxYear = currentYear;
  options.YearText = std::to_string(year);
  options.FileName = script;
  options.LockTimeout = int(wait);
  options.CheckOnly = answers.CheckOnly;

  TOutput output(quiet);
  TLoadComponents parts;
  parts.Connection.SetCallTimeout(std::chrono::seconds(callTimeout));
  // The settings are read before anything else is told: the log's header names the database.
  std::vector<std::string> settingsError;
  try {
    if (databaseGiven) {
      parts.Connection.SetDatabaseName(database);
    } else {
      TRegistry registry;
      if (!ApplyDatabaseSettings(registry, parts.Connection))
        settingsError.push_back(
            "irs-load: não há configurações da Base de Dados na chave " + registry.KeyName(DatabaseSettingsKey) +
            (registry.Location().empty() ? std::string() : " do ficheiro " + registry.Location()) +
            "; indique a base de dados com --database.");
    }
  } catch (const std::exception& e) {
    settingsError = {e.what(), "Erro ao carregar configurações da Base de Dados."};
  }
  if (!logName.empty()) {
    std::string why;
    if (!output.OpenLog(logName, why)) {
      WriteText(stderr, "irs-load: não é possível abrir o ficheiro de registo \"" + logName + "\": " + why + "\n");
      return exSetup;
    }
    const std::string name = settingsError.empty() ? parts.Connection.DatabaseName() : "(sem configurações)";
    output.LogOnly("=== " + LocalTimeText(now) + " irs-load: base de dados " + name + ", ficheiro " +
                   (script.empty() ? "IRS" + options.YearText + ".sql" : script) +
                   (answers.CheckOnly ? " (--check)" : "") + " ===");
  }
  if (!settingsError.empty()) {
    for (const std::string& line : settingsError) output.Line(line, TOutput::okError);
    return exSetup;
  }

  TConsoleOperator person(answers, options.YearText, output);
  TYearLoad load(parts.Parts(), options, person);
  try {
    load.Run();
  } catch (const std::exception& e) {
    // The disconnect at the very end; the outcome was told before it.
    person.Log(e.what());
  }
  const TYearLoadResult& result = load.Result();
  int exit = ExitCode(result);
  // The load told the stop itself, first.
  if (StopRequested() && result.Outcome != TLoadOutcome::loLoaded && result.Outcome != TLoadOutcome::loUnknown)
    exit = 128 + StopSignal();
  if (answers.CheckOnly) person.Outcome("Verificação (--check): nada foi alterado na base de dados.");
  return exit;
}
