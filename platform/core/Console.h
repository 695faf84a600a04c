// Standard streams of the command-line tools.
#pragma once

// Makes standard output binary: every byte written goes out as it is (no LF to CR LF on Windows).
void SetBinaryStdout();
