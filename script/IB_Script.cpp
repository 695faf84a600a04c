// The script run: the reader's items executed or obeyed one by one, errors filtered.
#include "script/IB_Script.h"

#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Parse.h"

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
    TIB_Transaction* transaction = IB_Transaction();
    if (!transaction) throw Exception("Must have an IB_Transaction assigned");  // a handler took it away
    transaction->SetServerAutoCommit(UpperCase(FParameter) == "ON");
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

void TIB_Script::EndRun(bool StatementExecuted) {
  FStatement.clear();
  TIB_Transaction* t = IB_Transaction();
  if (!t) return;  // a handler took the transaction away during the run
  if (StatementExecuted && t->TransactionState() != tsActive && t->Started() && !t->ServerAutoCommit())
    t->Activate();
  else
    t->SysStateChanged();
}

void TIB_Script::SysExecute(bool&) {
  FIgnoreErrorCount = 0;
  bool StatementExecuted = false;
  const std::string text = JoinLinesCRLF(SQL());
  FStartPos = 0;
  FEndPos = 0;
  std::string Terminator;
  FStatement.clear();
  TIB_ReaderMemo memo;  // keeps the reader's cost linear on any text

  FDSQL.CheckTransaction();
  if (!IB_Transaction()) throw Exception("Must have an IB_Transaction assigned");
  IB_Transaction()->SysStateChanged();

  try {
    while (!Aborted() && NextStatement(text, FStatement, FCommand, FParameter, FStartPos, FEndPos, Terminator, memo)) {
      bool SkipIt = false;
      DoStatement(FStatement, FCommand, FParameter, SkipIt);
      if (FStatement.empty()) SkipIt = true;
      if (!SkipIt) {
        if (FCommand.empty()) {
          FDSQL.ExecuteImmediate(FStatement);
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
