#include "tools/idps-sim/EngineSim.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace xal::idpssim {

namespace idps = ostrad::xal::lcp::idps;

namespace {

bool ReadExact(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

std::string Record(uint32_t type, const std::string& value) {
  std::string out(8, '\0');
  const uint32_t length = static_cast<uint32_t>(value.size());
  std::memcpy(out.data(), &type, 4);
  std::memcpy(out.data() + 4, &length, 4);
  return out + value;
}

template <class T>
std::string WithStatus(T msg, int32_t status) {
  msg.set_status(status);
  return msg.SerializeAsString();
}

}  // namespace

EngineSim::EngineSim(std::string socketPath) : path_(std::move(socketPath)) {}

EngineSim::~EngineSim() { Stop(); }

bool EngineSim::Start() {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  ::unlink(path_.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(addr.sun_path)) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = fd;
  acceptThread_ = std::thread(&EngineSim::AcceptLoop, this, fd);
  return true;
}

void EngineSim::Stop() {
  std::thread acceptor;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (listener_ != -1) ::shutdown(listener_, SHUT_RDWR);
    acceptor = std::move(acceptThread_);
  }
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    conns.swap(connThreads_);
  }
  for (auto& t : conns)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (listener_ != -1) {
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
  }
}

bool EngineSim::Restart() {
  Stop();
  return Start();
}

void EngineSim::AcceptLoop(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> lock(mu_);
    ++accepted_;
    conns_.insert(fd);
    connThreads_.emplace_back(&EngineSim::Serve, this, fd);
    cv_.notify_all();
  }
}

void EngineSim::Serve(int fd) {
  // The version request: one line of at most 4096 bytes.
  std::string line;
  char c = 0;
  bool ok = true;
  while (ok && line.size() < 4096) {
    ok = ReadExact(fd, &c, 1);
    if (ok) line.push_back(c);
    if (c == '\n') break;
  }
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ok) versionRequests_.push_back(line);
    reply = versionReply_;
    cv_.notify_all();
  }
  if (ok) ok = WriteAll(fd, reply);
  while (ok) {
    uint8_t header[8];
    if (!ReadExact(fd, header, sizeof(header))) break;
    ReceivedRecord in;
    uint32_t length = 0;
    std::memcpy(&in.type, header, 4);
    std::memcpy(&length, header + 4, 4);
    if (length > kSimMaxValue) break;
    in.value.resize(length);
    if (length != 0 && !ReadExact(fd, in.value.data(), length)) break;
    uint32_t type = 0;
    std::string value;
    bool close = false;
    if (!Answer(in, &type, &value, &close)) continue;  // stall: keep reading
    if (close) break;
    ok = WriteAll(fd, Record(type, value));
  }
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(fd);
  ::close(fd);
  cv_.notify_all();
}

bool EngineSim::Answer(const ReceivedRecord& in, uint32_t* type, std::string* value, bool* close) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back(in);
  cv_.notify_all();
  ReplyMode mode = ReplyMode::kAccept;
  auto it = modes_.find(in.type);
  if (it != modes_.end() && !it->second.empty()) {
    auto& front = it->second.front();
    mode = front.first;
    if (front.second > 0 && --front.second == 0) it->second.pop_front();
  }
  *type = in.type;
  switch (mode) {
    case ReplyMode::kStall: return false;
    case ReplyMode::kClose: *close = true; return true;
    case ReplyMode::kGeneric: {
      idps::GenericResponseMsg g;
      g.set_status(7);
      *type = 1;
      *value = g.SerializeAsString();
      return true;
    }
    case ReplyMode::kThirdType:
      *type = 99;
      *value = "abc";
      return true;
    default: break;
  }
  const int32_t status = mode == ReplyMode::kErrorStatus ? 2 : 1;
  const bool apply = status == 1;
  switch (in.type) {
    case 2: {
      idps::DumpCounterRequestMsg req;
      req.ParseFromString(in.value);
      idps::DumpCounterResponseMsg r;
      r.set_text(req.scope() == 2 ? "counters: all" : "counters: " + req.name());
      *value = WithStatus(r, status);
      break;
    }
    case 3: {
      idps::GetUptimeResponseMsg r;
      r.set_uptime(uptime_);
      *value = WithStatus(r, status);
      break;
    }
    case 4: {
      idps::ListProfilesResponseMsg r;
      for (const auto& [id, p] : profiles_) r.add_profile_ids(id);
      *value = WithStatus(r, status);
      break;
    }
    case 5: {
      idps::GetLogLevelResponseMsg r;
      r.set_level(logLevel_);
      *value = WithStatus(r, status);
      break;
    }
    case 6: {
      idps::SetLogLevelRequestMsg req;
      req.ParseFromString(in.value);
      if (apply) logLevel_ = req.level();
      *value = WithStatus(idps::SetLogLevelResponseMsg(), status);
      break;
    }
    case 7: {
      idps::GetAlertLogResponseMsg r;
      r.set_state(alertLog_);
      *value = WithStatus(r, status);
      break;
    }
    case 8: {
      idps::SetAlertLogRequestMsg req;
      req.ParseFromString(in.value);
      if (apply) alertLog_ = req.state();
      *value = WithStatus(idps::SetAlertLogResponseMsg(), status);
      break;
    }
    case 11: {
      idps::RuleUpdateMsg req;
      req.ParseFromString(in.value);
      if (apply) {
        if (req.update_type() == 2) rules_.clear();
        for (const auto& e : req.rules()) {
          if (e.operation() == 2) rules_.erase(e.rule_id());
          else rules_[e.rule_id()] = static_cast<uint32_t>(e.action());
        }
      }
      *value = WithStatus(idps::RuleUpdateResponseMsg(), status);
      break;
    }
    case 12: {
      idps::ProfileInfoMsg req;
      req.ParseFromString(in.value);
      if (apply) {
        if (req.sync_type() == 1) profiles_.clear();
        if (req.sync_type() == 3 || req.sync_type() == 4) {
          if (req.operation() == 2) profiles_.erase(req.profile_name());
          else profiles_[req.profile_name()] = req;
        }
      }
      *value = WithStatus(idps::ProfileInfoResponseMsg(), status);
      break;
    }
    case 13: {
      if (apply) ++reloads_;
      *value = WithStatus(idps::ReloadSignatureResponseMsg(), status);
      break;
    }
    case 14: {
      idps::GetSignActionRequestMsg req;
      req.ParseFromString(in.value);
      idps::GetSignActionResponseMsg r;
      r.set_action("alert");
      *value = WithStatus(r, status);
      break;
    }
    case 15: {
      idps::GetRulesResponseMsg r;
      for (const auto& [id, action] : rules_) {
        auto* e = r.add_rules();
        e->set_rule_id(id);
        e->set_action(action);
      }
      *value = WithStatus(r, status);
      break;
    }
    case 16: {
      idps::ProfileStatusRequestMsg req;
      req.ParseFromString(in.value);
      idps::ProfileStatusResponseMsg r;
      r.set_text(req.scope() == 2 ? "profiles: all" : "profile: " + req.name());
      *value = WithStatus(r, status);
      break;
    }
    default: {
      idps::GenericResponseMsg g;
      g.set_status(3);
      *type = 1;
      *value = g.SerializeAsString();
      break;
    }
  }
  return true;
}

void EngineSim::SetReply(uint32_t type, ReplyMode mode, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  modes_[type] = {{mode, count}};
}

void EngineSim::SetReplySequence(uint32_t type, const std::vector<ReplyMode>& modes) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& q = modes_[type];
  q.clear();
  for (ReplyMode m : modes) q.emplace_back(m, 1);
}

void EngineSim::SetVersionReply(const std::string& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  versionReply_ = reply;
}

std::vector<std::string> EngineSim::VersionRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return versionRequests_;
}

std::vector<ReceivedRecord> EngineSim::Records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::vector<ReceivedRecord> EngineSim::RecordsOfType(uint32_t type) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ReceivedRecord> out;
  for (const auto& r : records_)
    if (r.type == type) out.push_back(r);
  return out;
}

size_t EngineSim::Accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

void EngineSim::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  records_.clear();
  versionRequests_.clear();
}

std::map<uint32_t, uint32_t> EngineSim::Rules() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rules_;
}

std::map<std::string, idps::ProfileInfoMsg> EngineSim::Profiles() const {
  std::lock_guard<std::mutex> lock(mu_);
  return profiles_;
}

uint32_t EngineSim::Reloads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reloads_;
}

uint32_t EngineSim::LogLevel() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logLevel_;
}

int32_t EngineSim::AlertLogState() const {
  std::lock_guard<std::mutex> lock(mu_);
  return alertLog_;
}

void EngineSim::SetUptime(uint64_t uptime) {
  std::lock_guard<std::mutex> lock(mu_);
  uptime_ = uptime;
}

bool EngineSim::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace xal::idpssim
