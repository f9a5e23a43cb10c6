// Reactor selection: which reactor serves a new event loop.
//
// Contract: EventLoop::Create() runs one probe per loop and never revisits the choice. The probe
// builds Boost.Asio's epoll reactor for the loop and registers, then deregisters, six probe
// descriptors in this order: a TCP socket, a Unix stream socket, the two ends of a pipe and the
// two ends of a Unix stream socket pair. If epoll cannot be built (a system error), if a probe
// descriptor cannot be created, or if one registration fails, the loop uses the poll(2)
// reactor instead. Every probe descriptor is closed before Create() returns. The choice is not
// logged. Any other exception, and a failure to build the poll reactor, leaves Create().
//
// Tests inject probe failures with SetReactorProbeFault; the setting is process-wide, read by
// every later Create(), and safe to change from any thread.
#pragma once

#include <cerrno>
#include <cstdint>

namespace Havlo {

// The probe descriptors, in probe order; a pipe and a socket pair fill two slots each.
enum class ProbeDescriptor { kTcpSocket, kUnixStreamSocket, kPipe, kUnixSocketPair };
constexpr int kProbeSlots = 6;

struct ReactorProbeFault {
  bool epollUnavailable = false;  // building the epoll reactor throws a system error
  int failCreate = -1;            // a ProbeDescriptor (as int) whose creation fails: its slots hold -1
  int failRegisterSlot = -1;      // slot 0..5 whose registration fails with `error`
  int error = EPERM;
};

void SetReactorProbeFault(const ReactorProbeFault& fault);
void ClearReactorProbeFault();
ReactorProbeFault CurrentReactorProbeFault();

// How many probes have run in this process (one per loop created).
uint64_t ReactorProbeCount();

}  // namespace Havlo
