/*
 * Gives a new event loop the epoll reactor when epoll passes a probe, and the poll reactor
 * otherwise. Create copies the process-wide fault setting, counts the probe and passes the copy to
 * TryEpoll, whose null result leads to the poll loop. The setting sits behind faultMu and the
 * count is atomic, so several threads may create loops at once.
 */
#include "runtime/ReactorSelection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <mutex>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/EventLoop.h"
#include "runtime/EventLoopBackend.h"

namespace Havlo {

namespace {

xal::Mutex faultMu;
ReactorProbeFault fault XAL_GUARDED_BY(faultMu);
std::atomic<uint64_t> probes{0};

bool CreationFails(const ReactorProbeFault& f, ProbeDescriptor d) { return f.failCreate == static_cast<int>(d); }

void CreateProbeDescriptors(const ReactorProbeFault& f, int (&slots)[kProbeSlots]) {
  // A creation that fails or is skipped leaves -1 in its slots, which the closing loop in TryEpoll
  // passes over.
  for (int& s : slots) s = -1;
  if (!CreationFails(f, ProbeDescriptor::kTcpSocket)) slots[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (!CreationFails(f, ProbeDescriptor::kUnixStreamSocket)) slots[1] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int pair[2];
  if (!CreationFails(f, ProbeDescriptor::kPipe) && ::pipe2(pair, O_CLOEXEC) == 0) {
    slots[2] = pair[0];
    slots[3] = pair[1];
  }
  if (!CreationFails(f, ProbeDescriptor::kUnixSocketPair) &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    slots[4] = pair[0];
    slots[5] = pair[1];
  }
}

// The epoll loop when epoll serves every probe descriptor, else null.
std::unique_ptr<EventLoop> TryEpoll(const ReactorProbeFault& f) {
  auto loop = detail::MakeAsioEventLoop();
  try {
    if (f.epollUnavailable)
      throw boost::system::system_error(boost::system::error_code(f.error, boost::system::system_category()),
                                        "epoll_create1");
    detail::BuildEpollReactor(*loop);
  } catch (const boost::system::system_error&) {
    return nullptr;
  }
  int slots[kProbeSlots];
  CreateProbeDescriptors(f, slots);
  int error = 0;
  // The first error ends the probe: with failRegisterSlot 2, slots 0 and 1 are really registered,
  // slot 2 yields f.error and slots 3 to 5 are not tried.
  for (int i = 0; i < kProbeSlots && error == 0; ++i)
    error = (f.failRegisterSlot == i) ? f.error : detail::ProbeEpollRegistration(*loop, slots[i]);
  // Closing comes before the error check, so both outcomes release the descriptors.
  for (int s : slots)
    if (s >= 0) ::close(s);
  if (error != 0) return nullptr;
  return loop;
}

}  // namespace

void SetReactorProbeFault(const ReactorProbeFault& f) {
  xal::LockGuard g(faultMu);
  fault = f;
}

void ClearReactorProbeFault() { SetReactorProbeFault(ReactorProbeFault{}); }

ReactorProbeFault CurrentReactorProbeFault() {
  xal::LockGuard g(faultMu);
  return fault;
}

uint64_t ReactorProbeCount() { return probes.load(); }

std::unique_ptr<EventLoop> EventLoop::Create() {
  // A copy, so faultMu is not held while the probe runs.
  ReactorProbeFault f = CurrentReactorProbeFault();
  probes.fetch_add(1);
  if (auto loop = TryEpoll(f)) return loop;
  return detail::MakePollEventLoop();
}

}  // namespace Havlo
