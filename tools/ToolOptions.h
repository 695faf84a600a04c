// The command line of the console tools: one table of options per tool, read by one routine
// (--name, --name VALUE, --name=VALUE, then the operands), the help printed from the same table.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line the tool cannot run with: its message, for standard error and exit status 2.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tools' exit status for bad usage.
constexpr int UsageExitCode = 2;

// Whole numbers written in plain decimal digits (no sign, no blanks; leading zeros read as the
// number they write), from min to max. False for anything else.
bool ReadWholeNumber(const std::string& text, long min, long max, long& value);

class TToolOptions {
 public:
  enum class TParsed { Run, Help, Version };

  // program: the name in messages; synopsis: what follows "utilização: PROGRAM"; about: the
  // help's opening paragraph.
  TToolOptions(std::string program, std::string synopsis, std::string about);

  // An option without a value.
  void Flag(const std::string& name, const std::string& help, bool& target);
  // An option with a text value, never empty; given (when not null) says it was on the line.
  void Text(const std::string& name, const std::string& value, const std::string& help, std::string& target,
            bool* given = nullptr);
  // An option with a whole number from min to max (ReadWholeNumber); what names the range in
  // the usage error ("um número inteiro de segundos").
  void Number(const std::string& name, const std::string& value, const std::string& help, long& target, long min,
              long max, const std::string& what);
  // Operands after the options: from min to max of them (names: as the help shows them).
  void Operands(size_t min, size_t max);
  // Text printed after the options in the help (where things come from, exit codes, an example).
  void Epilogue(std::string text) { FEpilogue = std::move(text); }

  // Reads the arguments (the program's name first). --help or -h, and --version, answer at once.
  // Raises EUsage for an unknown option, a missing or empty value, a number out of range, or
  // the wrong count of operands; "--" ends the options.
  TParsed Parse(const std::vector<std::string>& arguments);
  // The client library's lines that --version prints after the program's version (a tool that
  // loads it).
  void ClientVersion(std::function<std::string()> detail) { FClientVersion = std::move(detail); }

  // Parse, with --help, --version and a usage error answered here: the exit status when the tool
  // ends at once (0 after the help or the version, UsageExitCode after the usage error), nothing
  // when it runs.
  std::optional<int> ParseOrExit(const std::vector<std::string>& arguments);
  const std::vector<std::string>& OperandValues() const { return FOperandValues; }

  std::string Help() const;
  // "PROGRAM (tabelas-irs) VERSION", the first line of --version.
  std::string Version() const;
  std::string UsageLine() const { return "utilização: " + FProgram + " " + FSynopsis; }
  // The usage error on standard error (the program's name, why, the usage line, where the help
  // is); answers UsageExitCode.
  int ReportUsage(const EUsage& e) const;

 private:
  struct TOption {
    std::string Name;
    std::string Value;  // empty: a flag
    std::string Help;
    std::function<void(const std::string&)> Take;
  };
  const TOption* Find(const std::string& name) const;

  std::string FProgram, FSynopsis, FAbout, FEpilogue;
  std::function<std::string()> FClientVersion;
  std::vector<TOption> FOptions;
  size_t FMinOperands = 0, FMaxOperands = 0;
  std::vector<std::string> FOperandValues;
};
