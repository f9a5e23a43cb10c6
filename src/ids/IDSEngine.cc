#include "ids/IDSEngine.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ids/IdsLog.h"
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
  if (old != -1) ::close(old);
}

}  // namespace

IDSEngine::IDSEngine(IDSEngineOwner* app, IDSEngineLimits limits) : _app(app), _limits(limits) {}

IDSEngine::~IDSEngine() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "~IDSEngine");
  CloseFd(_cmdFd);
  CloseFd(_monitorFd);
}

void IDSEngine::initialize(const std::string& sockPath) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked with sockPath %2\n", "initialize", Outside(sockPath));
  _sockPath = sockPath;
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
  {
    std::lock_guard<std::mutex> lock(_connMutex);
    _connected = false;
  }
  _connCond.notify_all();
}

void IDSEngine::DetachOwner() {
  std::lock_guard<std::mutex> lock(_ownerMutex);
  _app = nullptr;
}

void IDSEngine::WakeConnectLoop() {
  {
    std::lock_guard<std::mutex> lock(_connMutex);
    _connected = false;
  }
  _connCond.notify_all();
}

void IDSEngine::IdleFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(_connMutex);
  _connCond.wait_for(lock, d, [this] { return !_running.load(); });
}

void IDSEngine::connectProcess() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "connectProcess");
  while (_running) {
    if (isConnected()) {
      std::unique_lock<std::mutex> lock(_connMutex);
      _connCond.wait(lock, [this] { return !_connected.load(); });
      if (!_running) break;
      // A wake-up while both sockets are still open (a dropped command socket shows as -1).
      if (isConnected()) {
        _connected = true;
        continue;
      }
    }
    if (setupUnixSockets()) {
      {
        std::lock_guard<std::mutex> lock(_ownerMutex);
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
  if (_cmdFd.load() == -1) {
    const int fd = setupSocket();
    std::lock_guard<std::mutex> lock(_xchgMutex);
    _cmdFd = fd;
  }
  if (_monitorFd.load() == -1) {
    const int fd = setupSocket();
    std::lock_guard<std::mutex> lock(_xchgMutex);
    _monitorFd = fd;
  }
  return isConnected();
}

int IDSEngine::setupSocket() {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked\n", "setupSocket");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Could not create socket %2\n", "setupSocket", ErrnoText(errno))
        .AddTag(kInternal);
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, _sockPath.data(), std::min(_sockPath.size(), sizeof(addr.sun_path) - 1));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    const int32_t failures = _connectFailures.fetch_add(1);
    if (failures % 300 == 0) {
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Could not connect to IDS engine %2\n", "setupSocket", ErrnoText(err))
          .AddTag(kInternal);
    }
    ::close(fd);
    return -1;
  }
  std::string response;
  if (!SendRecvMsg(std::string(kIdsVersionRequest, sizeof(kIdsVersionRequest) - 1), &response, fd)) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Failed to send version msg to IDS engine\n", "setupSocket")
        .AddTag(kInternal);
    ::close(fd);
    return -1;
  }
  if (!ParseResponse(response)) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Received error from IDS engine\n", "setupSocket").AddTag(kInternal);
    ::close(fd);
    return -1;
  }
  return fd;
}

IDSEngine::Io IDSEngine::WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Io::kTimeout;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Io::kError;
    }
    if (n > 0) return Io::kOk;  // readable, writable, or an error/hang-up the next call reports
  }
}

bool IDSEngine::SendRecvMsg(const std::string& request, std::string* response, int descriptor) {
  std::lock_guard<std::mutex> lock(_xchgMutex);
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Invoked, req size: %2\n", "SendRecvMsg", request.size());
  if (descriptor == -1) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Connection with IDS Engine not yet established\n", "SendRecvMsg")
        .AddTag(kInternal);
    return false;
  }
  const Clock::time_point deadline = Clock::now() + _limits.exchangeTimeout;
  if (doSend(descriptor, request.data(), static_cast<uint32_t>(request.size()), deadline) != Io::kOk) return false;
  char buf[512];
  for (;;) {
    if (WaitFor(descriptor, POLLIN, deadline) != Io::kOk) {
      IDS_LOG(kLogError, "ids: IDSEngine::%1: No complete reply from IDS Engine within %2 ms\n", "SendRecvMsg",
              static_cast<long long>(_limits.exchangeTimeout.count()))
          .AddTag(kInternal);
      break;
    }
    const ssize_t n = ::recv(descriptor, buf, sizeof(buf), 0);
    if (n > 0) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: read ret len: %2, buf: %3\n", "SendRecvMsg", static_cast<long>(n),
              Outside(std::string_view(buf, static_cast<size_t>(n))));
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Error communicating with IDS Engine %2\n", "SendRecvMsg",
              ErrnoText(errno))
          .AddTag(kInternal);
      break;
    }
    if (n == 0) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Received EOF (ret = 0)\n", "SendRecvMsg");
      break;
    }
    if (response->size() + static_cast<size_t>(n) > _limits.maxVersionReply) {
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Reply from IDS Engine exceeds %2 bytes\n", "SendRecvMsg",
              static_cast<unsigned long>(_limits.maxVersionReply))
          .AddTag(kInternal);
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
  while (_running) {
    const int fd = _monitorFd.load();
    if (fd == -1) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Monitor socket not yet connected - sleeping\n", "monitorProcess");
      IdleFor(_limits.monitorIdle);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(_limits.monitorPoll.count()));
    if (n < 0) {
      if (errno != EINTR) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Error listening on monitor socket %2\n", "monitorProcess",
                ErrnoText(errno))
            .AddTag(kInternal);
      }
      continue;
    }
    if (n == 0) continue;
    char buf[512];
    if (::recv(fd, buf, sizeof(buf), MSG_DONTWAIT) != 0) continue;
    IDS_LOG(kLogInfo, "ids: IDSEngine::%1: Detected IDS Engine restart. Re-establishing communication\n",
            "monitorProcess");
    {
      std::lock_guard<std::mutex> lock(_xchgMutex);
      CloseFd(_cmdFd);
      CloseFd(_monitorFd);
    }
    WakeConnectLoop();
  }
}

void IDSEngine::DropCommandSocketLocked() {
  IDS_LOG(kLogError, "ids: IDSEngine::%1: Closing the command connection to resynchronise with IDS engine\n",
          "SendRecvTlv")
      .AddTag(kInternal);
  CloseFd(_cmdFd);
}

}  // namespace Havlo
