// The command layer of the engine client: type-length-value exchanges on the command socket
// and the thirteen commands built on them.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ids/IDSEngine.h"
#include "ids/IdsLog.h"
#include "ostrad/xal/lcp/idps.pb.h"

namespace Havlo {

namespace idps = ostrad::xal::lcp::idps;

namespace {

constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";
constexpr const char* kRuleTag = "errorCode:IDSERR_SEND_RULE_UPDATE";
constexpr const char* kProfileTag = "errorCode:IDSERR_SEND_PROFILE_UPDATE";

std::string ErrnoText(int err) { return std::strerror(err); }

template <class T>
std::string Serialized(const T& msg) {
  std::string out;
  msg.SerializeToString(&out);
  return out;
}

}  // namespace

IDSEngine::Io IDSEngine::doSend(int fd, const void* buffer, uint32_t length, Clock::time_point deadline,
                                bool report, const Sender& sender) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Entering length = %2 \n", "doSend", length);
  const char* p = static_cast<const char*>(buffer);
  uint32_t sent = 0;
  while (sent < length) {
    const Io io = WaitFor(fd, POLLOUT, deadline);
    if (io != Io::kOk) {
      if (report && io != Io::kStopped) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Unable to send complete request (%2) to IDS engine\n", sender.op,
                length)
            .AddTag(kInternal);
      }
      return io == Io::kStopped ? io : Io::kTimeout;
    }
    const ssize_t n = ::send(fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (report) {
        const std::string why = ErrnoText(errno);
        IDS_LOG(kLogError, sender.sendFailed, sender.op, why).AddTag(kInternal);
      }
      return Io::kError;
    }
    sent += static_cast<uint32_t>(n);
  }
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Returning success\n", "doSend");
  return Io::kOk;
}

IDSEngine::Io IDSEngine::doReceive(int fd, uint8_t* buffer, uint32_t length, Clock::time_point deadline) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Entering length = %2 \n", "doReceive", length);
  uint32_t got = 0;
  Io result = Io::kOk;
  while (got < length) {
    if (const Io io = WaitFor(fd, POLLIN, deadline); io != Io::kOk) {
      result = io == Io::kStopped ? io : Io::kTimeout;
      break;
    }
    const ssize_t n = ::recv(fd, buffer + got, length - got, MSG_DONTWAIT);
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1: read ret len: %2\n", "doReceive", static_cast<long>(n));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Error communicating with IDS Engine %2\n", "doReceive", ErrnoText(errno))
          .AddTag(kInternal);
      result = Io::kError;
      break;
    }
    if (n == 0) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Received EOF (ret = 0)\n", "doReceive");
      result = Io::kEof;
      break;
    }
    got += static_cast<uint32_t>(n);
  }
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Returning %2 \n", "doReceive", got == length);
  return result;
}

IDSEngine::Io IDSEngine::doReceive(int fd, std::string* out, uint32_t length, Clock::time_point deadline) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Entering length = %2 \n", "doReceive", length);
  char buf[512];
  Io result = Io::kOk;
  while (out->size() < length) {
    if (const Io io = WaitFor(fd, POLLIN, deadline); io != Io::kOk) {
      result = io == Io::kStopped ? io : Io::kTimeout;
      break;
    }
    const size_t want = std::min<size_t>(sizeof(buf), length - out->size());
    const ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Error communicating with IDS Engine %2\n", "doReceive", ErrnoText(errno))
          .AddTag(kInternal);
      result = Io::kError;
      break;
    }
    if (n == 0) {
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Received EOF (ret = 0)\n", "doReceive");
      result = Io::kEof;
      break;
    }
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1: read ret len: %2, buf: %3\n", "doReceive", static_cast<long>(n),
            Outside(std::string_view(buf, static_cast<size_t>(n))));
    out->append(buf, static_cast<size_t>(n));
  }
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Returning %2 \n", "doReceive", out->size() == length);
  return result;
}

bool IDSEngine::SendRecvTlv(uint32_t type, const std::string& request, std::string* response) {
  bool dropped = false;
  bool ok = false;
  {
    xal::LockGuard<xal::Mutex> lock(_xchgMutex);
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Entering req size: type %2, len %3\n", "SendRecvTlv", type,
            static_cast<unsigned long>(request.size()));
    const int fd = _cmdFd.load();
    if (fd == -1) {
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Connection with IDS Engine not yet established\n", "SendRecvTlv")
          .AddTag(kInternal);
      return false;
    }
    const Clock::time_point deadline = Clock::now() + _limits.exchangeTimeout;
    uint8_t header[8];
    const uint32_t length = static_cast<uint32_t>(request.size());
    std::memcpy(header, &type, 4);
    std::memcpy(header + 4, &length, 4);
    Io io = doSend(fd, header, sizeof(header), deadline);
    if (io == Io::kOk && length != 0) io = doSend(fd, request.data(), length, deadline);
    if (io != Io::kOk) {
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Error sending command\n", "SendRecvTlv").AddTag(kInternal);
      dropped = io != Io::kStopped;
    } else if ((io = doReceive(fd, header, sizeof(header), deadline)) != Io::kOk) {
      IDS_LOG(kLogError, "ids: IDSEngine::%1: ERROR receiving tlv\n", "SendRecvTlv").AddTag(kInternal);
      dropped = io != Io::kStopped;
    } else {
      uint32_t replyType = 0;
      uint32_t replyLength = 0;
      std::memcpy(&replyType, header, 4);
      std::memcpy(&replyLength, header + 4, 4);
      IDS_LOG(kLogDebug, "ids: IDSEngine::%1: received TLV type %2, length %3 \n", "SendRecvTlv", replyType,
              replyLength);
      if (replyLength > _limits.maxReplyValue) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Reply of %2 bytes from IDS engine exceeds %3 bytes\n", "SendRecvTlv",
                replyLength, _limits.maxReplyValue)
            .AddTag(kInternal);
        IDS_LOG(kLogError, "ids: IDSEngine::%1: ERROR receiving tlv\n", "SendRecvTlv").AddTag(kInternal);
        dropped = true;
      } else if ((io = doReceive(fd, response, replyLength, deadline)) != Io::kOk) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: ERROR receiving value\n", "SendRecvTlv").AddTag(kInternal);
        IDS_LOG(kLogError, "ids: IDSEngine::%1: ERROR receiving tlv\n", "SendRecvTlv").AddTag(kInternal);
        dropped = io != Io::kStopped;
      } else if (replyType == type) {
        IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Returning success with response of size %2\n", "SendRecvTlv",
                replyLength);
        ok = true;
      } else if (replyType == kTlvGenericResponse) {
        idps::GenericResponseMsg generic;
        if (!generic.ParseFromString(*response)) {
          IDS_LOG(kLogError, "ids: IDSEngine::%1: Received invalid response from IDS engine for %2 message\n",
                  "SendRecvTlv", type)
              .AddTag(kInternal);
        } else {
          IDS_LOG(kLogError, "ids: IDSEngine::%1: Received error response %2 from IDS engine for %3 message\n",
                  "SendRecvTlv", generic.status(), type)
              .AddTag(kInternal);
        }
      } else {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Invalid response of type %2 size %3 for %4 message\n", "SendRecvTlv",
                replyType, replyLength, type)
            .AddTag(kInternal);
      }
    }
    if (dropped) {
      // A failed connection, or a stream no longer on a record boundary: both connections go and
      // the connect loop opens them again.
      IDS_LOG(kLogError, "ids: IDSEngine::%1: Closing the connections to IDS engine to reconnect\n", "SendRecvTlv")
          .AddTag(kInternal);
      DropConnectionsLocked();
    }
  }
  if (dropped) WakeConnectLoop();
  return ok;
}

namespace {

// One command as its records name it, and the error code of each way it fails.
struct IdsCommandSpec {
  const char* op;    // the function in the records
  uint32_t type;     // its TLV type
  const char* name;  // the TLV name in the records
  const char* sendTag = kInternal;
  const char* invalidTag = kRuleTag;
  const char* statusTag = kInternal;
  const char* invalidText = "ids: IDSEngine::%1: Received invalid response from IDS engine for %2 message\n";
  bool statusRecord = true;  // "<name> response: <status>" once it succeeded
};

template <class Req, class Resp>
struct IdsCommand : IdsCommandSpec {
  using Request = Req;
  using Response = Resp;
};

// The thirteen commands.
constexpr IdsCommand<idps::DumpCounterRequestMsg, idps::DumpCounterResponseMsg> kDumpCounters{
    {"dumpCounters", kTlvDumpCounters, "TLV_DUMP_COUNTERS"}};
constexpr IdsCommand<idps::GetUptimeRequestMsg, idps::GetUptimeResponseMsg> kGetUptime{
    {"getUptime", kTlvGetUptime, "TLV_GET_UPTIME"}};
constexpr IdsCommand<idps::ListProfilesRequestMsg, idps::ListProfilesResponseMsg> kListProfiles{
    {"listProfiles", kTlvListTenants, "TLV_LIST_TENANTS"}};
constexpr IdsCommand<idps::GetLogLevelRequestMsg, idps::GetLogLevelResponseMsg> kGetLogLevel{
    {"getLogLevel", kTlvGetLogLevel, "TLV_GET_LOGLEVEL"}};
constexpr IdsCommand<idps::SetLogLevelRequestMsg, idps::SetLogLevelResponseMsg> kSetLogLevel{
    {"setLogLevel", kTlvSetLogLevel, "TLV_SET_LOGLEVEL"}};
constexpr IdsCommand<idps::GetAlertLogRequestMsg, idps::GetAlertLogResponseMsg> kGetAlertLog{
    {"getAlertLog", kTlvGetAlertLog, "TLV_GET_ALERTLOG"}};
constexpr IdsCommand<idps::SetAlertLogRequestMsg, idps::SetAlertLogResponseMsg> kSetAlertLog{
    {"setAlertLog", kTlvSetAlertLog, "TLV_SET_ALERTLOG"}};
constexpr IdsCommand<idps::RuleUpdateMsg, idps::RuleUpdateResponseMsg> kUpdateRuleMap{
    {.op = "UpdateRuleMap",
     .type = kTlvUpdateRuleMap,
     .name = "TLV_UPDATE_RULE_MAP",
     .sendTag = kRuleTag,
     .invalidTag = kRuleTag,
     .statusTag = kProfileTag,
     .statusRecord = false}};
constexpr IdsCommand<idps::ProfileInfoMsg, idps::ProfileInfoResponseMsg> kUpdateProfileMap{
    {.op = "UpdateProfileMap",
     .type = kTlvUpdateProfileMap,
     .name = "TLV_UPDATE_PROFILE_MAP",
     .sendTag = kProfileTag,
     .invalidTag = kProfileTag,
     .statusTag = kProfileTag,
     .statusRecord = false}};
constexpr IdsCommand<idps::ReloadSignatureRequestMsg, idps::ReloadSignatureResponseMsg> kReloadSignatures{
    {.op = "ReloadSignatures", .type = kTlvReloadSignatures, .name = "TLV_RELOAD_SIGNATURES", .statusRecord = false}};
constexpr IdsCommand<idps::GetSignActionRequestMsg, idps::GetSignActionResponseMsg> kGetSignAction{
    {.op = "getSignAction",
     .type = kTlvGetSignAction,
     .name = "TLV_GET_SIGN_ACTION",
     .invalidText = "ids: IDSEngine::%1: Invalid resp from IDPS for %2 msg\n",
     .statusRecord = false}};
constexpr IdsCommand<idps::GetRulesRequestMsg, idps::GetRulesResponseMsg> kListRules{
    {"listRules", kTlvGetRules, "TLV_GET_RULES"}};
constexpr IdsCommand<idps::ProfileStatusRequestMsg, idps::ProfileStatusResponseMsg> kGetProfileStatus{
    {"getProfileStatus", kTlvGetProfileStatus, "TLV_GET_PROFILE_STATUS"}};

// One exchange of a command's serialised request: true with the reply parsed into *response
// and its status success; false after the command's record of the failure.
template <class Resp>
bool Exchange(IDSEngine& engine, const IdsCommandSpec& c, const std::string& value, Resp* response) {
  std::string reply;
  if (!engine.SendRecvTlv(c.type, value, &reply)) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Failed to send: %2 to IDS engine\n", c.op, c.name).AddTag(c.sendTag);
    return false;
  }
  if (!response->ParseFromString(reply)) {
    IDS_LOG(kLogError, c.invalidText, c.op, c.name).AddTag(c.invalidTag);
    return false;
  }
  if (response->status() != 1) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Received %2 error from IDS engine\n", c.op, c.name).AddTag(c.statusTag);
    return false;
  }
  if (c.statusRecord) {
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1: %2 response: %3\n", c.op, c.name, response->status());
  }
  return true;
}

// A command from request to output: take(reply) is called only when it succeeded, to write the
// caller's outputs.
template <class Command, class Take>
bool Run(IDSEngine& engine, const Command& c, const typename Command::Request& request, Take take) {
  const std::string value = Serialized(request);
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1 sending %2 to idps, size: %3\n", c.op, c.name,
          static_cast<unsigned long>(value.size()));
  typename Command::Response reply;
  if (!Exchange(engine, c, value, &reply)) return false;
  take(reply);
  return true;
}

template <class Req>
Req Scoped(const std::string& name) {
  Req req;
  if (name.empty()) {
    req.set_scope(2);
  } else {
    req.set_scope(1);
    req.set_name(name);
  }
  return req;
}

}  // namespace

bool IDSEngine::dumpCounters(std::string* out, const std::string& name) {
  return Run(*this, kDumpCounters, Scoped<idps::DumpCounterRequestMsg>(name), [&](const auto& r) { *out = r.text(); });
}

bool IDSEngine::getProfileStatus(std::string* out, const std::string& profileId) {
  return Run(*this, kGetProfileStatus, Scoped<idps::ProfileStatusRequestMsg>(profileId),
             [&](const auto& r) { *out = r.text(); });
}

bool IDSEngine::getUptime(uint64_t* uptime) {
  return Run(*this, kGetUptime, {}, [&](const auto& r) { *uptime = r.uptime(); });
}

bool IDSEngine::listProfiles(std::set<std::string>* profileIds) {
  return Run(*this, kListProfiles, {}, [&](const auto& r) {
    for (const auto& id : r.profile_ids()) profileIds->insert(id);
  });
}

bool IDSEngine::getLogLevel(uint32_t* level) {
  return Run(*this, kGetLogLevel, {}, [&](const auto& r) { *level = r.level(); });
}

bool IDSEngine::setLogLevel(uint32_t level) {
  idps::SetLogLevelRequestMsg req;
  req.set_level(level);
  return Run(*this, kSetLogLevel, req, [](const auto&) {});
}

bool IDSEngine::getAlertLog(bool* enabled) {
  return Run(*this, kGetAlertLog, {}, [&](const auto& r) { *enabled = r.state() == 2; });
}

bool IDSEngine::setAlertLog(bool enable) {
  idps::SetAlertLogRequestMsg req;
  req.set_state(enable ? 2 : 1);
  return Run(*this, kSetAlertLog, req, [](const auto&) {});
}

bool IDSEngine::ReloadSignatures() {
  idps::ReloadSignatureRequestMsg req;
  req.set_reload(2);
  return Run(*this, kReloadSignatures, req, [](const auto&) {
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1 response TLV_RELOAD_SIGNATURES to idps OK\n", "ReloadSignatures");
  });
}

bool IDSEngine::getSignAction(uint32_t first, const std::string& text, uint32_t second, std::string* action) {
  idps::GetSignActionRequestMsg req;
  req.set_first(first);
  req.set_text(text);
  req.set_second(second);
  return Run(*this, kGetSignAction, req, [&](const auto& r) {
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1: TLV_GET_SIGN_ACTION response: %2, action: %3\n", "getSignAction",
            r.status(), Outside(r.action()));
    *action = r.action();
  });
}

bool IDSEngine::listRules(std::map<uint32_t, uint8_t>* rules) {
  return Run(*this, kListRules, {}, [&](const auto& r) {
    for (const auto& e : r.rules()) (*rules)[e.rule_id()] = static_cast<uint8_t>(e.action() & 0xff);
  });
}

bool IDSEngine::UpdateRuleMap(const idps::RuleUpdateMsg& rules) {
  if (rules.rules_size() == 0) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: no rule data to send\n", "UpdateRuleMap").AddTag(kRuleTag);
    return false;
  }
  return Run(*this, kUpdateRuleMap, rules, [](const auto&) {});
}

bool IDSEngine::UpdateProfileMap(const IdsProfileList& profiles) {
  if (profiles.empty()) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: no profile data to send\n", "UpdateProfileMap").AddTag(kProfileTag);
    return false;
  }
  for (const auto& profile : profiles) {
    const std::string value = Serialized(*profile);
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1 sending TLV_UPDATE_PROFILE_MAP to idps, size: %2, sync type: %3\n",
            "UpdateProfileMap", static_cast<unsigned long>(value.size()), profile->sync_type());
    idps::ProfileInfoResponseMsg r;
    if (!Exchange(*this, kUpdateProfileMap, value, &r)) return false;
  }
  return true;
}

}  // namespace Havlo
