// Hostile hives and failing writes: a clear error naming the file, never a crash, and the hive left byte for byte as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/WinePrefixStore.h"
#include "platform/core/SysUtils.h"
#include "support/WineHiveText.h"
#include "support/registry_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kLegacy = "\\Software\\Nordel\\Tavio";
const std::string kCurrent = "\\Software\\Nordel\\Lumara";
const std::string kSettings = "\\Software\\Nordel\\Lumara\\M\xc3\xb3" "dulos\\V\\BaseDados";

// Four header lines, then a key whose section starts on line 5; a value after it is line 8.
const std::string H = fixture::HiveHeader(fixture::UserRoot);
const std::string K = H + "\n[Software\\\\Nordel\\\\Tavio] 1734515020\n#time=1db513151908487\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Deep(size_t levels) {
  std::string path = "K";
  for (size_t i = 1; i < levels; ++i) path += "\\\\K";
  return path;
}

std::string HugeHex() {
  std::string text = K + "\"a\"=hex:";
  const std::string row = "00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,\\\n  ";
  for (size_t bytes = 0; bytes <= (8u << 20); bytes += 25) text += row;
  return text + "00\n";
}

std::string AllBytes() {
  std::string text = "WINE REGISTRY Version 2\n";
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  return text;
}

// The legacy tree's values as the accessor reads them, for "nothing lost".
std::vector<std::string> LegacyValues(const std::string& prefix) {
  TRegistry reg(std::make_shared<TWinePrefixStore>(prefix));
  std::vector<std::string> values;
  if (!reg.OpenKey(kLegacy, false)) return {"no legacy key"};
  for (const char* name : {"", "Empresa", "Pasta", "Notas", "Texto hex"}) values.push_back(reg.ReadString(name));
  if (!reg.OpenKey("M\xc3\xb3" "dulos\\V\\BaseDados", false)) return {"no settings key"};
  for (const char* name : {"Protocolo", "Caminho", "Servidor"}) values.push_back(reg.ReadString(name));
  values.push_back(reg.KeyExists("C\xc3\xb3pias\\Di\xc3\xa1rias") ? "deep" : "no deep key");
  values.push_back(reg.KeyExists(kCurrent) ? "current key exists" : "");
  return values;
}

// A wineserver's lock: a write lock on the first byte of `file`, held by a child
// process (as the real server holds it) until destroyed.
class TLockHolder {
 public:
  explicit TLockHolder(const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = 1;
      const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char ok = '0';
    if (::read(ready[0], &ok, 1) != 1) ok = '0';
    ::close(ready[0]);
    FLocked = ok == '1';
  }
  ~TLockHolder() { Release(); }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;
  bool Locked() const { return FLocked; }
  void Release() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  bool FLocked = false;
};

// An open-file-description lock taken in this process, which the check sees as well.
class TOfdLock {
 public:
  explicit TOfdLock(const std::string& file) : FFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    FLocked = FFd >= 0 && ::fcntl(FFd, F_OFD_SETLK, &lock) == 0;
  }
  ~TOfdLock() {
    if (FFd >= 0) ::close(FFd);
  }
  TOfdLock(const TOfdLock&) = delete;
  TOfdLock& operator=(const TOfdLock&) = delete;
  bool Locked() const { return FLocked; }

 private:
  int FFd;
  bool FLocked = false;
};

// Once `Stop` has not been called within a few seconds, opens `fifo` for writing again
// and again, which frees each reader blocked in its open; Stop says whether one was.
class TFifoWriterOnHang {
 public:
  explicit TFifoWriterOnHang(std::string fifo)
      : FThread([this, fifo = std::move(fifo)] {
          std::unique_lock<std::mutex> lock(FMutex);
          if (FStopped.wait_for(lock, std::chrono::seconds(5), [this] { return FStop; })) return;
          while (!FStop) {
            if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
              ::close(fd);
              FHung = true;
            }
            FStopped.wait_for(lock, std::chrono::milliseconds(10), [this] { return FStop; });
          }
        }) {}
  ~TFifoWriterOnHang() { Stop(); }
  TFifoWriterOnHang(const TFifoWriterOnHang&) = delete;
  TFifoWriterOnHang& operator=(const TFifoWriterOnHang&) = delete;
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FStopped.notify_all();
    if (FThread.joinable()) FThread.join();
    return FHung;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FStopped;
  bool FStop = false;
  bool FHung = false;
  std::thread FThread;
};

// Reads the child's pipe to its end and reaps the child, within timeoutMs; past it the child is
// killed and reaped, and the result is false.
bool ReadChildToEnd(pid_t pid, int fd, int timeoutMs, std::string& text, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto left = [&] {
    return int(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (left() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// The server folder Wine names after the prefix's device and inode.
std::string ServerFolder(const std::string& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) throw std::runtime_error("stat " + prefix);
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Malformed and hostile hives.

// Each file is refused with "Ficheiro de registo inválido "<file>", linha <n>: <why>"
// by every call that reads it, nothing crashes, and the file keeps every byte.
TEST(RegistryHostileHives, ClearErrorAndFileUnchanged) {
  const struct {
    const char* name;
    std::string text;
    int line;  // 0: not checked
    const char* why;
  } cases[] = {
      {"empty file", "", 1, "primeira linha"},
      {"other version", "WINE REGISTRY Version 1\n" + K.substr(24), 1, "primeira linha"},
      {"regedit file", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nordel]\n", 1, "primeira linha"},
      {"exported .reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n", 1,
       "primeira linha"},
      {"byte order mark", "\xef\xbb\xbf" + K, 1, "primeira linha"},
      {"blank after signature", "WINE REGISTRY Version 2 \n" + K.substr(24), 1, "primeira linha"},
      {"cut in a key line", H + "\n[Software\\\\Nor", 6, "falta \"]\""},
      {"cut in a string", K + "\"Caminho\"=\"C:\\\\Da", 8, "aspas por fechar"},
      {"cut after a continued hex line", K + "\"b\"=hex:01,02,\\\n", 8, "cortado no fim"},
      {"continued hex line followed by a key", K + "\"b\"=hex:01,\\\n[Outra]\n", 9, "hexadecimais"},
      {"name quote never closed", K + "\"Caminho=\"x\"\n", 8, "falta \"=\""},
      {"escape at the end of a string", K + "\"a\"=\"abc\\\n", 8, "escape incompleta"},
      {"escaped closing quote", K + "\"a\"=\"abc\\\"\n", 8, "aspas por fechar"},
      {"escape at the end of a key", H + "\n[Software\\\n", 6, "escape incompleta"},
      {"NUL in a value", K + "\"a\"=\"x" + std::string(1, '\0') + "y\"\n", 8, "byte nulo"},
      {"NUL in a comment", H + ";; " + std::string(1, '\0') + "\n", 5, "byte nulo"},
      {"every byte value", AllBytes(), 2, "byte nulo"},
      {"huge line", K + "\"a\"=\"" + std::string(9u << 20, 'x') + "\"\n", 8, "linha com mais de"},
      {"huge hex value", HugeHex(), 0, "valor com mais de"},
      {"invalid UTF-8 in a key", H + "\n[Software\\\\\xff]\n", 6, "UTF-8"},
      {"UTF-8 cut short in a string", K + "\"a\"=\"caf\xc3\"\n", 8, "UTF-8"},
      {"overlong UTF-8 in a name", K + "\"a\xc0\xaf\"=\"x\"\n", 8, "UTF-8"},
      {"surrogate written as UTF-8", K + "\"a\"=\"\xed\xa0\x80\"\n", 8, "UTF-8"},
      {"lone surrogate escape", H + "\n[Software\\\\\\xd800]\n", 6, "UTF-16"},
      {"unknown value type", K + "\"a\"=word:1\n", 8, "tipo de valor desconhecido"},
      {"dword not hex", K + "\"a\"=dword:xyz\n", 8, "dword"},
      {"dword of nine digits", K + "\"a\"=dword:123456789\n", 8, "dword"},
      {"dword with text after it", K + "\"a\"=dword:00000001 x\n", 8, "dword"},
      {"dword without digits", K + "\"a\"=dword:\n", 8, "dword"},
      {"hex byte not hex", K + "\"a\"=hex:01,zz\n", 8, "hexadecimais"},
      {"hex byte above ff", K + "\"a\"=hex:100\n", 8, "hexadecimais"},
      {"hex type not hex", K + "\"a\"=hex(zz):00\n", 8, "tipo de valor"},
      {"hex type not closed", K + "\"a\"=hex(2:00\n", 8, "tipo de valor"},
      {"str type Wine does not write", K + "\"a\"=str(3):\"x\"\n", 8, "tipo de valor desconhecido"},
      {"value before any key", H + "\"a\"=\"b\"\n", 5, "fora de qualquer chave"},
      {"unrecognised line", K + "Caminho=x\n", 8, "n\xc3\xa3o reconhecida"},
      {"text after a key line", H + "\n[Software] 123 x\n", 6, "depois da chave"},
      {"text after a value", K + "\"a\"=\"b\" c\n", 8, "depois do valor"},
      {"key deeper than 512 levels", H + "\n[" + Deep(513) + "]\n", 6, "n\xc3\xadveis"},
      {"value name without =", K + "\"a\"\n", 8, "falta \"=\""},
      {"default value without =", K + "@\"x\"\n", 8, "falta \"=\""},
      {"text after a continuation mark", K + "\"a\"=hex:01,\\ 02\n", 8, "hexadecimais"},
  };
  ASSERT_GE(std::size(cases), 30u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempPrefix prefix;
    prefix.Write("user.reg", c.text);
    prefix.Copy("system.reg", "system.reg");
    const std::string file = prefix.File("user.reg");
    std::string expected = "Ficheiro de registo inv\xc3\xa1lido \"" + file + "\"";
    if (c.line > 0) expected += ", linha " + std::to_string(c.line) + ": ";

    TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path()));
    const std::vector<std::function<void()>> calls = {
        [&] { reg.KeyExists(kLegacy); },
        [&] { reg.OpenKey(kSettings, false); },
        [&] { reg.MoveKey(kLegacy, kCurrent, true); },
        [&] { reg.OpenKey("\\Software\\Nova", true); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind(expected, 0), 0u) << e.Message().substr(0, 300);
        EXPECT_TRUE(Contains(e.Message(), c.why)) << e.Message().substr(0, 300);
      }
    }
    // The other hive is still read; the bad one is left exactly as it was.
    reg.SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.KeyExists("\\Software\\Nordel"));
    EXPECT_TRUE(prefix.Read("user.reg") == c.text) << "file changed";
    EXPECT_EQ(prefix.Files(), (std::vector<std::string>{"system.reg", "user.reg"}));
  }
}

// Something other than a regular file in a hive's place: every call refuses it at once
// with the file's name and what it is; a FIFO without a writer never blocks the read
// (a helper opens it for writing after a few seconds and counts that as a hang).
TEST(RegistryHostileHives, NotARegularFile) {
  const struct {
    const char* name;
    std::function<void(const std::string& file)> make;
    const char* kind;
    fs::file_type left;
  } cases[] = {
      {"folder", [](const std::string& file) { fs::create_directory(file); }, "uma pasta", fs::file_type::directory},
      {"FIFO", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "um pipe com nome (FIFO)", fs::file_type::fifo},
      {"link to a device", [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
       "um dispositivo de caracteres", fs::file_type::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempPrefix prefix;
    prefix.Copy("system.reg", "system.reg");
    const std::string file = prefix.File("user.reg");
    c.make(file);
    const std::string expected = "N\xc3\xa3o \xc3\xa9 poss\xc3\xadvel ler o ficheiro de registo \"" + file +
                                 "\": \xc3\xa9 " + c.kind + ", n\xc3\xa3o um ficheiro normal.";
    TFifoWriterOnHang hang(file);
    TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path()));
    const std::vector<std::function<void()>> calls = {
        [&] { reg.KeyExists(kLegacy); },
        [&] { reg.OpenKey(kSettings, false); },
        [&] { reg.MoveKey(kLegacy, kCurrent, true); },
        [&] { reg.OpenKey("\\Software\\Nova", true); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), expected);
      }
    }
    EXPECT_FALSE(hang.Stop()) << "blocked on the FIFO";
    // The other hive is still read; the thing in the hive's place is left as it was.
    reg.SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.KeyExists("\\Software\\Nordel"));
    EXPECT_EQ(fs::symlink_status(file).type(), c.left);
    EXPECT_EQ(prefix.Files(), (std::vector<std::string>{"system.reg", "user.reg"}));
  }
}

// ---------------------------------------------------------------------------------------
// The legacy move failing at its write.

// Each failing step of the write: the error says the file stayed as it was, and it
// did, byte for byte; nothing of the legacy key is lost; no temporary file is left.
TEST(RegistryWriteFaults, FailingStepLeavesTheHive) {
  using TOps = TWinePrefixStore::TFileOps;
  const struct {
    const char* name;
    std::function<void(TOps&)> inject;
    const char* reason;
  } cases[] = {
      {"folder not writable",
       [](TOps& ops) {
         ops.CreateTemp = [](std::string&) {
           errno = EACCES;
           return -1;
         };
       },
       "Permission denied"},
      {"disk full at once",
       [](TOps& ops) {
         ops.Write = [](int, const void*, size_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       },
       "No space left on device"},
      {"disk full half way",
       [](TOps& ops) {
         auto calls = std::make_shared<int>(0);
         ops.Write = [calls](int fd, const void* data, size_t size) -> ssize_t {
           if ((*calls)++ == 0) return ::write(fd, data, size / 2);
           errno = ENOSPC;
           return -1;
         };
       },
       "No space left on device"},
      {"write that writes nothing",
       [](TOps& ops) { ops.Write = [](int, const void*, size_t) -> ssize_t { return 0; }; }, "No space left on device"},
      {"flush fails",
       [](TOps& ops) {
         ops.Sync = [](int) {
           errno = EIO;
           return -1;
         };
       },
       "Input/output error"},
      {"rename fails",
       [](TOps& ops) {
         ops.Rename = [](const char*, const char*) {
           errno = EXDEV;
           return -1;
         };
       },
       "cross-device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempPrefix prefix;
    prefix.Copy("user.reg", "user.reg");
    const std::string original = prefix.Read("user.reg");
    const std::vector<std::string> before = LegacyValues(prefix.Path());
    TOps ops = TWinePrefixStore::SystemFileOps();
    c.inject(ops);
    TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path(), ops));
    try {
      reg.MoveKey(kLegacy, kCurrent, true);
      ADD_FAILURE() << "the move reported success";
    } catch (const Exception& e) {
      EXPECT_TRUE(Contains(e.Message(), "\"" + prefix.File("user.reg") + "\"")) << e.Message();
      EXPECT_TRUE(Contains(e.Message(), "o ficheiro ficou como estava")) << e.Message();
      EXPECT_TRUE(Contains(e.Message(), c.reason)) << e.Message();
    }
    EXPECT_TRUE(prefix.Read("user.reg") == original);
    EXPECT_EQ(prefix.Files(), std::vector<std::string>{"user.reg"});
    EXPECT_EQ(LegacyValues(prefix.Path()), before);
    EXPECT_TRUE(reg.KeyExists(kLegacy));
    EXPECT_FALSE(reg.KeyExists(kCurrent));
  }
}

// A real full disk as the kernel reports it: a file size limit below the hive's size,
// in a child process (SIGXFSZ ignored, so the write fails with EFBIG); works as root.
TEST(RegistryWriteFaults, FileSizeLimit) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  const std::string original = prefix.Read("user.reg");
  ASSERT_GT(original.size(), 1024u);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    int code = 3;
    std::string message;
    if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      try {
        TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path()));
        reg.MoveKey(kLegacy, kCurrent, true);
        code = 1;
      } catch (const Exception& e) {
        message = e.Message();
        code = 0;
      } catch (...) {
        code = 2;
      }
    }
    if (::write(out[1], message.data(), message.size()) < 0) code = 4;
    ::_exit(code);
  }
  ::close(out[1]);
  std::string message;
  int status = 0;
  const bool ended = ReadChildToEnd(pid, out[0], 30000, message, status);
  ::close(out[0]);
  ASSERT_TRUE(ended) << "waited 30 s for the child moving the key under the size limit to end; killed";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the move succeeded, 2: another exception, 3: no limit";
  EXPECT_TRUE(Contains(message, "File too large")) << message;
  EXPECT_TRUE(Contains(message, "o ficheiro ficou como estava")) << message;
  EXPECT_TRUE(prefix.Read("user.reg") == original);
  EXPECT_EQ(prefix.Files(), std::vector<std::string>{"user.reg"});
}

// A folder the user may not write into, as a user other than root meets it. Root writes into any
// folder: run as root, the write is tried in a child that owns the prefix under an unprivileged
// uid (nobody's).
TEST(RegistryWriteFaults, ReadOnlyFolder) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  const std::string original = prefix.Read("user.reg");
  ::chmod(prefix.Path().c_str(), 0555);
  const auto write = [&] {
    TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path()));
    reg.MoveKey(kLegacy, kCurrent, true);
  };
  if (::geteuid() != 0) {
    EXPECT_THROW(write(), Exception);
  } else {
    const uid_t uid = 65534;
    const gid_t gid = 65534;
    ASSERT_EQ(::chown(prefix.Path().c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(prefix.File("user.reg").c_str(), uid, gid), 0);
    // Exit status: 0 refused with the error, 1 written, 2 another exception, 3 still privileged,
    // 4 the hive out of the uid's reach (a temporary folder it cannot enter).
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::setuid(0) == 0) ::_exit(3);
      if (::access(prefix.File("user.reg").c_str(), R_OK | W_OK) != 0) ::_exit(4);
      try {
        write();
        ::_exit(1);
      } catch (const Exception&) {
        ::_exit(0);
      } catch (...) {
        ::_exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 4) {
      ::chmod(prefix.Path().c_str(), 0755);
      GTEST_SKIP() << "uid " << uid << " cannot reach " << prefix.Path();
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written into the read-only folder; 2: not the registry's error; "
                                         "3: the child kept root's privileges";
  }
  ::chmod(prefix.Path().c_str(), 0755);
  EXPECT_TRUE(prefix.Read("user.reg") == original);
  EXPECT_EQ(prefix.Files(), std::vector<std::string>{"user.reg"});
}

// Another writer changing the hive while ours is written: ours is dropped, theirs kept.
TEST(RegistryWriteFaults, HiveChangedDuringTheWrite) {
  TTempPrefix prefix;
  prefix.Copy("user.reg", "user.reg");
  const std::string changed = prefix.Read("user.reg") + "\n[Outro\\\\Programa] 1\n#time=1\n";
  TWinePrefixStore::TFileOps ops = TWinePrefixStore::SystemFileOps();
  ops.Sync = [&](int fd) {
    prefix.Write("user.reg", changed);
    return ::fsync(fd);
  };
  TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path(), ops));
  try {
    reg.MoveKey(kLegacy, kCurrent, true);
    ADD_FAILURE() << "overwrote another writer's change";
  } catch (const Exception& e) {
    EXPECT_TRUE(Contains(e.Message(), "mudou entretanto")) << e.Message();
  }
  EXPECT_TRUE(prefix.Read("user.reg") == changed);
  EXPECT_EQ(prefix.Files(), std::vector<std::string>{"user.reg"});
}

// A FIFO, a device link or a folder put in the hive's place while ours is written: the
// write stops short of the rename and leaves that thing where it is, with no file beside it.
TEST(RegistryWriteFaults, SpecialFileSwappedInDuringTheWrite) {
  const struct {
    const char* name;
    std::function<void(const std::string& file)> make;
    fs::file_type left;
  } cases[] = {
      {"FIFO", [](const std::string& file) { ::mkfifo(file.c_str(), 0600); }, fs::file_type::fifo},
      {"link to a device", [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
       fs::file_type::symlink},
      {"folder", [](const std::string& file) { fs::create_directory(file); }, fs::file_type::directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempPrefix prefix;
    prefix.Copy("user.reg", "user.reg");
    const std::string file = prefix.File("user.reg");
    TWinePrefixStore::TFileOps ops = TWinePrefixStore::SystemFileOps();
    ops.Sync = [&](int fd) {
      fs::remove(file);
      c.make(file);
      return ::fsync(fd);
    };
    TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path(), ops));
    try {
      reg.MoveKey(kLegacy, kCurrent, true);
      ADD_FAILURE() << "replaced it";
    } catch (const Exception& e) {
      EXPECT_TRUE(Contains(e.Message(), "mudou entretanto")) << e.Message();
    }
    EXPECT_EQ(fs::symlink_status(file).type(), c.left);
    EXPECT_EQ(prefix.Files(), std::vector<std::string>{"user.reg"});
  }
}

// ---------------------------------------------------------------------------------------
// A running wineserver.

// While a server holds its lock, wherever Wine puts the server folder, the move is
// refused with a message that says why and what to do; reading still works; the hive
// is untouched. Once the server is gone the same move goes through.
TEST(RegistryWineserver, RefusesToWriteWhileTheLockIsHeld) {
  enum TWhere { NamedByLink, NamedByFile, UsualPlace };
  for (TWhere where : {NamedByLink, NamedByFile, UsualPlace}) {
    SCOPED_TRACE(where == NamedByLink ? "link" : where == NamedByFile ? "file" : "/tmp/.wine-<uid>");
    TTempPrefix prefix, fakeRoot;
    prefix.Copy("user.reg", "user.reg");
    const std::string original = prefix.Read("user.reg");
    std::string folder;
    bool madeRoot = false;
    const std::string usual = "/tmp/.wine-" + std::to_string(::getuid());
    if (where == UsualPlace) {
      madeRoot = !fs::exists(usual);
      fs::create_directories(usual);
      ::chmod(usual.c_str(), 0700);
      folder = usual + "/" + ServerFolder(prefix.Path());
    } else {
      folder = fakeRoot.Path() + "/" + ServerFolder(prefix.Path());
      if (where == NamedByLink)
        ASSERT_EQ(::symlink(fakeRoot.Path().c_str(), prefix.File("wineserver").c_str()), 0);
      else
        prefix.Write("wineserver", fs::path(fakeRoot.Path()).filename().string());  // relative to $TMPDIR, as Debian's
    }
    fs::create_directories(folder);
    const std::string lock = folder + "/lock";
    {
      TLockHolder server(lock);
      ASSERT_TRUE(server.Locked());
      auto store = std::make_shared<TWinePrefixStore>(prefix.Path());
      ASSERT_FALSE(store->RunningServerLock().empty());
      EXPECT_TRUE(fs::equivalent(store->RunningServerLock(), lock)) << store->RunningServerLock();
      TRegistry reg(store);
      try {
        reg.MoveKey(kLegacy, kCurrent, true);
        ADD_FAILURE() << "wrote under a running wineserver";
      } catch (const Exception& e) {
        EXPECT_TRUE(Contains(e.Message(), "enquanto o wineserver deste prefixo est\xc3\xa1 a correr")) << e.Message();
        EXPECT_TRUE(Contains(e.Message(), ServerFolder(prefix.Path()) + "/lock")) << e.Message();
        EXPECT_TRUE(Contains(e.Message(), "wineserver -k")) << e.Message();
      }
      EXPECT_THROW(reg.OpenKey("\\Software\\Nova", true), Exception);
      ASSERT_TRUE(reg.OpenKey(kLegacy + "\\M\xc3\xb3" "dulos\\V\\BaseDados", false));
      EXPECT_EQ(reg.ReadString("Servidor"), "127.0.0.1");
      EXPECT_TRUE(prefix.Read("user.reg") == original);
    }
    // The server has exited; its lock file stays behind, unlocked.
    TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path()));
    reg.MoveKey(kLegacy, kCurrent, true);
    EXPECT_TRUE(reg.KeyExists(kSettings));
    EXPECT_FALSE(reg.KeyExists(kLegacy));

    if (where == UsualPlace) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (madeRoot) fs::remove(usual, ec);
    }
  }
}

// A server that starts while the new file is being written: the last check before
// the rename still sees it, and the old file stays.
TEST(RegistryWineserver, ServerStartingDuringTheWrite) {
  TTempPrefix prefix, fakeRoot;
  prefix.Copy("user.reg", "user.reg");
  const std::string original = prefix.Read("user.reg");
  ASSERT_EQ(::symlink(fakeRoot.Path().c_str(), prefix.File("wineserver").c_str()), 0);
  const std::string folder = fakeRoot.Path() + "/" + ServerFolder(prefix.Path());
  fs::create_directories(folder);
  std::unique_ptr<TOfdLock> server;
  TWinePrefixStore::TFileOps ops = TWinePrefixStore::SystemFileOps();
  ops.Sync = [&](int fd) {
    server = std::make_unique<TOfdLock>(folder + "/lock");
    return ::fsync(fd);
  };
  TRegistry reg(std::make_shared<TWinePrefixStore>(prefix.Path(), ops));
  EXPECT_THROW(reg.MoveKey(kLegacy, kCurrent, true), Exception);
  ASSERT_TRUE(server && server->Locked());
  EXPECT_TRUE(prefix.Read("user.reg") == original);
  EXPECT_EQ(prefix.Files(), (std::vector<std::string>{"user.reg", "wineserver"}));
}
