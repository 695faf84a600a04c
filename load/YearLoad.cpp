// The year load's steps, its failure path and its texts.
#include "load/YearLoad.h"

#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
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

// The view's columns, in order, for the year's digest; 1 for a blob.
const char* const ColumnsStatement =
    "SELECT TRIM(R.RDB$FIELD_NAME), IIF(F.RDB$FIELD_TYPE = 261, 1, 0) FROM RDB$RELATION_FIELDS R "
    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = 'V_IRS' "
    "ORDER BY R.RDB$FIELD_POSITION";
// After a lost answer, on a new connection: 0 once the load's transaction has ended on the
// server, else 1 + its attachment's state (0 idle, 1 at work); and the end of an idle attachment.
const char* const OldTransactionStatement =
    "SELECT COALESCE(MAX(A.MON$STATE) + 1, 0) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A "
    "ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID WHERE T.MON$TRANSACTION_ID = ?";
const char* const EndAttachmentStatement = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?";
// How often the server is asked whether the load's transaction has ended.
constexpr std::chrono::milliseconds PollInterval{100};
// How often a new connection is tried after a lost answer.
constexpr std::chrono::milliseconds ReconnectInterval{500};
// The wait for it when the connection's calls have no bound.
constexpr std::chrono::milliseconds DefaultResolveBound{60000};

// A name as a quoted identifier.
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// A column of the view, for the digest.
struct TDigestColumn {
  std::string Name;
  bool Blob = false;
};

// The year's digest in one read: the rows' count and the sum, modulo 2^31 - 1, of a value each
// row gives: the product of HASH of its columns as text ('V' and the value, or 'N' for null,
// '|' between; a blob by its HASH) and HASH of that text reversed. HASH alone adds up (two rows
// that swap a value would keep the sum); the product does not. Each value is read once per row
// (Firebird works a derived table's column out again wherever it is used). Then the
// connection's and the transaction's ids.
std::string DigestStatement(const std::vector<TDigestColumn>& columns) {
  std::string row;
  for (const TDigestColumn& column : columns) {
    const std::string value = column.Blob ? "HASH(" + Quoted(column.Name) + ")" : Quoted(column.Name);
    row += (row.empty() ? "" : " || '|' || ") + std::string("COALESCE('V' || ") + value + ", 'N')";
  }
  const std::string p = "2147483647";
  return "SELECT COUNT(*), CAST(COALESCE(SUM(MOD(MOD(H1, " + p + ") * MOD(H2, " + p + "), " + p +
         ")), 0) AS BIGINT), CURRENT_CONNECTION, CURRENT_TRANSACTION FROM (SELECT HASH(" + row +
         ") AS H1, HASH(REVERSE(" + row + ")) AS H2 FROM V_IRS WHERE AA_CIVIL_IRS = ?) D";
}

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

// A stop requested (SIGTERM, SIGINT, SIGHUP) before the load was committed: the load ends as
// failed, and the failure path tells the stop.
class ELoadStopped : public Exception {
 public:
  ELoadStopped() : Exception("A carga foi interrompida " + StopCauseText() + ".") {}
};

void CheckStop() {
  if (StopRequested()) throw ELoadStopped();
}

// The table reserved by another connection, after the wait: nothing was tried.
class ELoadBusy : public Exception {
 public:
  using Exception::Exception;
};

// What stopped the load is the stop request: checked for between steps, or a call abandoned at
// its request.
bool IsStop(const std::exception& e) {
  if (dynamic_cast<const ELoadStopped*>(&e)) return true;
  const auto* abandoned = dynamic_cast<const EIB_CallAbandoned*>(&e);
  return abandoned && abandoned->Asked() && StopRequested();
}

// RunSQL's rule: a statement whose first six characters, in upper case, are SELECT is opened
// and its first value read; any other is executed.
bool RunsAsQuery(const std::string& statement) { return UpperCase(statement.substr(0, 6)) == "SELECT"; }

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
      FFileName(FOptions.FileName.empty() ? YearFileName(FOptions.YearText) : FOptions.FileName),
      FStopGuard(FParts.Connection) {}

TYearLoad::~TYearLoad() {
  try {
    FParts.Connection.Disconnect();
  } catch (...) {
  }
  ResetSettings();
}

const TYearLoadResult& TYearLoad::Run() {
  // Up to the commit a stop request abandons the call out, or the next one, at once.
  FStopGuard.Arm(true);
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
          if (FOptions.CheckOnly) {
            CheckStop();
            ReportChecked();
          } else if (Commit()) {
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
  FStopGuard.Arm(false);
  // After a failure the disconnect's own error is one more log line, not one more box.
  if (FResult.Outcome == TLoadOutcome::loFailed || FResult.Outcome == TLoadOutcome::loRefused ||
      FResult.Outcome == TLoadOutcome::loUnknown) {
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
    throw ELoadRefused(EmptyScriptText(FFileName));
  // A file that changes no structure and only commits is loaded whole: its COMMITs wait for the
  // load's own. What any other file commits or changes in the structure stays whatever the load undoes.
  FHoldCommits = FCheck.Commit.Line != 0 && FCheck.OtherControl.Line == 0 && FCheck.Structure.Line == 0;
  FResult.CommitsHeld = FHoldCommits;
  FScriptCommits = (FCheck.Control.Line != 0 && !FHoldCommits) || FCheck.Structure.Line != 0;
}

// The file commits, or changes the database's structure, by itself: asked once, before the
// delete, with the first statement of each kind and its line.
bool TYearLoad::ConfirmLasting() {
  if (FHoldCommits) FPerson.Log(HeldCommitsText(FFileName, FCheck.Commit.Line));
  if (!FScriptCommits) return true;
  const auto shown = [&](const TScriptStatementRef& ref) {
    return TLastingStatement{ToUtf8(ref.Text, FCheck.CharSet), ref.Line};
  };
  const TLastingStatement control = shown(FCheck.Control), structure = shown(FCheck.Structure);
  for (const std::string& line : LastingLogLines(FFileName, control, structure)) FPerson.LogBeforeQuestion(line);
  // Nothing undoes what follows a yes: Enter answers no.
  if (Ask(TLoadQuestion::lqLasting, LastingQuestion(FFileName, control, structure), false)) return true;
  FPerson.Log(NotLoadedText(FFileName));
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
      FPerson.Log(TableHeldWaitText(wait));
      transaction.LockTimeout = wait;
      transaction.StartServerTransaction();
    }
  } catch (const EIB_ISCError& e) {
    transaction.LockTimeout = wait;
    if (!IsLockConflict(e)) throw;
    throw ELoadBusy(std::string(e.what()) + TableHeldText());  // the server's lines end with CR LF
  }
  transaction.LockTimeout = wait;
}

// The year's rows and the other years', in the load's transaction.
void TYearLoad::CountRows() {
  TYearRows rows = CountYears();
  FResult.RowsBefore = rows.Year;
  FOtherYears = std::move(rows.Others);
  FTried = true;
}

bool TYearLoad::ConfirmReplace() {
  if (*FResult.RowsBefore == 0) return true;
  const std::string question =
      Format("Existem registos na Tabela de IRS referentes a %s. Se continuar estes registos vão sobrepostos.",
             {FOptions.YearText}) +
      "\n\rDeseja continuar?";
  if (Ask(TLoadQuestion::lqReplace, question, true)) return true;
  FPerson.Log(NotReplacedText(FOptions.YearText));
  Decline(TLoadQuestion::lqReplace);
  return false;
}

void TYearLoad::DeleteRows() {
  FBefore = *FResult.RowsBefore == 0 ? TYearDigest{} : DigestYear();
  if (*FResult.RowsBefore == 0) return;
  FPerson.Log(DeletingText(FOptions.YearText));
  RunSQL(DeleteStatement);
  FPerson.Log(DeletedText());
}

// Executes the script, its statements counted for the progress.
void TYearLoad::RunScript() {
  FPerson.Log(LoadingText(FFileName));
  FStarted = Now();
  TIB_Script& script = FParts.Script;
  script.SetSQLText(std::move(FFile));  // the file's lines, held as the one text read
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
    FCommits.Answered();
    CheckStop();
    const std::string& command = Sender->Command();
    const TStatementKind kind = Sender->Kind();  // of Statement, which is the runner's
    if (!SkipIt && kind == skTransactionControl && IsCommit(Statement, command)) {
      if (FHoldCommits) {
        SkipIt = true;  // the load's own commit does it, at the end
        ++done;
      } else if (!FCommits.Sending(*Sender)) {
        CheckStop();
      }
    }
    if (!SkipIt && kind != skNone) ++done;  // the one under way
    FPerson.Progress(done, total, true);
  };
  script.Execute();
  FCommits.Answered();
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
  // Last year's file under this year's name: the years its rows went to.
  if (counted.Year == 0)
    throw ELoadRefused(
        NoRowsText(FFileName, FOptions.YearText, GrownYears(FOtherYears, counted.Others), FScriptCommits));
  FRowsChecked = counted.Year;
  FAfter = DigestYear(&FAttachment, &FTransactionId);
  const std::vector<TYearChange> changes = YearChanges(FOtherYears, counted.Others);
  FOtherYearsChanged = changes.size();
  if (changes.empty()) return true;
  FPerson.LogBeforeQuestion(OtherYearsHeading(FFileName));
  for (const TYearChange& change : changes) FPerson.LogBeforeQuestion(YearChangeText(change));
  if (Ask(TLoadQuestion::lqOtherYears, OtherYearsQuestion(FFileName, FOptions.YearText, changes), false))
    return true;
  FParts.Transaction.Rollback();
  FPerson.Log(NotSavedText(FFileName, FScriptCommits));
  Decline(TLoadQuestion::lqOtherYears);
  return false;
}

// The commit ends whatever comes: a stop from here on is told with what the year holds. False
// when the commit's answer was lost: what the server did is then found out and told.
bool TYearLoad::Commit() {
  FStopGuard.Arm(false);
  CheckStop();
  FStep = TStep::Committing;
  FPerson.Step(TLoadStep::lsCommitting);
  try {
    if (FParts.Transaction.InTransaction()) FParts.Transaction.Commit();
  } catch (const std::exception& e) {
    if (!IsAnswerLost(e)) throw;
    FResult.Seconds = double(Now() - FStarted) / 1e9;
    ResolveCommit(e);
    return false;
  }
  FStep = TStep::Committed;
  FResult.Outcome = TLoadOutcome::loLoaded;
  FResult.Seconds = double(Now() - FStarted) / 1e9;
  return true;
}

// The commit's answer was lost: what the server holds decides, on a new connection (the
// design stands above TYearLoad in the header).
void TYearLoad::ResolveCommit(const std::exception& lost) {
  FResult.AnswerLost = true;
  FResult.Statements = FParts.Script.StatementsExecuted();
  FPerson.Log(DisplayText(lost));
  const auto* abandoned = dynamic_cast<const EIB_CallAbandoned*>(&lost);
  FPerson.Log(abandoned ? AbandonedText(abandoned->Asked(), FParts.Connection.CallTimeout(), true) : LostCommitText());
  FPerson.Log(CheckingCommitText(FOptions.YearText));
  FPerson.Step(TLoadStep::lsRecounting);  // the year is read again, on a new connection
  TUnknownCommitFacts facts;
  facts.YearText = FOptions.YearText;
  facts.FileName = FFileName;
  facts.RowsBefore = FResult.RowsBefore.value_or(0);
  facts.RowsLoaded = FRowsChecked;
  const TFound found = FindOutCommit(facts);
  if (FFound) facts.RowsNow = FResult.RowsAfter = FFound->Rows;
  switch (found) {
    case TFound::Committed:
      FStep = TStep::Committed;
      FResult.Outcome = TLoadOutcome::loLoaded;
      FResult.Confirmed = true;
      FPerson.Log(CommittedLogText(FOptions.YearText, FResult.Statements, FFound->Rows, FResult.Seconds));
      Tell(LoadedAfterLostAnswerText(FOptions.YearText, FFound->Rows), false);
      return;
    case TFound::NotCommitted:
      FResult.Outcome = TLoadOutcome::loFailed;
      FResult.Failure = TLoadFailure::lfScript;
      FPerson.Log(RowsNowText(FOptions.YearText, FFound->Rows));
      Tell(NotCommittedText(FOptions.YearText, FFound->Rows), false);
      return;
    case TFound::Unknown:
      FResult.Outcome = TLoadOutcome::loUnknown;
      Tell(UnknownCommitText(facts), true);
      return;
  }
}

// On a new connection, once the load's transaction has ended on the server: the year's digest
// against the one before the delete and the one after the script. facts.Why says why not.
TYearLoad::TFound TYearLoad::FindOutCommit(TUnknownCommitFacts& facts) {
  TIB_Transaction& transaction = FParts.Transaction;
  transaction.ReservedForWrite.clear();
  transaction.LockTimeout = 0;
  try {
    FParts.Connection.Disconnect();  // what goes out on the old one fails, and is let go
  } catch (...) {
  }
  // A server that is starting again (a service restarted) is waited for, within the bound.
  const auto deadline = std::chrono::steady_clock::now() + ResolveBound();
  for (;;) {
    try {
      FParts.Connection.Connect();
      break;
    } catch (const std::exception& e) {
      if (std::chrono::steady_clock::now() + ReconnectInterval < deadline && !StopRequested()) {
        std::this_thread::sleep_for(ReconnectInterval);
        continue;
      }
      FPerson.Log(DisplayText(e));
      facts.Why = TUnknownCommit::ucNoConnection;
      return TFound::Unknown;
    }
  }
  try {
    if (!FAfter) {
      facts.Why = TUnknownCommit::ucNotCompared;
      return TFound::Unknown;
    }
    if (!WaitForOldTransaction()) {
      facts.Why = TUnknownCommit::ucStillOpen;
      facts.Bound = ResolveBound();
      return TFound::Unknown;
    }
    transaction.StartTransaction();
    FFound = DigestYear();
    transaction.Commit();
  } catch (const std::exception& e) {
    try {
      if (transaction.InTransaction()) transaction.Rollback();
    } catch (...) {
    }
    FPerson.Log(DisplayText(e));
    facts.Why = TUnknownCommit::ucNotCompared;
    return TFound::Unknown;
  }
  facts.Why = TUnknownCommit::ucNotCompared;
  if (!FBefore || !FFound) return TFound::Unknown;
  // What the file committed itself stays whatever became of the load's commit.
  facts.Why = TUnknownCommit::ucScriptCommits;
  if (FScriptCommits) return TFound::Unknown;
  facts.Why = TUnknownCommit::ucSameEitherWay;
  if (*FBefore == *FAfter) return TFound::Unknown;
  if (*FFound == *FAfter) return TFound::Committed;
  if (*FFound == *FBefore) return TFound::NotCommitted;
  facts.Why = TUnknownCommit::ucChangedMeanwhile;
  return TFound::Unknown;
}

// Waits, within the bound, until the load's transaction has ended on the server. An attachment
// idle with it still open has not had the commit (or lost it on the way): it is ended, so that
// a request still on its way can land no more, and the server rolls its transaction back.
bool TYearLoad::WaitForOldTransaction() {
  TIB_Transaction& transaction = FParts.Transaction;
  const auto deadline = std::chrono::steady_clock::now() + ResolveBound();
  bool ended = false;
  for (;;) {
    transaction.StartTransaction();  // the monitoring tables are read afresh in each
    int64_t state = 0;
    try {
      // The server answers once the old attachment is between two calls: a commit at work
      // keeps this read waiting, up to the bound.
      state = CountValue(RunSQL(OldTransactionStatement, FTransactionId));
    } catch (const EIB_CallAbandoned& e) {
      if (e.Asked()) throw;
      return false;
    }
    if (state == 1 && !ended) {
      RunSQL(EndAttachmentStatement, FAttachment);
      ended = true;
    }
    transaction.Commit();
    if (state == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(PollInterval);
  }
}

// The connection's call bound, or a minute when its calls have none.
std::chrono::milliseconds TYearLoad::ResolveBound() const {
  const std::chrono::milliseconds bound = FParts.Connection.CallTimeout();
  return bound.count() == 0 ? DefaultResolveBound : bound;
}

// After the commit: success only when the year, counted again, holds what the check before
// the commit found; otherwise the person is told what is known. A stop that came during the
// commit leaves the count out; one during the count abandons it.
void TYearLoad::ReportCommitted() {
  FResult.Statements = FParts.Script.StatementsExecuted();
  std::string error;
  std::optional<int64_t> now;
  if (!StopRequested()) {
    FPerson.Step(TLoadStep::lsRecounting);
    FStopGuard.Arm(true);
    now = RecountYear(&error);
    FStopGuard.Arm(false);
  }
  FResult.RowsAfter = now;
  FResult.Confirmed = now && *now == FRowsChecked;
  if (StopRequested()) {
    Tell(StoppedAfterCommitText(StopCauseText(), FOptions.YearText, FRowsChecked, now, FRecountStoppedAfter),
         !FResult.Confirmed);
    return;
  }
  if (FResult.Confirmed) {
    FPerson.Log(CommittedLogText(FOptions.YearText, FResult.Statements, *now, FResult.Seconds));
    Tell(LoadedText(FOptions.YearText), false);
    return;
  }
  if (now) FPerson.Log(UnconfirmedLogText(FOptions.YearText, FRowsChecked, *now));
  Tell(UnconfirmedText(FOptions.YearText, FRowsChecked, now, error), true);
}

// A check only: what the load would leave, then rolled back as if declined at the commit.
void TYearLoad::ReportChecked() {
  FParts.Transaction.Rollback();
  FResult.Outcome = TLoadOutcome::loChecked;
  FResult.Statements = FParts.Script.StatementsExecuted();
  FResult.RowsAfter = FRowsChecked;
  int64_t others = 0;
  for (const auto& [year, n] : FOtherYears) others += n;
  FPerson.Log(CheckedLogText(FOptions.YearText, FResult.Statements, *FResult.RowsBefore, FRowsChecked,
                             FOtherYearsChanged, others));
  Tell(CheckedText(FFileName, FOptions.YearText), false);
}

// What kind of failure e is, for the load's callers.
TLoadFailure TYearLoad::FailureOf(const std::exception& e, bool refused) const {
  if (IsStop(e)) return TLoadFailure::lfStopped;
  if (dynamic_cast<const ELoadBusy*>(&e) || IsLockConflict(e) || IsDatabaseHeld(e)) return TLoadFailure::lfBusy;
  if (FTried || refused || dynamic_cast<const EScriptRefused*>(&e)) return TLoadFailure::lfScript;
  return TLoadFailure::lfSetup;
}

// The failure path: rolled back, the error and what is known of it logged, then told. A stop
// is told as that alone, with what the file committed by itself. The answer to one of the
// file's own commits lost: not known whether that commit landed (loUnknown), told as such.
void TYearLoad::Fail(const std::exception& e, bool refused, const std::string& told) {
  FPerson.Failing();
  FStopGuard.Arm(false);  // the rollback and the count go out
  TIB_Transaction& transaction = FParts.Transaction;
  const auto* abandoned = dynamic_cast<const EIB_CallAbandoned*>(&e);
  const bool commitLost = FCommits.Out() != 0 && IsAnswerLost(e) && FParts.Script.StatementLine() == FCommits.Out();
  const bool stopped = IsStop(e) && !commitLost;
  TFailureFacts facts;
  facts.YearText = FOptions.YearText;
  facts.FileName = FFileName;
  facts.Told = stopped ? StoppedText(StopCauseText(), FScriptCommits) : told;
  facts.Refused = refused;
  facts.Error = e.what();
  facts.CommittedLine = FCommits.Committed();
  if (commitLost) {
    facts.LostCommitLine = FCommits.Out();
    facts.LostHow = !abandoned          ? TLostAnswer::laConnection
                    : abandoned->Asked() ? TLostAnswer::laAsked
                                         : TLostAnswer::laBound;
    facts.Bound = FParts.Connection.CallTimeout();
  }
  FResult.Outcome = commitLost ? TLoadOutcome::loUnknown : refused ? TLoadOutcome::loRefused : TLoadOutcome::loFailed;
  FResult.Failure = commitLost ? TLoadFailure::lfNone : FailureOf(e, refused);
  FResult.Statements = FParts.Script.StatementsExecuted();
  // A rollback that fails too (a lost connection) must not hide the error that stopped the load.
  std::string rollbackError;
  try {
    if (transaction.InTransaction()) transaction.Rollback();
  } catch (const std::exception& r) {
    rollbackError = DisplayText(r);
  }
  if (!stopped) {
    FPerson.Log(DisplayText(e));
    // The server counts lines within the statement; the person needs the file's.
    const TIB_Script& script = FParts.Script;
    if (FStep == TStep::Running && script.StatementLine() > 0 && !commitLost)
      FPerson.Log(FailedStatementText(script.StatementLine(), FFileName,
                                      ShownLine(script.StatementFirstLine(), FParts.Connection.CharSet, TLineForm::lfLog)));
    if (FStep == TStep::Checking && !refused) FPerson.Log(NotCheckedText(FFileName, FScriptCommits));
    if (const std::string hint = ConnectionHint(e, FParts.Connection); !hint.empty())
      FPerson.Log(hint + " Nada foi alterado na Tabela de IRS.");
  }
  if (!rollbackError.empty()) FPerson.Log(rollbackError);
  // An attach given up at its bound is told by the hint: nothing had reached the server.
  if (abandoned && !stopped && !commitLost && !IsServerUnreachable(e)) {
    facts.Abandoned = AbandonedText(abandoned->Asked(), FParts.Connection.CallTimeout(), false);
    FPerson.Log(facts.Abandoned);
  }
  // What the year holds now: the script's own COMMITs are not undone by the rollback. Not
  // counted when nothing was tried; nor after a stop, unless the file committed part of itself.
  // The connection of an abandoned call is closed: nothing more goes out on it.
  if (FTried && FParts.Connection.Connected() && !abandoned && !commitLost && (!stopped || FCommits.Committed() > 0))
    if ((facts.RowsNow = RecountYear())) {
      FResult.RowsAfter = facts.RowsNow;
      if (!stopped) FPerson.Log(RowsNowText(FOptions.YearText, *facts.RowsNow));
    }
  Tell(FailureText(facts), commitLost);
}

// The very last step, whatever happened before it.
void TYearLoad::Disconnect() {
  FParts.Connection.Disconnect();
  ResetSettings();
}

// A no given while a stop is requested is the stop's (the window closes its box on a stop).
bool TYearLoad::Ask(TLoadQuestion question, const std::string& text, bool defaultYes) {
  if (FPerson.Ask(question, text, defaultYes)) return true;
  CheckStop();
  return false;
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
TVariant TYearLoad::RunSQL(const std::string& statement) { return RunSQL(statement, *FYear); }

TVariant TYearLoad::RunSQL(const std::string& statement, int64_t parameter) {
  TIBOQuery& query = FParts.Query;
  TVariant result;
  query.Close();
  query.SetSQLText(statement);
  query.SetParamAsInteger(0, parameter);
  struct CloseQuery {
    TIBOQuery& query;
    ~CloseQuery() { query.Close(); }
  } closeQuery{query};
  if (RunsAsQuery(statement)) {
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

// The year's digest in the transaction under way, and the ids of the connection and the
// transaction; none when the view's columns do not let it be made (the load goes on, and a lost
// answer is then not found out). A lost connection or a stop is raised.
std::optional<TYearLoad::TYearDigest> TYearLoad::DigestYear(int64_t* attachment, int64_t* transaction) {
  TIBOQuery& query = FParts.Query;
  struct CloseQuery {
    TIBOQuery& query;
    ~CloseQuery() { query.Close(); }
  } closeQuery{query};
  try {
    if (FDigestStatement.empty()) {
      query.Close();
      query.SetSQLText(ColumnsStatement);
      query.OpenAll();
      std::vector<TDigestColumn> columns;
      for (; !query.Eof(); query.Next()) {
        const TVariant name = query.FieldValue(0);
        if (const std::string* text = std::get_if<std::string>(&name))
          columns.push_back({*text, CountValue(query.FieldValue(1)) == 1});
      }
      if (columns.empty()) return std::nullopt;
      FDigestStatement = DigestStatement(columns);
    }
    query.Close();
    query.SetSQLText(FDigestStatement);
    query.SetParamAsInteger(0, *FYear);
    query.Open();
    const TYearDigest digest{CountValue(query.FieldValue(0)), CountValue(query.FieldValue(1))};
    if (attachment) *attachment = CountValue(query.FieldValue(2));
    if (transaction) *transaction = CountValue(query.FieldValue(3));
    return digest;
  } catch (const std::exception& e) {
    if (IsAnswerLost(e) || StopRequested()) throw;
    return std::nullopt;
  }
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
    if (const auto* abandoned = dynamic_cast<const EIB_CallAbandoned*>(&e); abandoned && IsStop(e)) {
      FRecountStoppedAfter = abandoned->Waited();  // told with the outcome
    } else {
      FPerson.Log(NoRecountText(FOptions.YearText));
      FPerson.Log(DisplayText(e));
    }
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
