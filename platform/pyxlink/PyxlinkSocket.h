// Kernel link sockets (address family 27, "AF_PYXLINK") on a machine that has none.
//
// Contract: the kernel of the platform hands one message's bytes out over successive reads,
// header first. Here a kernel endpoint is a Unix stream socket at ChannelPath(name), served
// by the datapath simulator; Socket(kAfPyxlink, SOCK_DGRAM, 0) gives a stream socket and
// Connect() takes the family-27 address (u16 family, 108-byte name) and connects to the
// endpoint of that name. The other calls behave as their POSIX namesakes on the descriptor,
// except that Send never raises SIGPIPE and Close reports a descriptor released by an
// interrupted close as closed. Every call is thread safe as its POSIX namesake is.
// Tests may replace the calls (SetOps) to inject failures; replacing is not thread safe and
// is done while no channel runs.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace xal::pyxlink {

inline constexpr int kAfPyxlink = 27;
inline constexpr unsigned kNameFieldSize = 108;
inline constexpr unsigned kMaxNameLength = kNameFieldSize - 1;

// Directory of the kernel endpoints, below XAL_ROOT.
inline constexpr const char* kChannelDir = "/var/run/ostrad/xal-havlo/pyxlink";

// The address passed to Connect: 110 bytes, family in host byte order.
struct PyxlinkAddress {
  uint16_t family;
  char name[kNameFieldSize];
};
static_assert(sizeof(PyxlinkAddress) == 110);

// Family 27, the first kMaxNameLength bytes of name, zero-filled behind.
PyxlinkAddress MakeAddress(const std::string& name);

// $XAL_ROOT/var/run/ostrad/xal-havlo/pyxlink and the endpoint path of one channel.
std::string ChannelDir();
std::string ChannelPath(const std::string& name);

int Socket(int domain, int type, int protocol);
int Connect(int fd, const void* addr, socklen_t len);
int SetSockOpt(int fd, int level, int name, const void* value, socklen_t len);
ssize_t Send(int fd, const void* buf, size_t len, int flags);
// Several messages, in order, each whole, in one call (a kernel of datagrams takes them as
// sendmmsg would; here one gathering write to the stream): the bytes sent, which may end within a
// message as Send's may (the caller goes on from there), or -1 with errno. Where a replacement of
// send is installed without one of sendMessages, only the first message goes, through it.
ssize_t SendMessages(int fd, const struct iovec* msgs, int count, int flags);
ssize_t Recv(int fd, void* buf, size_t len, int flags);
int Poll(struct pollfd* fds, nfds_t count, int timeoutMs);
int Shutdown(int fd, int how);
int Close(int fd);

// The calls above go through this table; a null entry keeps the real call.
struct Ops {
  int (*socket)(int, int, int) = nullptr;
  int (*connect)(int, const void*, socklen_t) = nullptr;
  int (*setsockopt)(int, int, int, const void*, socklen_t) = nullptr;
  ssize_t (*send)(int, const void*, size_t, int) = nullptr;
  ssize_t (*recv)(int, void*, size_t, int) = nullptr;
  int (*poll)(struct pollfd*, nfds_t, int) = nullptr;
  int (*shutdown)(int, int) = nullptr;
  int (*close)(int) = nullptr;
  ssize_t (*sendMessages)(int, const struct iovec*, int, int) = nullptr;
};

// Installs replacements (nullptr restores the real calls); returns the previous table.
const Ops* SetOps(const Ops* ops);
// The real calls, for replacements that wrap them.
const Ops& RealOps();

}  // namespace xal::pyxlink
