// The command-line reader and the help's layout.
#include "tools/ToolOptions.h"

#include <algorithm>

#include "platform/core/Console.h"

namespace {

constexpr size_t HelpColumn = 28;  // where an option's help line starts

// Parse tests these two before it searches the table, so an option registered under either name
// would never be reached.
const char* const HelpName = "--help";
const char* const VersionName = "--version";

}  // namespace

// value is written only on success, so a refused text leaves the caller's default as it was.
bool ReadWholeNumber(const std::string& text, long min, long max, long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  long long n = 0;
  for (const char c : text)
    if ((n = n * 10 + (c - '0')) > max) return false;  // stops before it could overflow
  // The minimum can be tested only once all digits are in: with min 10, "12" passes through 1 on
  // its way.
  if (n < min) return false;
  value = long(n);
  return true;
}

TToolOptions::TToolOptions(std::string program, std::string synopsis, std::string about)
    : FProgram(std::move(program)), FSynopsis(std::move(synopsis)), FAbout(std::move(about)) {}

// The stored lambda keeps a reference to target, so the variable must outlive every Parse call.
// The empty value name is what marks the entry as a flag.
void TToolOptions::Flag(const std::string& name, const std::string& help, bool& target) {
  FOptions.push_back({name, std::string(), help, [&target](const std::string&) { target = true; }});
}

void TToolOptions::Text(const std::string& name, const std::string& value, const std::string& help,
                        std::string& target, bool* given) {
  FOptions.push_back({name, value, help, [this, name, value, &target, given](const std::string& text) {
                        // Reached by "--log=" as well as by a separate empty argument; target and
                        // given stay untouched then.
                        if (text.empty()) throw EUsage(name + " precisa de um valor (" + value + ") que não seja vazio");
                        target = text;
                        if (given) *given = true;
                      }});
}

void TToolOptions::Number(const std::string& name, const std::string& value, const std::string& help, long& target,
                          long min, long max, const std::string& what) {
  FOptions.push_back({name, value, help, [name, &target, min, max, what](const std::string& text) {
                        if (!ReadWholeNumber(text, min, max, target))
                          throw EUsage(name + " precisa de " + what + " de " + std::to_string(min) + " a " +
                                       std::to_string(max) + ", escrito só com algarismos (foi dado \"" + text +
                                       "\")");
                      }});
}

// Without this call both bounds stay 0, and a single operand is a usage error.
void TToolOptions::Operands(size_t min, size_t max) {
  FMinOperands = min;
  FMaxOperands = max;
}

// Names match whole, with no abbreviations. The pointer points into FOptions, so registering
// another option may invalidate it.
const TToolOptions::TOption* TToolOptions::Find(const std::string& name) const {
  for (const TOption& option : FOptions)
    if (option.Name == name) return &option;
  return nullptr;
}

TToolOptions::TParsed TToolOptions::Parse(const std::vector<std::string>& arguments) {
  // Operands start afresh on each call, but variables set through Take in an earlier call keep
  // their values.
  FOperandValues.clear();
  bool optionsEnded = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument count as operands. Operands may also stand between options,
    // since one does not end the option scan.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      FOperandValues.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Answers at once: later arguments are not looked at and operands are not counted, but an
    // error further left has already been thrown.
    if (argument == HelpName || argument == "-h") return TParsed::Help;
    if (argument == VersionName) return TParsed::Version;
    const size_t equals = argument.find('=');
    // "--year=2026" has its '=' at 6, giving "--year"; without '=' the npos length takes the whole
    // argument. Only the first '=' splits, so "--log=a=b" yields the value "a=b".
    const std::string name = argument.substr(0, equals);
    const TOption* option = argument.compare(0, 2, "--") == 0 ? Find(name) : nullptr;
    if (!option) throw EUsage("opção desconhecida: " + name);
    if (option->Value.empty()) {
      if (equals != std::string::npos) throw EUsage(name + " não leva valor");
      option->Take(std::string());
    } else if (equals != std::string::npos) {
      option->Take(argument.substr(equals + 1));
    } else {
      if (i + 1 == arguments.size()) throw EUsage(name + " precisa de um valor (" + option->Value + ")");
      // The next argument is taken whatever it looks like: "--log --check" names a log "--check"
      // and does not turn the check on.
      option->Take(arguments[++i]);
    }
  }
  if (FOperandValues.size() < FMinOperands || FOperandValues.size() > FMaxOperands) {
    // With both bounds at 0, getting here means at least one operand was given, so front() has
    // something to return.
    if (FMaxOperands == 0) throw EUsage("argumento a mais: " + FOperandValues.front());
    throw EUsage(FOperandValues.size() < FMinOperands ? "faltam argumentos" : "argumentos a mais");
  }
  return TParsed::Run;
}

std::optional<int> TToolOptions::ParseOrExit(const std::vector<std::string>& arguments) {
  try {
    switch (Parse(arguments)) {
      case TParsed::Help: WriteText(stdout, Help()); return 0;
      case TParsed::Version:
        // The detail function runs only for --version, and only if one was set, as calling an
        // empty std::function throws.
        WriteText(stdout, Version() + "\n" + (FClientVersion ? FClientVersion() + "\n" : std::string()));
        return 0;
      case TParsed::Run: break;
    }
  } catch (const EUsage& e) {
    return ReportUsage(e);
  }
  return std::nullopt;
}

std::string TToolOptions::Help() const {
  std::string text = UsageLine() + "\n\n" + FAbout + "\n\nOpções:\n";
  const auto line = [&text](const std::string& left, const std::string& help) {
    // Columns counted in characters, not in UTF-8 bytes.
    const size_t width = size_t(std::count_if(left.begin(), left.end(),
                                               [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    text += "  " + left;
    // "--year ANO" is 10 characters wide and gets 16 spaces. At 25 one space is left; from 26 on
    // the help moves to its own line.
    text += width + 2 < HelpColumn ? std::string(HelpColumn - width - 2, ' ') : "\n" + std::string(HelpColumn, ' ');
    for (const char c : help) text += c == '\n' ? "\n" + std::string(HelpColumn, ' ') : std::string(1, c);
    text += "\n";
  };
  for (const TOption& option : FOptions) line(option.Value.empty() ? option.Name : option.Name + " " + option.Value, option.Help);
  line("-h, --help", "mostra esta ajuda e termina");
  line("--version", FClientVersion ? "mostra a versão do programa e da biblioteca cliente do Firebird, e termina"
                                   : "mostra a versão do programa e termina");
  if (!FEpilogue.empty()) text += "\n" + FEpilogue;
  // Adds the final newline only where the epilogue did not bring one.
  if (text.back() != '\n') text += '\n';
  return text;
}

std::string TToolOptions::Version() const { return FProgram + " (tabelas-irs) " + TABELAS_VERSION; }

int TToolOptions::ReportUsage(const EUsage& e) const {
  WriteText(stderr, FProgram + ": " + e.what() + "\n" + UsageLine() + "\nExperimente \"" + FProgram +
                        " --help\" para ver as opções.\n");
  return UsageExitCode;
}
