// Standard streams on Unix: already binary.
#include "platform/core/Console.h"

void SetBinaryStdout() {}
