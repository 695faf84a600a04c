// The registry of a Wine prefix: its hive files read as Wine writes them, replaced whole, and only while no wineserver runs for the prefix.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/registry/RegistryStore.h"
#include "platform/registry/WineHive.h"

// HKEY_LOCAL_MACHINE is <prefix>/system.reg, HKEY_CURRENT_USER <prefix>/user.reg. A
// missing prefix or hive file holds no keys. A change writes the whole new file to a
// temporary file beside it, flushes it to disk and renames it over the old one, so the
// old file stays as it was unless the new one is complete. While a wineserver runs for
// the prefix it holds the registry in memory and would overwrite the change, so every
// change is then refused; reading is always allowed.
class TWinePrefixStore : public TRegistryStore {
 public:
  // The system calls of a change; fault tests hand in failing ones.
  struct TFileOps {
    std::function<int(std::string& pathTemplate)> CreateTemp;  // as mkstemp: fills in "XXXXXX"
    std::function<ssize_t(int fd, const void* data, size_t size)> Write;
    std::function<int(int fd)> Sync;
    std::function<int(const char* from, const char* to)> Rename;
  };
  static TFileOps SystemFileOps();

  explicit TWinePrefixStore(std::string prefix, TFileOps ops = SystemFileOps());

  const std::string& Prefix() const { return FPrefix; }
  std::string HiveFile(TRootKey root) const;

  // The lock file held by a wineserver running for the prefix, "" when none runs. Looks
  // in the server folder named after the prefix's device and inode, below the folder
  // that <prefix>/wineserver names (Debian's Wine) and below /tmp/.wine-<uid>.
  std::string RunningServerLock() const;

  bool KeyExists(TRootKey root, const std::string& key) override;
  bool OpenKey(TRootKey root, const std::string& key, bool canCreate) override;
  std::optional<TRegistryValue> ReadValue(TRootKey root, const std::string& key, const std::string& name) override;
  void MoveKey(TRootKey root, const std::string& from, const std::string& to, bool deleteSource) override;
  // The root's hive file.
  std::string Location(TRootKey root) const override { return HiveFile(root); }

 private:
  // What identifies one version of a hive file.
  struct TStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    long long MTimeSec = 0, MTimeNsec = 0, CTimeSec = 0, CTimeNsec = 0;
    bool operator==(const TStamp&) const = default;
  };
  struct TCached {
    bool Loaded = false;
    TStamp Stamp;
    TWineHive Hive;
    std::string Error;  // why the file, as stamped, is no hive ("" when it is one)
  };

  // The hive as the file now holds it; parsed again only when the file changed.
  const TWineHive& Hive(TRootKey root);
  // Applies `edit` to a fresh copy of the hive and, when it changed something, replaces
  // the file with the result.
  void Change(TRootKey root, const std::function<bool(TWineHive&)>& edit);
  void Replace(const std::string& file, const std::string& text, const TStamp& readStamp);

  std::string FPrefix;
  TFileOps FOps;
  TCached FCache[2];
};
