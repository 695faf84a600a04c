// irs-load: the window's year load from the command line, for unattended updates; it never asks.
//
//   irs-load [--database DATABASE] [--year YEAR] [--script FILE]
//            [--replace] [--allow-commits] [--allow-other-years] [--call-timeout SECONDS]
//
// The database is found through the same registry settings as the window's, or given as a local
// path (embedded) or host:path (TCP); the password comes from ISC_PASSWORD. YEAR defaults to the
// current year (from 0 to the current year, as the window's field); FILE to IRS<YEAR>.sql of the
// working folder. Each question of the window is answered yes by its option and no without it:
// --replace (the year's rows are deleted), --allow-commits (the file's own ROLLBACK, SET
// TRANSACTION or structure change, and its COMMITs with them; a file that changes no structure has
// its COMMITs held to the load's own commit, unasked), --allow-other-years (the file changed other
// years' counts).
// The load's log lines go to standard output, one a line, the outcome's message last; a question
// and its answer, too. On a terminal the progress shows on one line that updates, and names each
// step after the last statement.
// Every call to the server has a bound, SECONDS (60 by default, 0: none): a call with no answer
// for that long is abandoned and the load fails, rolled back by the server. A commit whose
// answer is lost so (or by a connection gone under it) is found out on a new connection:
// loaded, failed, or not known. SIGTERM, SIGINT or SIGHUP stops the load before its commit (a
// call out then is abandoned at once), rolls it back, and
// the exit status is 128 + the signal (143 for SIGTERM); one that comes once the commit has
// begun lets the load end.
// Exit status: 0 loaded; 1 failed or refused, rolled back (what the file committed by itself
// excepted); 2 bad usage or settings, nothing tried; 3 declined, a question answered no for
// lack of its option, nothing changed; 4 not known: the commit's answer was lost and the server
// could not tell whether it landed, or the year counted again after the commit did not hold what
// was committed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "load/DatabaseSettings.h"
#include "load/YearLoad.h"
#include "platform/core/Console.h"
#include "platform/core/StopRequest.h"
#include "platform/registry/Registry.h"

namespace {

enum TExit { exLoaded = 0, exFailed = 1, exUsage = 2, exDeclined = 3, exUnknown = 4 };

void PrintOut(const std::string& text) { WriteText(stdout, text + "\n"); }
void PrintError(const std::string& text) { WriteText(stderr, text + "\n"); }

int Usage(const std::string& why = {}) {
  if (!why.empty()) PrintError("irs-load: " + why);
  PrintError(
      "usage: irs-load [--database DATABASE] [--year YEAR] [--script FILE] [--replace] [--allow-commits] "
      "[--allow-other-years] [--call-timeout SECONDS]");
  return exUsage;
}

struct TAnswers {
  bool Replace = false;
  bool Commits = false;
  bool OtherYears = false;
};

const char* OptionOf(TLoadQuestion question) {
  switch (question) {
    case TLoadQuestion::lqLasting: return "--allow-commits";
    case TLoadQuestion::lqReplace: return "--replace";
    case TLoadQuestion::lqOtherYears: return "--allow-other-years";
  }
  return "";
}

// The window's questions answered by the options, its log and message on standard output.
class TConsoleOperator : public TLoadOperator {
 public:
  TConsoleOperator(const TAnswers& answers, std::string yearText, bool terminal)
      : FAnswers(answers), FYearText(std::move(yearText)), FTerminal(terminal) {}

  bool Ask(TLoadQuestion question, const std::string& text, bool) override {
    const bool yes = question == TLoadQuestion::lqLasting   ? FAnswers.Commits
                     : question == TLoadQuestion::lqReplace ? FAnswers.Replace
                                                            : FAnswers.OtherYears;
    Log(text);
    Log(yes ? std::string("Resposta: sim (") + OptionOf(question) + ")."
            : std::string("Resposta: não, por falta da opção ") + OptionOf(question) + ".");
    return yes;
  }
  // A text with line breaks is several lines, as in the window's log (CR LF, LF CR, LF or CR
  // each end one).
  void Log(const std::string& text) override {
    ClearProgress();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c != '\r' && c != '\n') {
        out += c;
        continue;
      }
      out += '\n';
      if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
    }
    PrintOut(out);
  }
  // At most ten times a second, and only on a terminal.
  void Progress(int64_t done, int64_t total, bool running) override {
    if (!FTerminal) return;
    FCounted = std::to_string(done) + " de " + std::to_string(total) + " instruções";
    if (!running) {
      ClearProgress();
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (FShown && now - FLastShown < std::chrono::milliseconds(100)) return;
    FLastShown = now;
    ShowProgress(FCounted);
  }
  // The statements run and the step under way, until the next line or step.
  void Step(TLoadStep step) override {
    if (FTerminal) ShowProgress(FCounted + " — " + StepText(step, FYearText));
  }
  void Tell(const std::string& text, bool) override { Log(text); }

 private:
  // Written over the line shown before, and over whatever of it is longer.
  void ShowProgress(const std::string& line) {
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
  TAnswers FAnswers;
  std::string FYearText;
  bool FTerminal;
  std::string FCounted;  // "N de M instruções", as the run last reported
  size_t FShown = 0;     // the characters the progress line covers on the terminal
  std::chrono::steady_clock::time_point FLastShown{};
};

int ExitCode(const TYearLoadResult& result) {
  switch (result.Outcome) {
    case TLoadOutcome::loLoaded: return result.Confirmed ? exLoaded : exUnknown;
    case TLoadOutcome::loDeclined: return exDeclined;
    case TLoadOutcome::loRefused:
    case TLoadOutcome::loFailed: return exFailed;
    case TLoadOutcome::loUnknown: return exUnknown;
  }
  return exFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the client library is loaded: it hooks these signals too, and hands them on (FbClient).
  InstallStopRequest(true);
  const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  std::string database;
  bool databaseGiven = false;
  std::string year;
  std::string script;
  TAnswers answers;
  long callTimeout = 60;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const bool valued =
        option == "--database" || option == "--year" || option == "--script" || option == "--call-timeout";
    if (valued && i + 1 == arguments.size()) return Usage(option + " precisa de um valor");
    if (option == "--database") {
      database = arguments[++i];
      databaseGiven = true;
    } else if (option == "--year") {
      year = arguments[++i];
    } else if (option == "--script") {
      script = arguments[++i];
      if (script.empty()) return Usage("--script precisa de um nome de ficheiro");
    } else if (option == "--call-timeout") {
      const std::string& text = arguments[++i];
      char* end = nullptr;
      callTimeout = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || callTimeout < 0 || callTimeout > 86400L * 365)
        return Usage("--call-timeout precisa de um número inteiro de segundos (0: sem limite)");
    } else if (option == "--replace") {
      answers.Replace = true;
    } else if (option == "--allow-commits") {
      answers.Commits = true;
    } else if (option == "--allow-other-years") {
      answers.OtherYears = true;
    } else {
      return Usage("opção desconhecida: " + option);
    }
  }

  const std::time_t now = std::time(nullptr);
  TYearLoadOptions options;
  options.MaxYear = std::localtime(&now)->tm_year + 1900;
  options.YearText = year.empty() ? std::to_string(options.MaxYear) : year;
  options.FileName = script;
  if (const std::string problem = YearProblem(options.YearText, options.MinYear, options.MaxYear); !problem.empty())
    return Usage(problem);

  TLoadComponents parts;
  parts.Connection.SetCallTimeout(std::chrono::seconds(callTimeout));
  try {
    if (databaseGiven) {
      if (database.empty()) return Usage("--database precisa de um nome de base de dados");
      parts.Connection.SetDatabaseName(database);
    } else {
      TRegistry registry;
      if (!ApplyDatabaseSettings(registry, parts.Connection)) {
        PrintError("irs-load: não há configurações da Base de Dados na chave " +
                   registry.KeyName(DatabaseSettingsKey) +
                   (registry.Location().empty() ? std::string() : " do ficheiro " + registry.Location()) +
                   "; indique a base de dados com --database.");
        return exUsage;
      }
    }
  } catch (const std::exception& e) {
    PrintError(e.what());
    PrintError("Erro ao carregar configurações da Base de Dados.");
    return exUsage;
  }

  TConsoleOperator person(answers, options.YearText, IsTerminal(stdout));
  TYearLoad load(parts.Parts(), options, person);
  try {
    load.Run();
  } catch (const std::exception& e) {
    // The disconnect at the very end; the outcome was told before it.
    person.Log(e.what());
  }
  const TYearLoadResult& result = load.Result();
  // The load told the stop itself, first.
  if (StopRequested() && result.Outcome != TLoadOutcome::loLoaded && result.Outcome != TLoadOutcome::loUnknown)
    return 128 + StopSignal();
  if (result.DeclinedAt && *result.DeclinedAt != TLoadQuestion::lqOtherYears) person.Log("Nada foi alterado.");
  return ExitCode(result);
}
