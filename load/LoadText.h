// The year load's texts, each built from plain facts (names, counts, what is known), and what
// changed between two counts of the table per year: readable and testable without a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The steps after the script's last statement, each a call to the server that may last.
enum class TLoadStep {
  lsChecking,    // what the script left is counted
  lsCommitting,  // the transaction is committed
  lsRecounting,  // the year is counted again after the commit
};

// What the person is shown while a step lasts (the window's title, irs-load's progress line).
std::string StepText(TLoadStep step, const std::string& yearText);

// The script file of a year: "IRS" + the year's text + ".sql".
std::string YearFileName(const std::string& yearText);

// "1 registo", "2 registos"; "1 instrução", "2 instruções".
std::string RowsText(int64_t rows);
std::string StatementsText(int64_t statements);

// A figure with one decimal and a decimal comma: "0,1", "12,0".
std::string DecimalText(double value);

// Seconds as the log shows a bound: "60", "1,5".
std::string BoundText(std::chrono::milliseconds bound);

// Rows per year of V_IRS (none: rows without a year).
using TYearCounts = std::map<std::optional<int64_t>, int64_t>;

// One year whose count differs between two counts.
struct TYearChange {
  std::optional<int64_t> Year;
  int64_t Before = 0;
  int64_t After = 0;
  bool operator==(const TYearChange&) const = default;
};

// Every year whose count differs, in the order of the years (a year absent from one count has 0 there).
std::vector<TYearChange> YearChanges(const TYearCounts& before, const TYearCounts& after);

// The years that hold more rows after than before, in order.
std::vector<std::optional<int64_t>> GrownYears(const TYearCounts& before, const TYearCounts& after);

// The success box, as the window has always shown it.
std::string LoadedText(const std::string& yearText);

// The steps' own lines: the delete announced and done, the file's load begun.
std::string DeletingText(const std::string& yearText);
std::string DeletedText();
std::string LoadingText(const std::string& fileName);

// Texts of the steps before the run.
std::string EmptyScriptText(const std::string& fileName);
std::string HeldCommitsText(const std::string& fileName, int64_t commitLine);
std::string NotReplacedText(const std::string& yearText);
std::string NotLoadedText(const std::string& fileName);

// A first statement of a kind whose effect outlasts the load (Line 0: the file has none).
struct TLastingStatement {
  std::string Text;  // UTF-8
  int64_t Line = 0;
};

// The log's line for each kind the file holds, and the question asked before the load.
std::vector<std::string> LastingLogLines(const std::string& fileName, const TLastingStatement& control,
                                         const TLastingStatement& structure);
std::string LastingQuestion(const std::string& fileName, const TLastingStatement& control,
                            const TLastingStatement& structure);

// The check after the run: no row of the year (grown: the years the file's rows went to), or
// the other years changed (the log's heading, one line per change, the question).
std::string NoRowsText(const std::string& fileName, const std::string& yearText,
                       const std::vector<std::optional<int64_t>>& grown, bool scriptCommits);
std::string OtherYearsHeading(const std::string& fileName);
std::string YearChangeText(const TYearChange& change);
std::string OtherYearsQuestion(const std::string& fileName, const std::string& yearText,
                               const std::vector<TYearChange>& changes);
std::string NotSavedText(const std::string& fileName, bool scriptCommits);

// After the commit: the summary line, and the warning when the year counted again does not
// confirm it (rowsNow empty: not counted; recountError then says why).
std::string CommittedLogText(const std::string& yearText, int64_t statements, int64_t rows, double seconds);
std::string UnconfirmedLogText(const std::string& yearText, int64_t rowsChecked, int64_t rowsNow);
std::string UnconfirmedText(const std::string& yearText, int64_t rowsChecked, std::optional<int64_t> rowsNow,
                            const std::string& recountError);

// A check only (CheckOnly): the summary line (otherYearsChanged: how many other years' counts
// the file changed; otherRows: their rows, when none changed), and the outcome.
std::string CheckedLogText(const std::string& yearText, int64_t statements, int64_t rowsBefore, int64_t rowsAfter,
                           size_t otherYearsChanged, int64_t otherRows);
std::string CheckedText(const std::string& fileName, const std::string& yearText);

// Lines of the failure path.
std::string FailedStatementText(int64_t line, const std::string& fileName, const std::string& shownLine);
std::string NotCheckedText(const std::string& fileName, bool scriptCommits);
std::string RowsNowText(const std::string& yearText, int64_t rows);
std::string NoRecountText(const std::string& yearText);

// The commit's call failed with the connection (an abandoned one: AbandonedText).
std::string LostCommitText();
// Announces that the server is asked, on a new connection, what became of the commit.
std::string CheckingCommitText(const std::string& yearText);

// A commit whose answer was lost, found out on a new connection: committed (the success box
// and one more line) or not (the failure box, nothing changed).
std::string LoadedAfterLostAnswerText(const std::string& yearText, int64_t rows);
std::string NotCommittedText(const std::string& yearText, int64_t rows);

// Why it could not be found out whether a commit whose answer was lost landed.
enum class TUnknownCommit {
  ucNoConnection,      // no new connection within the bound
  ucStillOpen,         // the load's transaction still open on the server at the bound
  ucSameEitherWay,     // the file leaves the year as it was
  ucChangedMeanwhile,  // the year is neither as before the load nor as the load left it
  ucScriptCommits,     // the file committed or changed the structure by itself
  ucNotCompared,       // the year's rows could not be compared
};

struct TUnknownCommitFacts {
  std::string YearText;
  std::string FileName;
  TUnknownCommit Why = TUnknownCommit::ucNotCompared;
  std::chrono::milliseconds Bound{0};  // what ucStillOpen waited
  int64_t RowsBefore = 0;              // at the start
  int64_t RowsLoaded = 0;              // what the check before the commit found
  std::optional<int64_t> RowsNow;      // on the new connection
};

// What is known, and what to check.
std::string UnknownCommitText(const TUnknownCommitFacts& facts);

// A call out abandoned: asked (by the program) or not answered within bound; during the commit,
// or before it.
std::string AbandonedText(bool asked, std::chrono::milliseconds bound, bool duringCommit);

// A stop request before the commit (cause: StopCauseText()), told in place of the failure.
std::string StoppedText(const std::string& cause, bool scriptCommits);
// A stop request once the commit had begun: the commit ended; what the year holds (rowsNow: as
// counted again after it; empty when not counted, and recountStoppedAfter: the count abandoned
// by the stop after that wait).
std::string StoppedAfterCommitText(const std::string& cause, const std::string& yearText, int64_t rowsChecked,
                                   std::optional<int64_t> rowsNow,
                                   std::optional<std::chrono::milliseconds> recountStoppedAfter);

// The table reserved by another connection: the wait announced (seconds), and the refusal after it.
std::string TableHeldWaitText(int seconds);
std::string TableHeldText();

// A server that did not answer an attach or refused it (IsServerUnreachable), named as the
// settings name it: "host" or "host/port".
std::string ServerUnreachableText(const std::string& server);

// How an answer was lost: the connection failed under the call, the bound ran out, or the
// program abandoned the call.
enum class TLostAnswer { laConnection, laBound, laAsked };

// What a failed load knows when it tells its failure.
struct TFailureFacts {
  std::string YearText;
  std::string FileName;
  std::string Told;       // the text to tell in place of the usual one, when given
  bool Refused = false;   // undone because of what the file left: Error is what is told
  std::string Error;      // the error's own message
  std::string Abandoned;  // AbandonedText when a call was abandoned
  int64_t CommittedLine = 0;       // the last of the file's own commits that answered
  std::optional<int64_t> RowsNow;  // counted again on the failure path
  // One of the file's own commits whose answer was lost (0: none): not known whether it landed.
  int64_t LostCommitLine = 0;
  TLostAnswer LostHow = TLostAnswer::laConnection;
  std::chrono::milliseconds Bound{0};  // the call's bound, for laBound
};

// The text the failure's box (or irs-load's last line) tells; with LostCommitLine, what is known
// and what to check, in place of the failure.
std::string FailureText(const TFailureFacts& facts);
