// Reading a script file on Unix: opened without blocking, then checked by its descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/core/ScriptFile.h"
#include "platform/core/SystemError.h"

namespace {

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "é uma pasta";
  if (S_ISFIFO(mode)) return "é um FIFO (pipe)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "é um dispositivo";
  if (S_ISSOCK(mode)) return "é um socket";
  return "é um ficheiro especial";
}

// The name as the person finds the file: a relative one from the working directory.
std::string FullName(const std::string& fileName) {
  if (fileName.empty() || fileName.front() == '/') return fileName;
  char* folder = ::getcwd(nullptr, 0);
  if (!folder) return fileName;
  std::string full = folder;
  std::free(folder);
  const std::string_view rest = fileName.compare(0, 2, "./") == 0 ? std::string_view(fileName).substr(2) : fileName;
  return full + (full.back() == '/' ? "" : "/") + std::string(rest);
}

std::string Reason(int error) { return ErrnoText(error) + "."; }

}  // namespace

bool ScriptFileExists(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadRegularFile(const std::string& fileName, uint64_t maxSize, size_t spareShare) {
  // Without O_NONBLOCK a FIFO would block the open until a writer came.
  const FileDescriptor file{::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    const int error = errno;
    throw Exception("Não é possível abrir o ficheiro \"" + FullName(fileName) + "\". " + Reason(error));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0)
    throw Exception("Erro ao ler o ficheiro \"" + fileName + "\". " + Reason(errno));
  if (!S_ISREG(st.st_mode)) throw Exception(NotRegularFileMessage(fileName, KindOf(st.st_mode)));
  const uint64_t size = uint64_t(st.st_size);
  if (size > maxSize) throw Exception(TooLargeMessage(fileName, size, maxSize));

  std::string bytes;
  bytes.reserve(size_t(size) + SpareRoom(size_t(size), spareShare));
  bytes.resize(size_t(size));
  size_t done = 0;
  char more[65536];
  for (;;) {
    // Into the room the size gave, then beyond it, in case the file grew since fstat.
    const bool inPlace = done < bytes.size();
    const ssize_t n = inPlace ? ::read(file.fd, bytes.data() + done, bytes.size() - done) : ::read(file.fd, more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception("Erro ao ler o ficheiro \"" + fileName + "\". " + Reason(errno));
    if (n == 0) break;
    if (!inPlace) bytes.append(more, size_t(n));
    done += size_t(n);
    if (done > maxSize) throw Exception(TooLargeMessage(fileName, done, maxSize));
  }
  bytes.resize(done);
  return bytes;
}
