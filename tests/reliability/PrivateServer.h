// A Firebird SuperServer of the test's own on 127.0.0.1, with its own root, port, lock folder
// and security database, so that a test can stop and start it without touching the shared one.
#pragma once

#include <memory>
#include <string>

#include "reliability/ChildProcess.h"
#include "reliability/LoadFixture.h"

namespace reliability {

class PrivateServer {
 public:
  // Builds the root (firebird.conf with a free port and RemoteBindAddress = 127.0.0.1, links to
  // the installation's plugins, messages and character sets, a security database whose SYSDBA
  // has the password given) and starts the server. Raises std::runtime_error on failure.
  explicit PrivateServer(const std::string& password);
  // Stops a running server; removes the root; never throws.
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  int Port() const { return FPort; }
  // The server as a client names it: "127.0.0.1/PORT".
  std::string Server() const { return "127.0.0.1/" + std::to_string(FPort); }
  // A folder the server may create and write databases in.
  std::string DatabaseFolder() const { return FRoot.Path() + "/db"; }
  const std::string& Root() const { return FRoot.Path(); }

  // Starts the server and waits until it accepts connections.
  void Start();
  // Stops the server by its pid: SIGKILL (abrupt) or SIGTERM (its own shutdown, SIGKILL if it
  // is not gone within 10 s). Does nothing when it is not running.
  void Stop(bool abrupt);
  bool Running() const { return FProcess && !FProcess->Exited(); }
  pid_t Pid() const { return FProcess ? FProcess->Pid() : -1; }

 private:
  bool Listening() const;
  TempFolder FRoot;
  int FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
  int FStarts = 0;
};

}  // namespace reliability
