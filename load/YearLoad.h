// The year load: one civil year's rows of V_IRS replaced by the year's script file, as one unit
// that a front end drives (the window with its boxes and log, irs-load with its flags).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "load/LoadText.h"
#include "platform/db/IBO_Query.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_StopGuard.h"
#include "script/ScriptCommits.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Script.h"
#include "script/ScriptCheck.h"

// The questions a load may ask, each before something that cannot be taken back without the
// person's yes.
enum class TLoadQuestion {
  lqLasting,     // the file commits or changes the structure by itself (asked before anything is counted)
  lqReplace,     // the year has rows: delete them (asked after they are counted)
  lqOtherYears,  // the file changed other years' counts (asked after the run, before the commit)
};

// How the load speaks to the person. Every text is UTF-8, in the words the window shows.
class TLoadOperator {
 public:
  virtual ~TLoadOperator() = default;
  // A question; the answer is true for yes. defaultYes: the answer of Enter.
  virtual bool Ask(TLoadQuestion question, const std::string& text, bool defaultYes) = 0;
  // One log line (a text with line breaks is several).
  virtual void Log(const std::string& line) = 0;
  // The script's statements: done of total begun. First with 0 as the run starts, then before
  // each item of the script, last with running false once the run has ended (also by an error).
  virtual void Progress(int64_t done, int64_t total, bool running) = 0;
  // A step after the run begins (each once, in this order, as far as the load gets).
  virtual void Step(TLoadStep) {}
  // A log line that says again what the question asked next shows: the window's log keeps it
  // beside the box; a front end that prints the question itself may leave it out.
  virtual void LogBeforeQuestion(const std::string& line) { Log(line); }
  // The load failed: the lines logged from here to the outcome's message tell the failure.
  virtual void Failing() {}
  // The outcome's message, last of all the load says, while the connection is still open.
  // warning: the outcome is not known to be what the load left (committed but not confirmed, or
  // not known whether committed).
  virtual void Tell(const std::string& text, bool warning) = 0;
};

// The components a load works with, wired as WireLoadParts makes them: the window has its own,
// TLoadComponents owns a set for everyone else.
struct TYearLoadParts {
  TIB_Connection& Connection;
  TIB_Transaction& Transaction;
  TIB_Script& Script;
  TIBOQuery& Query;
};

// The design of the load's components: dialect 3, user SYSDBA, the transaction not
// auto-commit, the script and the query on both, a stored local path opened as the host
// application's (LocalDatabasePath).
void WireLoadParts(const TYearLoadParts& parts);

// A set of the load's components, wired, with a session of their own unless one is given.
class TLoadComponents {
 public:
  explicit TLoadComponents(TIB_Session* session = nullptr);
  TYearLoadParts Parts() { return {Connection, Transaction, Script, Query}; }

  TIB_Script Script;
  TIB_Transaction Transaction;
  TIB_Connection Connection;
  TIBOQuery Query;
};

struct TYearLoadOptions {
  std::string YearText;  // as typed: it names the file and the messages
  int MinYear = 0;       // the years that can be loaded
  int MaxYear = 0;
  std::string FileName;  // empty: "IRS" + YearText + ".sql" of the working folder
  int LockTimeout = 10;  // seconds a load waits for another load of the same database
  bool CheckOnly = false;  // every step up to the commit, what it would leave told, then rolled back
};

enum class TLoadOutcome {
  loLoaded,    // committed (Confirmed says whether the year was found as the load left it)
  loDeclined,  // a question answered no (DeclinedAt): nothing of the load changed
  loRefused,   // undone because of what the file left (no row of the year)
  loFailed,    // an error: rolled back (the file's own commits excepted); Failure says what kind
  loUnknown,   // the commit's answer was lost and the server could not tell whether it landed, or
               // the answer to one of the file's own commits was lost
  loChecked,   // CheckOnly: the load would have been committed; rolled back
};

// What kind of failure ended a load that failed, for a caller that acts on it (irs-load's exit status).
enum class TLoadFailure {
  lfNone,     // not failed
  lfScript,   // the file refused for what it holds, or the delete, the script, the check or the commit
              // failed: rolled back
  lfSetup,    // nothing tried: the year, the file missing or unreadable, the database or server
              // unreachable, the login refused, the view not counted
  lfBusy,     // held by another program: the table reserved by another load or the host application,
              // or an embedded database open in another program; try again once it lets go
  lfStopped,  // a stop request (StopSignal()) before the commit: rolled back
};

struct TYearLoadResult {
  TLoadOutcome Outcome = TLoadOutcome::loFailed;
  std::optional<TLoadQuestion> DeclinedAt;
  TLoadFailure Failure = TLoadFailure::lfNone;  // set with loFailed
  std::optional<int64_t> RowsBefore;  // the year's rows counted at the start
  std::optional<int64_t> RowsAfter;   // counted again at the end, when the load got that far
  // Loaded, and the year found afterwards as the check before the commit left it: counted again
  // after the commit's answer, or compared whole on a new connection after a lost answer.
  // Loaded but not confirmed: committed, but the year then held something else (another
  // connection changed it at once) or could not be counted.
  bool Confirmed = false;
  // The commit's answer was lost (the call abandoned at its bound, the connection gone): the
  // outcome (loLoaded, loFailed or loUnknown) was found out on a new connection, as far as it could be.
  bool AnswerLost = false;
  // The file was let commit or change the structure by itself and ran: what it committed
  // stays whatever the rollback undid (RowsAfter says what the year holds).
  bool ScriptCommitted = false;
  // The file's COMMITs were held to the load's own commit (a file that changes no structure).
  bool CommitsHeld = false;
  int64_t Statements = 0;  // statements the run executed
  double Seconds = 0;      // from the start of the run to the commit
  std::string Message;     // what Tell was given; empty when nothing was told
};

// Why a year text cannot be loaded (no whole number, or outside minYear to maxYear); empty when it can.
std::string YearProblem(const std::string& yearText, int minYear, int maxYear);

// One load. Run does every step in order, each a method below: the year's text checked, the
// file read and checked whole, the file's own commits confirmed, the tables reserved, connected,
// the year's rows counted, their delete confirmed and done, the script run, what it left checked,
// committed, counted again and told. Any error takes the failure path: rolled back, logged, told.
// The connection is closed last whatever happened; the components' load settings (character
// set, dialect, reservation) go back to their design when the object goes.
//
// A commit whose answer is lost (IsAnswerLost) is found out, not guessed. The load knows the
// year's digest (its rows' count and a sum of a value mixed from each row's columns, the order
// of rows aside) before the delete and after the script, both in its own transaction,
// and the ids of its attachment and transaction. On a new connection (tried again within the
// call bound: a server restarting) it waits, within the bound, until that transaction is gone
// from MON$TRANSACTIONS; an attachment idle with it still open never had the commit, or lost it
// on the way, and is ended (DELETE FROM MON$ATTACHMENTS: a request still on its way can land no
// more). Then the old transaction has ended one way or the other, and the year's digest
// decides: the one after the script, committed (loLoaded, Confirmed); the one before, not
// (loFailed, lfScript). Anything else is loUnknown, told with what is known: no new connection
// or the transaction still open within the bound; the year the same either way (a file that
// leaves the rows it replaces); the year changed meanwhile by another connection; a file that
// committed or changed the structure by itself (what a rollback leaves is not known); a digest
// the view's columns do not allow. The digest tells apart the two states a load can leave; it
// is no check against a forger. The server's word on the transaction is no answer:
// RDB$GET_TRANSACTION_CN (Firebird 4) gives a rolled back transaction whose changes were undone
// the same state as a committed one.
class TYearLoad {
 public:
  TYearLoad(const TYearLoadParts& parts, TYearLoadOptions options, TLoadOperator& person);
  ~TYearLoad();  // disconnects if still connected, resets the settings; never throws
  TYearLoad(const TYearLoad&) = delete;
  TYearLoad& operator=(const TYearLoad&) = delete;

  // The whole load; answers Result(). Raises only when the disconnect at its very end fails
  // after a load that did not fail, after Tell (Result() then holds the outcome told); after a
  // failure that error is logged. A stop request (StopRequest.h) before the commit ends the load
  // as failed (lfStopped), told as a stop: the call out, or the next one, is abandoned, the script
  // stops before its next statement, a question answered no is the stop's; one of the file's own
  // commits out then is not abandoned, and the stop is taken once it has answered. From the commit on,
  // the commit ends and the outcome tells what the year holds; a stop then abandons the count
  // after the commit.
  const TYearLoadResult& Run();
  const TYearLoadResult& Result() const { return FResult; }
  const std::string& FileName() const { return FFileName; }

 private:
  struct TYearRows {
    int64_t Year = 0;    // the load's year
    TYearCounts Others;  // every other year's (none: rows without a year)
  };
  enum class TStep { Preparing, Running, Checking, Committing, Committed };
  // The year's rows as a whole; equal digests: the same rows, as far as a load can tell.
  struct TYearDigest {
    int64_t Rows = 0;
    int64_t Sum = 0;
    bool operator==(const TYearDigest&) const = default;
  };
  // What the server holds after a lost answer, as far as it could be found out.
  enum class TFound { Committed, NotCommitted, Unknown };

  void CheckYear() const;
  void ReadScript();
  bool ConfirmLasting();
  void Connect();
  void StartTransaction();
  void CountRows();
  bool ConfirmReplace();
  void DeleteRows();
  void RunScript();
  bool CheckOutcome();
  bool Commit();
  void ResolveCommit(const std::exception& lost);
  TFound FindOutCommit(TUnknownCommitFacts& facts);
  bool WaitForOldTransaction();
  std::chrono::milliseconds ResolveBound() const;
  void ReportCommitted();
  void ReportChecked();
  TLoadFailure FailureOf(const std::exception& e, bool refused) const;
  void Fail(const std::exception& e, bool refused, const std::string& told = std::string());
  void Disconnect();

  bool Ask(TLoadQuestion question, const std::string& text, bool defaultYes);
  void Decline(TLoadQuestion question);
  void Tell(const std::string& text, bool warning);
  TVariant RunSQL(const std::string& statement);
  TVariant RunSQL(const std::string& statement, int64_t parameter);
  TYearRows CountYears();
  std::optional<int64_t> RecountYear(std::string* errorText = nullptr);
  std::optional<TYearDigest> DigestYear(int64_t* attachment = nullptr, int64_t* transaction = nullptr);
  std::string DisplayText(const std::exception& e) const;
  void ResetSettings() noexcept;

  TYearLoadParts FParts;
  TYearLoadOptions FOptions;
  TLoadOperator& FPerson;
  std::string FFileName;
  TScriptFile FFile;
  TScriptCheck FCheck;
  bool FScriptCommits = false;   // the file commits or changes the structure by itself
  bool FHoldCommits = false;     // the file's COMMITs wait for the load's own commit
  std::optional<int32_t> FYear;  // known once connected
  TYearCounts FOtherYears;       // at the start
  int64_t FRowsChecked = 0;      // what the check before the commit found
  size_t FOtherYearsChanged = 0;  // other years whose counts the file changed
  std::string FDigestStatement;  // made from the view's columns, once connected
  std::optional<TYearDigest> FBefore;  // the year before the delete
  std::optional<TYearDigest> FAfter;   // after the script, as the commit would leave it
  std::optional<TYearDigest> FFound;   // on the new connection, after a lost answer
  int64_t FAttachment = 0;       // the load's attachment and transaction at the check
  int64_t FTransactionId = 0;
  std::atomic<TStep> FStep{TStep::Preparing};
  int64_t FStarted = 0;  // steady clock at the run's start, in nanoseconds
  std::optional<std::chrono::milliseconds> FRecountStoppedAfter;  // the count after the commit, stopped
  bool FTried = false;  // the year's rows counted: what fails from here on is the load's work
  TYearLoadResult FResult;
  TIB_StopGuard FStopGuard;
  TScriptCommits FCommits{FStopGuard};  // the file's own, when they are not held
};
