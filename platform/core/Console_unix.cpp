// Standard streams and arguments on Unix: bytes, already binary.
#include "platform/core/Console.h"

#include <unistd.h>

void SetBinaryStdout() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

void WriteText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }
