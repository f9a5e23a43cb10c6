#include "ids/IDSEngine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ids/IdsLog.h"
#include "platform/xallog/UnixAddress.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"

extern "C" {
#include <openvswitch/json.h>
#include <openvswitch/shash.h>
}

namespace Havlo {

namespace {

constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";

std::string ErrnoText(int err) { return std::strerror(err); }

// Parses text as JSON with the OVS library; null for text holding a NUL byte (the library
// would read only up to it).
struct json* ParseJson(const std::string& text) {
  if (text.find('\0') != std::string::npos) return nullptr;
  return json_from_string(text.c_str());
}

void CloseFd(std::atomic<int>& fd) {
  const int old = fd.exchange(-1);
  if (old != -1) {
    ::shutdown(old, SHUT_RDWR);  // a wait on it elsewhere ends at once
    ::close(old);
  }
}

// The pause between two connects while the engine's backlog is full.
constexpr auto kConnectRetry = std::chrono::milliseconds(50);
// Failed connects and failed version exchanges are logged at the first and every 300th.
constexpr int32_t kFailureRecordEvery = 300;

}  // namespace

IDSEngine::IDSEngine(IDSEngineOwner* app, IDSEngineLimits limits)
    : _app(app), _limits(limits), _stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

IDSEngine::~IDSEngine() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "~IDSEngine");
  CloseFd(_cmdFd);
  CloseFd(_monitorFd);
  if (_stopFd != -1) ::close(_stopFd);
}

void IDSEngine::initialize(const std::string& sockPath) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked with sockPath %2\n", "initialize", Outside(sockPath));
  _sockPath = sockPath;
  uint64_t stops = 0;
  while (_stopFd != -1 && ::read(_stopFd, &stops, sizeof(stops)) > 0) {
    // A stop() before this start is forgotten.
  }
  _running = true;
  _connected = true;
  WorkGroup* group = WorkGroup::Instance();
  boost::intrusive_ptr<IDSEngine> self(this);
  group->EnqueueLongLived(boost::shared_ptr<WorkItem>(new WorkItemImpl<IDSEngine>(&IDSEngine::connectProcess, self)));
  group->EnqueueLongLived(boost::shared_ptr<WorkItem>(new WorkItemImpl<IDSEngine>(&IDSEngine::monitorProcess, self)));
}

void IDSEngine::stop() {
  IDS_LOG(kLogDebug, "ids: IDSEngine:: stop invoked\n");
  _running = false;
  const uint64_t one = 1;
  if (_stopFd != -1 && ::write(_stopFd, &one, sizeof(one)) < 0) {
    // Refused only when the counter is full, and so readable already.
  }
  {
    xal::LockGuard<xal::Mutex> lock(_connMutex);
    _connected = false;
  }
  _connCond.notify_all();
}

void IDSEngine::DetachOwner() {
  xal::LockGuard<xal::Mutex> lock(_ownerMutex);
  _app = nullptr;
}

void IDSEngine::WakeConnectLoop() {
  {
    xal::LockGuard<xal::Mutex> lock(_connMutex);
    _connected = false;
  }
  _connCond.notify_all();
}

void IDSEngine::NotifyStored() {
  // Taken and released so that a monitor loop about to sleep either sees the new descriptor or
  // is already waiting for this notification.
  { xal::LockGuard<xal::Mutex> lock(_connMutex); }
  _connCond.notify_all();
}

void IDSEngine::IdleFor(std::chrono::milliseconds d) {
  xal::UniqueLock<xal::Mutex> lock(_connMutex);
  lock.WaitFor(_connCond, d, [this]() XAL_REQUIRES(_connMutex) { return !_running.load(); });
}

void IDSEngine::connectProcess() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "connectProcess");
  while (_running) {
    if (isConnected()) {
      xal::UniqueLock<xal::Mutex> lock(_connMutex);
      lock.Wait(_connCond, [this]() XAL_REQUIRES(_connMutex) { return !_connected.load(); });
      if (!_running) break;
      // A wake-up while both sockets are still open (a dropped command socket shows as -1).
      if (isConnected()) {
        _connected = true;
        continue;
      }
    }
    if (setupUnixSockets()) {
      {
        xal::LockGuard<xal::Mutex> lock(_ownerMutex);
        if (_app != nullptr) _app->setIdsConnected();
      }
      _connected = true;
    } else {
      IdleFor(_limits.reconnectInterval);
    }
  }
}

bool IDSEngine::setupUnixSockets() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "setupUnixSockets");
  for (std::atomic<int>* slot : {&_cmdFd, &_monitorFd}) {
    if (!_running) break;  // no attempt after stop()
    if (slot->load() != -1) continue;
    const int fd = setupSocket();
    {
      xal::LockGuard<xal::Mutex> lock(_xchgMutex);
      *slot = fd;
    }
    if (fd != -1) NotifyStored();
  }
  return isConnected();
}

int IDSEngine::ConnectUntil(int fd, Clock::time_point deadline) const {
  sockaddr_un addr;
  if (!xal::UnixAddress(_sockPath, &addr)) return ENAMETOOLONG;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    // A Unix socket never connects in the background: a non-blocking connect to an engine whose
    // backlog is full fails with EAGAIN at once, and is tried again until the deadline.
    if (err != EAGAIN) return err;
    switch (WaitFor(-1, 0, std::min(deadline, Clock::now() + kConnectRetry))) {
      case Io::kStopped: return ECANCELED;
      case Io::kError: return errno;
      default: break;
    }
    if (Clock::now() >= deadline) return ETIMEDOUT;
  }
}

int IDSEngine::setupSocket() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "setupSocket");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Could not create socket %2\n", "setupSocket", ErrnoText(errno))
        .AddTag(kInternal);
    return -1;
  }
  // One deadline bounds the connect and the version exchange.
  const Clock::time_point deadline = Clock::now() + _limits.exchangeTimeout;
  const int err = ConnectUntil(fd, deadline);
  if (err != 0) {
    if (err != ECANCELED && _running) {
      const int32_t failures = _connectFailures.fetch_add(1);
      if (failures % kFailureRecordEvery == 0) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Could not connect to IDS engine %2\n", "setupSocket", ErrnoText(err))
            .AddTag(kInternal);
      }
    }
    ::close(fd);
    return -1;
  }
  // The records of a failed exchange follow the same rule as the failure's own record.
  const bool report = _versionFailures.load() % kFailureRecordEvery == 0;
  std::string response;
  const char* failure = nullptr;
  if (!SendRecvMsgUntil(std::string(kIdsVersionRequest, sizeof(kIdsVersionRequest) - 1), &response, fd, deadline,
                        report)) {
    failure = "ids: IDSEngine::%1: Failed to send version msg to IDS engine\n";
  } else if (!ParseResponse(response)) {
    failure = "ids: IDSEngine::%1: Received error from IDS engine\n";
  }
  if (failure == nullptr) return fd;
  if (_running && _versionFailures.fetch_add(1) % kFailureRecordEvery == 0) {
    IDS_LOG(kLogError, failure, "setupSocket").AddTag(kInternal);
  }
  ::close(fd);
  return -1;
}

IDSEngine::Io IDSEngine::WaitFor(int fd, short events, Clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Io::kTimeout;
    pollfd p[2] = {{fd, events, 0}, {_stopFd, POLLIN, 0}};
    const int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Io::kError;
    }
    if (p[1].revents != 0) return Io::kStopped;
    if (n > 0) return Io::kOk;  // readable, writable, or an error/hang-up the next call reports
  }
}

bool IDSEngine::SendRecvMsg(const std::string& request, std::string* response, int descriptor) {
  return SendRecvMsgUntil(request, response, descriptor, Clock::now() + _limits.exchangeTimeout, true);
}

bool IDSEngine::SendRecvMsgUntil(const std::string& request, std::string* response, int descriptor,
                                 Clock::time_point deadline, bool report) {
  xal::LockGuard<xal::Mutex> lock(_xchgMutex);
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked, req size: %2\n", "SendRecvMsg", request.size());
  if (descriptor == -1) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Connection with IDS Engine not yet established\n", "SendRecvMsg")
        .AddTag(kInternal);
    return false;
  }
  if (doSend(descriptor, request.data(), static_cast<uint32_t>(request.size()), deadline, report, kVersionSender) !=
      Io::kOk)
    return false;
  char buf[512];
  for (;;) {
    const Io io = WaitFor(descriptor, POLLIN, deadline);
    if (io != Io::kOk) {
      if (report && io != Io::kStopped) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: No complete reply from IDS Engine within %2 ms\n", "SendRecvMsg",
                static_cast<long long>(_limits.exchangeTimeout.count()))
            .AddTag(kInternal);
      }
      break;
    }
    const ssize_t n = ::recv(descriptor, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: read ret len: %2, buf: %3\n", "SendRecvMsg", static_cast<long>(n),
              Outside(std::string_view(buf, static_cast<size_t>(n))));
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (report) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Error communicating with IDS Engine %2\n", "SendRecvMsg",
                ErrnoText(errno))
            .AddTag(kInternal);
      }
      break;
    }
    if (n == 0) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Received EOF (ret = 0)\n", "SendRecvMsg");
      break;
    }
    if (response->size() + static_cast<size_t>(n) > _limits.maxVersionReply) {
      if (report) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Reply from IDS Engine exceeds %2 bytes\n", "SendRecvMsg",
                static_cast<unsigned long>(_limits.maxVersionReply))
            .AddTag(kInternal);
      }
      response->clear();
      return false;
    }
    response->append(buf, static_cast<size_t>(n));
    if (ResponseComplete(*response)) break;
  }
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Returning with response %2\n", "SendRecvMsg", Outside(*response));
  return ResponseComplete(*response);
}

bool IDSEngine::ResponseComplete(const std::string& response) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked with response %2\n", "ResponseComplete", Outside(response));
  // A NUL byte can never become part of a JSON text: the reply is as complete as it gets and
  // ParseResponse refuses it.
  if (response.find('\0') != std::string::npos) return true;
  struct json* j = ParseJson(response);
  const bool complete = j != nullptr && j->type == JSON_OBJECT;
  if (j != nullptr) json_destroy(j);
  if (!complete) {
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Incomplete response %2\n", "ResponseComplete", Outside(response));
  }
  return complete;
}

bool IDSEngine::ParseResponse(const std::string& response) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked with response %2\n", "ParseResponse", Outside(response));
  struct json* j = ParseJson(response);
  bool ok = false;
  if (j != nullptr && j->type == JSON_OBJECT) {
    struct shash_node* node = shash_find(json_object(j), "return");
    const struct json* value = node != nullptr ? static_cast<const struct json*>(node->data) : nullptr;
    ok = value == nullptr || value->type != JSON_STRING || std::strcmp(json_string(value), "OK") == 0;
  }
  if (j != nullptr) json_destroy(j);
  if (!ok) {
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invalid response %2\n", "ParseResponse", Outside(response));
  }
  return ok;
}

void IDSEngine::monitorProcess() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "monitorProcess");
  bool closedCmdUnread = false;
  while (_running) {
    const uint64_t generation = _generation.load();
    const int monitor = _monitorFd.load();
    const int cmd = _cmdFd.load();
    if (monitor == -1 && cmd == -1) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Monitor socket not yet connected - sleeping\n", "monitorProcess");
      xal::UniqueLock<xal::Mutex> lock(_connMutex);
      lock.WaitFor(_connCond, _limits.monitorIdle, [this]() XAL_REQUIRES(_connMutex) {
        return !_running.load() || _monitorFd.load() != -1 || _cmdFd.load() != -1;
      });
      continue;
    }
    // The monitor connection for any data or its end; the command connection for its end only
    // (its replies belong to the exchanges), and not again on the pass after one that found its
    // end with a reply still unread.
    pollfd p[3] = {{monitor, POLLIN, 0}, {closedCmdUnread ? -1 : cmd, POLLRDHUP, 0}, {_stopFd, POLLIN, 0}};
    closedCmdUnread = false;
    const int n = ::poll(p, 3, static_cast<int>(_limits.monitorPoll.count()));
    if (n < 0) {
      if (errno != EINTR) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Error listening on monitor socket %2\n", "monitorProcess",
                ErrnoText(errno))
            .AddTag(kInternal);
      }
      continue;
    }
    if (n == 0 || p[2].revents != 0) continue;
    bool drop = false;
    {
      // No exchange runs meanwhile, and the descriptors are still those polled.
      xal::LockGuard<xal::Mutex> lock(_xchgMutex);
      if (_generation.load() != generation) continue;
      if (p[0].revents != 0) {
        char buf[512];
        const ssize_t got = ::recv(monitor, buf, sizeof(buf), MSG_DONTWAIT);
        if (got == 0) {
          IDS_LOG(kLogInfo, "ids: IDSEngine::%1: Detected IDS Engine restart. Re-establishing communication\n",
                  "monitorProcess");
          drop = true;
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
          IDS_LOG(kLogError, "ids: IDSEngine::%1: Error on monitor socket %2. Re-establishing communication\n",
                  "monitorProcess", ErrnoText(errno))
              .AddTag(kInternal);
          drop = true;
        }
      }
      if (!drop && p[1].revents != 0) {
        int unread = 0;
        if (::ioctl(cmd, FIONREAD, &unread) == 0 && unread > 0) {
          closedCmdUnread = true;  // the next exchange reads what is left, or fails on the end
        } else {
          IDS_LOG(kLogInfo,
                  "ids: IDSEngine::%1: IDS Engine closed the command connection. Re-establishing communication\n",
                  "monitorProcess");
          drop = true;
        }
      }
      if (drop) DropConnectionsLocked();
    }
    if (drop) WakeConnectLoop();
  }
}

void IDSEngine::DropConnectionsLocked() {
  ++_generation;
  CloseFd(_cmdFd);
  CloseFd(_monitorFd);
}

}  // namespace Havlo
