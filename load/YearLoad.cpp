// The year load's steps, its failure path and its texts.
#include "load/YearLoad.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "load/DatabaseSettings.h"
#include "platform/core/CodePage.h"
#include "platform/core/StopRequest.h"
#include "platform/core/SysUtils.h"
#include "platform/db/IB_CallWatch.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_LockFolder.h"
#include "platform/registry/LocalDatabasePath.h"
#include "script/ScriptSource.h"
#include "script/StatementKind.h"

namespace {

// The year is always a bound parameter, never part of the text.
const char* const CountStatement = "SELECT COUNT(ID_IRS_IRS) FROM V_IRS WHERE AA_CIVIL_IRS = ?";
const char* const DeleteStatement = "DELETE FROM V_IRS WHERE AA_CIVIL_IRS = ?";
// The rows per year in one read of the view, a row a year (null: rows without a year), the
// load's year marked 1 in the first column.
const char* const YearsStatement =
    "SELECT IIF(AA_CIVIL_IRS = ?, 1, 0), AA_CIVIL_IRS, COUNT(ID_IRS_IRS) FROM V_IRS GROUP BY AA_CIVIL_IRS";

// The connection's SQL dialect as designed; a script's SET SQL DIALECT ends with its load.
constexpr int DesignedDialect = 3;

// The load reserves the view, which reserves its base tables: a second load of the same
// database waits for the first, then gives up.
const char* const ReservedView = "V_IRS";

// A load undone because of what the script left: its message is what the person is told.
class ELoadRefused : public Exception {
 public:
  using Exception::Exception;
};

// What the rollback of a load leaves behind: a script that commits by itself keeps that.
std::string AfterRollback(bool scriptCommits) {
  return scriptCommits ? "foi desfeito o que o ficheiro não gravou por si" : "nada foi alterado";
}

// The row count as a whole number.
int64_t CountValue(const TVariant& value) {
  if (const int64_t* whole = std::get_if<int64_t>(&value)) return *whole;
  throw EConvertError("A contagem de registos não é um número inteiro");
}

// A year of the count per year: a whole number, as the column holds it or as its text.
int64_t YearValue(const TVariant& value) {
  if (const int64_t* whole = std::get_if<int64_t>(&value)) return *whole;
  if (const std::string* text = std::get_if<std::string>(&value)) {
    int64_t year = 0;
    const char* end = text->data() + text->size();
    const auto [last, ec] = std::from_chars(text->data(), end, year);
    if (ec == std::errc() && last == end && !text->empty()) return year;
    throw EConvertError("A contagem de registos por ano não é válida: " + *text);
  }
  throw EConvertError("A contagem de registos por ano não é válida: o ano não é um número inteiro");
}

// "1 registo", "2 registos"; the same for statements.
std::string Counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A lock that another transaction holds: isc_deadlock, isc_lock_conflict, isc_lock_timeout.
bool IsLockConflict(const EIB_ISCError& e) {
  for (const std::string& code : e.Info().ErrorCodes)
    if (code == "335544336" || code == "335544345" || code == "335544510") return true;
  return false;
}

// A stop requested (SIGTERM) before the load was committed: the load ends as failed.
class ELoadStopped : public Exception {
 public:
  ELoadStopped()
      : Exception("A carga foi interrompida porque o programa recebeu o pedido para terminar (sinal " +
                  std::to_string(StopSignal()) + ").") {}
};

void CheckStop() {
  if (StopRequested()) throw ELoadStopped();
}

// "60", "1,5": the bound in seconds as the log shows it.
std::string BoundText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", double(bound.count()) / 1000);
  std::string shown = text;
  std::replace(shown.begin(), shown.end(), '.', ',');
  return shown;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void WireLoadParts(const TYearLoadParts& parts) {
  parts.Transaction.SetIB_Connection(&parts.Connection);
  parts.Transaction.AutoCommit = false;
  parts.Connection.SetSQLDialect(DesignedDialect);
  parts.Connection.Username = "SYSDBA";
  parts.Connection.LocalPathResolver = LocalDatabasePathResolver();
  parts.Script.SetIB_Connection(&parts.Connection);
  parts.Script.SetIB_Transaction(&parts.Transaction);
  parts.Query.SetIB_Connection(&parts.Connection);
  parts.Query.SetIB_Transaction(&parts.Transaction);
}

TLoadComponents::TLoadComponents(TIB_Session* session)
    : Script(nullptr, session), Transaction(nullptr, session), Connection(nullptr, session), Query(nullptr, session) {
  WireLoadParts(Parts());
}

std::string StepText(TLoadStep step, const std::string& yearText) {
  switch (step) {
    case TLoadStep::lsChecking: return "A verificar o que o ficheiro deixou";
    case TLoadStep::lsCommitting: return "A gravar o ano " + yearText;
    case TLoadStep::lsRecounting: return "A contar os registos do ano " + yearText;
  }
  return std::string();
}

std::string YearProblem(const std::string& yearText, int minYear, int maxYear) {
  int value = 0;
  bool whole = true;
  try {
    value = StrToInt(yearText);
  } catch (const EConvertError&) {
    whole = false;
  }
  if (whole && value >= minYear && value <= maxYear) return std::string();
  const std::string range = "um número inteiro de " + std::to_string(minYear) + " a " + std::to_string(maxYear);
  if (yearText.empty()) return "Escreva o ano a carregar: " + range + ".";
  return "O ano \"" + yearText + "\" não é válido: tem de ser " + range + ".";
}

TYearLoad::TYearLoad(const TYearLoadParts& parts, TYearLoadOptions options, TLoadOperator& person)
    : FParts(parts),
      FOptions(std::move(options)),
      FPerson(person),
      FFileName(FOptions.FileName.empty() ? "IRS" + FOptions.YearText + ".sql" : FOptions.FileName) {}

TYearLoad::~TYearLoad() {
  try {
    FParts.Connection.Disconnect();
  } catch (...) {
  }
  ResetSettings();
}

const TYearLoadResult& TYearLoad::Run() {
  // A stop request abandons the call out at once, unless the commit has begun: that one ends.
  std::optional<TStopWatcher> stopWatcher;
  if (StopRequestInstalled())
    stopWatcher.emplace([this] {
      if (FStep != TStep::Committing) FParts.Connection.AbandonCurrentCall();
    });
  try {
    CheckYear();
    ReadScript();
    if (ConfirmLasting()) {
      Connect();
      StartTransaction();
      CountRows();
      if (ConfirmReplace()) {
        DeleteRows();
        RunScript();
        if (CheckOutcome()) {
          CheckStop();
          if (FOptions.CheckOnly) {
            ReportChecked();
          } else {
            Commit();
            ReportCommitted();
          }
        }
      }
    }
  } catch (const ELoadRefused& e) {
    Fail(e, true);
  } catch (const EScriptRefused& e) {
    // Refused before anything was touched: the box says what and why.
    Fail(e, false, std::string(e.what()) + "\nNada foi alterado na Tabela de IRS.");
  } catch (const std::exception& e) {
    Fail(e, false);
  }
  // After a failure the disconnect's own error is one more log line, not one more box.
  if (FResult.Outcome == TLoadOutcome::loFailed || FResult.Outcome == TLoadOutcome::loRefused) {
    try {
      Disconnect();
    } catch (const std::exception& e) {
      FPerson.Log("Erro ao desligar da Base de Dados: " + DisplayText(e));
    }
  } else {
    Disconnect();
  }
  return FResult;
}

// The window keeps "&Aplicar" off for such a text, but a shortcut or a caller may still get here.
void TYearLoad::CheckYear() const {
  if (const std::string problem = YearProblem(FOptions.YearText, FOptions.MinYear, FOptions.MaxYear); !problem.empty())
    throw Exception(problem);
}

// Read and checked whole before anything is counted or deleted; these are the lines run.
void TYearLoad::ReadScript() {
  TPreparedScript prepared = PrepareScript(FFileName);
  FFile = std::move(prepared.File);
  FCheck = std::move(prepared.Check);
  FParts.Connection.CharSet = FCheck.CharSet;
  if (FCheck.Statements == 0)
    throw ELoadRefused("O ficheiro " + FFileName +
                       " não tem nenhuma instrução para executar (está vazio ou só tem comentários); nada foi "
                       "alterado.");
  // A file that changes no structure and only commits is loaded whole: its COMMITs wait for the
  // load's own. What any other file commits or changes in the structure stays whatever the load undoes.
  FHoldCommits = FCheck.Commit.Line != 0 && FCheck.OtherControl.Line == 0 && FCheck.Structure.Line == 0;
  FResult.CommitsHeld = FHoldCommits;
  FScriptCommits = (FCheck.Control.Line != 0 && !FHoldCommits) || FCheck.Structure.Line != 0;
}

// The file commits, or changes the database's structure, by itself: asked once, before the
// delete, with the first statement of each kind and its line.
bool TYearLoad::ConfirmLasting() {
  if (FHoldCommits)
    FPerson.Log("O ficheiro " + FFileName + " tem COMMIT na linha " + std::to_string(FCheck.Commit.Line) +
                "; o carregamento grava tudo de uma vez, no fim.");
  if (!FScriptCommits) return true;
  const auto first = [&](const TScriptStatementRef& ref) {
    return "a primeira é \"" + ToUtf8(ref.Text, FCheck.CharSet) + "\", na linha " + std::to_string(ref.Line);
  };
  std::vector<std::string> kinds;
  if (FCheck.Control.Line != 0) {
    FPerson.LogBeforeQuestion("O ficheiro " + FFileName + " contém instruções de controlo de transacções; " +
                              first(FCheck.Control) + ".");
    kinds.push_back("instruções de controlo de transacções (" + first(FCheck.Control) + ")");
  }
  if (FCheck.Structure.Line != 0) {
    FPerson.LogBeforeQuestion("O ficheiro " + FFileName + " contém instruções que alteram a estrutura da base de dados; " +
                              first(FCheck.Structure) + ".");
    kinds.push_back("instruções que alteram a estrutura da base de dados (" + first(FCheck.Structure) + ")");
  }
  std::string question = "O ficheiro " + FFileName + " contém " + kinds.front() +
                         (kinds.size() > 1 ? " e " + kinds.back() : std::string()) + ".\n";
  if (FCheck.Control.Line != 0) {
    const std::string line = std::to_string(FCheck.Control.Line);
    question += "Se ocorrer um erro depois da linha " + line +
                ", o que o ficheiro já tiver gravado não pode ser desfeito.\n";
  }
  if (FCheck.Structure.Line != 0)
    question += "As alterações da estrutura ficam gravadas com a Tabela de IRS e podem afectar a aplicação que usa "
                "esta base de dados.\n";
  // Nothing undoes what follows a yes: Enter answers no.
  if (FPerson.Ask(TLoadQuestion::lqLasting, question + "Deseja continuar?", false)) return true;
  FPerson.Log("O ficheiro " + FFileName + " não foi carregado; nada foi alterado na Tabela de IRS.");
  Decline(TLoadQuestion::lqLasting);
  return false;
}

void TYearLoad::Connect() {
  FParts.Transaction.ReservedForWrite = {ReservedView};
  FParts.Transaction.LockTimeout = FOptions.LockTimeout;
  FParts.Connection.Connect();
  if (FParts.Transaction.InTransaction()) FParts.Transaction.Rollback();
  FYear = StrToInt(FOptions.YearText);
}

// Starts the load's transaction on the server at once. The reservation is tried first without a
// wait, so that a wait for another connection's changes is announced before it begins; a
// reservation still held after the wait has a message of its own.
void TYearLoad::StartTransaction() {
  TIB_Transaction& transaction = FParts.Transaction;
  const int wait = transaction.LockTimeout;
  transaction.StartTransaction();
  try {
    transaction.LockTimeout = 0;
    try {
      transaction.StartServerTransaction();
    } catch (const EIB_ISCError& e) {
      if (!IsLockConflict(e) || wait <= 0) throw;
      FPerson.Log("A Tabela de IRS tem alterações ainda não gravadas noutra ligação à Base de Dados; a aguardar até " +
                  std::to_string(wait) + " s que sejam gravadas ou desfeitas.");
      transaction.LockTimeout = wait;
      transaction.StartServerTransaction();
    }
  } catch (const EIB_ISCError& e) {
    transaction.LockTimeout = wait;
    if (!IsLockConflict(e)) throw;
    throw Exception("A Tabela de IRS tem alterações ainda não gravadas noutra ligação a esta base de dados (outra "
                    "carga, noutra janela ou noutro posto, ou a aplicação principal a editar registos). Tente de novo "
                    "quando essa carga terminar, ou depois de gravar ou fechar o que estiver aberto na aplicação "
                    "principal.\r\n" + std::string(e.what()));
  }
  transaction.LockTimeout = wait;
}

// The year's rows and the other years', in the load's transaction.
void TYearLoad::CountRows() {
  TYearRows rows = CountYears();
  FResult.RowsBefore = rows.Year;
  FOtherYears = std::move(rows.Others);
}

bool TYearLoad::ConfirmReplace() {
  if (*FResult.RowsBefore == 0) return true;
  const std::string question =
      Format("Existem registos na Tabela de IRS referentes a %s. Se continuar estes registos vão sobrepostos.",
             {FOptions.YearText}) +
      "\n\rDeseja continuar?";
  if (FPerson.Ask(TLoadQuestion::lqReplace, question, true)) return true;
  FPerson.Log("Os registos do ano " + FOptions.YearText +
              " não foram substituídos; nada foi alterado na Tabela de IRS.");
  Decline(TLoadQuestion::lqReplace);
  return false;
}

void TYearLoad::DeleteRows() {
  if (*FResult.RowsBefore == 0) return;
  FPerson.Log(Format("A eliminar registos da Tabela de IRS referentes a %s", {FOptions.YearText}));
  RunSQL(DeleteStatement);
  FPerson.Log("Registos eliminados com sucesso.");
}

// Executes the script, its statements counted for the progress.
void TYearLoad::RunScript() {
  FPerson.Log("A carregar ficheiro " + FFileName);
  FStarted = Now();
  TIB_Script& script = FParts.Script;
  script.SetSQLText(std::move(FFile.Text));  // the file's lines, held as the one text read
  FStep = TStep::Running;
  FResult.ScriptCommitted = FScriptCommits;
  const int64_t total = FCheck.Statements;
  int64_t done = 0;
  struct Restore {
    TIB_Script& script;
    TLoadOperator& person;
    TIB_ScriptStatementEvent handler;
    const int64_t& done;
    int64_t total;
    ~Restore() {
      script.OnStatement = std::move(handler);
      try {
        person.Progress(done, total, false);
      } catch (...) {
      }
    }
  } restore{script, FPerson, script.OnStatement, done, total};
  FPerson.Progress(0, total, true);
  script.OnStatement = [this, &restore, &done, total](TIB_Script* Sender, std::string& Statement, bool& SkipIt) {
    if (restore.handler) restore.handler(Sender, Statement, SkipIt);
    CheckStop();
    const std::string& command = Sender->Command();
    if (!SkipIt && IsCommit(Statement, command)) {
      if (FHoldCommits) {
        SkipIt = true;  // the load's own commit does it, at the end
        ++done;
      } else {
        FCommittedLine = Sender->StatementLine();
      }
    }
    if (!SkipIt && IsStatement(Statement, command)) ++done;  // the one under way
    FPerson.Progress(done, total, true);
  };
  script.Execute();
  FStep = TStep::Preparing;
}

// What the script left, in the load's transaction before anything is committed: the year
// must hold rows (ELoadRefused otherwise), and a change to the other years' counts needs the
// person's yes (no is the default and undoes the load). False when the load was undone.
bool TYearLoad::CheckOutcome() {
  FParts.Connection.SetSQLDialect(DesignedDialect);  // the checks are the load's own statements
  FStep = TStep::Checking;
  FPerson.Step(TLoadStep::lsChecking);
  const TYearRows counted = CountYears();
  const int64_t rows = counted.Year;
  const TYearCounts& after = counted.Others;
  if (rows == 0) {
    // Last year's file under this year's name: the years its rows were for.
    std::string years;
    for (const auto& [key, n] : after) {
      const auto was = FOtherYears.find(key);
      if (n > (was == FOtherYears.end() ? 0 : was->second))
        years += (years.empty() ? "" : ", ") + (key ? std::to_string(*key) : std::string("sem ano"));
    }
    throw ELoadRefused("O ficheiro " + FFileName + " não deixou nenhum registo do ano " + FOptions.YearText +
                       " na Tabela de IRS" +
                       (years.empty() ? std::string() : " (os seus registos eram de " + years + ")") + "; " +
                       AfterRollback(FScriptCommits) + ".");
  }
  std::vector<std::string> changes;
  TYearCounts all = FOtherYears;
  all.insert(after.begin(), after.end());
  for (const auto& [key, unused] : all) {
    const auto was = FOtherYears.find(key);
    const auto now = after.find(key);
    const int64_t from = was == FOtherYears.end() ? 0 : was->second;
    const int64_t to = now == after.end() ? 0 : now->second;
    if (from != to)
      changes.push_back((key ? std::to_string(*key) : std::string("sem ano")) + ": " + std::to_string(from) + " → " +
                        std::to_string(to));
  }
  FRowsChecked = rows;
  FOtherYearsChanged = changes.size();
  if (changes.empty()) return true;

  constexpr size_t Shown = 10;
  std::string list;
  for (size_t i = 0; i < changes.size() && i < Shown; ++i) list += changes[i] + "\n";
  if (changes.size() > Shown) list += "(e mais " + std::to_string(changes.size() - Shown) + " anos)\n";
  FPerson.LogBeforeQuestion("O ficheiro " + FFileName +
                            " alterou os registos de outros anos na Tabela de IRS (registos antes → depois):");
  for (const std::string& change : changes) FPerson.LogBeforeQuestion(change);
  const std::string question = "O ficheiro " + FFileName +
                               " alterou os registos de outros anos na Tabela de IRS (registos antes → depois):\n" +
                               list + "Se continuar, estas alterações ficam gravadas com o ano " + FOptions.YearText +
                               ".\nDeseja continuar?";
  if (FPerson.Ask(TLoadQuestion::lqOtherYears, question, false)) return true;
  FParts.Transaction.Rollback();
  FPerson.Log("A carga do ficheiro " + FFileName + " não foi gravada; " + AfterRollback(FScriptCommits) + ".");
  Decline(TLoadQuestion::lqOtherYears);
  return false;
}

void TYearLoad::Commit() {
  FStep = TStep::Committing;
  FPerson.Step(TLoadStep::lsCommitting);
  if (FParts.Transaction.InTransaction()) FParts.Transaction.Commit();
  FStep = TStep::Committed;
  FResult.Outcome = TLoadOutcome::loLoaded;
  FResult.Seconds = double(Now() - FStarted) / 1e9;
}

// After the commit: success only when the year, counted again, holds what the check before
// the commit found; otherwise the person is told what is known.
void TYearLoad::ReportCommitted() {
  FPerson.Step(TLoadStep::lsRecounting);
  std::string error;
  const std::optional<int64_t> now = RecountYear(&error);
  FResult.RowsAfter = now;
  FResult.Statements = FParts.Script.StatementsExecuted();
  if (now && *now == FRowsChecked) {
    FResult.Confirmed = true;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", FResult.Seconds);
    std::string timeText = time;
    std::replace(timeText.begin(), timeText.end(), '.', ',');
    FPerson.Log("Carregadas " + Counted(FResult.Statements, "instrução", "instruções") + "; o ano " +
                FOptions.YearText + " tem agora " + Counted(*now, "registo", "registos") + " (" + timeText + " s).");
    Tell("A Tabela de IRS do ano " + FOptions.YearText + " foi inserida com sucesso.", false);
    return;
  }
  std::string text = "A Tabela de IRS do ano " + FOptions.YearText + " foi gravada, mas não foi possível confirmá-la: ";
  if (now) {
    const std::string counts = "antes de gravar o ano tinha " + Counted(FRowsChecked, "registo", "registos") +
                               " e contado de novo tem " + Counted(*now, "registo", "registos") + ".";
    FPerson.Log("A Tabela de IRS do ano " + FOptions.YearText + " foi gravada; " + counts);
    text += counts;
  } else {
    text += "os registos do ano não puderam ser contados de novo.\n" + error;
  }
  Tell(text, true);
}

// A check only: what the load would leave, then rolled back as if declined at the commit.
void TYearLoad::ReportChecked() {
  FParts.Transaction.Rollback();
  FResult.Outcome = TLoadOutcome::loChecked;
  FResult.Statements = FParts.Script.StatementsExecuted();
  FResult.RowsAfter = FRowsChecked;
  int64_t others = 0;
  for (const auto& [year, n] : FOtherYears) others += n;
  FPerson.Log("Executadas " + Counted(FResult.Statements, "instrução", "instruções") + "; o ano " + FOptions.YearText +
              " tinha " + Counted(*FResult.RowsBefore, "registo", "registos") + " e ficaria com " +
              Counted(FRowsChecked, "registo", "registos") + "; " +
              (FOtherYearsChanged == 0 ? "os outros anos ficariam como estão (" +
                                             Counted(others, "registo", "registos") + ")."
                                       : "o ficheiro alteraria " + Counted(int64_t(FOtherYearsChanged), "outro ano",
                                                                          "outros anos") + "."));
  Tell("O ficheiro " + FFileName + " pode ser carregado no ano " + FOptions.YearText +
           ": a carga foi verificada e desfeita.",
       false);
}

// The failure path: rolled back, the error and what is known of it logged, then told.
void TYearLoad::Fail(const std::exception& e, bool refused, const std::string& told) {
  FPerson.Failing();
  TIB_Transaction& transaction = FParts.Transaction;
  const auto* abandoned = dynamic_cast<const EIB_CallAbandoned*>(&e);
  // An abandoned commit may have landed before the link went: the year is counted again.
  const bool commitUnknown = abandoned && FStep == TStep::Committing;
  FResult.Outcome = refused ? TLoadOutcome::loRefused : TLoadOutcome::loFailed;
  FResult.Statements = FParts.Script.StatementsExecuted();
  // A rollback that fails too (a lost connection) must not hide the error that stopped the load.
  std::string rollbackError;
  try {
    if (transaction.InTransaction()) transaction.Rollback();
  } catch (const std::exception& r) {
    rollbackError = DisplayText(r);
  }
  FPerson.Log(DisplayText(e));
  // The server counts lines within the statement; the person needs the file's.
  const TIB_Script& script = FParts.Script;
  const std::string& charSet = FParts.Connection.CharSet;
  if (FStep == TStep::Running && script.StatementLine() > 0 && !dynamic_cast<const ELoadStopped*>(&e))
    FPerson.Log("A instrução que falhou começa na linha " + std::to_string(script.StatementLine()) + " do ficheiro " +
                FFileName + ": " + ShownLine(script.StatementFirstLine(), charSet, TLineForm::lfLog));
  if (FStep == TStep::Checking && !refused)
    FPerson.Log("Não foi possível verificar o que o ficheiro " + FFileName + " deixou na Tabela de IRS; " +
                AfterRollback(FScriptCommits) + ".");
  if (IsLockFolderError(e)) FPerson.Log(LockFolderHint());
  if (!rollbackError.empty()) FPerson.Log(rollbackError);
  std::string abandonedText;
  if (abandoned) {
    abandonedText = abandoned->Asked() ? "A ligação à Base de Dados foi fechada a pedido do programa"
                                       : "O servidor não respondeu em " +
                                             BoundText(FParts.Connection.CallTimeout()) +
                                             " s e a ligação à Base de Dados foi fechada";
    abandonedText += commitUnknown ? " durante a gravação: não se sabe se a gravação chegou a ser feita."
                                   : "; o servidor desfaz o que a carga não gravou.";
    FPerson.Log(abandonedText);
  }
  if (commitUnknown) {
    try {
      FParts.Connection.Disconnect();
    } catch (...) {
    }
    try {
      FParts.Connection.Connect();
    } catch (const std::exception& c) {
      FPerson.Log("Não foi possível ligar de novo à Base de Dados para contar os registos do ano " +
                  FOptions.YearText + ":");
      FPerson.Log(DisplayText(c));
    }
  }
  // What the year holds now: the script's own COMMITs are not undone by the rollback. The
  // connection of an abandoned call is closed: nothing more goes out on it.
  std::optional<int64_t> now;
  if (FYear && FParts.Connection.Connected() && (!abandoned || commitUnknown))
    if ((now = RecountYear())) {
      FResult.RowsAfter = now;
      FPerson.Log("O ano " + FOptions.YearText + " tem agora " + Counted(*now, "registo", "registos") +
                  " na Tabela de IRS.");
    }
  std::string text = !told.empty() ? told
                     : refused        ? std::string(e.what())
                     : abandonedText.empty() ? std::string("Erro ao actualizar a Tabela de IRS.")
                                             : "Erro ao actualizar a Tabela de IRS.\n" + abandonedText;
  // A commit that may have landed: the box says what the year holds, beside what it held
  // before the load and what the load leaves in it.
  if (commitUnknown && FCommittedLine == 0)
    text += now ? "\nO ano " + FOptions.YearText + " tinha " + Counted(*FResult.RowsBefore, "registo", "registos") +
                      " antes da carga, e a carga gravada deixa-o com " + Counted(FRowsChecked, "registo", "registos") +
                      "; contado de novo, tem agora " + Counted(*now, "registo", "registos") + " na Tabela de IRS."
               : "\nO ano " + FOptions.YearText + " não pôde ser contado de novo.";
  // A half-loaded year is never told as a plain failure.
  if (FCommittedLine > 0)
    text += "\nParte do carregamento ficou gravada: o ficheiro " + FFileName + " gravou por si até à linha " +
            std::to_string(FCommittedLine) + ", e o ano " + FOptions.YearText +
            (now ? " tem agora " + Counted(*now, "registo", "registos") + " na Tabela de IRS."
                 : " não pôde ser contado de novo.");
  Tell(text, false);
}

// The very last step, whatever happened before it.
void TYearLoad::Disconnect() {
  FParts.Connection.Disconnect();
  ResetSettings();
}

void TYearLoad::Decline(TLoadQuestion question) {
  FResult.Outcome = TLoadOutcome::loDeclined;
  FResult.DeclinedAt = question;
}

void TYearLoad::Tell(const std::string& text, bool warning) {
  FResult.Message = text;
  FPerson.Tell(text, warning);
}

// One statement on the query with the year bound to its parameter: the first column of the
// first row of a SELECT, null for any other statement.
TVariant TYearLoad::RunSQL(const std::string& statement) {
  TIBOQuery& query = FParts.Query;
  TVariant result;
  query.Close();
  query.SetSQLText(statement);
  query.SetParamAsInteger(0, *FYear);
  struct CloseQuery {
    TIBOQuery& query;
    ~CloseQuery() { query.Close(); }
  } closeQuery{query};
  if (UpperCase(statement.substr(0, 6)) == "SELECT") {
    query.Open();
    result = query.FieldValue(0);
  } else {
    query.ExecSQL();
  }
  return result;
}

// The year's rows and the other years', counted in the load's transaction.
TYearLoad::TYearRows TYearLoad::CountYears() {
  TIBOQuery& query = FParts.Query;
  query.Close();
  query.SetSQLText(YearsStatement);
  query.SetParamAsInteger(0, *FYear);
  struct CloseQuery {
    TIBOQuery& query;
    ~CloseQuery() { query.Close(); }
  } closeQuery{query};
  query.OpenAll();
  TYearRows rows;
  for (; !query.Eof(); query.Next()) {
    const int64_t n = CountValue(query.FieldValue(2));
    if (CountValue(query.FieldValue(0)) == 1) {
      rows.Year += n;  // every group equal to the year
      continue;
    }
    const TVariant year = query.FieldValue(1);
    rows.Others[std::holds_alternative<std::monostate>(year) ? std::nullopt : std::optional(YearValue(year))] = n;
  }
  return rows;
}

// The year's rows counted again in a transaction of their own; a failure is logged (and given in
// errorText), not raised.
std::optional<int64_t> TYearLoad::RecountYear(std::string* errorText) {
  TIB_Transaction& transaction = FParts.Transaction;
  transaction.ReservedForWrite.clear();
  transaction.LockTimeout = 0;
  try {
    if (transaction.InTransaction()) transaction.Rollback();
    transaction.StartTransaction();
    const int64_t count = CountValue(RunSQL(CountStatement));
    transaction.Commit();
    return count;
  } catch (const std::exception& e) {
    try {
      if (transaction.InTransaction()) transaction.Rollback();
    } catch (...) {
    }
    FPerson.Log("Não foi possível contar de novo os registos do ano " + FOptions.YearText + ":");
    FPerson.Log(DisplayText(e));
    if (errorText) *errorText = DisplayText(e);
    return std::nullopt;
  }
}

// The server's texts come in the connection's character set; the log shows UTF-8.
std::string TYearLoad::DisplayText(const std::exception& e) const {
  if (dynamic_cast<const EIB_ISCError*>(&e)) return ToUtf8(e.what(), FParts.Connection.CharSet);
  return e.what();
}

// Nothing of one load's settings carries over to the next, or to anything else.
void TYearLoad::ResetSettings() noexcept {
  FParts.Connection.CharSet.clear();
  FParts.Connection.SetSQLDialect(DesignedDialect);
  FParts.Transaction.ReservedForWrite.clear();
  FParts.Transaction.LockTimeout = 0;
}
