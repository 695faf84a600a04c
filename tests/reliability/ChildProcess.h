// A child process for the fault tests: started with its own working directory and environment,
// fed commands on its standard input, read line by line from its standard output, killed at will.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace reliability {

class ChildProcess {
 public:
  // Starts program with args (argv[0] is the program) in workDir, with this process's
  // environment changed by env (an empty value removes the variable). Standard error goes to
  // the file stderrPath, or with standard output when it is empty. Raises std::runtime_error
  // when it cannot start.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               const std::map<std::string, std::string>& env, const std::string& stderrPath);
  // Kills and reaps a child that still runs; never throws.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }

  // The next line of standard output, without its line break; false on end of output or
  // when timeoutMs passes first.
  bool ReadLine(std::string& line, int timeoutMs);
  // Reads lines until one starts with prefix; every line read, the match included, is kept in
  // Lines(). False on end of output or timeout.
  bool WaitFor(const std::string& prefix, int timeoutMs);
  // Reads every line until the end of output (or the timeout) into Lines().
  void ReadRest(int timeoutMs);
  const std::vector<std::string>& Lines() const { return FLines; }
  // Appends the rest of standard output, byte for byte, to bytes; false when timeoutMs passes
  // before its end.
  bool ReadToEnd(std::string& bytes, int timeoutMs);

  void Send(const std::string& line);
  // Closes the child's standard input (end of its input).
  void CloseInput();
  // SIGKILL, then waits up to 10 s for the end; never throws.
  void Kill();
  // Waits up to timeoutMs for the end; the wait status (a second call returns the first's).
  // Past the bound the child is killed and std::runtime_error names the program waited for.
  int Wait(int timeoutMs);
  // Reaps the child if it has ended, without waiting; true when it has.
  bool Poll();
  bool Exited() const { return FReaped; }
  // Peak resident set of the ended child, in kilobytes, from its resource usage. Beware: it
  // also counts the pages the child shared with this process between fork and exec.
  long PeakRssKb() const { return FPeakRssKb; }
  // Peak resident set of the running program so far (VmHWM, in kilobytes; from its exec on);
  // -1 once it is gone.
  long PeakRssKbSoFar() const;
  // The child's command line as /proc shows it (arguments joined by spaces); empty once gone.
  std::string Cmdline() const;

 private:
  // Reads what standard output has into the buffer, or marks its end; false when the deadline
  // passes first.
  bool Fill(std::chrono::steady_clock::time_point deadline);
  // Reaps the child once it has ended, waiting up to timeoutMs; true when it has.
  bool Reap(int timeoutMs);

  std::string FProgram;
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  std::string FBuffer;
  bool FEof = false;
  bool FReaped = false;
  int FStatus = 0;
  long FPeakRssKb = 0;
  std::vector<std::string> FLines;
};

// What a program run to its end wrote, and how it ended.
struct RunResult {
  int ExitCode = -1;  // -1: ended by a signal
  std::string Out;    // standard output, byte for byte
  std::string Err;    // standard error, byte for byte
};
// Runs program with args (each reaches it as given: no shell) in workDir, with its standard
// input closed and this process's environment changed by env (as ChildProcess does), to its
// end. With errToOut its standard error goes with standard output, in Out as it came, and Err
// stays empty. Past timeoutMs it is killed and std::runtime_error names it.
RunResult RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                   int timeoutMs = 60000, const std::map<std::string, std::string>& env = {},
                   bool errToOut = false);

// A whole file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace reliability
