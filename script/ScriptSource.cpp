// Reading and checking a script file; the failing line in its two forms.
#include "script/ScriptSource.h"

#include "platform/core/CodePage.h"
#include "platform/core/Utf8.h"

TPreparedScript PrepareScript(const std::string& fileName) {
  TPreparedScript prepared;
  prepared.File = ReadScriptFile(fileName);
  // Checks the stored text itself, not a copy, because the check edits it in place.
  prepared.Check = CheckScript(prepared.File);
  return prepared;
}

TScriptFile ReadScriptText(const std::string& fileName) {
  TScriptFile file = ReadScriptFile(fileName);
  StripByteOrderMark(file.Text);
  return file;
}

std::string ShownLine(const std::string& firstLine, const std::string& charSet, TLineForm form) {
  // Cuts before converting, so the limit counts the script's own bytes and accented letters may
  // lengthen the result.
  if (form == TLineForm::lfLog) return ToUtf8(OneLine(firstLine, IsUtf8CharSet(charSet)), charSet);
  // Converts first, so here the 80 limits UTF-8 text.
  return ShortLine(ToUtf8(firstLine, charSet), 80, "\xE2\x80\xA6", true);  // U+2026
}
