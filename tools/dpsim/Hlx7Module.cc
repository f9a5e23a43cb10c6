#include "tools/dpsim/Hlx7Module.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"

namespace xal::dpsim {

using namespace Havlo::vxlan;

namespace {

Bytes Message(uint16_t type, size_t size) {
  Bytes m(size);
  PutBe16(m.data(), type);
  PutBe16(m.data() + 2, static_cast<uint16_t>(size));
  return m;
}

std::string Ipv4Text(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return buf;
}

std::string Ipv6Text(const uint8_t* p) {
  char buf[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, p, buf, sizeof buf) ? buf : "?";
}

std::string IdText(const uint8_t* p) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", p[0], p[1],
                p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return buf;
}

bool ParseU32(std::istringstream& in, uint32_t* out) {
  unsigned long v = 0;
  if (!(in >> v) || v > 0xffffffffUL) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::unique_ptr<Module> Hlx7Module::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<Hlx7Module>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

void Hlx7Module::SendToAgent(Bytes msg) {
  if (port_ != nullptr && connected_) port_->Send(std::move(msg));
}

void Hlx7Module::OnConnect(ChannelPort& port) {
  port_ = &port;
  connected_ = true;
  sessionOpen_ = false;
  Changed();
}

void Hlx7Module::OnDisconnect(ChannelPort& /*port*/) {
  connected_ = false;
  port_ = nullptr;
  sessionOpen_ = false;
  Changed();
}

void Hlx7Module::SendSessionControl(uint8_t kind) {
  Bytes m = Message(kMsgSessionCtrl, kSessionCtrlMsgSize);
  PutBe16(m.data() + 4, kSessionCtrlRecord);
  PutBe16(m.data() + 6, 9);
  m[8] = kind;
  PutBe32(m.data() + 9, sessionId_);
  SendToAgent(std::move(m));
}

void Hlx7Module::ReportVni(uint32_t vni, uint32_t switchId, bool join) {
  Bytes m = Message(kMsgVniMbrChange, kVniMbrChangeMsgSize);
  PutBe32(m.data() + 4, switchId);
  PutBe32(m.data() + 8, vni);
  m[12] = join ? 1 : 0;
  SendToAgent(std::move(m));
}

void Hlx7Module::ReportInstance(uint32_t switchId, bool join) {
  Bytes m = Message(kMsgInstanceChange, kInstanceChangeMsgSize);
  PutBe32(m.data() + 4, switchId);
  m[8] = join ? 1 : 0;
  SendToAgent(std::move(m));
}

void Hlx7Module::OpenSession(uint32_t id) {
  sessionId_ = id;
  sessionOpen_ = true;
  syncEnded_ = false;
  ++sessions_;
  // A new session starts from what the module holds: the agent sets it up again.
  for (auto& [vni, v] : vnis_) v.setUp = false, v.link.clear();
  SendSessionControl(kSessionOpenAck);
  for (uint32_t instance : instances_) ReportInstance(instance, true);
  for (const auto& [vni, v] : vnis_)
    if (v.joined) ReportVni(vni, v.switchId, true);
  if (!holdSync_) {
    SendSessionControl(kSessionFullSyncEnd);
    syncEnded_ = true;
  }
}

void Hlx7Module::OnMessage(ChannelPort& port, const Bytes& msg) {
  port_ = &port;
  if (msg.size() < kHeaderSize || MsgLength(msg.data()) != msg.size()) return;
  const uint8_t* m = msg.data();
  switch (MsgType(m)) {
    case kMsgSessionCtrl:
      if (msg.size() >= kSessionCtrlMsgSize && GetBe16(m + 4) == kSessionCtrlRecord && m[8] == kSessionOpen)
        OpenSession(GetBe32(m + 9));
      break;
    case kMsgOutOfSyncQuery: {
      Bytes r = Message(kMsgOutOfSyncReport, 9);
      PutBe16(r.data() + 4, kOutOfSyncRecord);
      PutBe16(r.data() + 6, 5);
      r[8] = outOfSync_ ? 1 : 0;
      SendToAgent(std::move(r));
      break;
    }
    case kMsgConfigure:
      HandleConfigure(msg);
      break;
    case kMsgVniMbrChange:
      if (msg.size() >= kVniMbrChangeMsgSize && m[12] == 1) {
        VniState& v = vnis_[GetBe32(m + 8)];
        v.switchId = GetBe32(m + 4);
        v.setUp = true;
      }
      break;
    case kMsgLinkChange:
      for (size_t at = 9; msg.size() >= 9 && at + 6 <= msg.size(); at += 6) {
        VniState& v = vnis_[GetBe32(m + at)];
        v.switchId = GetBe32(m + 4);
        v.link = m[8] == 0 ? "up" : m[8] == 1 ? "down" : "sync end";
      }
      break;
    case kMsgCtlrIpUpdate:
      if (msg.size() >= kCtlrIpUpdateMsgSize) {
        VniState& v = vnis_[GetBe32(m + 8)];
        const uint32_t type = GetHost32(m + 16);
        std::string text = "type " + std::to_string(type);
        if (type & kAddrIpv4) text += " " + Ipv4Text(GetBe32(m + 12));
        if (type & kAddrIpv6) text += " " + Ipv6Text(m + 20);
        v.controller = text;
      }
      break;
    case kMsgGlobalReplicationChange:
      if (msg.size() >= kGlobalReplicationMsgSize) globalReplication_[GetBe32(m + 4)] = m[8] ? "enable" : "disable";
      break;
    case kMsgRoutingDomainMbrChange:
      if (msg.size() >= kRoutingDomainMbrMsgSize)
        routingDomains_[IdText(m + 9) + " switch " + std::to_string(GetBe32(m + 4)) + (m[25] ? " global" : "")] =
            m[8] == 1 ? "join" : "leave";
      break;
    case kMsgUpdate:
      HandleUpdate(msg);
      break;
    default:
      break;
  }
  Changed();
}

void Hlx7Module::HandleConfigure(const Bytes& msg) {
  const uint8_t* m = msg.data();
  for (size_t at = kHeaderSize; at + 4 <= msg.size();) {
    const uint16_t item = GetBe16(m + at);
    const size_t len = GetBe16(m + at + 2);
    if (len < 4 || at + len > msg.size()) return;
    const uint8_t* v = m + at + 4;
    static const std::map<uint16_t, const char*> kNames = {{kCfgMaxMsgLength, "max-len"},   {kCfgFreqPeriod, "freq-period"},
                                                           {kCfgFreqQuery, "query-limit"},  {kCfgFreqUpdate, "update-limit"},
                                                           {kCfgBteAgeing, "bte-ageing"},   {kCfgArpAgeing, "arp-ageing"}};
    if (auto name = kNames.find(item); name != kNames.end() && len >= 6) {
      config_[name->second] = std::to_string(GetBe16(v));
    } else if ((item == kCfgMacLimit || item == kCfgSubnetAccessMode) && len >= 16) {
      VniState& s = vnis_[GetBe32(v + 4)];
      if (item == kCfgMacLimit)
        s.macLimit = GetBe32(v + 8);
      else
        s.subnetMode = static_cast<int>(GetBe32(v + 8));
    } else if (item == kCfgRoutingDomain && len >= 28) {
      vnis_[GetBe32(v + 4)].routingDomain = IdText(v + 8);
    }
    at += len;
  }
}

void Hlx7Module::HandleUpdate(const Bytes& msg) {
  const uint8_t* m = msg.data();
  for (size_t at = kHeaderSize; at + 4 <= msg.size();) {
    const uint16_t type = GetBe16(m + at);
    const size_t len = GetBe16(m + at + 2);
    if (len < 4 || at + len > msg.size()) return;
    if (type == kDataRdList && len >= 9) {
      std::vector<std::string>& list = rdLists_[GetBe32(m + at + 4)];
      list.clear();
      for (size_t id = at + 9; id + kRoutingDomainIdSize <= at + len; id += kRoutingDomainIdSize)
        list.push_back(IdText(m + id));
    }
    at += len;
  }
}

bool Hlx7Module::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  uint32_t a = 0, b = 0;
  if (key == "vni") {
    if (!ParseU32(in, &a) || !ParseU32(in, &b)) {
      *error = "hlx7: vni needs <vni> <switch id>";
      return false;
    }
    VniState& v = vnis_[a];
    v.switchId = b;
    v.joined = true;
    if (sessionOpen_) ReportVni(a, b, true);
  } else if (key == "leave") {
    auto it = ParseU32(in, &a) ? vnis_.find(a) : vnis_.end();
    if (it == vnis_.end() || !it->second.joined) {
      *error = "hlx7: no joined VNI: " + line;
      return false;
    }
    if (sessionOpen_) ReportVni(a, it->second.switchId, false);
    vnis_.erase(it);
  } else if (key == "instance" || key == "instance-leave") {
    if (!ParseU32(in, &a)) {
      *error = "hlx7: " + key + " needs <switch id>";
      return false;
    }
    const bool join = key == "instance";
    if (join)
      instances_.insert(a);
    else
      instances_.erase(a);
    if (sessionOpen_) ReportInstance(a, join);
  } else if (key == "outofsync") {
    Bytes r = Message(kMsgOutOfSyncReport, 9);
    PutBe16(r.data() + 4, kOutOfSyncRecord);
    PutBe16(r.data() + 6, 5);
    r[8] = 1;
    SendToAgent(std::move(r));
  } else if (key == "fullsyncend") {
    if (!sessionOpen_) {
      *error = "hlx7: no session open";
      return false;
    }
    SendSessionControl(kSessionFullSyncEnd);
    syncEnded_ = true;
  } else {
    std::string value;
    std::getline(in >> std::ws, value);
    if (key == "status" && (value == "sync" || value == "outofsync")) {
      outOfSync_ = value == "outofsync";
    } else if (key == "hold-sync" && (value == "on" || value == "off")) {
      holdSync_ = value == "on";
    } else if (key == "statefile" && !value.empty()) {
      stateFile_ = value;
    } else if (key == "state" && !value.empty()) {
      WriteState(value);
      return true;
    } else {
      *error = "hlx7: unknown setting: " + line;
      return false;
    }
  }
  Changed();
  return true;
}

std::string Hlx7Module::Describe(const Bytes& msg) const { return FormatVxlanMsg(msg.data(), msg.size()); }

std::string Hlx7Module::StateText() const {
  std::ostringstream os;
  os << "channel " << (connected_ ? "connected" : "closed") << ", session " << sessionId_
     << (sessionOpen_ ? (syncEnded_ ? " synced" : " open") : " none") << ", sessions " << sessions_ << '\n';
  os << "config";
  for (const auto& [name, value] : config_) os << ' ' << name << ' ' << value;
  os << '\n';
  for (uint32_t instance : instances_) os << "instance " << instance << '\n';
  for (const auto& [vni, v] : vnis_) {
    os << "vni " << vni << " switch " << v.switchId << (v.joined ? " joined" : "") << (v.setUp ? " set-up" : "");
    if (!v.link.empty()) os << " link " << v.link;
    if (!v.controller.empty()) os << " controller " << v.controller;
    if (v.macLimit != 0) os << " mac-limit " << v.macLimit;
    if (v.subnetMode >= 0) os << " subnet-mode " << v.subnetMode;
    if (!v.routingDomain.empty()) os << " routing-domain " << v.routingDomain;
    os << '\n';
  }
  for (const auto& [sw, mode] : globalReplication_) os << "global-replication " << sw << ' ' << mode << '\n';
  for (const auto& [key, op] : routingDomains_) os << "routing-domain " << key << ' ' << op << '\n';
  for (const auto& [sw, ids] : rdLists_) {
    os << "rd-list " << sw << " (" << ids.size() << "):";
    for (const auto& id : ids) os << ' ' << id;
    os << '\n';
  }
  return os.str();
}

void Hlx7Module::WriteState(const std::string& path) const { WriteStateFile(path, StateText()); }

void Hlx7Module::Changed() const {
  if (!stateFile_.empty()) WriteState(stateFile_);
}

}  // namespace xal::dpsim
