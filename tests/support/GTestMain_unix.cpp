// The Linux test programs' main: GoogleTest's, with the character set of file names taken from
// the environment first, as irs-load does (the client library converts the program's own path,
// which it sends to the server, from it: with the C locale's, a path beyond ASCII fails).
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
