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

// The texts and tags of one command's records.
struct IdsTlvTexts {
  const char* name;  // the TLV name in the records
  const char* sendTag = "errorCode:IDSERR_INTERNAL";
  const char* invalidTag = "errorCode:IDSERR_SEND_RULE_UPDATE";
  const char* statusTag = "errorCode:IDSERR_INTERNAL";
  const char* invalidText = "ids: IDSEngine::%1: Received invalid response from IDS engine for %2 message\n";
};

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
                                bool report) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: Entering length = %2 \n", "doSend", length);
  const char* p = static_cast<const char*>(buffer);
  uint32_t sent = 0;
  while (sent < length) {
    const Io io = WaitFor(fd, POLLOUT, deadline);
    if (io != Io::kOk) {
      if (report && io != Io::kStopped) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Unable to send complete request (%2) to IDS engine\n", "doSend",
                length)
            .AddTag(kInternal);
      }
      return io == Io::kStopped ? io : Io::kTimeout;
    }
    const ssize_t n = ::send(fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (report) {
        IDS_LOG(kLogError, "ids: IDSEngine::%1: Error sending request toIDS Engine %2\n", "doSend", ErrnoText(errno))
            .AddTag(kInternal);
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
    std::lock_guard<std::mutex> lock(_xchgMutex);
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

template <class Resp>
bool IDSEngine::Command(const char* op, uint32_t type, const IdsTlvTexts& texts, const std::string& value,
                        Resp* response) {
  std::string reply;
  if (!SendRecvTlv(type, value, &reply)) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Failed to send: %2 to IDS engine\n", op, texts.name).AddTag(texts.sendTag);
    return false;
  }
  if (!response->ParseFromString(reply)) {
    IDS_LOG(kLogError, texts.invalidText, op, texts.name).AddTag(texts.invalidTag);
    return false;
  }
  if (response->status() != 1) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: Received %2 error from IDS engine\n", op, texts.name)
        .AddTag(texts.statusTag);
    return false;
  }
  return true;
}

template <class Req, class Resp>
bool IDSEngine::Command(const char* op, uint32_t type, const IdsTlvTexts& texts, const Req& request, Resp* response) {
  const std::string value = Serialized(request);
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1 sending %2 to idps, size: %3\n", op, texts.name,
          static_cast<unsigned long>(value.size()));
  return Command(op, type, texts, value, response);
}

namespace {

template <class Resp>
void StatusRecord(const char* op, const char* name, const Resp& r) {
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: %2 response: %3\n", op, name, r.status());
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
  const IdsTlvTexts t{"TLV_DUMP_COUNTERS"};
  idps::DumpCounterResponseMsg r;
  if (!Command("dumpCounters", kTlvDumpCounters, t, Scoped<idps::DumpCounterRequestMsg>(name), &r)) return false;
  StatusRecord("dumpCounters", t.name, r);
  *out = r.text();
  return true;
}

bool IDSEngine::getProfileStatus(std::string* out, const std::string& profileId) {
  const IdsTlvTexts t{"TLV_GET_PROFILE_STATUS"};
  idps::ProfileStatusResponseMsg r;
  if (!Command("getProfileStatus", kTlvGetProfileStatus, t, Scoped<idps::ProfileStatusRequestMsg>(profileId), &r))
    return false;
  StatusRecord("getProfileStatus", t.name, r);
  *out = r.text();
  return true;
}

bool IDSEngine::getUptime(uint64_t* uptime) {
  const IdsTlvTexts t{"TLV_GET_UPTIME"};
  idps::GetUptimeResponseMsg r;
  if (!Command("getUptime", kTlvGetUptime, t, idps::GetUptimeRequestMsg(), &r)) return false;
  StatusRecord("getUptime", t.name, r);
  *uptime = r.uptime();
  return true;
}

bool IDSEngine::listProfiles(std::set<std::string>* profileIds) {
  const IdsTlvTexts t{"TLV_LIST_TENANTS"};
  idps::ListProfilesResponseMsg r;
  if (!Command("listProfiles", kTlvListTenants, t, idps::ListProfilesRequestMsg(), &r)) return false;
  StatusRecord("listProfiles", t.name, r);
  for (const auto& id : r.profile_ids()) profileIds->insert(id);
  return true;
}

bool IDSEngine::getLogLevel(uint32_t* level) {
  const IdsTlvTexts t{"TLV_GET_LOGLEVEL"};
  idps::GetLogLevelResponseMsg r;
  if (!Command("getLogLevel", kTlvGetLogLevel, t, idps::GetLogLevelRequestMsg(), &r)) return false;
  StatusRecord("getLogLevel", t.name, r);
  *level = r.level();
  return true;
}

bool IDSEngine::setLogLevel(uint32_t level) {
  const IdsTlvTexts t{"TLV_SET_LOGLEVEL"};
  idps::SetLogLevelRequestMsg req;
  req.set_level(level);
  idps::SetLogLevelResponseMsg r;
  if (!Command("setLogLevel", kTlvSetLogLevel, t, req, &r)) return false;
  StatusRecord("setLogLevel", t.name, r);
  return true;
}

bool IDSEngine::getAlertLog(bool* enabled) {
  const IdsTlvTexts t{"TLV_GET_ALERTLOG"};
  idps::GetAlertLogResponseMsg r;
  if (!Command("getAlertLog", kTlvGetAlertLog, t, idps::GetAlertLogRequestMsg(), &r)) return false;
  StatusRecord("getAlertLog", t.name, r);
  *enabled = r.state() == 2;
  return true;
}

bool IDSEngine::setAlertLog(bool enable) {
  const IdsTlvTexts t{"TLV_SET_ALERTLOG"};
  idps::SetAlertLogRequestMsg req;
  req.set_state(enable ? 2 : 1);
  idps::SetAlertLogResponseMsg r;
  if (!Command("setAlertLog", kTlvSetAlertLog, t, req, &r)) return false;
  StatusRecord("setAlertLog", t.name, r);
  return true;
}

bool IDSEngine::ReloadSignatures() {
  const IdsTlvTexts t{"TLV_RELOAD_SIGNATURES"};
  idps::ReloadSignatureRequestMsg req;
  req.set_reload(2);
  idps::ReloadSignatureResponseMsg r;
  if (!Command("ReloadSignatures", kTlvReloadSignatures, t, req, &r)) return false;
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1 response TLV_RELOAD_SIGNATURES to idps OK\n", "ReloadSignatures");
  return true;
}

bool IDSEngine::getSignAction(uint32_t first, const std::string& text, uint32_t second, std::string* action) {
  idps::GetSignActionRequestMsg req;
  req.set_first(first);
  req.set_text(text);
  req.set_second(second);
  IdsTlvTexts t{"TLV_GET_SIGN_ACTION"};
  t.invalidText = "ids: IDSEngine::%1: Invalid resp from IDPS for %2 msg\n";
  idps::GetSignActionResponseMsg r;
  if (!Command("getSignAction", kTlvGetSignAction, t, req, &r)) return false;
  IDS_LOG(kLogDebug, "ids: IDSEngine::%1: TLV_GET_SIGN_ACTION response: %2, action: %3\n", "getSignAction",
          r.status(), Outside(r.action()));
  *action = r.action();
  return true;
}

bool IDSEngine::listRules(std::map<uint32_t, uint8_t>* rules) {
  const IdsTlvTexts t{"TLV_GET_RULES"};
  idps::GetRulesResponseMsg r;
  if (!Command("listRules", kTlvGetRules, t, idps::GetRulesRequestMsg(), &r)) return false;
  StatusRecord("listRules", t.name, r);
  for (const auto& e : r.rules()) (*rules)[e.rule_id()] = static_cast<uint8_t>(e.action() & 0xff);
  return true;
}

bool IDSEngine::UpdateRuleMap(const idps::RuleUpdateMsg& rules) {
  if (rules.rules_size() == 0) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: no rule data to send\n", "UpdateRuleMap").AddTag(kRuleTag);
    return false;
  }
  const IdsTlvTexts t{"TLV_UPDATE_RULE_MAP", kRuleTag, kRuleTag, kProfileTag};
  idps::RuleUpdateResponseMsg r;
  return Command("UpdateRuleMap", kTlvUpdateRuleMap, t, rules, &r);
}

bool IDSEngine::UpdateProfileMap(const IdsProfileList& profiles) {
  if (profiles.empty()) {
    IDS_LOG(kLogError, "ids: IDSEngine::%1: no profile data to send\n", "UpdateProfileMap").AddTag(kProfileTag);
    return false;
  }
  const IdsTlvTexts t{"TLV_UPDATE_PROFILE_MAP", kProfileTag, kProfileTag, kProfileTag};
  for (const auto& profile : profiles) {
    const std::string value = Serialized(*profile);
    IDS_LOG(kLogDebug, "ids: IDSEngine::%1 sending TLV_UPDATE_PROFILE_MAP to idps, size: %2, sync type: %3\n",
            "UpdateProfileMap", static_cast<unsigned long>(value.size()), profile->sync_type());
    idps::ProfileInfoResponseMsg r;
    if (!Command("UpdateProfileMap", kTlvUpdateProfileMap, t, value, &r)) return false;
  }
  return true;
}

}  // namespace Havlo
