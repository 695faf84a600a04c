// TRegistry over the Win32 registry (Wine's own when run under Wine): the cases of the
// Wine-prefix store, on keys written from the same fixture hives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/WineHive.h"
#include "support/registry_cases.h"
#include "support/registry_test_util.h"

namespace {

// <windows.h> makes the names of TRootKey's values macros: they are taken before it.
constexpr TRootKey kMachineRoot = TRootKey::HKEY_LOCAL_MACHINE;
constexpr TRootKey kUserRoot = TRootKey::HKEY_CURRENT_USER;

}  // namespace

#include <windows.h>

namespace {

using registry_cases::kCurrent;
using registry_cases::kLegacy;
using registry_cases::kSettings;
using registry_cases::Snapshot;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// The fixture's keys below Software\Nordel, with the names of their values.
struct TFixtureKey {
  const char* Path;
  std::vector<const char*> Names;
};

const std::vector<TFixtureKey> kUserKeys = {
    {"Software\\Nordel\\Tavio",
     {"", "Ativo", "Chave [x]", "Corte", "Empresa", "Fim", "Grande", "Lista", "Notas", "Num64", "Pasta",
      "Qualquer", "Texto hex", "Vazio", "Vers\xc3\xa3o"}},
    {"Software\\Nordel\\Tavio\\Janela [principal]", {"Posi\xc3\xa7\xc3\xa3o"}},
    {"Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos\\V\\BaseDados", {"Caminho", "Protocolo", "Servidor"}},
    {"Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos\\V\\BaseDados\\C\xc3\xb3pias\\Di\xc3\xa1rias", {"Hora"}},
    {"Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos\\W", {}},
};
const std::vector<TFixtureKey> kMachineKeys = {{"Software\\Nordel\\Outro", {"Instalado", "Pasta"}}};

void DeleteTree(HKEY root, const std::string& key) { RegDeleteTreeW(root, Wide(key).c_str()); }

// Writes the keys with their values as the hive holds them (type and data), through the
// registry's own calls. "Texto hex" is written, as in the hive, without a terminator.
void WriteKeys(HKEY root, const TWineHive& hive, const std::vector<TFixtureKey>& keys) {
  for (const TFixtureKey& key : keys) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, Wide(key.Path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS)
        << key.Path;
    for (const char* name : key.Names) {
      const std::optional<TRegistryValue> value = hive.FindValue(key.Path, name);
      ASSERT_TRUE(value.has_value()) << key.Path << " " << name;
      std::string bytes = value->Data;
      if (value->Type == RegType::String || value->Type == RegType::ExpandString ||
          value->Type == RegType::MultiString) {
        std::wstring text = Wide(value->Data);
        if (std::string(name) != "Texto hex") text.push_back(L'\0');
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
      }
      EXPECT_EQ(RegSetValueExW(handle, Wide(name).c_str(), 0, value->Type, reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
                ERROR_SUCCESS)
          << name;
    }
    RegCloseKey(handle);
  }
}

// The maker's keys of both roots removed before and after each test; the user's written
// from the fixture, the machine's on request.
class Win32Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    TearDown();
    WriteKeys(HKEY_CURRENT_USER, TWineHive::Parse(FixtureText("user.reg"), "user.reg"), kUserKeys);
  }
  void TearDown() override {
    DeleteTree(HKEY_CURRENT_USER, "Software\\Nordel");
    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Nordel");
  }
  void WriteMachineKeys() {
    WriteKeys(HKEY_LOCAL_MACHINE, TWineHive::Parse(FixtureText("system.reg"), "system.reg"), kMachineKeys);
  }
  TRegistry FReg;  // the machine's store: the Win32 registry
};

}  // namespace

// The maker's key decides the root: under HKEY_LOCAL_MACHINE only once a product of the
// maker is there; the user's keys are under HKEY_CURRENT_USER either way.
TEST_F(Win32Registry, RootChoiceOnTheMakersKey) {
  FReg.SetRootKey(kMachineRoot);
  EXPECT_FALSE(FReg.KeyExists("\\Software\\Nordel"));
  EXPECT_TRUE(FReg.KeyExists("\\Software")) << "Wine's own machine keys";
  EXPECT_TRUE(FReg.KeyExists("\\")) << "the root always exists";
  FReg.SetRootKey(kUserRoot);
  EXPECT_TRUE(FReg.KeyExists("\\Software\\Nordel"));

  WriteMachineKeys();
  FReg.SetRootKey(kMachineRoot);
  EXPECT_TRUE(FReg.KeyExists("\\Software\\Nordel"));
  EXPECT_FALSE(FReg.KeyExists(kLegacy));
  ASSERT_TRUE(FReg.OpenKey("\\Software\\Nordel\\Outro", false));
  EXPECT_EQ(FReg.ReadString("Pasta"), "C:\\Program Files\\Nordel\\Outro");
}

// Names compare as Windows compares them, accents included.
TEST_F(Win32Registry, KeyNamesIgnoreCase) {
  registry_cases::ExpectKeyNamesIgnoreCase(FReg);
}

// Opening never creates; a relative name opens below the current key.
TEST_F(Win32Registry, OpenKeyWithoutCreating) {
  EXPECT_FALSE(FReg.OpenKey(kSettings, false));
  EXPECT_FALSE(FReg.HasCurrentKey());
  EXPECT_EQ(FReg.ReadString("Protocolo"), "") << "no current key reads as empty";
  EXPECT_FALSE(FReg.KeyExists(kCurrent)) << "not created";

  ASSERT_TRUE(FReg.OpenKey(kLegacy, false));
  EXPECT_EQ(FReg.CurrentPath(), "Software\\Nordel\\Tavio");
  ASSERT_TRUE(FReg.OpenKey("m\xc3\xb3" "dulos\\V\\BaseDados", false));
  EXPECT_EQ(FReg.ReadString("Protocolo"), "cpTCP_IP");
  EXPECT_FALSE(FReg.OpenKey("Nada", false));
  EXPECT_TRUE(FReg.HasCurrentKey()) << "a failed open keeps the current key";
  FReg.SetRootKey(kMachineRoot);
  EXPECT_FALSE(FReg.HasCurrentKey()) << "a root change closes the key";
}

// Every value type of the fixture: the string types as stored (an expandable string not
// expanded, a string cut at its NUL, one without a terminator), the default value, a
// missing value, and every other type refused with the value's name.
TEST_F(Win32Registry, ReadStringByType) {
  ASSERT_TRUE(FReg.OpenKey(kLegacy, false));
  registry_cases::ExpectReadStringByType(FReg);
}

// Only the legacy key: afterwards the current key holds its default and named values and
// its sub-keys at every depth, "Módulos" spelled as it was, and the legacy key is gone.
TEST_F(Win32Registry, LegacyKeyMovesWithSubKeys) {
  const std::vector<std::string> before = Snapshot(FReg, kLegacy);
  FReg.MoveKey(kLegacy, kCurrent, true);

  TRegistry fresh;
  EXPECT_FALSE(fresh.KeyExists(kLegacy));
  EXPECT_TRUE(fresh.KeyExists("\\Software\\Nordel"));
  EXPECT_EQ(Snapshot(fresh, kCurrent), before);
  ASSERT_TRUE(fresh.OpenKey(kSettings, false));
  EXPECT_EQ(fresh.ReadString("Protocolo"), "cpTCP_IP");
  EXPECT_EQ(fresh.ReadString("Caminho"), "C:\\Dados\\EMPRESA.FDB");
  EXPECT_EQ(fresh.ReadString("Servidor"), "127.0.0.1");
  ASSERT_TRUE(fresh.OpenKey(kCurrent, false));
  EXPECT_THROW(fresh.ReadString("Lista"), Exception) << "the multi-string stays one";

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nordel\\Lumara", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::wstring> subKeys;
  wchar_t name[64];
  for (DWORD i = 0, length = 64; RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       ++i, length = 64)
    subKeys.emplace_back(name, length);
  RegCloseKey(key);
  EXPECT_NE(std::find(subKeys.begin(), subKeys.end(), L"M\u00f3dulos"), subKeys.end());
  EXPECT_EQ(subKeys.size(), 2u);
}

// Both keys: nothing moves; a copy (no delete) leaves the legacy key as it was; a key
// cannot be moved into itself.
TEST_F(Win32Registry, OnlyWhenTheNewKeyIsMissing) {
  FReg.MoveKey(kLegacy, kCurrent, false);
  EXPECT_TRUE(FReg.KeyExists(kLegacy));
  EXPECT_TRUE(FReg.KeyExists(kSettings));
  FReg.MoveKey(kLegacy, kCurrent, true);
  FReg.MoveKey("\\Software\\Nordel\\Nada", "\\Software\\Nordel\\Outra", true);
  EXPECT_TRUE(FReg.KeyExists(kLegacy));
  EXPECT_FALSE(FReg.KeyExists("\\Software\\Nordel\\Outra"));
  EXPECT_EQ(Snapshot(FReg, kLegacy), Snapshot(FReg, kCurrent));

  try {
    FReg.MoveKey(kLegacy, kLegacy + "\\Sub", true);
    ADD_FAILURE() << "moved into itself";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("dentro de si pr\xc3\xb3pria"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(FReg.KeyExists(kLegacy + "\\Sub"));
}

// Relative names move below the current key; opening with CanCreate makes the key.
TEST_F(Win32Registry, RelativeNamesAndCreate) {
  ASSERT_TRUE(FReg.OpenKey("\\Software\\Nordel", false));
  FReg.MoveKey("Tavio", "Lumara", true);
  EXPECT_FALSE(FReg.KeyExists(kLegacy));
  EXPECT_TRUE(FReg.KeyExists(kSettings));

  ASSERT_TRUE(FReg.OpenKey("\\Software\\Nordel\\Nova\\Chave", true));
  EXPECT_TRUE(TRegistry().KeyExists("\\software\\nordel\\nova\\chave"));
}
