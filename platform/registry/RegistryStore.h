// The backend interface under TRegistry: one registry that can be queried by key path and value name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

// Registry data types, as numbered by Windows.
namespace RegType {
constexpr uint32_t None = 0;
constexpr uint32_t String = 1;
constexpr uint32_t ExpandString = 2;
constexpr uint32_t Binary = 3;
constexpr uint32_t DWord = 4;
constexpr uint32_t MultiString = 7;
}  // namespace RegType

// One value as a store reports it. For the string types (String, ExpandString,
// MultiString) Data is the UTF-8 text as stored, without the final terminator and not
// expanded; for every other type it is the raw bytes.
struct TRegistryValue {
  uint32_t Type = RegType::None;
  std::string Data;
};

// A registry with its two roots. Key paths are relative to the root, components
// separated by "\", without empty components ("" is the root itself); names compare
// case-insensitively. Failures raise Exception with a message for the operator.
class TRegistryStore {
 public:
  virtual ~TRegistryStore() = default;

  // Read access only.
  virtual bool KeyExists(TRootKey root, const std::string& key) = 0;
  // Full access; creates the key and its missing parents when canCreate. False when the
  // key does not exist (or cannot be opened with full access) and was not created.
  virtual bool OpenKey(TRootKey root, const std::string& key, bool canCreate) = 0;
  // Nothing when the key or the value does not exist; name "" is the default value.
  virtual std::optional<TRegistryValue> ReadValue(TRootKey root, const std::string& key,
                                                  const std::string& name) = 0;
  // Creates `to` (which must not exist), copies into it the default and named values
  // and the sub-keys at every depth of `from` (which must exist), then, when
  // deleteSource, removes `from` with everything below it.
  virtual void MoveKey(TRootKey root, const std::string& from, const std::string& to, bool deleteSource) = 0;

  // Where the root's keys are kept, for the operator (a file's path); "" when the key's
  // name says it all.
  virtual std::string Location(TRootKey root) const {
    (void)root;
    return {};
  }
};

// A name as registries compare names: each code point of the UTF-8 text upper-cased
// (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic, full-width Latin), so "MÓDULOS"
// and "Módulos" fold alike. A byte that is not part of valid UTF-8 folds to a value of
// its own, equal to no character.
std::u32string FoldRegistryName(std::string_view utf8);

// The non-empty components of a key path ("\A\\B\" gives A, B).
std::vector<std::string> SplitRegistryPath(std::string_view path);

// The machine's registry: the Win32 registry on Windows, the Wine prefix's hives elsewhere.
std::shared_ptr<TRegistryStore> MachineRegistryStore();
