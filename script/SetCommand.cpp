// What the arguments of the SET commands mean.
#include "script/SetCommand.h"

#include <algorithm>

#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"

// Turns the text behind a SET keyword into its value: a flag, an integer or a character set name.
bool AutoDDLOn(const std::string& Parameter) { return UpperCase(Parameter) == "ON"; }

int32_t IgnoreCountOf(const std::string& Parameter) { return StrToInt(Trim(Parameter)); }

int32_t DialectOf(TSetCommand Command, std::string& Parameter) {
  if (Command == scSql) {
    // SET SQL DIALECT 3 arrives as SQL with the parameter DIALECT 3: the word is found at 0, and
    // the text from 7 on, trimmed, is 3.
    const size_t p = UpperCase(Parameter).find("DIALECT");
    if (p != std::string::npos) Parameter = Trim(std::string_view(Parameter).substr(p + 7));
  }
  return StrToInt(Trim(Parameter));
}

std::string CharSetNameOf(const std::string& Parameter) {
  const std::string name = UpperCase(Trim(StripComments(Parameter)));
  if (name.empty()) return "NONE";
  const bool word = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return word ? name : std::string();
}
