// The SET commands of a script: the keywords the reader recognises and what each argument
// means, read here for the reader, the pre-flight and the runner alike.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The commands in the order the reader tries their keywords; scNone is no command.
enum TSetCommand : uint8_t {
  scAutoDDL,
  scBlobDisplay,
  scCount,
  scEcho,
  scList,
  scNames,
  scPlan,
  scStats,
  scTerm,
  scTime,
  scSqlDialect,
  scSql,
  scIgnoreExceptCnt,
  scNone
};

// The keyword of each command, upper case, indexed by TSetCommand: SQLDIALECT comes before
// SQL, so that the whole word is tried first.
inline constexpr std::array<std::string_view, scNone> kSetCommandKeywords = {
    "AUTODDL", "BLOBDISPLAY", "COUNT", "ECHO",       "LIST", "NAMES",          "PLAN",
    "STATS",   "TERM",        "TIME",  "SQLDIALECT", "SQL",  "IGNOREEXCEPTCNT"};

// The command whose keyword Command is, exactly as NextStatement gives it (upper case);
// scNone for any other text, the empty one of a plain statement included.
constexpr TSetCommand SetCommandOf(std::string_view Command) {
  for (size_t k = 0; k < kSetCommandKeywords.size(); ++k)
    if (kSetCommandKeywords[k] == Command) return static_cast<TSetCommand>(k);
  return scNone;
}

// SET TERM: the new terminator; an empty argument means ";" again.
inline std::string TerminatorOf(std::string_view Argument) {
  return Argument.empty() ? std::string(";") : std::string(Argument);
}

// SET AUTODDL: on for ON in any case; OFF, any other word and nothing switch it off.
bool AutoDDLOn(const std::string& Parameter);

// SET IGNOREEXCEPTCNT: the count, the trimmed argument as an integer; raises EConvertError
// "'<text>' não é um valor inteiro válido" when it is none.
int32_t IgnoreCountOf(const std::string& Parameter);

// SET SQLDIALECT n and SET SQL DIALECT n (or SET SQL n): the dialect; raises EConvertError as
// IgnoreCountOf. For SQL, Parameter becomes the text behind the word DIALECT, trimmed, when
// it holds that word.
int32_t DialectOf(TSetCommand Command, std::string& Parameter);

// SET NAMES: the character set's name in upper case, comments left out; "NONE" when none is
// given; empty when the argument is not one name (letters, digits and "_").
std::string CharSetNameOf(const std::string& Parameter);
