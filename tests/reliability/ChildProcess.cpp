// The child process: fork and exec with pipes, line reading with a deadline, kill and reap.
#include "reliability/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program with pipes on its standard input and output and collects its wait status and peak
// memory. Output goes through Fill into FBuffer, from which ReadLine cuts lines and ReadToEnd
// takes raw bytes; what one has taken the other no longer sees. WaitFor and ReadRest keep their
// lines in FLines. Poll does the reaping, and FReaped then bars further use of the pid, which the
// system may reuse. RunToEnd joins these steps for a program that gets no input.
extern char** environ;

namespace reliability {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Throws when a pipe or the fork fails; a failed chdir or exec shows later as exit code 126 or
// 127. An empty value in env removes the inherited variable. execve searches no PATH, and a
// relative program path is resolved in workDir, as the chdir comes first.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const std::map<std::string, std::string>& env,
                           const std::string& stderrPath)
    : FProgram(program) {
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls (the parent has the database engine's threads).
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars[std::string(*e, size_t(eq - *e))] = eq + 1;
  }
  for (const auto& [name, value] : env) {
    if (value.empty())
      vars.erase(name);
    else
      vars[name] = value;
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : vars) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers reach into envStrings, which must be complete by now and stay unchanged until
  // the exec.
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  argStrings.insert(argStrings.begin(), program);
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // Close-on-exec keeps these ends out of the new program; the dup2 copies lose the flag. A child
  // holding the write end of its own input would never see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  const bool errToOut = stderrPath.empty();
  const int err = errToOut ? -1 : ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FPid = ::fork();
  if (FPid == 0) {
    // The child goes with the test: a test stopped by its timeout leaves no server running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    if (errToOut)
      ::dup2(out[1], STDERR_FILENO);
    else if (err >= 0)
      ::dup2(err, STDERR_FILENO);
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (err >= 0) ::close(err);
  FIn = in[1];
  FOut = out[0];
  // The child's ends are already closed. A constructor that throws runs no destructor, so the
  // parent's two are closed by hand.
  if (FPid < 0) {
    CloseFd(FIn);
    CloseFd(FOut);
    throw std::runtime_error("fork failed");
  }
}

ChildProcess::~ChildProcess() {
  if (!FReaped) Kill();
  CloseFd(FIn);
  CloseFd(FOut);
}

// True when bytes came or the output ended, false at the deadline or on a poll error. With no time
// left it reads nothing, so a timeout of 0 yields just what is already buffered.
bool ChildProcess::Fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{FOut, POLLIN, 0};
    const int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(FOut, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      FEof = true;
    else
      FBuffer.append(buffer, size_t(n));
    return true;
  }
}

// A buffered line is returned whatever the deadline. "ab\ncd" gives "ab"; if the output ends
// there, the next call is false and "cd" stays for ReadToEnd.
bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t eol = FBuffer.find('\n');
    if (eol != std::string::npos) {
      line = FBuffer.substr(0, eol);
      FBuffer.erase(0, eol + 1);
      return true;
    }
    if (FEof || !Fill(deadline)) return false;
  }
}

bool ChildProcess::WaitFor(const std::string& prefix, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!ReadLine(line, int(std::max<long long>(left.count(), 0)))) return false;
    FLines.push_back(line);
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
}

void ChildProcess::ReadRest(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!ReadLine(line, int(std::max<long long>(left.count(), 0)))) return;
    FLines.push_back(line);
  }
}

// On false, bytes holds what came in time. The buffer is moved over before FEof is tested, so the
// last bytes are not lost.
bool ChildProcess::ReadToEnd(std::string& bytes, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bytes += FBuffer;
    FBuffer.clear();
    if (FEof) return true;
    if (!Fill(deadline)) return false;
  }
}

// Blocks while the pipe is full, as there is no deadline. SIGPIPE is ignored for the whole process
// meanwhile, not just for this thread.
void ChildProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  // A child that is gone must not end the test with SIGPIPE.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(FIn, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

void ChildProcess::CloseInput() { CloseFd(FIn); }

void ChildProcess::Kill() {
  if (FReaped) return;
  ::kill(FPid, SIGKILL);
  Reap(10000);
}

// Returns the raw wait status, to be read with WIFEXITED and its kin. Read the output first: a
// child blocked on a full pipe does not end.
int ChildProcess::Wait(int timeoutMs) {
  if (Reap(timeoutMs)) return FStatus;
  Kill();
  throw std::runtime_error("waited " + std::to_string(timeoutMs) + " ms for " + FProgram + " (pid " +
                           std::to_string(FPid) + ") to end; killed");
}

bool ChildProcess::Reap(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(2000);
  }
  return true;
}

bool ChildProcess::Poll() {
  if (FReaped) return true;
  rusage usage{};
  pid_t r;
  // With WNOHANG the result is 0 while the child still runs, and FReaped stays false.
  while ((r = ::wait4(FPid, &FStatus, WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  if (r == FPid) {
    FPeakRssKb = usage.ru_maxrss;
    FReaped = true;
  } else if (r < 0 && errno == ECHILD) {
    FStatus = -1;  // reaped elsewhere: no status of a normal end
    FReaped = true;
  }
  return FReaped;
}

long ChildProcess::PeakRssKbSoFar() const {
  if (FReaped) return -1;
  const std::string status = ReadFileBytes("/proc/" + std::to_string(FPid) + "/status");
  const size_t at = status.find("VmHWM:");
  // The 6 skips "VmHWM:", and atol stops at the unit: "VmHWM:  5120 kB" gives 5120.
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

std::string ChildProcess::Cmdline() const {
  if (FReaped) return {};
  std::string bytes = ReadFileBytes("/proc/" + std::to_string(FPid) + "/cmdline");
  for (char& c : bytes)
    if (c == '\0') c = ' ';
  return bytes;
}

// Unless errToOut joins stderr to Out, it goes to a temporary file and not a second pipe, so the
// child cannot block on a stream that nobody drains.
RunResult RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                   int timeoutMs, const std::map<std::string, std::string>& env, bool errToOut) {
  std::string errPath;
  if (!errToOut) {
    errPath = (std::filesystem::temp_directory_path() / "run-stderr-XXXXXX").string();
    const int errFd = ::mkstemp(errPath.data());
    if (errFd < 0) throw std::runtime_error("mkstemp failed for " + errPath + ": " + std::strerror(errno));
    ::close(errFd);
  }
  const auto removeErr = [&] {
    if (!errPath.empty()) std::filesystem::remove(errPath);
  };
  const auto started = std::chrono::steady_clock::now();
  RunResult run;
  int status = -1;
  try {
    ChildProcess child(program, args, workDir, env, errPath);
    child.CloseInput();
    if (!child.ReadToEnd(run.Out, timeoutMs)) {
      child.Kill();
      throw std::runtime_error("waited " + std::to_string(timeoutMs) + " ms for the output of " + program +
                               " to end; killed");
    }
    // Output and exit share one budget: of 5000 ms, output that ends after 1200 leaves 3800 for
    // the exit.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    status = child.Wait(int(std::max<long long>(timeoutMs - spent, 0)));
  } catch (...) {
    removeErr();
    throw;
  }
  if (!errToOut) run.Err = ReadFileBytes(errPath);
  removeErr();
  // A child ended by a signal, or one reaped elsewhere (status -1), did not exit normally and
  // gives -1.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A file that cannot be opened gives an empty string; PeakRssKbSoFar turns that into -1.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace reliability
