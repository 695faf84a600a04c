// Benchmark of the pre-flight: CheckScript against the runner's own reading of the same lines
// (joined with CR LF, then the reader loop), on the reader benchmark's tax-table script in
// Windows-1252 (with and without SET NAMES) and in UTF-8.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "platform/core/CodePage.h"
#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"
#include "script/ScriptCheck.h"

namespace {

constexpr size_t kMB = 1000 * 1000;

template <typename F>
double BestSeconds(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

// What the runner does before it executes anything: the lines joined with CR LF, read by the reader
// with each item's place.
int64_t ReadAll(const TStrings& lines) {
  const std::string text = JoinLinesCRLF(lines);
  int64_t pieces = 0;
  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  TIB_ReaderMemo memo;
  TIB_ItemStart start;  // the runner keeps each item's line
  while (NextStatement(text, statement, command, parameter, startPos, endPos, terminator, memo, start)) ++pieces;
  return pieces;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int runs = quick ? 2 : 5;
  const std::string stated = RealisticScript((quick ? 5 : 50) * kMB);
  const std::string names = "SET NAMES WIN1252;\r\n";
  std::string bytesOnly = stated;
  bytesOnly.erase(bytesOnly.find(names), names.size());
  std::string utf8 = ToUtf8(bytesOnly, "WIN1252");

  bool met = true;
  std::printf("%-40s %10s %10s %10s %8s\n", "script", "MB", "runner", "check", "ratio");
  for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"Windows-1252, SET NAMES", &stated},
                                    {"Windows-1252, from its bytes", &bytesOnly},
                                    {"UTF-8, from its bytes", &utf8}}) {
    const TStrings lines = SplitLines(*bytes);
    const std::string text = JoinLinesCRLF(lines);
    int64_t pieces = 0;
    const double reader = BestSeconds(runs, [&] { pieces = ReadAll(lines); });
    TScriptCheck check;
    const double total = BestSeconds(runs, [&] {
      TScriptFile file;
      file.Text = text;  // the copy is outside what the window's check costs; subtracted below
      check = CheckScript(file);
    });
    const double copy = BestSeconds(runs, [&] {
      TScriptFile file;
      file.Text = text;
    });
    const double checkOnly = total - copy;
    const double ratio = checkOnly / reader;
    std::printf("%-40s %10.1f %8.1f ms %8.1f ms %7.2fx  (%lld statements, %s)\n", name,
                double(bytes->size()) / kMB, reader * 1000, checkOnly * 1000, ratio,
                static_cast<long long>(check.Statements), check.CharSet.c_str());
    if (check.Statements <= 0 || check.Statements >= pieces) met = false;
    if (ratio > 2.0) met = false;
  }
  std::printf("target: the check costs at most 2 x the runner's own reading of the script: %s\n",
              met ? "targets met" : "TARGETS MISSED");
  return met ? 0 : 1;
}
