// delay_proxy: a TCP proxy on the loopback that delays every chunk by a fixed one-way delay, for
// the benchmarks of a far server (the kernel here has no netem).
//
//   delay_proxy --target PORT --delay-ms MS [--log FILE] [--idle-s S] [--max-connections N]
//               [--max-in-flight BYTES]
//
// Listens on 127.0.0.1 on a port the system picks, printed first as "listening PORT" on standard
// output; connects each accepted connection to 127.0.0.1:PORT and hands every chunk read from one
// side to the other once MS milliseconds (a fraction allowed) have passed since it was read, in
// order. Bounded: at most N connections at once (8; one more is closed at once), at most BYTES
// read and not yet delivered each way on a connection (4 MiB; that side is not read meanwhile).
// Stops by itself after S seconds with no connection (60), and when its parent ends. For each
// connection that closes it appends one line to FILE (standard output without --log):
//   closed ID up CHUNKS BYTES down CHUNKS BYTES turns N
// up is client to server; turns counts the client's chunks that follow one of the server's (or
// start the connection): the requests that waited for an answer, each a round trip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int target = 0;
  Clock::duration delay{};
  std::string log;
  int idleSeconds = 60;
  size_t maxConnections = 8;
  size_t maxInFlight = size_t(4) << 20;
};

struct Chunk {
  Clock::time_point due;
  std::string bytes;
  size_t sent = 0;
};

// One way of a connection: what was read from `from` and waits to be written to `to`.
struct Direction {
  int from = -1, to = -1;
  std::deque<Chunk> queue;
  size_t inFlight = 0;
  bool ended = false;     // `from` said end of file
  bool shutDown = false;  // passed on to `to`
  uint64_t chunks = 0, bytes = 0;
};

struct Connection {
  uint64_t id = 0;
  Direction up, down;
  uint64_t turns = 0;
  bool answered = true;  // the last chunk read was the server's (or none yet)
  bool failed = false;
  bool Done() const {
    return failed || (up.shutDown && down.shutDown);
  }
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "delay_proxy: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void Prepare(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Reads what the side has while the bound allows; a chunk is what one read gives.
void ReadSide(Connection& c, Direction& d, bool upward, const Options& o) {
  char buffer[65536];
  while (!d.ended && d.inFlight < o.maxInFlight) {
    const ssize_t n = ::read(d.from, buffer, std::min(sizeof buffer, o.maxInFlight - d.inFlight));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      c.failed = true;
      return;
    }
    if (n == 0) {
      d.ended = true;
      return;
    }
    if (upward && c.answered) ++c.turns;
    c.answered = !upward;
    d.queue.push_back({Clock::now() + o.delay, std::string(buffer, size_t(n))});
    d.inFlight += size_t(n);
    ++d.chunks;
    d.bytes += uint64_t(n);
  }
}

// Writes the chunks that are due; passes the end of file on once all is written.
void WriteSide(Connection& c, Direction& d) {
  const Clock::time_point now = Clock::now();
  while (!d.queue.empty() && d.queue.front().due <= now) {
    Chunk& k = d.queue.front();
    const ssize_t n = ::send(d.to, k.bytes.data() + k.sent, k.bytes.size() - k.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      c.failed = true;
      return;
    }
    k.sent += size_t(n);
    if (k.sent < k.bytes.size()) continue;
    d.inFlight -= k.bytes.size();
    d.queue.pop_front();
  }
  if (d.queue.empty() && d.ended && !d.shutDown) {
    ::shutdown(d.to, SHUT_WR);
    d.shutDown = true;
  }
}

bool WantsWrite(const Direction& d, Clock::time_point now) { return !d.queue.empty() && d.queue.front().due <= now; }

int Usage() {
  std::fputs("usage: delay_proxy --target PORT --delay-ms MS [--log FILE] [--idle-s S] [--max-connections N] "
             "[--max-in-flight BYTES]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--target") {
      o.target = std::atoi(v);
    } else if (a == "--delay-ms") {
      o.delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(std::atof(v)));
    } else if (a == "--log") {
      o.log = v;
    } else if (a == "--idle-s") {
      o.idleSeconds = std::atoi(v);
    } else if (a == "--max-connections") {
      o.maxConnections = size_t(std::atol(v));
    } else if (a == "--max-in-flight") {
      o.maxInFlight = size_t(std::atol(v));
    } else {
      return Usage();
    }
  }
  if (argc % 2 == 0 || o.target <= 0 || o.target > 65535 || o.maxConnections == 0 || o.maxInFlight == 0)
    return Usage();

  // Ends with its parent, also when the parent is killed.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) Fail("socket");
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = Loopback(0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  if (::listen(listener, 16) != 0) Fail("listen");
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  Prepare(listener);
  std::printf("listening %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  FILE* log = o.log.empty() ? stdout : std::fopen(o.log.c_str(), "a");
  if (!log) Fail("log");

  std::list<Connection> connections;
  uint64_t nextId = 0;
  Clock::time_point idleSince = Clock::now();
  for (;;) {
    if (getppid() != parent) return 0;
    const Clock::time_point now = Clock::now();
    if (connections.empty() && now - idleSince > std::chrono::seconds(o.idleSeconds)) return 0;

    std::vector<pollfd> fds;
    std::vector<Connection*> owner;
    fds.push_back({listener, POLLIN, 0});
    owner.push_back(nullptr);
    Clock::time_point wake = now + std::chrono::milliseconds(200);  // the parent and idle checks
    for (Connection& c : connections) {
      short client = 0, server = 0;
      if (!c.up.ended && c.up.inFlight < o.maxInFlight) client |= POLLIN;
      if (!c.down.ended && c.down.inFlight < o.maxInFlight) server |= POLLIN;
      if (WantsWrite(c.down, now)) client |= POLLOUT;
      if (WantsWrite(c.up, now)) server |= POLLOUT;
      for (const Direction* d : {&c.up, &c.down})
        if (!d->queue.empty() && d->queue.front().due > now) wake = std::min(wake, d->queue.front().due);
      fds.push_back({c.up.from, client, 0});
      fds.push_back({c.down.from, server, 0});
      owner.push_back(&c);
      owner.push_back(&c);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(wake - now).count();
    const timespec timeout{time_t(wait / 1000000), long(wait % 1000000) * 1000};
    if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) Fail("poll");

    if (fds[0].revents & POLLIN) {
      for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        if (connections.size() >= o.maxConnections) {
          ::close(client);
          continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Loopback(o.target);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
          if (server >= 0) ::close(server);
          ::close(client);
          continue;
        }
        Prepare(client);
        Prepare(server);
        Connection& c = connections.emplace_back();
        c.id = ++nextId;
        c.up.from = c.down.to = client;
        c.up.to = c.down.from = server;
      }
    }
    for (Connection& c : connections) {
      ReadSide(c, c.up, true, o);
      ReadSide(c, c.down, false, o);
      WriteSide(c, c.up);
      WriteSide(c, c.down);
    }
    for (auto it = connections.begin(); it != connections.end();) {
      if (!it->Done()) {
        ++it;
        continue;
      }
      std::fprintf(log, "closed %llu up %llu %llu down %llu %llu turns %llu\n",
                   static_cast<unsigned long long>(it->id), static_cast<unsigned long long>(it->up.chunks),
                   static_cast<unsigned long long>(it->up.bytes), static_cast<unsigned long long>(it->down.chunks),
                   static_cast<unsigned long long>(it->down.bytes), static_cast<unsigned long long>(it->turns));
      std::fflush(log);
      ::close(it->up.from);
      ::close(it->down.from);
      it = connections.erase(it);
      idleSince = Clock::now();
    }
  }
}
