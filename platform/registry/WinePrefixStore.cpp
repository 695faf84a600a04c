// TWinePrefixStore: reading the prefix's hive files, the wineserver lock test, and the whole-file replace.
#include "platform/registry/WinePrefixStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/core/SysUtils.h"
#include "platform/registry/WinePrefix.h"

namespace {

// Upper bound on the bytes Hive() accepts from one hive: 256 << 20 is 268,435,456. A file of just
// that size still goes to the parser; one byte more is refused.
constexpr off_t kMaxHiveSize = off_t{256} << 20;

std::string SystemError(int error) { return std::strerror(error); }

// A file descriptor closed on every path out.
class TFd {
 public:
  // A failed open may be passed in as it is: -1 is held, Get() returns it for the caller to test,
  // and the destructor skips the close.
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  // A copy would close the same number a second time, by then perhaps belonging to another file.
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// A temporary file removed unless it was renamed into place.
class TTempFile {
 public:
  // Takes over both the open descriptor and the name on disk, so a throw at any later step of
  // Replace() closes the one and removes the other.
  TTempFile(std::string path, int fd) : FPath(std::move(path)), FFd(fd) {}
  ~TTempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FKept) ::unlink(FPath.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  int Fd() const { return FFd; }
  const std::string& Path() const { return FPath; }
  // FFd becomes -1 before the result of close is known, so the destructor does not close the
  // number again even when this close reports an error.
  int Close() { return ::close(std::exchange(FFd, -1)); }
  // To be called once the rename has succeeded; from then on the temporary name no longer belongs
  // to this object.
  void Keep() { FKept = true; }

 private:
  std::string FPath;
  int FFd;
  bool FKept = false;
};

// True when another process holds a lock on the file that a write lock would meet.
bool LockHeld(const std::string& lockFile) {
  TFd fd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) {
    // No lock file, or no folder on the way to it, means no server there. Other errors, such as a
    // denied permission, leave the question open and are raised, so that a change does not go
    // ahead on a guess.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw Exception(Format("Não é possível verificar se o wineserver está a correr (\"%s\"): %s",
                           {lockFile, SystemError(errno)}));
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Start 0 with length 0 covers the whole file, however long, so a lock on any byte of it counts.
  lock.l_len = 0;
  // F_GETLK takes no lock. The kernel sets l_type to F_UNLCK when the described write lock could
  // be placed, and otherwise fills in the lock that stands in its way. Asking for a write lock
  // makes shared locks count too, and a descriptor open for reading is enough for the question.
  if (::fcntl(fd.Get(), F_GETLK, &lock) != 0)
    throw Exception(Format("Não é possível verificar se o wineserver está a correr (\"%s\"): %s",
                           {lockFile, SystemError(errno)}));
  return lock.l_type != F_UNLCK;
}

// The folder named by <prefix>/wineserver: as Debian's Wine writes it, a file holding
// the folder's name relative to $TMPDIR (else /tmp), or an absolute path; also a link
// to the folder or the folder itself. "" when there is no such entry.
std::string NamedServerRoot(const std::string& prefix) {
  const std::string entry = prefix + "/wineserver";
  struct stat st {};
  // stat follows links, so a link to a folder passes the folder test below and the entry's own
  // path is returned, to be followed again when the lock is opened.
  if (::stat(entry.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return entry;
  if (!S_ISREG(st.st_mode)) return {};
  std::ifstream in(entry);
  std::string line;
  std::getline(in, line);
  line = Trim(line);
  // An empty first line gives "", the same as no entry. A relative name goes on to the temporary
  // folder: "abc" with TMPDIR unset or empty becomes "/tmp/abc".
  if (line.empty() || line[0] == '/') return line;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + line;
}

// A hive is a regular file; anything else in its place is refused by name and kind.
Exception NotRegular(const std::string& file, mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "uma pasta"
                     : S_ISFIFO(mode) ? "um pipe com nome (FIFO)"
                     : S_ISCHR(mode)  ? "um dispositivo de caracteres"
                     : S_ISBLK(mode)  ? "um dispositivo de blocos"
                     : S_ISSOCK(mode) ? "um socket"
                                      : "um ficheiro especial";
  return Exception(Format("Não é possível ler o ficheiro de registo \"%s\": é %s, não um ficheiro normal.",
                          {file, kind}));
}

Exception ServerRunning(const std::string& file, const std::string& lock) {
  return Exception(Format(
      "Não é possível alterar o registo do Wine \"%s\" enquanto o wineserver deste prefixo está a correr "
      "(bloqueio em \"%s\"); o wineserver gravaria por cima da alteração. Feche os programas do Wine deste "
      "prefixo (ou execute \"wineserver -k\") e tente de novo.",
      {file, lock}));
}

}  // namespace

TWinePrefixStore::TFileOps TWinePrefixStore::SystemFileOps() {
  TFileOps ops;
  // mkostemp overwrites the X's inside the string's own buffer, so the caller's string holds the
  // real file name afterwards. The length does not change.
  ops.CreateTemp = [](std::string& pathTemplate) { return ::mkostemp(pathTemplate.data(), O_CLOEXEC); };
  ops.Write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
  ops.Sync = [](int fd) { return ::fsync(fd); };
  ops.Rename = [](const char* from, const char* to) { return ::rename(from, to); };
  return ops;
}

TWinePrefixStore::TWinePrefixStore(std::string prefix, TFileOps ops) : FPrefix(std::move(prefix)), FOps(std::move(ops)) {}

// Every root other than HKEY_LOCAL_MACHINE maps to user.reg. Hive() and Change() pick the cache
// slot by the same test (1 for the machine, 0 otherwise), so the three must be changed together.
std::string TWinePrefixStore::HiveFile(TRootKey root) const {
  return FPrefix + (root == TRootKey::HKEY_LOCAL_MACHINE ? "/system.reg" : "/user.reg");
}

// Builds the candidate lock paths and returns the first one that is held. A prefix that cannot be
// examined gives "".
std::string TWinePrefixStore::RunningServerLock() const {
  struct stat st {};
  if (::stat(FPrefix.c_str(), &st) != 0) return {};
  char folder[64];
  // Device and inode go in as lower-case hex without padding: device 0x801 and inode 0x2a give
  // "server-801-2a". Two 64-bit numbers take at most 32 digits, so the buffer is large enough.
  std::snprintf(folder, sizeof folder, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<std::string> locks;
  // The named folder may hold the server folder or be the server folder itself, so the lock is
  // looked for at both depths.
  if (const std::string named = NamedServerRoot(FPrefix); !named.empty()) {
    locks.push_back(named + "/" + folder + "/lock");
    locks.push_back(named + "/lock");
  }
  locks.push_back("/tmp/.wine-" + std::to_string(::getuid()) + "/" + folder + "/lock");
  for (const std::string& lock : locks)
    if (LockHeld(lock)) return lock;
  return {};
}

// Compares the file's present stamp with the cached one and reads the text only when they differ.
// The reference points into the cache slot, so a later call for the same root may change what it
// shows.
const TWineHive& TWinePrefixStore::Hive(TRootKey root) {
  TCached& cache = FCache[root == TRootKey::HKEY_LOCAL_MACHINE ? 1 : 0];
  const std::string file = HiveFile(root);
  auto unreadable = [&](int error) {
    return Exception(Format("Não é possível ler o ficheiro de registo \"%s\": %s", {file, SystemError(error)}));
  };

  // Without blocking: a FIFO in the hive's place would wait for a writer, a terminal
  // would become ours. Only a regular file is read.
  TFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // Left at its defaults when the file is missing. That state is cached like any other, with an
  // empty hive, and stops matching once the file appears.
  TStamp stamp;
  struct stat st {};
  if (fd.Get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) throw unreadable(errno);
  } else {
    // The stamp comes from the open descriptor, before the first read, so it describes the file
    // being read even if another is renamed over the name. A write during the reading makes the
    // next call's stamp differ, and the file is read again.
    if (::fstat(fd.Get(), &st) != 0) throw unreadable(errno);
    if (!S_ISREG(st.st_mode)) throw NotRegular(file, st.st_mode);
    stamp = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
             st.st_ctim.tv_nsec};
  }
  if (cache.Loaded && cache.Stamp == stamp) {
    if (!cache.Error.empty()) throw Exception(cache.Error);
    return cache.Hive;
  }

  TWineHive hive;
  if (stamp.Exists) {
    std::string text;
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw unreadable(errno);
      if (got == 0) break;
      text.append(buffer, static_cast<size_t>(got));
      // Stops at the first chunk past the limit, so an oversized file costs at most one buffer
      // more than the limit in memory.
      if (static_cast<off_t>(text.size()) > kMaxHiveSize) break;
    }
    // Cleared before the slot is touched: if storing the error text below ran out of memory, the
    // new stamp would otherwise stand beside the old hive as a valid entry.
    cache.Loaded = false;
    try {
      if (static_cast<off_t>(text.size()) > kMaxHiveSize)
        throw Exception(Format("Ficheiro de registo inválido \"%s\": tem mais de %s bytes",
                               {file, std::to_string(kMaxHiveSize)}));
      hive = TWineHive::Parse(text, file);
    } catch (const Exception& e) {
      // The same file gives the same error without being read again.
      cache.Stamp = stamp;
      cache.Error = e.Message();
      cache.Loaded = true;
      throw;
    }
  }
  cache.Loaded = false;
  cache.Hive = std::move(hive);
  cache.Stamp = stamp;
  cache.Error.clear();
  cache.Loaded = true;
  return cache.Hive;
}

bool TWinePrefixStore::KeyExists(TRootKey root, const std::string& key) { return Hive(root).KeyExists(key); }

// Creating goes through Change(), with its lock test and file replacement; opening an existing key
// writes nothing. CreateKey returning false, because the key appeared in between, still ends in
// true here.
bool TWinePrefixStore::OpenKey(TRootKey root, const std::string& key, bool canCreate) {
  if (Hive(root).KeyExists(key)) return true;
  if (!canCreate) return false;
  const TWineHive::TTime now = TWineHive::Now();
  Change(root, [&](TWineHive& hive) { return hive.CreateKey(key, now); });
  return true;
}

std::optional<TRegistryValue> TWinePrefixStore::ReadValue(TRootKey root, const std::string& key,
                                                           const std::string& name) {
  return Hive(root).FindValue(key, name);
}

// When the hive declines the move (`from` is missing or `to` exists), Change() writes nothing and
// this returns normally.
void TWinePrefixStore::MoveKey(TRootKey root, const std::string& from, const std::string& to, bool deleteSource) {
  const TWineHive::TTime now = TWineHive::Now();
  Change(root, [&](TWineHive& hive) { return hive.MoveKey(from, to, deleteSource, now); });
}

// The lock is tested here before any work and again in Replace() just before the rename. An
// exception from `edit` leaves both file and cache as they were.
void TWinePrefixStore::Change(TRootKey root, const std::function<bool(TWineHive&)>& edit) {
  const std::string file = HiveFile(root);
  if (const std::string lock = RunningServerLock(); !lock.empty()) throw ServerRunning(file, lock);

  const TWineHive& current = Hive(root);
  // Copied right after Hive(), so it belongs to the text being edited; Replace() uses it to detect
  // another writer.
  const TStamp stamp = FCache[root == TRootKey::HKEY_LOCAL_MACHINE ? 1 : 0].Stamp;
  // Replace() takes mode, owner and target from an existing file, so a missing hive is not created
  // here.
  if (!stamp.Exists)
    throw Exception(Format("Não é possível alterar o registo do Wine: o ficheiro \"%s\" não existe", {file}));
  // The edit works on a second parse, so the cached hive keeps matching the file when the edit or
  // the write fails.
  TWineHive edited = TWineHive::Parse(current.Text(), file);
  if (!edit(edited)) return;
  Replace(file, edited.Text(), stamp);
}

// Writes, syncs and closes the temporary file, then repeats the lock and stamp tests, and renames
// last. A failure before the rename throws, and TTempFile removes the new file.
void TWinePrefixStore::Replace(const std::string& file, const std::string& text, const TStamp& readStamp) {
  auto failed = [&](const std::string& what, int error) {
    return Exception(Format("Não foi possível gravar o registo do Wine \"%s\" (%s: %s); o ficheiro ficou como estava.",
                            {file, what, SystemError(error)}));
  };

  // A link is replaced at its target, so that the link stays.
  std::string target = file;
  // If the path cannot be resolved, target stays equal to file and the stat below reports the
  // error. The buffer from realpath is malloc'd, hence the free.
  if (char* real = ::realpath(file.c_str(), nullptr); real != nullptr) {
    target = real;
    std::free(real);
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) throw failed("stat", errno);
  // Never put a file in the place of a FIFO, device or folder.
  if (!S_ISREG(st.st_mode))
    throw Exception(Format("Não foi possível gravar o registo do Wine \"%s\": \"%s\" não é um ficheiro normal; "
                           "o ficheiro ficou como estava.",
                           {file, target}));

  // Beside the target, because rename cannot cross file systems.
  std::string pathTemplate = target + ".tmp-XXXXXX";
  const int fd = FOps.CreateTemp(pathTemplate);
  if (fd < 0) throw failed("criar o ficheiro temporário", errno);
  TTempFile temp(pathTemplate, fd);
  // Same permissions and owner as the file it replaces; a user that is not root
  // cannot give the file away, and owns it already.
  if (::fchmod(temp.Fd(), st.st_mode & 07777) != 0) throw failed("fchmod", errno);
  if (::fchown(temp.Fd(), st.st_uid, st.st_gid) != 0 && errno != EPERM) throw failed("fchown", errno);

  size_t written = 0;
  // A write may take less than it was offered: if 60 of 100 bytes go out, the next call offers the
  // 40 from offset 60.
  while (written < text.size()) {
    const ssize_t n = FOps.Write(temp.Fd(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed("escrever", errno);
    // Zero bytes written sets no errno and would repeat forever, so it is reported as a full disk.
    if (n == 0) throw failed("escrever", ENOSPC);
    written += static_cast<size_t>(n);
  }
  // Must come before the rename; otherwise a crash could leave the hive's name on a file whose
  // data never reached the disk.
  if (FOps.Sync(temp.Fd()) != 0) throw failed("fsync", errno);
  // Some file systems report a failed write only at close, so its result counts while the old hive
  // is still in place.
  if (temp.Close() != 0) throw failed("close", errno);

  // The last moment to see a server that started, or another writer, meanwhile.
  if (const std::string lock = RunningServerLock(); !lock.empty()) throw ServerRunning(file, lock);
  struct stat now {};
  // Goes through the original name, not target, so a link pointed elsewhere in the meantime also
  // shows as a different stamp.
  if (::stat(file.c_str(), &now) != 0) throw failed("stat", errno);
  const TStamp nowStamp{true, now.st_dev, now.st_ino, now.st_size, now.st_mtim.tv_sec, now.st_mtim.tv_nsec,
                        now.st_ctim.tv_sec, now.st_ctim.tv_nsec};
  if (!(nowStamp == readStamp)) throw failed("o ficheiro mudou entretanto", EAGAIN);

  if (FOps.Rename(temp.Path().c_str(), target.c_str()) != 0) throw failed("rename", errno);
  temp.Keep();
  // The rename itself reaches the disk with the folder.
  const std::string folder = target.substr(0, target.find_last_of('/') + 1);
  // A target without a slash gives an empty folder, hence ".". A failure to open or sync the
  // folder is not raised, since the new hive is already in place.
  if (TFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.Get() >= 0)
    ::fsync(dir.Get());
  // The next Hive() call for either root reads its file again, including the text just written.
  FCache[0].Loaded = FCache[1].Loaded = false;
}

// Each call makes a separate store with its own cache, for the prefix the environment names at
// that moment.
std::shared_ptr<TRegistryStore> MachineRegistryStore() { return std::make_shared<TWinePrefixStore>(WinePrefix()); }
