// Registry access with full rights: root choice, key tests, opening, moving, reading text values.
#pragma once

#include <memory>
#include <string>

class TRegistryStore;

enum class TRootKey { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// Short-lived accessor, as the settings procedure uses it. Key paths are absolute
// ("\Software\...") or relative to the current key; names compare case-insensitively.
// Text is in the system code page (UTF-8 here). Failures raise Exception.
class TRegistry {
 public:
  // The machine's registry: the Win32 registry on Windows, the Wine prefix's hives elsewhere.
  TRegistry();
  explicit TRegistry(std::shared_ptr<TRegistryStore> store);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  TRootKey RootKey() const { return FRoot; }
  void SetRootKey(TRootKey root);  // closes the current key

  bool KeyExists(const std::string& key);
  // Makes the key current; false when it does not exist and CanCreate is false.
  bool OpenKey(const std::string& key, bool CanCreate);
  void CloseKey();
  bool HasCurrentKey() const;
  // The current key's absolute path without the leading "\" ("" without a current key).
  const std::string& CurrentPath() const;

  // When OldName exists and NewName does not: creates NewName, copies the default and
  // named values and the sub-keys at every depth, then (Delete) removes OldName.
  void MoveKey(const std::string& OldName, const std::string& NewName, bool Delete);

  // The key's full name for the operator, with the root: "HKEY_CURRENT_USER\Software\...".
  std::string KeyName(const std::string& key) const;
  // Where the current root's keys are kept (the Wine prefix's hive file); "" when the key's
  // name says it all (the Windows registry).
  std::string Location() const;

  bool ValueExists(const std::string& name);
  // A string or expandable string as stored; missing value (or no current key): "";
  // any other type: Exception "Tipo de dados inválido para '<name>'".
  std::string ReadString(const std::string& name);

 private:
  // `key` resolved against the current key (relative) or the root ("\..."), normalised.
  std::string AbsolutePath(const std::string& key) const;

  std::shared_ptr<TRegistryStore> FStore;
  TRootKey FRoot = TRootKey::HKEY_CURRENT_USER;
  std::string FCurrentKey;  // absolute, without the leading "\"
  bool FHasCurrentKey = false;
};
