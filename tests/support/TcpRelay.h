// A TCP relay on the loopback between a client and a server, which a test can freeze: the
// connections stay open and nothing more passes either way, as on a link that stopped answering.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class TcpRelay {
 public:
  // Listens on 127.0.0.1, on a port the system picks, for connections to host:port.
  TcpRelay(const std::string& host, int port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int Port() const { return FPort; }
  // "127.0.0.1/PORT": the relay as a client names the server.
  std::string Server() const;
  // Nothing read from either side any more, new connections left waiting; the sockets stay open.
  void Freeze();
  // The connections open now stop passing what the server sends (an answer lost on the way);
  // what their clients send still passes, and new connections pass both ways.
  void HoldAnswers();
  // Nothing more passes on the connections open now, either way; new connections pass both ways.
  void HoldOpenConnections();
  // What the clients of the connections open now send is read and dropped (a link that loses a
  // request); what their servers send still passes, and new connections pass both ways.
  void DropRequests();
  // Ends a freeze, every hold and every drop: what was held passes.
  void Thaw();
  // Closes every connection at once, what either side sent and the relay holds dropped (a link
  // that died): the server learns that its client is gone. Thaws the relay for new connections.
  void Cut();
  // Bytes passed so far, both ways: a test waits for the link to be in use before freezing it.
  unsigned long long Passed() const;
  // Bytes either side sent that the relay has not read yet: frozen, more than 0 once a call is
  // out and waiting for its answer.
  unsigned long long Held();

 private:
  enum Command { CmdNone, CmdFreeze, CmdHoldAnswers, CmdHoldOpen, CmdDropRequests, CmdThaw, CmdCut, CmdCount, CmdQuit };
  struct Link {
    int Client;
    int Server;
    bool HoldUp = false;    // what the client sends stays unread
    bool HoldDown = false;  // what the server sends stays unread
    bool DropUp = false;    // what the client sends is read and dropped
  };
  void Send(Command command);
  int ConnectTarget() const;
  void Run();

  std::string FHost;
  int FTargetPort;
  int FListen = -1;
  int FPort = 0;
  int FWake[2] = {-1, -1};
  bool FFrozen = false;
  std::vector<Link> FLinks;
  mutable std::mutex FMutex;
  std::condition_variable FDone;
  Command FCommand = CmdNone;
  unsigned long long FPassed = 0;
  unsigned long long FHeld = 0;
  std::thread FThread;
};

}  // namespace test_support
