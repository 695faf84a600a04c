// Standard streams on Windows: text mode by default, switched to binary.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/core/Console.h"

void SetBinaryStdout() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}
