// TRegistry: key paths resolved against the root and the current key, then handed to a store.
#include "platform/registry/Registry.h"

#include <utility>

#include "platform/registry/RegistryStore.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Utf8.h"

namespace {

// The path's non-empty components joined with single backslashes.
std::string NormalizePath(std::string_view path) {
  // Leading, trailing and doubled separators disappear: '\Software\\App\' becomes 'Software\App',
  // and a lone '\' becomes the empty path, which stands for the root.
  std::string result;
  for (const std::string& component : SplitRegistryPath(path)) {
    if (!result.empty()) result += '\\';
    result += component;
  }
  return result;
}

// Component-wise and case-insensitive: `key` is `ancestor` or lies below it.
bool IsSameOrBelow(const std::string& key, const std::string& ancestor) {
  const std::vector<std::string> k = SplitRegistryPath(key), a = SplitRegistryPath(ancestor);
  // Whole components are compared, so 'Software\App2' is not below 'Software\App', as a plain
  // comparison of prefixes would have it.
  if (k.size() < a.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldRegistryName(k[i]) != FoldRegistryName(a[i])) return false;
  return true;
}

}  // namespace

std::string TRegistry::KeyName(const std::string& key) const {
  const std::string path = AbsolutePath(key);
  const char* root = FRoot == TRootKey::HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
  return path.empty() ? std::string(root) : std::string(root) + "\\" + path;
}

std::string TRegistry::Location() const { return FStore->Location(FRoot); }

std::vector<std::string> SplitRegistryPath(std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Two neighbouring separators give end equal to start, and that empty component is skipped.
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

namespace {

// The upper case of one code point, as the registry's name comparison sees it.
char32_t UpcaseChar(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // The micro sign folds to the same capital as the Greek small mu, 0x3BC - 32 = 0x39C.
  if (c == 0xB5) return 0x39C;
  if (c >= 0xE0 && c <= 0xFE) return c == 0xF7 ? c : c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    // In these two stretches the capital has the odd number, so 0x13A gives 0x139; in the rest of
    // the block it has the even one, so 0x101 gives 0x100.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  // Final sigma, 0x3C2, and the ordinary 0x3C3 both become 0x3A3, so the two forms compare equal.
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : c - 32;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

}  // namespace

std::u32string FoldRegistryName(std::string_view utf8) {
  std::u32string folded;
  folded.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    char32_t c = 0;
    const size_t length = DecodeUtf8(utf8, i, c);
    const bool valid = length != 0;
    if (!valid) {
      // 0xE9 becomes 0xDCE9, among the surrogates, which valid UTF-8 does not encode, so a
      // malformed name does not match a well-formed one.
      folded += static_cast<char32_t>(0xDC00 + b);  // a stray byte stays itself
      ++i;
      continue;
    }
    folded += UpcaseChar(c);
    i += length;
  }
  return folded;
}

TRegistry::TRegistry() : TRegistry(MachineRegistryStore()) {}

TRegistry::TRegistry(std::shared_ptr<TRegistryStore> store) : FStore(std::move(store)) {
  // Checked once here, so the other methods use FStore without a test.
  if (!FStore) throw Exception("Registo sem armazenamento");
}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(TRootKey root) {
  // The current path is stored without its root, so keeping it would silently point to a different
  // key under the new one.
  CloseKey();
  FRoot = root;
}

// With 'Software\App' current, 'Data' gives 'Software\App\Data', '\Data' gives 'Data', and an
// empty key gives the current key itself.
std::string TRegistry::AbsolutePath(const std::string& key) const {
  if (!key.empty() && key[0] == '\\') return NormalizePath(key);
  if (!FHasCurrentKey) return NormalizePath(key);
  return NormalizePath(FCurrentKey + '\\' + key);
}

bool TRegistry::KeyExists(const std::string& key) { return FStore->KeyExists(FRoot, AbsolutePath(key)); }

bool TRegistry::OpenKey(const std::string& key, bool CanCreate) {
  const std::string path = AbsolutePath(key);
  // A failed open returns before the assignments, so the previous key stays current.
  if (!FStore->OpenKey(FRoot, path, CanCreate)) return false;
  FCurrentKey = path;
  FHasCurrentKey = true;
  return true;
}

void TRegistry::CloseKey() {
  FCurrentKey.clear();
  FHasCurrentKey = false;
}

bool TRegistry::HasCurrentKey() const { return FHasCurrentKey; }

const std::string& TRegistry::CurrentPath() const { return FCurrentKey; }

void TRegistry::MoveKey(const std::string& OldName, const std::string& NewName, bool Delete) {
  const std::string from = AbsolutePath(OldName);
  const std::string to = AbsolutePath(NewName);
  // Moving a key onto itself ends here too, because the target then exists; the check below is
  // left with targets that do not exist yet.
  if (!FStore->KeyExists(FRoot, from) || FStore->KeyExists(FRoot, to)) return;
  // Copying a key into its own sub-tree would never end.
  if (IsSameOrBelow(to, from))
    throw Exception(Format("Não é possível mover a chave '%s' para dentro de si própria", {OldName}));
  FStore->MoveKey(FRoot, from, to, Delete);
}

bool TRegistry::ValueExists(const std::string& name) {
  return FHasCurrentKey && FStore->ReadValue(FRoot, FCurrentKey, name).has_value();
}

std::string TRegistry::ReadString(const std::string& name) {
  if (!FHasCurrentKey) return {};
  const std::optional<TRegistryValue> value = FStore->ReadValue(FRoot, FCurrentKey, name);
  // An empty result can mean no current key, no such value or a stored empty string; ValueExists
  // separates the last case from the other two.
  if (!value) return {};
  if (value->Type != RegType::String && value->Type != RegType::ExpandString)
    throw Exception(Format("Tipo de dados inválido para '%s'", {name}));
  // A string ends at its first NUL, as a C string read from the registry does.
  const size_t nul = value->Data.find('\0');
  return nul == std::string::npos ? value->Data : value->Data.substr(0, nul);
}
