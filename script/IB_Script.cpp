// The script run: the reader's items executed or obeyed one by one, errors filtered.
#include "script/IB_Script.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Parse.h"

namespace {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 128;
}

bool SameIgnoringCase(const std::string& text, size_t at, size_t end, std::string_view word) {
  if (word.empty() || end - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Upper(text[at + k]) != Upper(word[k])) return false;
  return true;
}

// Where each item a reader call delivered starts, with its line and column, found by
// carrying the line count forward: only the stretch a call consumed in front of its item
// is read (blanks, pieces of nothing but blanks, SET TERM commands, leading comments).
class TItemLocator {
 public:
  explicit TItemLocator(const std::string& text) : FText(text) {}

  // From and To: StartPos before and after the call; the terminators before and after it.
  void Locate(int32_t From, int32_t To, const std::string& TermBefore, const std::string& TermAfter) {
    const size_t begin = static_cast<size_t>(std::max(From, 1) - 1);
    const size_t end = std::min(static_cast<size_t>(std::max(To, 1) - 1), FText.size());
    size_t at = Scan(begin, end, TermBefore.empty() ? std::string(";") : TermBefore, TermAfter);
    if (at >= end) {
      // A prefix of a kind this scan does not follow: the first non-blank character.
      at = begin;
      while (at < end && IsBlank(FText[at])) ++at;
      if (at >= end) at = begin;
    }
    CountTo(at);
    FColumn = static_cast<int32_t>(at - FLineStart + 1);
  }
  int32_t Line() const { return FLine; }
  int32_t Column() const { return FColumn; }

 private:
  // The item's start, or end when the stretch is not what the reader's rules make of it.
  size_t Scan(size_t at, size_t end, std::string term, const std::string& TermAfter) const {
    size_t comment = std::string::npos;  // the first comment in front of the item
    while (at < end) {
      const char c = FText[at];
      if (IsBlank(c)) {
        ++at;
      } else if (c == '/' && at + 1 < end && FText[at + 1] == '*') {
        if (comment == std::string::npos) comment = at;
        const size_t close = FText.find("*/", at + 2);
        at = close == std::string::npos || close >= end ? end : close + 2;
      } else if (c == '-' && at + 1 < end && FText[at + 1] == '-') {
        if (comment == std::string::npos) comment = at;
        const size_t eol = FText.find_first_of("\r\n", at + 2);
        at = eol == std::string::npos || eol >= end ? end : eol;
      } else if (SameIgnoringCase(FText, at, end, term)) {
        if (comment != std::string::npos) return term == TermAfter ? comment : end;  // comments alone
        at += term.size();  // a piece of blanks, passed over by the reader
      } else if (size_t argument = SetTermArgument(at, end); argument != std::string::npos) {
        size_t stop = argument;
        while (stop < end && !SameIgnoringCase(FText, stop, end, term)) ++stop;
        if (stop >= end) return end;
        size_t b = argument, e = stop;
        while (b < e && IsBlank(FText[b])) ++b;
        while (e > b && IsBlank(FText[e - 1])) --e;
        at = stop + term.size();
        term = b < e ? FText.substr(b, e - b) : std::string(";");
        comment = std::string::npos;
      } else {
        return term == TermAfter ? at : end;
      }
    }
    return end;
  }

  // After "SET TERM" at the position (words, any case, blanks between): where its argument
  // starts; npos when the text there is something else.
  size_t SetTermArgument(size_t at, size_t end) const {
    if (!SameIgnoringCase(FText, at, end, "SET")) return std::string::npos;
    size_t p = at + 3;
    if (p >= end || !IsBlank(FText[p])) return std::string::npos;
    while (p < end && IsBlank(FText[p])) ++p;
    if (!SameIgnoringCase(FText, p, end, "TERM")) return std::string::npos;
    p += 4;
    if (p < end && IsWordChar(FText[p])) return std::string::npos;
    return p;
  }

  void CountTo(size_t at) {
    const char* p = FText.data();
    for (size_t i = FCounted; i < at;) {
      const void* hit = std::memchr(p + i, '\n', at - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const char*>(hit) - p) + 1;
      ++FLine;
      FLineStart = i;
    }
    FCounted = std::max(FCounted, at);
  }

  const std::string& FText;
  size_t FCounted = 0;
  size_t FLineStart = 0;
  int32_t FLine = 1;
  int32_t FColumn = 0;
};

}  // namespace

TIB_Script::TIB_Script(TIB_Component* AOwner, TIB_Session* ASession)
    : TIB_Process(AOwner, ASession), FDSQL(this) {
  FDSQL.OnError = [this](TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes, int SQLCODE,
                         TStrings& SQLMessage, TStrings& SQL, bool& RaiseException) {
    DoHandleError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
  };
}

// The process's end of a run and unprepare run while the internal statement still exists.
TIB_Script::~TIB_Script() { BeforeDestruction(); }

std::string TIB_Script::MacroBegin() const {
  const TIB_Connection* c = IB_Connection();
  return (!FMacroBegin.empty() || !c) ? FMacroBegin : c->MacroBegin;
}

std::string TIB_Script::MacroEnd() const {
  const TIB_Connection* c = IB_Connection();
  return (!FMacroEnd.empty() || !c) ? FMacroEnd : c->MacroEnd;
}

std::string TIB_Script::StoreMacro(const std::string& own, const std::string& connection, const std::string& value,
                                   bool hasConnection) {
  if (value == own) return own;
  if (hasConnection && value == connection) return std::string();
  return Trim(value);
}

void TIB_Script::SetMacroBegin(const std::string& value) {
  const TIB_Connection* c = IB_Connection();
  FMacroBegin = StoreMacro(FMacroBegin, c ? c->MacroBegin : std::string(), value, c != nullptr);
}

void TIB_Script::SetMacroEnd(const std::string& value) {
  const TIB_Connection* c = IB_Connection();
  FMacroEnd = StoreMacro(FMacroEnd, c ? c->MacroEnd : std::string(), value, c != nullptr);
}

bool TIB_Script::MacroBeginStored() const {
  const TIB_Connection* c = IB_Connection();
  return !FMacroBegin.empty() && (!c || FMacroBegin != c->MacroBegin);
}

bool TIB_Script::MacroEndStored() const {
  const TIB_Connection* c = IB_Connection();
  return !FMacroEnd.empty() && (!c || FMacroEnd != c->MacroEnd);
}

void TIB_Script::DoStatement(std::string& Statement, std::string&, std::string&, bool& SkipIt) {
  if (OnStatement) OnStatement(this, Statement, SkipIt);
}

void TIB_Script::DoHandleError(TObject*, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes, int SQLCODE,
                               TStrings& SQLMessage, TStrings& SQL, bool& RaiseException) {
  // A statement of nothing but comments, which the server refuses as -104, is dropped.
  const std::string text = SQLCODE == -104 ? Trim(StripComments(FStatement)) : FStatement;
  if (text.empty()) {
    RaiseException = false;
    FCommentOnlyDropped = true;
    return;
  }
  if (RaiseException && FIgnoreErrorCount > 0) RaiseException = false;
  SQL.push_back(FStatement);
  TIB_Process::DoHandleError(this, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
}

void TIB_Script::ObeyCommand() {
  TIB_Connection* connection = IB_Connection();
  if (FCommand == "IGNOREEXCEPTCNT") {
    const int32_t n = StrToInt(Trim(FParameter));
    if (n > 0) FIgnoreErrorCount = n;
  } else if (FCommand == "AUTODDL") {
    FAutoDDL = UpperCase(FParameter) == "ON";
  } else if (FCommand == "SQLDIALECT" || FCommand == "SQL") {
    if (FCommand == "SQL") {
      const size_t p = UpperCase(FParameter).find("DIALECT");
      if (p != std::string::npos) FParameter = Trim(std::string_view(FParameter).substr(p + 7));
    }
    // Without a connection there is nothing to set, but the value is still checked.
    const int32_t dialect = StrToInt(Trim(FParameter));
    if (connection) connection->SetSQLDialect(dialect);
  }
  // The other SET commands the reader recognises are passed over.
}

// The default is one execute-immediate. Under AUTODDL the statement is prepared to learn its
// type: DDL is executed and committed on its own; INSERT, UPDATE and DELETE, the bulk of a
// load, are executed as prepared in the run's transaction. Every other type goes by
// execute-immediate as without AUTODDL, so that what it does and how it fails stay the same
// (statements that return values, transaction statements that end or start the handle).
bool TIB_Script::ExecuteStatement() {
  FCommentOnlyDropped = false;
  if (!FAutoDDL) {
    FDSQL.ExecuteImmediate(FStatement);
    return !FCommentOnlyDropped;
  }
  const std::optional<int> type = FDSQL.PrepareStatement(FStatement);
  if (!type) return !FCommentOnlyDropped;  // its error was ignored
  switch (*type) {
    case isc_info_sql_stmt_ddl:
      FDSQL.ExecutePreparedCommitted();
      break;
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
      FDSQL.ExecutePrepared();
      break;
    default:
      FDSQL.FreePrepared();
      FDSQL.ExecuteImmediate(FStatement);
      return !FCommentOnlyDropped;
  }
  return true;
}

std::string TIB_Script::StatementFirstLine() const {
  const TStrings& lines = SQL();
  if (FStatementLine < 1 || static_cast<size_t>(FStatementLine) > lines.size()) return std::string();
  const std::string& line = lines[static_cast<size_t>(FStatementLine) - 1];
  const size_t from = static_cast<size_t>(std::max(FStatementColumn, 1) - 1);
  if (from >= line.size()) return std::string();
  size_t end = line.size();
  while (end > from && IsBlank(line[end - 1])) --end;
  return line.substr(from, end - from);
}

void TIB_Script::EndRun(bool StatementExecuted) {
  FStatement.clear();
  FAutoDDL = false;
  TIB_Transaction* t = IB_Transaction();
  if (!t) return;  // a handler took the transaction away during the run
  if (StatementExecuted && t->TransactionState() != tsActive && t->Started() && !t->ServerAutoCommit())
    t->Activate();
  else
    t->SysStateChanged();
}

void TIB_Script::SysExecute(bool&) {
  FIgnoreErrorCount = 0;
  FAutoDDL = false;
  FStatementLine = FStatementColumn = 0;
  FStatementsExecuted = 0;
  bool StatementExecuted = false;
  const std::string text = JoinLinesCRLF(SQL());
  FStartPos = 0;
  FEndPos = 0;
  std::string Terminator;
  FStatement.clear();
  TIB_ReaderMemo memo;  // keeps the reader's cost linear on any text
  TItemLocator locator(text);
  int32_t from = 0;
  std::string terminatorBefore;

  FDSQL.CheckTransaction();
  if (!IB_Transaction()) throw Exception("Must have an IB_Transaction assigned");
  IB_Transaction()->SysStateChanged();

  try {
    while (!Aborted() && NextStatement(text, FStatement, FCommand, FParameter, FStartPos, FEndPos, Terminator, memo)) {
      locator.Locate(from, FStartPos, terminatorBefore, Terminator);
      FStatementLine = locator.Line();
      FStatementColumn = locator.Column();
      from = FStartPos;
      terminatorBefore = Terminator;
      bool SkipIt = false;
      DoStatement(FStatement, FCommand, FParameter, SkipIt);
      if (FStatement.empty()) SkipIt = true;
      if (!SkipIt) {
        if (FCommand.empty()) {
          if (ExecuteStatement()) ++FStatementsExecuted;
          StatementExecuted = true;
          if (FIgnoreErrorCount > 0) --FIgnoreErrorCount;
        } else {
          ObeyCommand();
        }
      }
      SysYield();
    }
  } catch (...) {
    // The run's own error is the one the caller gets; one of the end step is shown.
    try {
      EndRun(StatementExecuted);
    } catch (const std::exception& e) {
      try {
        Session().ShowException(e);
      } catch (...) {
      }
    } catch (...) {
    }
    throw;
  }
  EndRun(StatementExecuted);
}
