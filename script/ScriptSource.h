// A script file read one way for every front end (the year load, sql-run, irs-load, sql-split),
// and a failing statement's line described one way for the log and for an editor.
#pragma once

#include <string>

#include "platform/core/ScriptFile.h"
#include "script/ScriptCheck.h"

// A script file ready for the runner: File.Text is what the runner is to read, Check what the
// pre-flight found in it (its character set, the first statements that commit or change the
// structure, the count of statements).
struct TPreparedScript {
  TScriptFile File;
  TScriptCheck Check;
};

// Reads the whole file (ReadScriptFile: a regular file, at most MaxScriptFileSize bytes, no NUL
// byte) and checks it (CheckScript, which removes a UTF-8 byte-order mark). Raises Exception for
// a file that cannot be read, EScriptRefused for one that must not be loaded.
TPreparedScript PrepareScript(const std::string& fileName);

// The text alone, as the runner would read it, for a view of a file that need not pass the
// pre-flight: read as above, a UTF-8 byte-order mark removed.
TScriptFile ReadScriptText(const std::string& fileName);

// How a failing statement's first line is shown: in the log (blanks run together, at most 60
// bytes and "...") or after FILE:LINE for an editor (as written, at most 80 bytes and "…").
enum class TLineForm { lfLog, lfEditor };

// The first line of a statement (TIB_Script::StatementFirstLine), in the script's character
// set, as UTF-8 in that form.
std::string ShownLine(const std::string& firstLine, const std::string& charSet, TLineForm form);
