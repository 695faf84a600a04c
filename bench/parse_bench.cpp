// Benchmark of the statement reader: linear cost, speed against a plain lexer, peak memory,
// and the quadratic worst case of the body rule.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "BenchSupport.h"
#include "script/IB_Parse.h"

// Builds synthetic scripts in memory, times the statement reader and two comparison lexers over
// them, prints the figures and turns the checked targets into the exit status. Peak memory comes
// first, from a second copy of this program that is started with a hidden argument and answers
// with one line over a pipe. The timed passes share one pattern: main hands a lambda to the timing
// helper, which keeps the shortest time and the last run's counts. Those counts are compared
// later, since passes with a memo must split a script exactly as passes without one do.
extern char** environ;

namespace {

// Decimal megabytes, for script sizes and speeds alike; the memory figures are in units of 1024
// bytes and need converting before the two are compared.
constexpr size_t kMB = 1000 * 1000;

// ---- Scripts ---------------------------------------------------------------------------

// The body rule's worst case: AS DECLARE with no ";" or BEGIN anywhere behind it.
std::string PathologicalScript(size_t size) {
  // Each line is 16 bytes, so the loop overshoots size by at most 15 and the 32 spare bytes rule
  // out a reallocation. 1 MB gives exactly 62,500 lines.
  std::string t;
  t.reserve(size + 32);
  while (t.size() < size) t += "X AS DECLARE Y\r\n";
  return t;
}

// ---- The reader and two plain lexers to compare it with ---------------------------------

struct Result {
  uint64_t pieces = 0;
  uint64_t bytes = 0;
};

// With start (and a memo), as the runner and the pre-flight read: each item's line and column.
Result ReadAll(const std::string& text, TIB_ReaderMemo* memo = nullptr, TIB_ItemStart* start = nullptr) {
  Result r;
  // Declared outside the loop so that one set of strings and positions serves the whole pass; the
  // positions also carry the reader's place from call to call.
  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  const auto next = [&] {
    if (start)
      return NextStatement(text, statement, command, parameter, startPos, endPos, terminator, *memo, *start);
    if (memo) return NextStatement(text, statement, command, parameter, startPos, endPos, terminator, *memo);
    return NextStatement(text, statement, command, parameter, startPos, endPos, terminator);
  };
  while (next()) {
    ++r.pieces;
    r.bytes += statement.size();
  }
  return r;
}

// Byte by byte: tracks quotes and comments, counts ";" outside them.
Result PlainLexer(const std::string& text) {
  // A doubled quote needs no state of its own: in 'it''s;' the second quote closes the string and
  // the third reopens it at once, so the ";" stays uncounted.
  enum { Code, Single, Double, Line, Block } st = Code;
  const char* p = text.data();
  const size_t n = text.size();
  Result r;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    // The lookahead is a zero byte at the end of the text, so a final "-" or "/" matches no
    // comment opener.
    const char d = i + 1 < n ? p[i + 1] : '\0';
    switch (st) {
      case Code:
        if (c == ';') ++r.pieces;
        else if (c == '\'') st = Single;
        else if (c == '"') st = Double;
        else if (c == '-' && d == '-') st = Line, ++i;
        else if (c == '/' && d == '*') st = Block, ++i;
        break;
      case Single: if (c == '\'') st = Code; break;
      case Double: if (c == '"') st = Code; break;
      case Line: if (c == '\n' || c == '\r') st = Code; break;
      case Block: if (c == '*' && d == '/') st = Code, ++i; break;
    }
  }
  r.bytes = n;
  return r;
}

// The same with a class table for code and memchr inside quotes and comments.
Result FastLexer(const std::string& text) {
  static const std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    // The index is cast to unsigned because a plain char may be negative for bytes above 127 and
    // would then index before the table.
    for (char c : std::string_view(";'\"-/")) t[static_cast<uint8_t>(c)] = true;
    return t;
  }();
  const char* p = text.data();
  const size_t n = text.size();
  Result r;
  // Returns n when the character is absent, so callers can add 1 or 2 to the result and the outer
  // i < n test still ends the scan.
  auto find = [&](size_t from, char c) {
    const void* q = from < n ? std::memchr(p + from, c, n - from) : nullptr;
    return q ? static_cast<size_t>(static_cast<const char*>(q) - p) : n;
  };
  size_t i = 0;
  while (i < n) {
    while (i < n && !kSpecial[static_cast<uint8_t>(p[i])]) ++i;
    if (i >= n) break;
    const char c = p[i];
    const char d = i + 1 < n ? p[i + 1] : '\0';
    if (c == ';') {
      ++r.pieces, ++i;
    } else if (c == '\'' || c == '"') {
      i = find(i + 1, c) + 1;
    } else if (c == '-' && d == '-') {
      // Scanned by hand because either CR or LF ends the comment, while memchr looks for a single
      // byte value.
      size_t j = i + 2;
      while (j < n && p[j] != '\n' && p[j] != '\r') ++j;
      i = j + 1;
    } else if (c == '/' && d == '*') {
      size_t j = i + 2;
      for (;;) {
        j = find(j, '*');
        if (j + 1 >= n || p[j + 1] == '/') break;
        ++j;
      }
      i = j + 2;
    } else {
      ++i;
    }
  }
  r.bytes = n;
  return r;
}

// ---- Measuring -------------------------------------------------------------------------

template <class F>
double BestSeconds(int runs, F&& f, Result& result) {
  double best = 1e30;
  for (int k = 0; k < runs; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    result = f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / kMB / seconds; }

// ru_maxrss is in KiB on Linux and is a high-water mark: memory freed later does not lower it, so
// successive readings can only stay or rise.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// In a fresh process: the script of `mb` megabytes is built and split; prints its figures.
int MemoryChild(size_t mb) {
  const long before = PeakKiB();
  const std::string text = RealisticScript(mb * kMB);
  const long withText = PeakKiB();
  const Result r = ReadAll(text);
  const long after = PeakKiB();
  // The format and order must match the sscanf in RunMemoryChild, which rejects the answer unless
  // five numbers are read.
  std::printf("%ld %ld %ld %zu %llu\n", before, withText, after, text.size(),
              static_cast<unsigned long long>(r.pieces));
  return 0;
}

bool RunMemoryChild(const char* self, size_t mb, long& before, long& withText, long& after,
                    size_t& size) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, so its printf reaches the parent.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string arg = std::to_string(mb);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--memory-child"),
                  const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before the read; while it is open, a child that died
  // without printing would leave the read waiting for an end of file that cannot come.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buf[256] = {};
  // One read is enough: output to a pipe is buffered and the short line goes out whole when the
  // child exits. The last byte of buf stays zero, which terminates the text for sscanf.
  const ssize_t got = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  // Reaps the child. Success is judged by the parsed line, not by the exit status.
  waitpid(pid, &status, 0);
  unsigned long long pieces = 0;
  return got > 0 && std::sscanf(buf, "%ld %ld %ld %zu %llu", &before, &withText, &after, &size,
                                &pieces) == 5;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before anything else, so the child allocates no benchmark scripts that would raise its
  // peak.
  if (argc == 3 && std::strcmp(argv[1], "--memory-child") == 0)
    return MemoryChild(static_cast<size_t>(std::atoi(argv[2])));
  const bool quick = argc == 2 && std::strcmp(argv[1], "--quick") == 0;
  // Best of several runs; more of the short ones, which noise on a shared machine hurts most.
  const int runs = quick ? 3 : 5;
  const int shortRuns = quick ? 5 : 15;
  bool ok = true;

  std::printf("Statement reader benchmark%s\n\n",
              quick ? " (quick: fewer runs, worst case with the memo only)" : "");

  // Peak memory of splitting 50 MB, in a process of its own, spawned first: a child's
  // peak starts from its parent's at the time of the exec.
  long before = 0, withText = 0, after = 0;
  size_t size = 0;
  if (RunMemoryChild("/proc/self/exe", 50, before, withText, after, size)) {
    // KiB to bytes, over the script's actual size. For exactly 50,000,000 bytes, the limit of 3 is
    // reached at about 146,484 KiB, and that covers the whole process, script included.
    const double ratio = static_cast<double>(after) * 1024 / static_cast<double>(size);
    std::printf("memory, 50 MB    : peak %ld KiB (%.2f x the script; %ld KiB before it, %ld KiB "
                "with it built)  (target <= 3)\n",
                after, ratio, before, withText);
    ok = ok && ratio <= 3;
  } else {
    std::printf("memory, 50 MB    : could not run the measuring process\n");
    ok = false;
  }

  // Linearity and speed on the realistic mix.
  const std::string small = RealisticScript(5 * kMB);
  const std::string large = RealisticScript(50 * kMB);
  Result rs, rl, rp, rf;
  const double tSmall = BestSeconds(shortRuns, [&] { return ReadAll(small); }, rs);
  const double tLarge = BestSeconds(runs, [&] { return ReadAll(large); }, rl);
  const double tPlain = BestSeconds(runs, [&] { return PlainLexer(large); }, rp);
  const double tFast = BestSeconds(runs, [&] { return FastLexer(large); }, rf);
  // Ten times the text should take ten times as long, so 10.5 leaves 5 percent for noise;
  // quadratic cost would come out near 100.
  const double linearity = tLarge / tSmall;
  // The byte counts cancel, leaving tPlain / tLarge: a ratio of 0.5 means the reader takes twice
  // as long as the plain lexer.
  const double vsPlain = MBps(large.size(), tLarge) / MBps(large.size(), tPlain);
  const double vsFast = MBps(large.size(), tLarge) / MBps(large.size(), tFast);
  std::printf("realistic 5 MB   : %8.1f ms  %7.1f MB/s  %llu pieces\n", tSmall * 1e3,
              MBps(small.size(), tSmall), static_cast<unsigned long long>(rs.pieces));
  std::printf("realistic 50 MB  : %8.1f ms  %7.1f MB/s  %llu pieces, %llu statement bytes\n",
              tLarge * 1e3, MBps(large.size(), tLarge), static_cast<unsigned long long>(rl.pieces),
              static_cast<unsigned long long>(rl.bytes));
  std::printf("plain lexer 50 MB: %8.1f ms  %7.1f MB/s  (%llu ;)\n", tPlain * 1e3,
              MBps(large.size(), tPlain), static_cast<unsigned long long>(rp.pieces));
  std::printf("fast lexer 50 MB : %8.1f ms  %7.1f MB/s  (%llu ;)\n", tFast * 1e3,
              MBps(large.size(), tFast), static_cast<unsigned long long>(rf.pieces));
  std::printf("linearity 50/5 MB: %8.2f x  (target <= 10.5)\n", linearity);
  std::printf("reader/plain     : %8.0f %%  (target >= 50)\n", vsPlain * 100);
  std::printf("reader/fast      : %8.0f %%\n", vsFast * 100);
  ok = ok && linearity <= 10.5 && vsPlain >= 0.5;

  // With a run's memo: the same speed on the realistic mix.
  TIB_ReaderMemo memo;
  Result rlm;
  const double tLargeMemo = BestSeconds(runs, [&] { return ReadAll(large, &memo); }, rlm);
  std::printf("with memo 50 MB  : %8.1f ms  %7.1f MB/s  %llu pieces\n", tLargeMemo * 1e3,
              MBps(large.size(), tLargeMemo), static_cast<unsigned long long>(rlm.pieces));
  ok = ok && rlm.pieces == rl.pieces && rlm.bytes == rl.bytes;
  TIB_ItemStart start;
  Result rls;
  const double tLargeStarts = BestSeconds(runs, [&] { return ReadAll(large, &memo, &start); }, rls);
  std::printf("with starts 50 MB: %8.1f ms  %7.1f MB/s  %llu pieces, last on line %d  (%.2f x the memo's)\n",
              tLargeStarts * 1e3, MBps(large.size(), tLargeStarts), static_cast<unsigned long long>(rls.pieces),
              start.Line, tLargeStarts / tLargeMemo);
  ok = ok && rls.pieces == rl.pieces && rls.bytes == rl.bytes;

  // The body rule's worst case against the realistic mix, 1 MB each: with the memo, and
  // (not in the quick run) followed literally without it.
  const std::string mix = RealisticScript(1 * kMB);
  const std::string worst = PathologicalScript(1 * kMB);
  Result rm, rwm, rw;
  const double tMix = BestSeconds(shortRuns, [&] { return ReadAll(mix); }, rm);
  const double tWorstMemo = BestSeconds(shortRuns, [&] { return ReadAll(worst, &memo); }, rwm);
  std::printf("realistic 1 MB   : %8.1f ms  %llu pieces\n", tMix * 1e3,
              static_cast<unsigned long long>(rm.pieces));
  std::printf("worst 1 MB, memo : %8.1f ms  %llu pieces  (%.1f x the realistic 1 MB)\n",
              tWorstMemo * 1e3, static_cast<unsigned long long>(rwm.pieces), tWorstMemo / tMix);
  const std::string worst10 = PathologicalScript(10 * kMB);
  Result rw10;
  // For ten times the lines, a ratio near 10 shows linear cost with the memo. It is printed for
  // the reader and does not affect ok.
  const double tWorst10 = BestSeconds(3, [&] { return ReadAll(worst10, &memo); }, rw10);
  std::printf("worst 10 MB, memo: %8.1f ms  %llu pieces  (%.2f x the worst 1 MB)\n",
              tWorst10 * 1e3, static_cast<unsigned long long>(rw10.pieces), tWorst10 / tWorstMemo);
  if (!quick) {
    // A single run, because this is the slow case: a scan to the end from each of 62,500 lines
    // would add up to about 31 GB of reading.
    const double tWorst = BestSeconds(1, [&] { return ReadAll(worst); }, rw);
    std::printf("worst 1 MB, none : %8.1f ms  %llu pieces  (%.0f x the realistic 1 MB)\n",
                tWorst * 1e3, static_cast<unsigned long long>(rw.pieces), tWorst / tMix);
    ok = ok && rw.pieces == rwm.pieces && rw.bytes == rwm.bytes;
  }
  std::printf("\n%s\n", ok ? "targets met" : "TARGETS MISSED");
  return ok ? 0 : 1;
}
