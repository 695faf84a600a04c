// Wine's hive format on its own: parsing, escapes, what Wine tolerates, malformed files, writing back.
#include <gtest/gtest.h>

#include <string>

#include "platform/SysUtils.h"
#include "platform/WineHive.h"
#include "registry_test_util.h"

// An unchanged hive is its own bytes, and every fixture parses.
TEST(WineHive, FixturesParse) {
  for (const std::string name : {"system.reg", "user.reg"}) {
    const std::string text = FixtureText(name);
    const TWineHive hive = TWineHive::Parse(text, name);
    EXPECT_EQ(hive.Text(), text) << name;
  }
}
