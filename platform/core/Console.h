// Standard streams and arguments of the command-line tools.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Makes standard output binary: every byte written goes out as it is (no LF to CR LF on Windows).
void SetBinaryStdout();

// The program's arguments in UTF-8, the program's name first: argv on Unix; on Windows read again
// from the wide command line (argv is in the ANSI code page there, and loses what it cannot hold).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes UTF-8 text to stdout or stderr. On Unix the bytes as they are. On Windows one encoding
// whatever the text holds: wide characters to a console, UTF-8 when the stream is redirected;
// every line end (LF or CR LF) goes out as one CR LF.
void WriteText(std::FILE* stream, std::string_view utf8);

// Whether the stream goes to a terminal (a console on Windows), not to a file or a pipe.
bool IsTerminal(std::FILE* stream);

// Whether the two streams write to the same place (one terminal or console, one file, one pipe):
// a line meant for both then goes out once.
bool SameDestination(std::FILE* one, std::FILE* other);

// Opens a file by its UTF-8 name for appending bytes, creating it if need be; null with errno set
// when it cannot be opened.
std::FILE* OpenForAppend(const std::string& fileName);
