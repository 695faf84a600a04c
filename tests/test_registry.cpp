// TRegistry over a Wine prefix's hive files: root choice, opening, reading, the legacy move and its faults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/WinePrefixStore.h"
#include "platform/core/SysUtils.h"
#include "support/registry_cases.h"
#include "support/registry_test_util.h"

namespace {

using registry_cases::kCurrent;
using registry_cases::kLegacy;
using registry_cases::kSettings;
using registry_cases::Snapshot;

std::unique_ptr<TRegistry> Open(const TTempPrefix& prefix) {
  return std::make_unique<TRegistry>(std::make_shared<TWinePrefixStore>(prefix.Path()));
}

}  // namespace

// The maker's key decides the root: present in system.reg for another product, it
// chooses HKEY_LOCAL_MACHINE; a prefix without system.reg has no machine keys at all.
TEST(RegistryRead, RootChoiceOnTheMakersKey) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  auto reg = Open(prefix);
  reg->SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg->KeyExists("\\Software\\Nordel"));
  EXPECT_FALSE(reg->KeyExists("\\Software"));
  EXPECT_TRUE(reg->KeyExists("\\")) << "the root always exists";
  reg->SetRootKey(TRootKey::HKEY_CURRENT_USER);
  EXPECT_TRUE(reg->KeyExists("\\Software\\Nordel"));

  prefix.Copy("system.reg", "system.reg");
  auto again = Open(prefix);
  again->SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(again->KeyExists("\\Software\\Nordel")) << "implied by Software\\Nordel\\Outro";
  EXPECT_FALSE(again->KeyExists(kLegacy));
}

// Names compare as Windows compares them, accents included; a key that is only
// implied by its sub-keys (no section of its own) exists too.
TEST(RegistryRead, KeyNamesIgnoreCase) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  registry_cases::ExpectKeyNamesIgnoreCase(*Open(prefix));
}

// Opening never creates: a missing key leaves no current key and the file untouched;
// a relative name opens below the current key.
TEST(RegistryRead, OpenKeyWithoutCreating) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  const std::string before = prefix.Read("user.reg");
  auto reg = Open(prefix);
  EXPECT_FALSE(reg->OpenKey(kSettings, false));
  EXPECT_FALSE(reg->HasCurrentKey());
  EXPECT_EQ(reg->ReadString("Protocolo"), "") << "no current key reads as empty";
  EXPECT_EQ(prefix.Read("user.reg"), before);

  ASSERT_TRUE(reg->OpenKey(kLegacy, false));
  EXPECT_EQ(reg->CurrentPath(), "Software\\Nordel\\Tavio");
  ASSERT_TRUE(reg->OpenKey("m\xc3\xb3" "dulos\\V\\BaseDados", false));
  EXPECT_EQ(reg->CurrentPath(), "Software\\Nordel\\Tavio\\m\xc3\xb3" "dulos\\V\\BaseDados");
  EXPECT_EQ(reg->ReadString("Protocolo"), "cpTCP_IP");
  EXPECT_FALSE(reg->OpenKey("Nada", false));
  EXPECT_TRUE(reg->HasCurrentKey()) << "a failed open keeps the current key";
  reg->SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg->HasCurrentKey()) << "a root change closes the key";
}

// Every value type of the fixture: the string types as stored (an expandable string
// not expanded, escapes decoded, a string cut at its NUL, one written in hex), the
// default value, a missing value, and every other type refused with the value's name.
TEST(RegistryRead, ReadStringByType) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  auto reg = Open(prefix);
  ASSERT_TRUE(reg->OpenKey(kLegacy, false));
  registry_cases::ExpectReadStringByType(*reg);
}

// A prefix that does not exist, or holds no hives, is no error: no key exists.
TEST(RegistryRead, MissingPrefixHasNoKeys) {
  TRegistry reg(std::make_shared<TWinePrefixStore>("/nonexistent/tabelas-prefix"));
  for (TRootKey root : {TRootKey::HKEY_LOCAL_MACHINE, TRootKey::HKEY_CURRENT_USER}) {
    reg.SetRootKey(root);
    EXPECT_FALSE(reg.KeyExists("\\Software\\Nordel"));
    EXPECT_FALSE(reg.OpenKey(kSettings, false));
    EXPECT_EQ(reg.ReadString("Protocolo"), "");
  }
  reg.MoveKey(kLegacy, kCurrent, true);  // nothing to move: no error
}

// The default accessor reads the prefix that $WINEPREFIX names.
TEST(RegistryRead, DefaultStoreFollowsWinePrefix) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  const char* old = getenv("WINEPREFIX");
  const std::string saved = old != nullptr ? old : "";
  setenv("WINEPREFIX", prefix.Path().c_str(), 1);
  TRegistry reg;
  EXPECT_TRUE(reg.KeyExists(kLegacy));
  if (old != nullptr)
    setenv("WINEPREFIX", saved.c_str(), 1);
  else
    unsetenv("WINEPREFIX");
}

// ---------------------------------------------------------------------------------------
// The legacy move.

namespace {

// Lines of a text, each with its line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Replaces the time stamps of the sections of `key` (escaped as in the file) by "T",
// checking on the way that each lies in [from, to] and that its two forms agree.
std::string MaskTimes(const std::string& text, const std::string& key, int64_t from, int64_t to) {
  static const std::regex keyLine(R"(^(\[.*\]) (\d+)\n$)");
  static const std::regex timeLine(R"(^#time=([0-9a-f]+)\n$)");
  std::string out;
  bool inKey = false;
  for (const std::string& line : Lines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, keyLine)) {
      inKey = m[1].str().rfind("[" + key, 0) == 0;
      if (inKey) {
        const int64_t seconds = std::stoll(m[2].str());
        EXPECT_GE(seconds, from) << line;
        EXPECT_LE(seconds, to) << line;
        out += m[1].str() + " T\n";
        continue;
      }
    } else if (inKey && std::regex_match(line, m, timeLine)) {
      const uint64_t ticks = std::stoull(m[1].str(), nullptr, 16);
      EXPECT_GE(ticks / 10000000 - 11644473600, static_cast<uint64_t>(from)) << line;
      EXPECT_LE(ticks / 10000000 - 11644473600, static_cast<uint64_t>(to)) << line;
      out += "#time=T\n";
      continue;
    }
    out += line;
  }
  return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

int64_t UnixNow() { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); }

}  // namespace

// Only the legacy key: afterwards the current key holds its default and named values
// and its sub-keys at every depth, the legacy key is gone, and the file is the old one
// with the legacy sections renamed and stamped now, every other line as it was.
TEST(RegistryMove, LegacyKeyMovesWithSubKeys) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  ::chmod(prefix.File("user.reg").c_str(), 0640);
  const std::string original = prefix.Read("user.reg");
  auto reg = Open(prefix);
  const std::vector<std::string> before = Snapshot(*reg, kLegacy);

  const int64_t start = UnixNow();
  reg->MoveKey(kLegacy, kCurrent, true);
  const int64_t end = UnixNow();

  auto fresh = Open(prefix);
  EXPECT_FALSE(fresh->KeyExists(kLegacy));
  EXPECT_TRUE(fresh->KeyExists("\\Software\\Nordel"));
  EXPECT_EQ(Snapshot(*fresh, kCurrent), before);
  ASSERT_TRUE(fresh->OpenKey(kSettings, false));
  EXPECT_EQ(fresh->ReadString("Protocolo"), "cpTCP_IP");
  EXPECT_EQ(fresh->ReadString("Caminho"), "C:\\Dados\\EMPRESA.FDB");
  ASSERT_TRUE(fresh->OpenKey(kCurrent, false));
  EXPECT_THROW(fresh->ReadString("Lista"), Exception) << "the multi-string stays one";

  const std::string written = prefix.Read("user.reg");
  EXPECT_EQ(MaskTimes(written, "Software\\\\Nordel\\\\Lumara", start, end),
            MaskTimes(Replace(original, "[Software\\\\Nordel\\\\Tavio", "[Software\\\\Nordel\\\\Lumara"),
                      "Software\\\\Nordel\\\\Lumara", 0, INT64_MAX));
  struct stat st {};
  ASSERT_EQ(::stat(prefix.File("user.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "permissions kept";
  EXPECT_EQ(prefix.Files(), std::vector<std::string>{"user.reg"}) << "no temporary file left";
}

// Both keys: nothing moves and the file is not touched; a copy (no delete) leaves the
// legacy key as it was; a key cannot be moved into itself.
TEST(RegistryMove, OnlyWhenTheNewKeyIsMissing) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  auto reg = Open(prefix);
  reg->MoveKey(kLegacy, kCurrent, false);
  EXPECT_TRUE(reg->KeyExists(kLegacy));
  EXPECT_TRUE(reg->KeyExists(kSettings));
  const std::string both = prefix.Read("user.reg");
  struct stat st {};
  ASSERT_EQ(::stat(prefix.File("user.reg").c_str(), &st), 0);

  reg->MoveKey(kLegacy, kCurrent, true);
  reg->MoveKey("\\Software\\Nordel\\Nada", "\\Software\\Nordel\\Outra", true);
  EXPECT_EQ(prefix.Read("user.reg"), both);
  struct stat again {};
  ASSERT_EQ(::stat(prefix.File("user.reg").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino) << "not even rewritten";
  EXPECT_EQ(Snapshot(*reg, kLegacy), Snapshot(*reg, kCurrent));

  try {
    reg->MoveKey(kLegacy, kLegacy + "\\Sub", true);
    ADD_FAILURE() << "moved into itself";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("dentro de si pr\xc3\xb3pria"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(prefix.Read("user.reg"), both);
}

// Relative names move below the current key; a hive that is a link stays a link.
TEST(RegistryMove, RelativeNamesAndLinkedHive) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "real-user.reg");
  ASSERT_EQ(::symlink("real-user.reg", prefix.File("user.reg").c_str()), 0);
  auto reg = Open(prefix);
  ASSERT_TRUE(reg->OpenKey("\\Software\\Nordel", false));
  reg->MoveKey("Tavio", "Lumara", true);
  EXPECT_FALSE(Open(prefix)->KeyExists(kLegacy));
  EXPECT_TRUE(Open(prefix)->KeyExists(kSettings));
  struct stat st {};
  ASSERT_EQ(::lstat(prefix.File("user.reg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(prefix.Files(), (std::vector<std::string>{"real-user.reg", "user.reg"}));
}

// Opening with CanCreate makes the key (and writes the hive); a missing hive cannot
// be written into.
TEST(RegistryMove, OpenKeyCanCreate) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  auto reg = Open(prefix);
  ASSERT_TRUE(reg->OpenKey("\\Software\\Nordel\\Nova\\Chave", true));
  EXPECT_TRUE(Open(prefix)->KeyExists("\\software\\nordel\\nova\\chave"));
  EXPECT_NE(prefix.Read("user.reg").find("\n[Software\\\\Nordel\\\\Nova\\\\Chave] "), std::string::npos);
  reg->SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
  EXPECT_THROW(reg->OpenKey("\\Software\\Nordel", true), Exception);
  EXPECT_EQ(prefix.Files(), std::vector<std::string>{"user.reg"});
}
