// TRegistry over a Wine prefix's hive files: root choice, opening, reading, the legacy move and its faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Registry.h"
#include "platform/Registry_unix.h"
#include "platform/SysUtils.h"
#include "registry_test_util.h"

namespace {

const std::string kLegacy = "\\Software\\Nordel\\Tavio";
const std::string kCurrent = "\\Software\\Nordel\\Lumara";
const std::string kSettings = "\\Software\\Nordel\\Lumara\\M\xc3\xb3" "dulos\\V\\BaseDados";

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
  auto reg = Open(prefix);
  for (const std::string key : {"\\Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos\\V\\BaseDados",
                                "\\SOFTWARE\\NORDEL\\TAVIO\\M\xc3\x93" "DULOS\\v\\basedados",
                                "\\software\\nordel\\tavio\\m\xc3\xb3" "dulos\\V\\BaseDados\\C\xc3\x93PIAS\\DI\xc3\x81RIAS",
                                "Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos", "\\\\Software\\\\Nordel\\"})
    EXPECT_TRUE(reg->KeyExists(key)) << key;
  for (const std::string key : {"\\Software\\Nordel\\Tavio\\Modulos", "\\Software\\Nordel\\Lumara",
                                "\\Software\\Nordel\\Tavi", "\\Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos\\V\\X"})
    EXPECT_FALSE(reg->KeyExists(key)) << key;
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
  const struct {
    const char* name;
    const char* text;
  } strings[] = {
      {"", "Defini\xc3\xa7\xc3\xb5" "es antigas"},
      {"Empresa", "Caf\xc3\xa9 & Cia \"Lda\""},
      {"EMPRESA", "Caf\xc3\xa9 & Cia \"Lda\""},
      {"Pasta", "%USERPROFILE%\\Documents\\Nordel"},
      {"Notas", "linha 1\nlinha 2\ttab\x01\x1b fim"},
      {"Chave [x]", "\xe2\x82\xac 10 \xf0\x9f\x98\x80"},
      {"Vazio", ""},
      {"Fim", "C:\\caminho\\com\\barras\\"},
      {"Texto hex", "sem fim"},
      {"Corte", "antes"},
      {"NaoExiste", ""},
  };
  for (const auto& s : strings) {
    EXPECT_EQ(reg->ReadString(s.name), s.text) << "value '" << s.name << "'";
    EXPECT_EQ(reg->ValueExists(s.name), std::string(s.name) != "NaoExiste") << s.name;
  }
  for (const std::string name : {"Vers\xc3\xa3o", "Ativo", "Lista", "Grande", "Qualquer", "Num64"}) {
    try {
      reg->ReadString(name);
      ADD_FAILURE() << name << " read as text";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Tipo de dados inv\xc3\xa1lido para '" + name + "'");
    }
  }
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
