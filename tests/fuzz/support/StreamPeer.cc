/*
 * Plays the client side of a stream connection over blocking sockets. ConnectLoopback and
 * ConnectUnix create the descriptor and leave the connecting to ConnectTo, which closes it on
 * failure; Converse then writes, half-closes, reads to the end and closes it. WriteAndHalfClose
 * and ReadToEnd leave the descriptor open for their caller. Every poll goes through WaitFor, which
 * turns a silent peer into an abort.
 */
#include "tests/fuzz/support/StreamPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Havlo::fuzz {
namespace {

constexpr int kHangMs = 60'000;

void WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  // Errors and hang-ups end the wait too, whatever events were asked for; the caller's next socket
  // call tells them apart.
  while ((r = ::poll(&p, 1, kHangMs)) < 0 && errno == EINTR) {
  }
  if (r == 0) std::abort();  // the other side neither reads nor closes: a hang
}

}  // namespace

void WaitReadable(int fd) { WaitFor(fd, POLLIN); }
void WaitWritable(int fd) { WaitFor(fd, POLLOUT); }

namespace {

// Connects fd to the address; an interrupted connect goes on in the background and is waited
// for, a machine short of ports is tried again for a minute. -1 (fd closed) on failure.
int ConnectTo(int fd, const sockaddr* a, socklen_t len) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  for (;;) {
    if (::connect(fd, a, len) == 0) return fd;
    // Calling connect again here would not give the result of the attempt under way. Writability
    // marks its end and SO_ERROR holds its outcome, which goes into errno for the retry test
    // below.
    if (errno == EINTR || errno == EINPROGRESS) {
      WaitFor(fd, POLLOUT);
      int err = 0;
      socklen_t n = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0) return fd;
      errno = err;
    }
    // Only these two errors are retried, every 10 ms until the deadline; others, such as a refused
    // connection, fail at once.
    if ((errno != EADDRNOTAVAIL && errno != EAGAIN) || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "fuzz peer: connect failed: %s\n", std::strerror(errno));
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // ConnectTo has already closed fd when it fails.
  if (ConnectTo(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int ConnectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path needs room for its zero byte, which the copy below includes.
  if (path.size() >= sizeof a.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return ConnectTo(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void WriteAndHalfClose(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    WaitFor(fd, POLLOUT);
    // MSG_DONTWAIT keeps the waiting in WaitFor, where it is bounded; MSG_NOSIGNAL makes a closed
    // peer an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;  // the other side closed: it has read all it wanted
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

std::string ReadToEnd(int fd, size_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    WaitFor(fd, POLLIN);
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return out;
    // Reading goes on past the limit, so the other side is not stuck on a full socket buffer and
    // can reach its close.
    if (out.size() < limit) out.append(buf, static_cast<size_t>(n));
  }
}

bool Converse(int fd, const uint8_t* data, size_t size, std::string* reply) {
  // Lets a caller pass the result of a connect function straight in.
  if (fd < 0) return false;
  WriteAndHalfClose(fd, data, size);
  std::string got = ReadToEnd(fd);
  if (reply) *reply = std::move(got);
  ::close(fd);
  return true;
}

}  // namespace Havlo::fuzz
