#include "platform/pyxlink/PyxlinkSocket.h"

#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/xallog/RootedPath.h"
#include "platform/xallog/UnixAddress.h"

namespace xal::pyxlink {
namespace {

int RealSocket(int domain, int type, int protocol) {
  if (domain != kAfPyxlink) return ::socket(domain, type, protocol);
  // The stand-in endpoint is a stream: one message's bytes arrive over successive reads.
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int RealConnect(int fd, const void* addr, socklen_t len) {
  if (addr == nullptr || len < sizeof(uint16_t)) {
    errno = EINVAL;
    return -1;
  }
  uint16_t family;
  std::memcpy(&family, addr, sizeof family);
  if (family != kAfPyxlink) return ::connect(fd, static_cast<const sockaddr*>(addr), len);
  if (len != sizeof(PyxlinkAddress)) {
    errno = EINVAL;
    return -1;
  }
  const auto* pa = static_cast<const PyxlinkAddress*>(addr);
  const std::string path = ChannelPath(std::string(pa->name, strnlen(pa->name, sizeof pa->name)));
  sockaddr_un un;
  if (!xal::UnixAddress(path, &un)) return -1;
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&un), sizeof un);
}

int RealSetSockOpt(int fd, int level, int name, const void* value, socklen_t len) {
  return ::setsockopt(fd, level, name, value, len);
}

ssize_t RealSend(int fd, const void* buf, size_t len, int flags) {
  return ::send(fd, buf, len, flags | MSG_NOSIGNAL);
}

ssize_t RealSendMessages(int fd, const struct iovec* msgs, int count, int flags) {
  msghdr m{};
  m.msg_iov = const_cast<struct iovec*>(msgs);
  m.msg_iovlen = static_cast<size_t>(count);
  return ::sendmsg(fd, &m, flags | MSG_NOSIGNAL);
}

ssize_t RealRecv(int fd, void* buf, size_t len, int flags) { return ::recv(fd, buf, len, flags); }

int RealPoll(struct pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

int RealShutdown(int fd, int how) { return ::shutdown(fd, how); }

int RealClose(int fd) {
  // Linux releases the descriptor even when close is interrupted; closing it again could
  // close a descriptor another thread has just been given.
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return -1;
}

const Ops kReal{RealSocket, RealConnect, RealSetSockOpt, RealSend,        RealRecv,
                RealPoll,   RealShutdown, RealClose,     RealSendMessages};
std::atomic<const Ops*> gOps{&kReal};

const Ops& Current() { return *gOps.load(std::memory_order_acquire); }

template <class F>
F Pick(F Ops::*member) {
  F f = Current().*member;
  return f ? f : kReal.*member;
}

}  // namespace

PyxlinkAddress MakeAddress(const std::string& name) {
  PyxlinkAddress a{};
  a.family = kAfPyxlink;
  std::memcpy(a.name, name.data(), name.size() < kMaxNameLength ? name.size() : kMaxNameLength);
  return a;
}

std::string ChannelDir() { return xal::RootedPath(kChannelDir); }

std::string ChannelPath(const std::string& name) { return ChannelDir() + "/" + name; }

int Socket(int domain, int type, int protocol) { return Pick(&Ops::socket)(domain, type, protocol); }
int Connect(int fd, const void* addr, socklen_t len) { return Pick(&Ops::connect)(fd, addr, len); }
int SetSockOpt(int fd, int level, int name, const void* value, socklen_t len) {
  return Pick(&Ops::setsockopt)(fd, level, name, value, len);
}
ssize_t Send(int fd, const void* buf, size_t len, int flags) { return Pick(&Ops::send)(fd, buf, len, flags); }
ssize_t SendMessages(int fd, const struct iovec* msgs, int count, int flags) {
  const Ops& ops = Current();
  if (ops.sendMessages == nullptr && ops.send != nullptr)
    return count > 0 ? ops.send(fd, msgs[0].iov_base, msgs[0].iov_len, flags) : 0;
  return Pick(&Ops::sendMessages)(fd, msgs, count, flags);
}
ssize_t Recv(int fd, void* buf, size_t len, int flags) { return Pick(&Ops::recv)(fd, buf, len, flags); }
int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) { return Pick(&Ops::poll)(fds, count, timeoutMs); }
int Shutdown(int fd, int how) { return Pick(&Ops::shutdown)(fd, how); }
int Close(int fd) { return Pick(&Ops::close)(fd); }

const Ops* SetOps(const Ops* ops) { return gOps.exchange(ops ? ops : &kReal, std::memory_order_acq_rel); }

const Ops& RealOps() { return kReal; }

}  // namespace xal::pyxlink
