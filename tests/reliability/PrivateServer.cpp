// The private server: its root folder, its security database made with isql, start and stop by pid.
#include "reliability/PrivateServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace reliability {

namespace {

// Builds a Firebird root in a temporary folder and runs a server from it on a loopback port. The
// constructor lays out the files and the configuration, has isql make the security database, and
// only then calls Start, because the server works from that root. Start and Stop can be repeated:
// port and root stay the same, so the databases are still there after a restart. Listening, which
// simply tries to connect, tells Start when the server is ready.
const char* const InstallDir = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const char* const ServerProgram = "/usr/sbin/firebird";

// A port nobody listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname then
  // tells which. The socket is closed before returning so that the server can bind the port, and
  // Start checks it again.
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

}  // namespace

PrivateServer::PrivateServer(const std::string& password) : FRoot("tabelas-fbserver") {
  namespace fs = std::filesystem;
  const std::string& root = FRoot.Path();
  for (const char* name : {"plugins", "UDF", "firebird.msg", "plugins.conf"})
    fs::create_symlink(fs::path(InstallDir) / name, fs::path(root) / name);
  // The engine does not load the character-set module through a symbolic link: a copy.
  fs::create_directories(root + "/intl");
  for (const char* name : {"libfbintl.so", "fbintl.conf"})
    fs::copy_file(fs::path(InstallDir) / "intl" / name, fs::path(root) / "intl" / name);
  fs::create_directories(root + "/lock");
  fs::create_directories(DatabaseFolder());
  ::chmod(DatabaseFolder().c_str(), 0777);
  FPort = FreePort();
  // The server gets its own security database and listens on loopback only, so the users of an
  // installed server play no part.
  WriteFileBytes(root + "/firebird.conf", "RemoteServicePort = " + std::to_string(FPort) +
                                              "\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = " + root +
                                              "/security3.fdb\nUdfAccess = None\n");
  WriteFileBytes(root + "/databases.conf", "");

  // The security database, made through the embedded engine under this root; the password
  // goes through isql's standard input, never its arguments or a file.
  const std::map<std::string, std::string> env = {{"FIREBIRD", root}, {"FIREBIRD_LOCK", root + "/lock"}};
  {
    // The inner block ends isql before the file's mode is changed and the server starts.
    ChildProcess isql("/usr/bin/isql-fb", {"-q", "-user", "SYSDBA"}, root, env, root + "/isql.err");
    std::string sql = "CREATE DATABASE '" + root + "/security3.fdb';\nCREATE USER SYSDBA PASSWORD '";
    // Doubles each apostrophe, as an SQL literal needs: a'b becomes a''b.
    for (char c : password) sql += c == '\'' ? std::string("''") : std::string(1, c);
    sql += "';\nCOMMIT;\nEXIT;\n";
    isql.Send(sql);
    isql.CloseInput();
    // Output is read to its end before Wait, so isql cannot block on a full pipe.
    isql.ReadRest(60000);
    const int status = isql.Wait(60000);
    const std::string errors = ReadFileBytes(root + "/isql.err");
    // Text in isql.err counts as failure even when the exit code is 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !errors.empty())
      throw std::runtime_error("the private server's security database: " + errors);
  }
  ::chmod((root + "/security3.fdb").c_str(), 0666);
  Start();
}

PrivateServer::~PrivateServer() {
  try {
    Stop(true);
  } catch (...) {
  }
}

bool PrivateServer::Listening() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(FPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

void PrivateServer::Start() {
  if (Running()) return;
  // Without this check, the loop below would take another program listening on the port for the
  // new server.
  if (Listening()) throw std::runtime_error("port " + std::to_string(FPort) + " is taken");
  const std::string& root = FRoot.Path();
  // The empty values remove ISC_PASSWORD and ISC_USER from the environment the server inherits.
  // The start number gives each run its own error file, which the message below reads by the same
  // number.
  FProcess = std::make_unique<ChildProcess>(ServerProgram, std::vector<std::string>{}, root,
                                            std::map<std::string, std::string>{{"FIREBIRD", root},
                                                                               {"FIREBIRD_LOCK", root + "/lock"},
                                                                               {"ISC_PASSWORD", ""},
                                                                               {"ISC_USER", ""}},
                                            root + "/server-" + std::to_string(++FStarts) + ".err");
  // 200 rounds with pauses of 50 ms allow about 10 seconds; a server that has already ended stops
  // the loop at once.
  for (int i = 0; i < 200; ++i) {
    if (Listening()) return;
    if (FProcess->Poll()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FProcess->Kill();
  throw std::runtime_error("the private server did not start: " +
                           ReadFileBytes(root + "/server-" + std::to_string(FStarts) + ".err"));
}

void PrivateServer::Stop(bool abrupt) {
  if (!Running()) return;
  if (abrupt) {
    // SIGKILL gives the server no chance to close its databases; the other path asks with SIGTERM
    // first.
    FProcess->Kill();
    return;
  }
  ::kill(FProcess->Pid(), SIGTERM);
  for (int i = 0; i < 200; ++i) {
    // Poll is used because Wait would throw at its bound; here a server still running after about
    // 10 seconds is killed below without an exception.
    if (FProcess->Poll()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FProcess->Kill();
}

}  // namespace reliability
