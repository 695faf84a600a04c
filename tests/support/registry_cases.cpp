// The registry cases both stores pass.
#include "support/registry_cases.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/core/SysUtils.h"

namespace registry_cases {

// Needs a store that holds the legacy tree but not the Lumara key, whose absence is checked below.
void ExpectKeyNamesIgnoreCase(TRegistry& reg) {
  // The literals are split after the accented letter because a hex escape would otherwise take the
  // following "d" as another digit. The last two paths check a missing leading backslash, then
  // doubled and trailing ones.
  for (const std::string key : {"\\Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos\\V\\BaseDados",
                                "\\SOFTWARE\\NORDEL\\TAVIO\\M\xc3\x93" "DULOS\\v\\basedados",
                                "\\software\\nordel\\tavio\\m\xc3\xb3" "dulos\\V\\BaseDados\\C\xc3\x93PIAS\\DI\xc3\x81RIAS",
                                "Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos", "\\\\Software\\\\Nordel\\"})
    EXPECT_TRUE(reg.KeyExists(key)) << key;
  // Near misses: "Modulos" without its accent is a different name, and "Tavi" must not match as a
  // prefix of "Tavio".
  for (const std::string key : {"\\Software\\Nordel\\Tavio\\Modulos", "\\Software\\Nordel\\Lumara",
                                "\\Software\\Nordel\\Tavi", "\\Software\\Nordel\\Tavio\\M\xc3\xb3" "dulos\\V\\X"})
    EXPECT_FALSE(reg.KeyExists(key)) << key;
}

// Opens no key itself: the names are read from the key the caller has already opened.
void ExpectReadStringByType(TRegistry& reg) {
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
    EXPECT_EQ(reg.ReadString(s.name), s.text) << "value '" << s.name << "'";
    // ValueExists tells apart what ReadString cannot: "Vazio" and "NaoExiste" both read as empty
    // text, but only the first exists.
    EXPECT_EQ(reg.ValueExists(s.name), std::string(s.name) != "NaoExiste") << s.name;
  }
  for (const std::string name : {"Vers\xc3\xa3o", "Ativo", "Lista", "Grande", "Qualquer", "Num64"}) {
    try {
      reg.ReadString(name);
      // Reached only when ReadString did not throw; the failure is non-fatal, so the remaining
      // names are still tried.
      ADD_FAILURE() << name << " read as text";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Tipo de dados inv\xc3\xa1lido para '" + name + "'");
    }
  }
}

// The keys and value names are a fixed list, not enumerated from the store, so a value added to
// the fixtures shows up only once it is listed here. The base must have no trailing backslash,
// since each listed sub-key brings its own and the empty one opens the base itself.
std::vector<std::string> Snapshot(TRegistry& reg, const std::string& base) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"", {"", "Empresa", "Pasta", "Notas", "Chave [x]", "Vazio", "Fim", "Texto hex", "Corte"}},
      {"\\M\xc3\xb3" "dulos\\V\\BaseDados", {"Protocolo", "Caminho", "Servidor"}},
      {"\\M\xc3\xb3" "dulos\\V\\BaseDados\\C\xc3\xb3pias\\Di\xc3\xa1rias", {"Hora"}},
      {"\\M\xc3\xb3" "dulos\\W", {}},
      {"\\Janela [principal]", {}},
  };
  std::vector<std::string> values;
  for (const auto& [key, names] : keys) {
    // An absent key adds one "missing" line instead of stopping, so two snapshots still compare
    // line by line. A key listed without names adds nothing when it opens.
    if (!reg.OpenKey(base + key, false)) {
      values.push_back("missing " + key);
      continue;
    }
    for (const std::string& name : names) values.push_back(key + "|" + name + "=" + reg.ReadString(name));
  }
  return values;
}

}  // namespace registry_cases
