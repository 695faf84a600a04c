// Wine's hive format on its own: parsing, escapes, what Wine tolerates, writing new sections back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/registry/WineHive.h"
#include "support/registry_test_util.h"

namespace {

const std::string kHeader = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";

// 2024-12-18 09:43:20 UTC, as a hive time.
constexpr TWineHive::TTime kTime = 116444736000000000ull + 1734515000ull * 10000000ull + 1234567;

std::string Text(const std::optional<TRegistryValue>& value) { return value ? value->Data : "<none>"; }

}  // namespace

// An unchanged hive is its own bytes, and every fixture parses.
TEST(WineHive, FixturesParse) {
  for (const std::string name : {"system.reg", "user.reg", "wine8-user.reg"}) {
    const std::string text = FixtureText(name);
    const TWineHive hive = TWineHive::Parse(text, name);
    EXPECT_EQ(hive.Text(), text) << name;
  }
}

// A file Wine 8 wrote itself, for keys made through the Win32 calls: every type reads
// back as it was written.
TEST(WineHive, ReadsWhatWineWrote) {
  const TWineHive hive = TWineHive::Parse(FixtureText("wine8-user.reg"), "wine8-user.reg");
  const std::string key = "Software\\Nordel\\Outra";
  EXPECT_EQ(Text(hive.FindValue(key, "")), "Defini\xc3\xa7\xc3\xb5" "es antigas");
  EXPECT_EQ(Text(hive.FindValue(key, "Chave [x]")), "\xe2\x82\xac 10 \xf0\x9f\x98\x80 \"q\" \\ fim\t1\x01" "7");
  EXPECT_EQ(Text(hive.FindValue(key, "Lista")), std::string("um\0dois\0", 8));
  EXPECT_EQ(Text(hive.FindValue(key, "vers\xc3\xa3o")), std::string("\x04\x03\0\0", 4));
  const auto big = hive.FindValue(key, "Grande");
  ASSERT_TRUE(big.has_value());
  ASSERT_EQ(big->Data.size(), 200u);
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(static_cast<unsigned char>(big->Data[i]), (i * 7) & 0xFF) << i;
  EXPECT_EQ(Text(hive.FindValue(key + "\\M\xc3\xb3" "dulos\\V\\BaseDados", "Caminho")), "C:\\Dados\\EMPRESA.FDB");
  EXPECT_TRUE(hive.KeyExists(key + "\\m\xc3\x93" "dulos\\V\\BaseDados\\C\xc3\xb3pias\\Di\xc3\xa1rias"));
}

// \x takes up to four hex digits, as Wine reads it: "M\xf3dulos" is U+0F3D and "ulos",
// which is why Wine writes "Módulos" as "M\x00f3dulos". The other escapes too.
TEST(WineHive, EscapesAsWineReadsThem) {
  const TWineHive hive = TWineHive::Parse(kHeader +
                                              "\n[Software\\\\M\\xf3dulos]\n"
                                              "\n[Software\\\\M\\x00f3dulos]\n"
                                              "\"a\"=\"\\a\\b\\e\\f\\n\\r\\t\\v|\\0|\\01|\\0017|\\101\\q\\x|\\x41\\x263a\"\n"
                                              "\"\\\"q\\\"\"=\"\\\\\"\n",
                                          "t.reg");
  EXPECT_TRUE(hive.KeyExists("Software\\M\xe0\xbc\xbd" "ulos"));
  EXPECT_TRUE(hive.KeyExists("Software\\M\xc3\xb3" "dulos"));
  EXPECT_TRUE(hive.KeyExists("software\\m\xc3\x93" "DULOS"));
  EXPECT_EQ(Text(hive.FindValue("Software\\M\xc3\xb3" "dulos", "a")),
            std::string("\a\b\x1b\f\n\r\t\v|") + '\0' + "|\x01|\x01" "7|Aqx|A\xe2\x98\xba");
  EXPECT_EQ(Text(hive.FindValue("Software\\M\xc3\xb3" "dulos", "\"q\"")), "\\");
}

// What Wine reads without complaint: CR LF line ends, no final line end, keys given
// more than once (merged, the later value wins), blank lines with spaces, leading
// blanks, no time on a key line, "str:" strings, options and comments it does not
// know, values on the root key "[]", UTF-8 text written raw, hex with spaces, empty hex.
TEST(WineHive, WhatWineTolerates) {
  const TWineHive hive = TWineHive::Parse(
      "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\Machine\r\n\r\n#arch=win32\r\n"
      "\n[]\n\"Raiz\"=\"sim\"\n"
      "\n[A\\\\B] 1734515000\n#time=1db513145a4c287\n#class=\"X\"\n#qualquer coisa\n\"x\"=\"1\"\n\"y\"=\"2\"\n"
      "   \n\t[a\\\\b]\n  \"X\"=\"3\"\n;; nota\n\"z\"=str:\"4\"\n"
      "\n[C\\\\Caf\xc3\xa9]\n\"n\xc3\xba" "mero\"=hex: 01 , 02,\\\n\t03\n\"vazio\"=hex(3):\n\"d\"=dword:ff\n"
      "[D]",
      "t.reg");
  EXPECT_EQ(Text(hive.FindValue("", "raiz")), "sim");
  EXPECT_EQ(Text(hive.FindValue("A\\B", "x")), "3");
  EXPECT_EQ(Text(hive.FindValue("A\\B", "y")), "2");
  EXPECT_EQ(Text(hive.FindValue("A\\B", "z")), "4");
  EXPECT_EQ(Text(hive.FindValue("c\\CAF\xc3\x89", "N\xc3\x9aMERO")), "\x01\x02\x03");
  EXPECT_EQ(Text(hive.FindValue("C\\Caf\xc3\xa9", "vazio")), "");
  EXPECT_EQ(Text(hive.FindValue("C\\Caf\xc3\xa9", "d")), std::string("\xff\0\0\0", 4));
  EXPECT_TRUE(hive.KeyExists("D"));
}

// Names that use every escape Wine writes come out of a move spelled exactly as Wine
// spelled them: four hex digits only before a hex digit, three octal digits only
// before an octal digit, C escapes, "[" and "]" escaped, surrogate pairs.
TEST(WineHive, MovedNamesKeepWinesSpelling) {
  const std::vector<std::string> names = {
      "M\\x00f3dulos", "Caf\\xe9", "\\x20ac10", "\\x20acz", "\\[x\\]", "a\\tb\\nc", "\\0017", "\\1x",
      "\\xd83d\\xde00", "a\"b", "Espa\\xe7o \\xe9 fim", "Caf\\x00e9f"};
  std::string text = kHeader;
  for (const std::string& name : names) text += "\n[Velho\\\\" + name + "] 1\n#time=1\n\"v\"=dword:00000001\n";
  TWineHive hive = TWineHive::Parse(text, "t.reg");
  ASSERT_TRUE(hive.MoveKey("Velho", "Novo", true, kTime));
  for (const std::string& name : names)
    EXPECT_NE(hive.Text().find("\n[Novo\\\\" + name + "] 1734515000\n#time=1db513145a4c287\n\"v\"=dword:00000001\n"),
              std::string::npos)
        << name << "\n" << hive.Text();
  EXPECT_EQ(hive.Text().find("Velho"), std::string::npos);
}

// A move writes only the moved sections: the lines before and after them stay, new
// sections land in Wine's sorted order with the time given, and a parent left
// without sub-keys keeps a section of its own so that it still exists.
TEST(WineHive, MoveRewritesOnlyTheMovedSections) {
  const std::string before = kHeader + "\n[A\\\\Antes] 5\n#time=5\n\"k\"=\"antes\"\n";
  const std::string after = "\n[Z] 6\n#time=6\n@=\"depois\"\n";
  const std::string old = "\n[P\\\\Velho] 7\n#time=7\n@=\"raiz\"\n\"h\"=hex:01,\\\n  02\n"
                          "\n[P\\\\Velho\\\\Sub\\\\Mais] 8\n#time=8\n\"f\"=\"fundo\"\n";
  TWineHive hive = TWineHive::Parse(before + old + after, "t.reg");
  ASSERT_TRUE(hive.MoveKey("p\\velho", "B\\Novo", true, kTime));
  EXPECT_EQ(hive.Text(), before +
                             "\n[B\\\\Novo] 1734515000\n#time=1db513145a4c287\n@=\"raiz\"\n\"h\"=hex:01,\\\n  02\n"
                             "\n[B\\\\Novo\\\\Sub\\\\Mais] 1734515000\n#time=1db513145a4c287\n\"f\"=\"fundo\"\n"
                             "\n[P] 1734515000\n#time=1db513145a4c287\n" +
                             after);
  EXPECT_TRUE(hive.KeyExists("P"));
  EXPECT_FALSE(hive.KeyExists("P\\Velho"));
  EXPECT_EQ(Text(hive.FindValue("B\\Novo\\Sub\\Mais", "f")), "fundo");

  // Nothing moves onto an existing key, from a missing one, or into itself.
  const std::string moved = hive.Text();
  EXPECT_FALSE(hive.MoveKey("B\\Novo", "Z", true, kTime));
  EXPECT_FALSE(hive.MoveKey("Nada", "Outro", true, kTime));
  EXPECT_THROW(hive.MoveKey("B", "b\\Novo\\Dentro", true, kTime), Exception);
  EXPECT_EQ(hive.Text(), moved);
}

// Existing parents keep their spelling; the new names are spelled as given; CR LF
// files get CR LF lines; a key created empty is a section of its own.
TEST(WineHive, NewSectionsFollowTheFile) {
  TWineHive hive = TWineHive::Parse(
      "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\Machine\r\n\r\n[Software\\\\Nordel\\\\Tavio] 1\r\n"
      "#time=1\r\n\"a\"=\"b\"\r\n",
      "t.reg");
  ASSERT_TRUE(hive.MoveKey("SOFTWARE\\NORDEL\\Tavio", "SOFTWARE\\NORDEL\\Lumara", false, kTime));
  ASSERT_TRUE(hive.CreateKey("software\\Nova", kTime));
  EXPECT_FALSE(hive.CreateKey("Software\\NOVA", kTime));
  EXPECT_EQ(hive.Text(),
            "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\Machine\r\n"
            "\r\n[Software\\\\Nordel\\\\Lumara] 1734515000\r\n#time=1db513145a4c287\r\n\"a\"=\"b\"\r\n"
            "\r\n[Software\\\\Nordel\\\\Tavio] 1\r\n#time=1\r\n\"a\"=\"b\"\r\n"
            "\r\n[Software\\\\Nova] 1734515000\r\n#time=1db513145a4c287\r\n");
}

// The deepest key Wine's limit allows parses; one level more is refused (see the
// malformed table for the message).
TEST(WineHive, DepthLimit) {
  std::string path = "K";
  for (size_t i = 1; i < TWineHive::kMaxDepth; ++i) path += "\\\\K";
  const TWineHive hive = TWineHive::Parse(kHeader + "[" + path + "]\n", "t.reg");
  std::string key = "K";
  for (size_t i = 1; i < TWineHive::kMaxDepth; ++i) key += "\\k";
  EXPECT_TRUE(hive.KeyExists(key));
  EXPECT_THROW(TWineHive::Parse(kHeader + "[" + path + "\\\\K]\n", "t.reg"), Exception);
}
