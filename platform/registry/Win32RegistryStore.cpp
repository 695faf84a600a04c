// TWin32RegistryStore: the Windows registry through its wide-character calls, UTF-8 on our side.
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/RegistryStore.h"
#include "platform/core/SysUtils.h"

namespace {

// <windows.h> makes the names of TRootKey's values macros: they are read before it.
bool IsMachineRoot(TRootKey root) { return root == TRootKey::HKEY_LOCAL_MACHINE; }

}  // namespace

#include <windows.h>

namespace {

// The text is converted in two calls: the first returns the number of wide units, the second fills
// a string of exactly that size. Empty text returns early because the call fails on a length of 0,
// and that would be reported as invalid UTF-8, although "" is a legal name here (the root key, the
// default value).
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  if (units <= 0) throw Exception(Format("Nome inválido no registo (não é UTF-8): '%s'", {text}));
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

// Works on an explicit length, not up to a null, so the nulls between the parts of a REG_MULTI_SZ
// come through. A failed conversion gives "".
std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

// FormatMessageW allocates the buffer itself, hence the LocalFree. Trim takes off the line end
// that system messages carry; a code without a message gives its number, so 5 would read "erro 5".
std::string SystemMessage(LONG code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length > 0 ? Trim(Utf8(buffer, length)) : "erro " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  return message;
}

HKEY RootHandle(TRootKey root) { return IsMachineRoot(root) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// An open key, closed on every path out.
class TKey {
 public:
  TKey() = default;
  ~TKey() {
    if (FKey != nullptr) RegCloseKey(FKey);
  }
  // A copy would close the same handle twice.
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  // For one open call on an empty TKey: a second call would overwrite the first handle without
  // closing it.
  HKEY* Out() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

// Holds no handle between calls: each method opens the key it needs by path and closes it before
// returning.
class TWin32RegistryStore : public TRegistryStore {
 public:
  bool KeyExists(TRootKey root, const std::string& key) override {
    TKey k;
    // Any failure counts as absent, a refused read included.
    return RegOpenKeyExW(RootHandle(root), Wide(key).c_str(), 0, KEY_READ, k.Out()) == ERROR_SUCCESS;
  }

  bool OpenKey(TRootKey root, const std::string& key, bool canCreate) override {
    TKey k;
    const std::wstring name = Wide(key);
    // The handle is dropped at once; only whether full access was granted matters, and every
    // failure gives false.
    if (!canCreate) return RegOpenKeyExW(RootHandle(root), name.c_str(), 0, KEY_ALL_ACCESS, k.Out()) == ERROR_SUCCESS;
    // Opens the key when it exists and otherwise creates it with its missing parents, so one call
    // serves both cases.
    const LONG rc = RegCreateKeyExW(RootHandle(root), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, k.Out(), nullptr);
    if (rc != ERROR_SUCCESS)
      throw Exception(Format("Não foi possível criar a chave '%s': %s", {key, SystemMessage(rc)}));
    return true;
  }

  std::optional<TRegistryValue> ReadValue(TRootKey root, const std::string& key, const std::string& name) override {
    TKey k;
    if (RegOpenKeyExW(RootHandle(root), Wide(key).c_str(), 0, KEY_READ, k.Out()) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring valueName = Wide(name);
    std::vector<BYTE> data(256);
    DWORD type = 0;
    LONG rc;
    while (true) {
      DWORD size = static_cast<DWORD>(data.size());
      rc = RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, data.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        // Normally grows to the size the call reported, such as 256 to 1000 bytes. Doubling covers
        // a reported size that is no larger than the buffer, so each retry has more room.
        data.resize(size > data.size() ? size : data.size() * 2);
        continue;
      }
      if (rc == ERROR_SUCCESS) data.resize(size);
      break;
    }
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS)
      throw Exception(Format("Não foi possível ler o valor '%s' da chave '%s': %s", {name, key, SystemMessage(rc)}));

    TRegistryValue value;
    value.Type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
      // The division drops an odd last byte, which cannot form a wide character.
      std::wstring text(data.size() / sizeof(wchar_t), L'\0');
      if (!text.empty()) memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
      // Stored strings may lack the terminator, so it is removed only when present, and only one:
      // "A" stored as 41 00 00 00 becomes two units, then one.
      if (!text.empty() && text.back() == L'\0') text.pop_back();
      value.Data = Utf8(text.data(), text.size());
    } else {
      value.Data.assign(reinterpret_cast<const char*>(data.data()), data.size());
    }
    return value;
  }

  // The Windows registry itself: the key's name says where it is.
  std::string Location(TRootKey) const override { return {}; }

  void MoveKey(TRootKey root, const std::string& from, const std::string& to, bool deleteSource) override {
    auto failed = [&](LONG rc) {
      return Exception(Format("Não foi possível mover a chave '%s' para '%s': %s", {from, to, SystemMessage(rc)}));
    };
    const std::wstring source = Wide(from), target = Wide(to);
    TKey src;
    LONG rc = RegOpenKeyExW(RootHandle(root), source.c_str(), 0, KEY_READ, src.Out());
    if (rc != ERROR_SUCCESS) throw failed(rc);
    {
      TKey dst;
      DWORD disposition = 0;
      rc = RegCreateKeyExW(RootHandle(root), target.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, dst.Out(), &disposition);
      if (rc != ERROR_SUCCESS) throw failed(rc);
      if (disposition == REG_OPENED_EXISTING_KEY) return;  // made meanwhile by someone else: leave both alone
      // Values (the default one included) and sub-keys at every depth.
      rc = RegCopyTreeW(src.Get(), nullptr, dst.Get());
      if (rc != ERROR_SUCCESS) {
        RegDeleteTreeW(RootHandle(root), target.c_str());  // no half copy left behind
        throw failed(rc);
      }
    }
    // The source is touched only after the whole copy succeeded, so an earlier failure leaves it
    // as it was.
    if (!deleteSource) return;
    rc = RegDeleteTreeW(RootHandle(root), source.c_str());
    if (rc != ERROR_SUCCESS) throw failed(rc);
  }
};

}  // namespace

// The store has no fields, so separate instances behave alike.
std::shared_ptr<TRegistryStore> MachineRegistryStore() { return std::make_shared<TWin32RegistryStore>(); }
