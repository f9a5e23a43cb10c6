#include "tools/idps-sim/EngineSim.h"
#include "platform/xallog/UnixAddress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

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

const char* ListenModeName(ListenMode mode) {
  switch (mode) {
    case ListenMode::kServe: return "serve";
    case ListenMode::kRefuse: return "refuse";
    case ListenMode::kStallAccept: return "stall-accept";
    case ListenMode::kStallAnswer: return "stall-answer";
  }
  return "?";
}

}  // namespace

EngineSim::EngineSim(std::string socketPath) : path_(std::move(socketPath)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

EngineSim::~EngineSim() {
  Stop();
  for (int fd : wake_)
    if (fd != -1) ::close(fd);
}

bool EngineSim::BindLocked() {
  ::unlink(path_.c_str());
  sockaddr_un addr;
  if (!xal::UnixAddress(path_, &addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return false;
  }
  listener_ = fd;
  listening_ = false;
  return true;
}

bool EngineSim::ApplyListenModeLocked() {
  const auto closeFiller = [this]() XAL_REQUIRES(mu_) {
    if (filler_ != -1) ::close(filler_);
    filler_ = -1;
  };
  if (listenMode_ == ListenMode::kRefuse) {
    closeFiller();
    if (!listening_) return true;
    // A socket that listened cannot stop: a bound one that never listens takes its place.
    ::close(listener_);
    listener_ = -1;
    return BindLocked();
  }
  // Listening again only changes the backlog: none beyond the one filling connection while
  // accepts stall.
  const bool stallAccept = listenMode_ == ListenMode::kStallAccept;
  if (::listen(listener_, stallAccept ? 0 : 8) != 0) return false;
  listening_ = true;
  if (!stallAccept) {
    closeFiller();
  } else if (filler_ == -1) {
    filler_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr;
    (void)xal::UnixAddress(path_, &addr);  // it fitted when the listener was bound
    // Fails with EAGAIN when connections queued already fill the backlog.
    if (filler_ != -1) (void)::connect(filler_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  }
  return true;
}

bool EngineSim::Start() {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  xal::LockGuard lock(mu_);
  if (listener_ != -1) return false;
  stopping_ = false;
  if (!BindLocked()) return false;
  if (!ApplyListenModeLocked()) {
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
    return false;
  }
  acceptThread_ = std::thread(&EngineSim::AcceptLoop, this);
  return true;
}

void EngineSim::WakeAcceptor() {
  if (wake_[1] != -1 && ::write(wake_[1], "w", 1) < 0) {
    // Full: the accepting thread has a wake-up to read already.
  }
}

void EngineSim::Stop() {
  std::thread acceptor;
  {
    xal::LockGuard lock(mu_);
    stopping_ = true;
    acceptor = std::move(acceptThread_);
    for (const auto& [index, fd] : conns_) ::shutdown(fd, SHUT_RDWR);
    cv_.notify_all();
  }
  WakeAcceptor();
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> conns;
  {
    xal::LockGuard lock(mu_);
    conns.swap(connThreads_);
  }
  for (auto& t : conns)
    if (t.joinable()) t.join();
  xal::LockGuard lock(mu_);
  if (filler_ != -1) ::close(filler_);
  filler_ = -1;
  if (listener_ != -1) {
    ::close(listener_);
    listener_ = -1;
    listening_ = false;
    ::unlink(path_.c_str());
  }
}

bool EngineSim::Restart() {
  Stop();
  return Start();
}

void EngineSim::AcceptLoop() {
  const auto accepting = [this]() XAL_REQUIRES(mu_) {
    return listening_ && (listenMode_ == ListenMode::kServe || listenMode_ == ListenMode::kStallAnswer);
  };
  for (;;) {
    int listener = -1;
    {
      xal::LockGuard lock(mu_);
      if (stopping_) return;
      if (accepting()) listener = listener_;
    }
    pollfd p[2] = {{listener, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents != 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof(drain)) > 0) {
      }
    }
    xal::LockGuard lock(mu_);
    if (stopping_) return;
    if (!accepting() || listener_ != listener || (p[0].revents & POLLIN) == 0) continue;
    // Under the lock: once a listen mode is set, no accept of the old mode follows.
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      conns_[accepted_++] = fd;
      connThreads_.emplace_back(&EngineSim::Serve, this, fd);
    }
    cv_.notify_all();
  }
}

bool EngineSim::WaitToAnswer(int fd) {
  xal::UniqueLock lock(mu_);
  lock.Wait(cv_, [&]() XAL_REQUIRES(mu_) {
    return stopping_ || closing_.count(fd) != 0 || listenMode_ != ListenMode::kStallAnswer;
  });
  return !stopping_ && closing_.count(fd) == 0;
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
  {
    xal::LockGuard lock(mu_);
    if (ok) versionRequests_.push_back(line);
    cv_.notify_all();
  }
  ok = ok && WaitToAnswer(fd);
  if (ok) {
    std::string reply;
    {
      xal::LockGuard lock(mu_);
      reply = versionReply_;
    }
    ok = WriteAll(fd, reply);
  }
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
    if (!WaitToAnswer(fd)) break;
    uint32_t type = 0;
    std::string value;
    bool close = false;
    if (!Answer(in, &type, &value, &close)) continue;  // stall: keep reading
    if (close) break;
    ok = WriteAll(fd, Record(type, value));
  }
  xal::LockGuard lock(mu_);
  for (auto it = conns_.begin(); it != conns_.end(); ++it) {
    if (it->second == fd) {
      conns_.erase(it);
      break;
    }
  }
  closing_.erase(fd);
  ::close(fd);
  cv_.notify_all();
}

bool EngineSim::Answer(const ReceivedRecord& in, uint32_t* type, std::string* value, bool* close) {
  xal::LockGuard lock(mu_);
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
  xal::LockGuard lock(mu_);
  modes_[type] = {{mode, count}};
}

void EngineSim::SetReplySequence(uint32_t type, const std::vector<ReplyMode>& modes) {
  xal::LockGuard lock(mu_);
  auto& q = modes_[type];
  q.clear();
  for (ReplyMode m : modes) q.emplace_back(m, 1);
}

void EngineSim::SetVersionReply(const std::string& reply) {
  xal::LockGuard lock(mu_);
  versionReply_ = reply;
}

std::vector<std::string> EngineSim::VersionRequests() const {
  xal::LockGuard lock(mu_);
  return versionRequests_;
}

std::vector<ReceivedRecord> EngineSim::Records() const {
  xal::LockGuard lock(mu_);
  return records_;
}

std::vector<ReceivedRecord> EngineSim::RecordsOfType(uint32_t type) const {
  xal::LockGuard lock(mu_);
  std::vector<ReceivedRecord> out;
  for (const auto& r : records_)
    if (r.type == type) out.push_back(r);
  return out;
}

size_t EngineSim::Accepted() const {
  xal::LockGuard lock(mu_);
  return accepted_;
}

size_t EngineSim::OpenConnections() const {
  xal::LockGuard lock(mu_);
  return conns_.size();
}

bool EngineSim::SetListenMode(ListenMode mode) {
  bool ok = true;
  {
    xal::LockGuard lock(mu_);
    listenMode_ = mode;
    if (listener_ != -1) ok = ApplyListenModeLocked();
    cv_.notify_all();
  }
  WakeAcceptor();
  return ok;
}

ListenMode EngineSim::GetListenMode() const {
  xal::LockGuard lock(mu_);
  return listenMode_;
}

bool EngineSim::CloseConnection(size_t index) {
  xal::LockGuard lock(mu_);
  const auto it = conns_.find(index);
  if (it == conns_.end()) return false;
  closing_.insert(it->second);
  ::shutdown(it->second, SHUT_RDWR);
  cv_.notify_all();
  return true;
}

bool EngineSim::Recover() {
  {
    xal::LockGuard lock(mu_);
    modes_.clear();
    versionReply_ = "{\"return\": \"OK\"}";
  }
  return SetListenMode(ListenMode::kServe);
}

std::string EngineSim::StateLine() const {
  xal::LockGuard lock(mu_);
  std::ostringstream out;
  out << "{\"listen\":\"" << ListenModeName(listenMode_) << "\",\"accepted\":" << accepted_
      << ",\"open\":" << conns_.size() << ",\"version_requests\":" << versionRequests_.size()
      << ",\"records\":" << records_.size() << ",\"reloads\":" << reloads_ << ",\"rules\":" << rules_.size()
      << ",\"profiles\":" << profiles_.size() << ",\"log_level\":" << logLevel_ << ",\"alert_log\":" << alertLog_
      << "}";
  return out.str();
}

std::string EngineSim::Control(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  const auto word = [&in] {
    std::string w;
    in >> w;
    return w;
  };
  if (command == "listen") {
    const std::string name = word();
    for (ListenMode mode :
         {ListenMode::kServe, ListenMode::kRefuse, ListenMode::kStallAccept, ListenMode::kStallAnswer}) {
      if (name == ListenModeName(mode)) return SetListenMode(mode) ? "ok" : "error: cannot listen on " + path_;
    }
    return "error: listen serve|refuse|stall-accept|stall-answer";
  }
  if (command == "reply") {
    static const std::pair<const char*, ReplyMode> kModes[] = {
        {"accept", ReplyMode::kAccept}, {"error", ReplyMode::kErrorStatus}, {"generic", ReplyMode::kGeneric},
        {"third", ReplyMode::kThirdType}, {"stall", ReplyMode::kStall},     {"close", ReplyMode::kClose},
    };
    uint32_t type = 0;
    std::string name;
    int count = -1;
    if (!(in >> type >> name)) return "error: reply <type> accept|error|generic|third|stall|close [count]";
    if (!(in >> count)) count = -1;
    for (const auto& [text, mode] : kModes) {
      if (name == text) {
        SetReply(type, mode, count);
        return "ok";
      }
    }
    return "error: unknown reply mode " + name;
  }
  if (command == "version") {
    std::string reply;
    std::getline(in >> std::ws, reply);
    if (reply.empty()) return "error: version <reply text>";
    SetVersionReply(reply);
    return "ok";
  }
  if (command == "close") {
    const std::string which = word();
    if (which == "all") {
      std::vector<size_t> open;
      {
        xal::LockGuard lock(mu_);
        for (const auto& [index, fd] : conns_) open.push_back(index);
      }
      for (size_t index : open) CloseConnection(index);
      return "ok";
    }
    char* end = nullptr;
    const unsigned long index = std::strtoul(which.c_str(), &end, 10);
    if (which.empty() || *end != '\0') return "error: close <index>|all";
    return CloseConnection(index) ? "ok" : "error: no open connection " + which;
  }
  if (command == "restart") return Restart() ? "ok" : "error: cannot listen on " + path_;
  if (command == "recover") return Recover() ? "ok" : "error: cannot listen on " + path_;
  if (command == "state") return StateLine();
  return "error: unknown command " + command;
}

void EngineSim::ClearRecords() {
  xal::LockGuard lock(mu_);
  records_.clear();
  versionRequests_.clear();
}

std::map<uint32_t, uint32_t> EngineSim::Rules() const {
  xal::LockGuard lock(mu_);
  return rules_;
}

std::map<std::string, idps::ProfileInfoMsg> EngineSim::Profiles() const {
  xal::LockGuard lock(mu_);
  return profiles_;
}

uint32_t EngineSim::Reloads() const {
  xal::LockGuard lock(mu_);
  return reloads_;
}

uint32_t EngineSim::LogLevel() const {
  xal::LockGuard lock(mu_);
  return logLevel_;
}

int32_t EngineSim::AlertLogState() const {
  xal::LockGuard lock(mu_);
  return alertLog_;
}

void EngineSim::SetUptime(uint64_t uptime) {
  xal::LockGuard lock(mu_);
  uptime_ = uptime;
}

bool EngineSim::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    xal::UniqueLock lock(mu_);
    lock.WaitFor(cv_, std::chrono::milliseconds(20));
  }
}

}  // namespace xal::idpssim
