// yearload-child: the year load's unit, driven by commands on standard input and reporting what
// it does as marker lines on standard output, for the fault tests.
//
//   yearload-child YEAR [--hold]
//
// The settings come from the Wine prefix named by WINEPREFIX, the script file from the working
// directory, as for the program itself; at start the connection is tested as the window tests
// it. Commands, one a line: "apply" runs a load, "quit" ends. Markers, one a line, written
// unbuffered:
//   ready 0|1           the start-up is done; 1 when the connection test passed
//   log TEXT            a line the load logs
//   box TITLE|TEXT      a question ("Aviso") or the outcome's message (the program's name), line
//                       breaks in TEXT as \n and \r; a question is answered yes; with --hold each
//                       box only once the line "go" has come on standard input
//   stmt N              the script's Nth item is about to run
//   executed            the script run has ended, before the load commits
//   txn open|ended      the load's transaction changed its state (after a commit: ended)
//   loaded              the load has returned
//   disabled            "apply" came while no load could start (the window's rule for "&Aplicar")
//   bye                 the end
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "load/DatabaseSettings.h"
#include "load/YearLoad.h"
#include "platform/core/ScriptFile.h"
#include "platform/registry/Registry.h"

namespace {

void Emit(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(3);  // the parent is gone
    p += n;
    left -= size_t(n);
  }
}

std::string Escaped(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\n')
      s += "\\n";
    else if (c == '\r')
      s += "\\r";
    else if (c == '\\')
      s += "\\\\";
    else
      s += c;
  }
  return s;
}

// A line of standard input; false at its end.
bool ReadLine(std::string& line) {
  line.clear();
  for (char c = 0;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

// Everything the load says, as markers; every question answered yes.
class TChildOperator : public TLoadOperator {
 public:
  TChildOperator(std::string title, bool hold) : FTitle(std::move(title)), FHold(hold) {}
  bool Ask(TLoadQuestion, const std::string& text, bool) override {
    Box("Aviso", text);
    return true;
  }
  // A text with line breaks is several lines (CR LF, LF or CR), as in the window's log.
  void Log(const std::string& text) override {
    size_t start = 0;
    for (size_t i = 0;; ++i) {
      const bool end = i == text.size();
      if (!end && text[i] != '\r' && text[i] != '\n') continue;
      Emit("log " + text.substr(start, i - start));
      if (end) break;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  void Progress(int64_t, int64_t, bool) override {}
  void Tell(const std::string& text, bool) override { Box(FTitle, text); }

 private:
  void Box(const std::string& title, const std::string& text) {
    Emit("box " + Escaped(title) + "|" + Escaped(text));
    std::string line;
    while (FHold && ReadLine(line) && line != "go") {
    }
  }
  std::string FTitle;
  bool FHold;
};

}  // namespace

int main(int argc, char** argv) {
  // The character set of the file names, which the client library converts (irs-load's main).
  std::setlocale(LC_CTYPE, "");
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--hold")) {
    Emit("usage: yearload-child YEAR [--hold]");
    return 2;
  }
  const std::string year = argv[1];
  const bool hold = argc == 3;
  TChildOperator person(std::filesystem::path(argv[0]).filename().string(), hold);

  TLoadComponents parts;
  bool ready = false;
  try {
    TRegistry registry;
    ApplyDatabaseSettings(registry, parts.Connection);
    parts.Connection.Connect();
    parts.Connection.Disconnect();
    ready = true;
  } catch (const std::exception& e) {
    person.Log(e.what());
  }

  long statements = 0;
  parts.Script.OnStatement = [&](TIB_Script*, std::string&, bool&) { Emit("stmt " + std::to_string(++statements)); };
  parts.Script.AfterExecute = [&](TObject*) { Emit("executed"); };
  parts.Transaction.OnStateChanged = [&](TObject*) {
    Emit(parts.Transaction.InTransaction() ? "txn open" : "txn ended");
  };

  const std::time_t now = std::time(nullptr);
  TYearLoadOptions options;
  options.YearText = year;
  options.MaxYear = std::localtime(&now)->tm_year + 1900;
  Emit(std::string("ready ") + (ready ? "1" : "0"));
  for (std::string command; ReadLine(command);) {
    if (command == "apply") {
      if (!ready || !YearProblem(year, options.MinYear, options.MaxYear).empty() ||
          !ScriptFileExists("IRS" + year + ".sql")) {
        Emit("disabled");
        continue;
      }
      statements = 0;
      try {
        TYearLoad(parts.Parts(), options, person).Run();
      } catch (const std::exception& e) {
        person.Log(e.what());
      }
      Emit("loaded");
    } else if (command == "quit") {
      break;
    }
  }
  Emit("bye");
  return 0;
}
