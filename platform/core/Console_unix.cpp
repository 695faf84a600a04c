// Standard streams and arguments on Unix: bytes, already binary.
#include "platform/core/Console.h"

#include <sys/stat.h>
#include <unistd.h>

// Hands bytes to stdio unchanged, so there is no mode to switch here; the queries about a stream
// go through its file descriptor.
void SetBinaryStdout() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

void WriteText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool SameDestination(std::FILE* one, std::FILE* other) {
  struct stat a {}, b {};
  if (fstat(fileno(one), &a) != 0 || fstat(fileno(other), &b) != 0) return false;
  // Device and inode together identify a file, so streams opened separately on the same one still
  // match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::FILE* OpenForAppend(const std::string& fileName) { return std::fopen(fileName.c_str(), "ab"); }
