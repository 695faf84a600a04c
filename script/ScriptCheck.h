// The pre-flight of a script file: read as the runner will read it, before anything is
// counted, deleted or run; the year load and sql-run both ask it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/ScriptFile.h"
#include "platform/core/SysUtils.h"

// A statement of the script: Text is the statement on one line, comments left out, shortened
// for a log, in the script's own bytes (its CharSet; ToUtf8 shows it). Line 0: there is none.
struct TScriptStatementRef {
  std::string Text;
  int64_t Line = 0;
};

struct TScriptCheck {
  int64_t Statements = 0;         // statements the runner will execute (more than comments)
  std::string CharSet;            // the connection character set of the load ("" : none)
  TScriptStatementRef Control;    // first transaction-control statement (StatementKind.h)
  TScriptStatementRef Commit;        // first COMMIT (IsCommit)
  TScriptStatementRef OtherControl;  // first other one: ROLLBACK, SET TRANSACTION, ALTER SESSION RESET
  TScriptStatementRef Structure;  // first statement that changes the database's structure (StatementKind.h)
};

// A script that must not be loaded. The message names the file and the line and says why,
// in Portuguese, for the log; Reason() is the why alone (sql-run writes FILE:LINE: before it).
class EScriptRefused : public Exception {
 public:
  EScriptRefused(const std::string& fileName, int64_t line, const std::string& reason);
  int64_t Line() const { return FLine; }
  const std::string& Reason() const { return FReason; }

 private:
  int64_t FLine;
  std::string FReason;
};

// Reads the script as the runner will and decides its character set; raises EScriptRefused.
// Strips a UTF-8 byte-order mark from file.Text, which is then what the runner is to read.
//  - Lines are the runner's (the reader's TIB_ItemStart): a warning and an error name the same line.
//  - Refused: a statement that makes, switches or drops an attachment (skAttachment).
//  - The character set: a UTF-8 byte-order mark is removed and the file is UTF-8; SET NAMES x
//    sets it for the whole load, as isql does (a second, different SET NAMES, one after the
//    first statement, or one that contradicts the byte-order mark: refused with its line);
//    otherwise what the bytes show (ScriptBytes), text mixing UTF-8 with other bytes and text
//    in code page 850 refused with the line of the byte that shows it. A file declared UTF-8
//    (by its mark or SET NAMES UTF8) that is not is refused with the line of the first such byte.
TScriptCheck CheckScript(TScriptFile& file);

// A piece of script text on one line for a log: blanks run together, at most 60 bytes with
// "..." (never cut inside a UTF-8 character when utf8).
std::string OneLine(const std::string& text, bool utf8);
