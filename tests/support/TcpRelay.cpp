// The freezable relay: one thread polling the listener and both sides of every connection.
#include "support/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace test_support {

// Relays TCP between clients and one target with a single thread that owns the links and the
// frozen state, so neither needs a lock. The public operations run on the caller's thread: each
// stores a command under FMutex, wakes the relay's poll through a pipe and waits until the command
// has been carried out. The mutex also guards the two byte counters. Run alternates between taking
// a command and moving data, and never does both in one round.
TcpRelay::TcpRelay(const std::string& host, int port) : FHost(host), FTargetPort(port) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the zeroed address lets the system choose; getsockname then writes the chosen port
  // back into a, where FPort is read from.
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListen, 8) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(FWake, O_CLOEXEC) != 0) {
    if (FListen >= 0) close(FListen);
    throw std::runtime_error("The relay cannot listen");
  }
  FPort = ntohs(a.sin_port);
  FThread = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  // The thread must have ended before anything is closed, since it polls these descriptors and
  // changes FLinks without a lock.
  Send(CmdQuit);
  FThread.join();
  for (const Link& link : FLinks) {
    close(link.Client);
    close(link.Server);
  }
  close(FListen);
  close(FWake[0]);
  close(FWake[1]);
}

std::string TcpRelay::Server() const { return "127.0.0.1/" + std::to_string(FPort); }

void TcpRelay::Freeze() { Send(CmdFreeze); }

void TcpRelay::HoldAnswers() { Send(CmdHoldAnswers); }

void TcpRelay::HoldOpenConnections() { Send(CmdHoldOpen); }

void TcpRelay::DropRequests() { Send(CmdDropRequests); }

void TcpRelay::Thaw() { Send(CmdThaw); }

void TcpRelay::Cut() { Send(CmdCut); }

unsigned long long TcpRelay::Passed() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPassed;
}

unsigned long long TcpRelay::Held() {
  // The relay's thread does the counting, as only it may walk FLinks. Send has released the mutex
  // by the time it returns, so it is taken again to read the result.
  Send(CmdCount);
  std::lock_guard<std::mutex> lock(FMutex);
  return FHeld;
}

// Hands the command to the relay's thread and waits until it has been taken.
void TcpRelay::Send(Command command) {
  // Held from storing the command until the wait begins, so the relay cannot take the command and
  // notify before this thread is listening.
  std::unique_lock<std::mutex> lock(FMutex);
  FCommand = command;
  const char byte = 1;
  if (write(FWake[1], &byte, 1) != 1) return;
  FDone.wait(lock, [this] { return FCommand == CmdNone; });
}

// Returns a connected socket that the caller must close, or -1. The host must be a numeric IPv4
// address, because inet_pton resolves no names.
int TcpRelay::ConnectTarget() const {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(FTargetPort));
  inet_pton(AF_INET, FHost.c_str(), &a.sin_addr);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

namespace {

// Copies what one side sent to the other (to -1: drops it): the bytes passed, or -1 when that
// side is gone.
long Pass(int from, int to) {
  char buffer[16384];
  const ssize_t n = read(from, buffer, sizeof buffer);
  // A read of 0 is the end of the stream and ends the link just as an error does.
  if (n <= 0) return -1;
  // Dropped bytes count as 0 passed, so they keep the link alive without adding to FPassed.
  if (to < 0) return 0;
  // send may take only part of the data: with 1000 bytes read and 600 accepted, the next turn
  // sends 400 from offset 600. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
  // that would end the test process.
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
    if (w <= 0) return -1;
    done += w;
  }
  return long(n);
}

}  // namespace

void TcpRelay::Run() {
  for (;;) {
    // A side held is polled as -1: poll skips it, and what it sent stays in its socket.
    std::vector<pollfd> fds = {{FWake[0], POLLIN, 0}};
    if (!FFrozen) {
      fds.push_back({FListen, POLLIN, 0});
      for (const Link& link : FLinks) {
        fds.push_back({link.HoldUp ? -1 : link.Client, POLLIN, 0});
        fds.push_back({link.HoldDown ? -1 : link.Server, POLLIN, 0});
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    // A command is handled alone and the loop starts over, because it may have changed the links
    // and holds that fds was built from.
    if (fds[0].revents) {
      char byte;
      if (read(FWake[0], &byte, 1) != 1) continue;
      std::lock_guard<std::mutex> lock(FMutex);
      const Command command = FCommand;
      if (command == CmdFreeze) FFrozen = true;
      if (command == CmdThaw || command == CmdCut) FFrozen = false;
      // Only links that exist now are marked; one accepted later starts with its flags false and
      // passes both ways.
      for (Link& link : FLinks) {
        if (command == CmdHoldAnswers || command == CmdHoldOpen) link.HoldDown = true;
        if (command == CmdHoldOpen) link.HoldUp = true;
        if (command == CmdDropRequests) link.DropUp = true;
        if (command == CmdThaw) link.HoldUp = link.HoldDown = link.DropUp = false;
      }
      if (command == CmdCount) {
        FHeld = 0;
        for (const Link& link : FLinks)
          for (const int fd : {link.Client, link.Server}) {
            int n = 0;
            // FIONREAD gives the bytes waiting in a socket without reading them: 20 from the
            // client and 30 from the server make FHeld 50.
            if (ioctl(fd, FIONREAD, &n) == 0 && n > 0) FHeld += static_cast<unsigned long long>(n);
          }
      }
      if (command == CmdCut) {
        for (const Link& link : FLinks) {
          close(link.Client);
          close(link.Server);
        }
        FLinks.clear();
      }
      // Cleared only after the command's work is done, as this is what Send waits for; on CmdQuit
      // too, before the thread returns.
      FCommand = CmdNone;
      FDone.notify_all();
      if (command == CmdQuit) return;
      continue;
    }
    // While frozen, fds holds just the wake pipe, and the indexes below would run past its end.
    if (FFrozen) continue;
    std::vector<int> gone;  // by client socket
    unsigned long long passed = 0;
    for (size_t i = 0; i < FLinks.size(); ++i) {
      const Link& link = FLinks[i];
      // Link i has its client at fds[2 + 2 * i] and its server at the next index, after the pipe
      // and the listener: link 1 uses 4 and 5.
      long up = fds[2 + 2 * i].revents ? Pass(link.Client, link.DropUp ? -1 : link.Server) : 0;
      long down = up >= 0 && fds[3 + 2 * i].revents ? Pass(link.Server, link.Client) : 0;
      if (up < 0 || down < 0)
        gone.push_back(link.Client);
      else
        passed += static_cast<unsigned long long>(up + down);
    }
    // Erased after the loop, since removing a link inside it would shift the later ones away from
    // their fds entries.
    for (const int client : gone) {
      const auto link = std::find_if(FLinks.begin(), FLinks.end(), [client](const Link& l) { return l.Client == client; });
      close(link->Client);
      close(link->Server);
      FLinks.erase(link);
    }
    // New links are added last, as they have no entry in this round's fds. A client whose target
    // cannot be reached is closed at once.
    if (fds[1].revents) {
      const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = client >= 0 ? ConnectTarget() : -1;
      if (server >= 0)
        FLinks.push_back({client, server});
      else if (client >= 0)
        close(client);
    }
    if (passed) {
      std::lock_guard<std::mutex> lock(FMutex);
      FPassed += passed;
    }
  }
}

}  // namespace test_support
