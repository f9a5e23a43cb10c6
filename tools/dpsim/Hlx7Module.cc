#include "tools/dpsim/Hlx7Module.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/AddressText.h"

namespace xal::dpsim {

using namespace Havlo::vxlan;

namespace {

Bytes Message(uint16_t type, size_t size) {
  Bytes m(size);
  PutBe16(m.data(), type);
  PutBe16(m.data() + 2, static_cast<uint16_t>(size));
  return m;
}

using Havlo::Ipv4Text;

std::string Ipv6Text(const uint8_t* p) { return Havlo::Ipv6BytesText(p, Havlo::Ipv6Form::kCompressed); }

std::string IdText(const uint8_t* p) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", p[0], p[1],
                p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return buf;
}

std::string MacText(const uint8_t* p) { return Havlo::MacBytesText(p); }

bool ParseMac(const std::string& text, uint64_t* mac) {
  unsigned b[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
    return false;
  *mac = 0;
  for (unsigned v : b) {
    if (v > 255) return false;
    *mac = *mac << 8 | v;
  }
  return true;
}

bool ParseIpv4(const std::string& text, uint32_t* out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

const char* EncapText(uint8_t code) {
  switch (code) {
    case 0: return "vxlan";
    case 1: return "vxstt";
    case 2: return "geneve";
    default: return "invalid";
  }
}

// A 57-byte VTEP record as the state text shows it.
std::string VtepText(const uint8_t* r) {
  const uint32_t type = GetHost32(r + 21);
  std::string text = "vtep ";
  if (type & kAddrIpv4) text += Ipv4Text(GetBe32(r));
  if (type == kAddrBoth) text += "/";
  if (type & kAddrIpv6) text += Ipv6Text(r + 25);
  char buf[64];
  std::snprintf(buf, sizeof buf, " label %x encap %s mtep %u", GetBe32(r + 4), EncapText(r[18]), r[19]);
  return text + buf;
}

// The entry of a VM MAC record (40 bytes) as the state text shows it.
std::string VmMacText(const uint8_t* e) {
  std::string text = "vm-mac " + MacText(e);
  const uint32_t type = GetHost32(e + 20);
  if (type & kAddrIpv4) text += " vtep " + Ipv4Text(GetBe32(e + 12));
  if (type & kAddrIpv6) text += " vtep " + Ipv6Text(e + 24);
  if (GetBe32(e + 16) != 0) text += " label " + std::to_string(GetBe32(e + 16));
  if (GetMac(e + 6) != 0) text += " vtep-mac " + MacText(e + 6);
  return text;
}

// A report record of the module: data type, the fields before the entries, removed count and
// one entry.
Bytes Report(uint16_t dataType, const Bytes& head, bool add, const Bytes& entry) {
  Bytes record(4);
  PutBe16(record.data(), dataType);
  record.insert(record.end(), head.begin(), head.end());
  record.push_back(0);
  record.push_back(add ? 0 : 1);
  record.insert(record.end(), entry.begin(), entry.end());
  PutBe16(record.data() + 2, static_cast<uint16_t>(record.size()));
  Bytes m = Message(kMsgUpdate, 4 + record.size());
  std::copy(record.begin(), record.end(), m.begin() + 4);
  return m;
}

Bytes Be32Bytes(uint32_t v) {
  Bytes b(4);
  PutBe32(b.data(), v);
  return b;
}

// The payload of a TEP alarm TLV: switch name (81), pyxnic name (16), action, state, IPv6 flag.
constexpr size_t kTepAlarmPayload = 106;

// A 57-byte IPv4 VTEP record: address, label, geneve, MTEP capability 1.
Bytes VtepRecord(uint32_t ipv4, uint32_t label) {
  Bytes r(kVtepRecordSize);
  PutBe32(r.data(), ipv4);
  PutBe32(r.data() + 4, label);
  r[18] = 2;
  r[19] = 1;
  PutHost32(r.data() + 21, kAddrIpv4);
  return r;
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

bool Hlx7Module::SendNow(Bytes msg, std::string* error) {
  if (port_ == nullptr || !connected_) {
    *error = "hlx7: no agent connected";
    return false;
  }
  port_->Send(std::move(msg));
  return true;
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
  for (auto& [vni, v] : vnis_) v.setUp = false, v.link.clear(), v.fib.clear();
  groups_.clear();
  rdFib_.clear();
  bfdSessions_.clear();
  SendSessionControl(kSessionOpenAck);
  for (uint32_t instance : instances_) ReportInstance(instance, true);
  for (const auto& [vni, v] : vnis_)
    if (v.joined) ReportVni(vni, v.switchId, true);
  ReportHeld();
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
    } else if (item == kCfgBfd && len >= 69) {
      // The distributed switch's identifier text, up to 48 bytes; printable bytes only.
      std::string qvs;
      for (size_t i = 0; i < 48 && v[i] != 0; ++i) qvs += (v[i] > 0x20 && v[i] < 0x7f) ? char(v[i]) : '?';
      bfdConfig_["bfd-config " + qvs] = "flags " + std::to_string(v[49]) + " enabled " + std::to_string(v[50]) +
                                        " interval " + std::to_string(GetBe32(v + 53)) + " latency " +
                                        std::to_string(v[48]);
    } else if (item == kCfgEvpnGlobalBfd && len >= 24) {
      bfdConfig_["evpn-bfd"] = "flags " + std::to_string(v[4]) + " enabled " + std::to_string(v[5]) + " interval " +
                               std::to_string(GetBe32(v + 8)) + " multiple " + std::to_string(GetBe32(v + 12));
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
    ApplyRecord(type, m + at, len);
    at += len;
  }
}

void Hlx7Module::ApplyRecord(uint16_t type, const uint8_t* r, size_t len) {
  // Removed entries first, then added ones, whole entries only.
  const auto walk = [&](size_t countAt, size_t from, size_t size, const auto& apply) {
    if (len < from) return;
    const size_t whole = (len - from) / size;
    const size_t removed = std::min<size_t>(GetBe16(r + countAt), whole);
    for (size_t i = 0; i < whole; ++i) apply(r + from + i * size, i >= removed);
  };
  const auto edit = [](std::set<std::string>& set, const std::string& text, bool add) {
    if (add)
      set.insert(text);
    else
      set.erase(text);
  };
  switch (type) {
    case kDataRdList: {
      if (len < 9) return;
      const uint32_t sw = GetBe32(r + 4);
      std::vector<std::string>& list = rdLists_[sw];
      if (!rdListMore_[sw]) list.clear();
      rdListMore_[sw] = r[8] != 0;
      for (size_t id = 9; id + kRoutingDomainIdSize <= len; id += kRoutingDomainIdSize) list.push_back(IdText(r + id));
      break;
    }
    case kDataVtepMbr:
      if (len >= 14)
        walk(12, 14, kVtepRecordSize,
             [&](const uint8_t* e, bool add) { edit(vnis_[GetBe32(r + 8)].fib, VtepText(e), add); });
      break;
    case kDataVmMac:
      if (len >= 14)
        walk(12, 14, kVmMacEntrySize,
             [&](const uint8_t* e, bool add) { edit(vnis_[GetBe32(r + 8)].fib, VmMacText(e), add); });
      break;
    case kDataVmIpv4:
    case kDataVmIpv6: {
      const bool v6 = type == kDataVmIpv6;
      if (len >= 14)
        walk(12, 14, v6 ? kVmIpv6EntrySize : kVmIpv4EntrySize, [&](const uint8_t* e, bool add) {
          edit(vnis_[GetBe32(r + 8)].fib,
               "vm-ip " + (v6 ? Ipv6Text(e) : Ipv4Text(GetBe32(e))) + " mac " + MacText(e + (v6 ? 16 : 4)), add);
        });
      break;
    }
    case kDataVtepGroup:
      if (len >= 16 && GetBe16(r + 8) != 0) {
        groups_.erase(GetBe32(r + 12));
      } else if (len >= 21) {
        std::ostringstream os;
        const size_t members = r[20];
        os << "switch " << GetBe32(r + 4) << " type " << unsigned(r[16]) << " ha " << unsigned(r[17]) << " members "
           << members;
        const size_t size = r[16] == 3 ? kVtepRecordSize : 36;
        for (size_t i = 0; i < members && 21 + (i + 1) * size <= len; ++i) {
          const uint8_t* e = r + 21 + i * size;
          os << (size == 36 ? " " + Ipv4Text(GetBe32(e + 4)) + "/" + std::to_string(GetBe32(e)) : " " + VtepText(e));
        }
        groups_[GetBe32(r + 12)] = os.str();
      }
      break;
    case kDataLsVtepGroup:
      if (len >= 18) edit(vnis_[GetBe32(r + 8)].fib, "group " + std::to_string(GetBe32(r + 14)), GetBe16(r + 12) == 0);
      break;
    case kDataRdVtepGroup:
      if (len >= 30) edit(rdFib_[IdText(r + 8)], "group " + std::to_string(GetBe32(r + 26)), GetBe16(r + 24) == 0);
      break;
    case kDataArpv4:
    case kDataNdv6: {
      const bool nd = type == kDataNdv6;
      const size_t size = nd ? kNdEntrySize : kArpEntrySize;
      for (size_t at = 12; len >= 12 && at + size <= len; at += size) {
        const uint8_t* e = r + at;
        const uint8_t* tep = e + (nd ? 16 : 4);
        std::string text = std::string(nd ? "answer nd " : "answer arp ") + (nd ? Ipv6Text(e) : Ipv4Text(GetBe32(e))) +
                           " mac " + MacText(tep + 4) + " vtep " + Ipv4Text(GetBe32(tep));
        if (GetHost32(tep + 16) & kAddrIpv6) text += " " + Ipv6Text(tep + 20);
        text += " label " + std::to_string(GetBe32(e + (nd ? 52 : 40)));
        answers_.push_back(text);
      }
      if (answers_.size() > 64) answers_.erase(answers_.begin(), answers_.end() - 64);
      break;
    }
    case kDataBfdSession:
      if (len >= 67) {
        const bool v6 = r[42] != 0;
        const auto addr = [&](const uint8_t* a) { return v6 ? Ipv6Text(a) : Ipv4Text(GetBe32(a)); };
        std::string text = "bfd " + addr(r + 10) + " -> " + addr(r + 26) + " switch " + std::to_string(GetBe32(r + 4));
        if (const uint32_t vni = GetBe32(r + 43)) text += " vni " + std::to_string(vni);
        static const uint8_t kZero[16] = {};
        if (std::memcmp(r + 47, kZero, 16) != 0) text += " rd " + IdText(r + 47);
        if (const uint32_t label = GetBe32(r + 63)) text += " label " + std::to_string(label);
        if (r[9] == 0)
          bfdSessions_.insert(text);
        else
          bfdSessions_.erase(text);
      }
      break;
    case kDataRdVtepMbr:
      if (len >= 27)
        walk(25, 27, kVtepRecordSize, [&](const uint8_t* e, bool add) {
          edit(rdFib_[IdText(r + 4) + (r[24] ? " global" : "")], VtepText(e), add);
        });
      break;
    default:
      break;
  }
}

void Hlx7Module::ReportVtep(uint32_t vni, const LocalVtep& v, bool add) {
  Bytes head = Be32Bytes(vnis_[vni].switchId);
  const Bytes vniBytes = Be32Bytes(vni);
  head.insert(head.end(), vniBytes.begin(), vniBytes.end());
  SendToAgent(Report(kDataVtepMbr, head, add, VtepRecord(v.ipv4, v.label)));
}

void Hlx7Module::ReportVmMac(uint32_t vni, uint64_t mac, uint32_t vtep, bool add) {
  Bytes head = Be32Bytes(vnis_[vni].switchId);
  const Bytes vniBytes = Be32Bytes(vni);
  head.insert(head.end(), vniBytes.begin(), vniBytes.end());
  Bytes entry(kVmMacEntrySize);
  PutMac(entry.data(), mac);
  PutBe32(entry.data() + 12, vtep);
  PutHost32(entry.data() + 20, kAddrIpv4);
  SendToAgent(Report(kDataVmMac, head, add, entry));
}

void Hlx7Module::ReportRdVtep(uint32_t switchId, bool global, const LocalVtep& v, bool add) {
  Bytes head(16);  // the routing-domain id: not read by the agent
  const Bytes sw = Be32Bytes(switchId);
  head.insert(head.end(), sw.begin(), sw.end());
  head.push_back(global ? 1 : 0);
  SendToAgent(Report(kDataRdVtepMbr, head, add, VtepRecord(v.ipv4, v.label)));
}

void Hlx7Module::ReportHeld() {
  for (const auto& [vni, vteps] : localVteps_)
    for (const LocalVtep& v : vteps) ReportVtep(vni, v, true);
  for (const auto& [vni, macs] : vmMacs_)
    for (const auto& [mac, vtep] : macs) ReportVmMac(vni, mac, vtep, true);
  for (const auto& [key, vteps] : rdVteps_)
    for (const LocalVtep& v : vteps) ReportRdVtep(key.first, key.second, v, true);
}

bool Hlx7Module::ConfigureQueries(const std::string& key, std::istringstream& in, std::string* error,
                                  bool* handled) {
  *handled = true;
  uint32_t vni = 0;
  if (key == "query-mac" || key == "query-arp" || key == "query-nd") {
    if (!ParseU32(in, &vni) || vnis_.count(vni) == 0) {
      *error = "hlx7: " + key + " needs <joined vni> <address> ...";
      return false;
    }
    const uint16_t dataType = key == "query-mac" ? kDataVmMac : key == "query-arp" ? kDataArpv4 : kDataNdv6;
    Bytes keys;
    std::string text;
    while (in >> text) {
      uint8_t buf[16];
      size_t n = 0;
      uint64_t mac = 0;
      uint32_t ip = 0;
      if (dataType == kDataVmMac && ParseMac(text, &mac)) {
        PutMac(buf, mac), n = 6;
      } else if (dataType == kDataArpv4 && ParseIpv4(text, &ip)) {
        PutBe32(buf, ip), n = 4;
      } else if (dataType == kDataNdv6 && inet_pton(AF_INET6, text.c_str(), buf) == 1) {
        n = 16;
      } else {
        *error = "hlx7: bad address " + text;
        return false;
      }
      keys.insert(keys.end(), buf, buf + n);
    }
    Bytes record(12);
    PutBe16(record.data(), dataType);
    PutBe32(record.data() + 4, vnis_[vni].switchId);
    PutBe32(record.data() + 8, vni);
    record.insert(record.end(), keys.begin(), keys.end());
    PutBe16(record.data() + 2, static_cast<uint16_t>(record.size()));
    Bytes m = Message(kMsgQuery, 4 + record.size());
    std::copy(record.begin(), record.end(), m.begin() + 4);
    return SendNow(std::move(m), error);
  }
  if (key == "tep-alarm") {
    uint32_t kind = 0, action = 0, state = 0;
    std::string family, pyxnic, switchName = "qvs-overlay";
    if (!ParseU32(in, &kind) || !ParseU32(in, &action) || !ParseU32(in, &state) || !(in >> family >> pyxnic) ||
        (family != "v4" && family != "v6") || pyxnic.size() > 15) {
      *error = "hlx7: tep-alarm needs <kind> <action> <state> v4|v6 <pyxnic> [<switch name>]";
      return false;
    }
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (!rest.empty()) switchName = rest.substr(0, 80);
    Bytes m = Message(kMsgTepAlarm, 4 + 4 + kTepAlarmPayload);
    PutBe16(m.data() + 4, static_cast<uint16_t>(kind));
    PutBe16(m.data() + 6, static_cast<uint16_t>(4 + kTepAlarmPayload));
    std::copy(switchName.begin(), switchName.end(), m.begin() + 8);
    std::copy(pyxnic.begin(), pyxnic.end(), m.begin() + 89);
    PutHost32(m.data() + 105, action);
    PutHost32(m.data() + 109, state);
    m[113] = family == "v6" ? 1 : 0;
    return SendNow(std::move(m), error);
  }
  *handled = false;
  return true;
}

bool Hlx7Module::ConfigureReports(const std::string& key, std::istringstream& in, std::string* error, bool* handled) {
  *handled = true;
  uint32_t a = 0, b = 0;
  std::string text, flag;
  if (key == "vtep" || key == "vtep-del") {
    LocalVtep v;
    if (!ParseU32(in, &a) || !(in >> text) || !ParseIpv4(text, &v.ipv4) || !ParseU32(in, &v.label) ||
        vnis_.count(a) == 0) {
      *error = "hlx7: " + key + " needs <joined vni> <ipv4> <label>";
      return false;
    }
    const bool add = key == "vtep";
    if (add)
      localVteps_[a].insert(v);
    else
      localVteps_[a].erase(v);
    if (sessionOpen_) ReportVtep(a, v, add);
    return true;
  }
  if (key == "vmmac" || key == "vmmac-del") {
    uint64_t mac = 0;
    const bool add = key == "vmmac";
    if (!ParseU32(in, &a) || !(in >> text) || !ParseMac(text, &mac) || vnis_.count(a) == 0 ||
        (add && (!(in >> flag) || !ParseIpv4(flag, &b)))) {
      *error = "hlx7: " + key + " needs <joined vni> <mac>" + (add ? " <vtep ipv4>" : "");
      return false;
    }
    if (add) {
      vmMacs_[a][mac] = b;
    } else {
      auto it = vmMacs_[a].find(mac);
      if (it == vmMacs_[a].end()) {
        *error = "hlx7: no VM MAC " + text;
        return false;
      }
      b = it->second;
      vmMacs_[a].erase(it);
    }
    if (sessionOpen_) ReportVmMac(a, mac, b, add);
    return true;
  }
  if (key == "rdvtep" || key == "rdvtep-del") {
    LocalVtep v;
    if (!ParseU32(in, &a) || !(in >> text) || !ParseIpv4(text, &v.ipv4) || !ParseU32(in, &v.label)) {
      *error = "hlx7: " + key + " needs <switch id> <ipv4> <label> [global]";
      return false;
    }
    const bool global = (in >> flag) && flag == "global";
    const bool add = key == "rdvtep";
    if (add)
      rdVteps_[{a, global}].insert(v);
    else
      rdVteps_[{a, global}].erase(v);
    if (sessionOpen_) ReportRdVtep(a, global, v, add);
    return true;
  }
  *handled = false;
  return true;
}

bool Hlx7Module::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  uint32_t a = 0, b = 0;
  bool handled = false;
  if (!ConfigureReports(key, in, error, &handled)) return false;
  if (!handled && !ConfigureQueries(key, in, error, &handled)) return false;
  if (handled) {
    Changed();
    return true;
  }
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
    localVteps_.erase(a);  // what the module learnt on the VNI goes with it
    vmMacs_.erase(a);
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
    if (!SendNow(std::move(r), error)) return false;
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
    } else if (auto taken = stateFile_.Configure(key, value, error)) {
      return *taken;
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
    for (const auto& f : v.fib) os << "  " << f << '\n';
  }
  for (const auto& [label, text] : groups_) os << "group " << label << ' ' << text << '\n';
  for (const auto& a : answers_) os << a << '\n';
  for (const auto& [id, records] : rdFib_) {
    os << "rd " << id << '\n';
    for (const auto& f : records) os << "  " << f << '\n';
  }
  for (const auto& [sw, mode] : globalReplication_) os << "global-replication " << sw << ' ' << mode << '\n';
  for (const auto& [key, op] : routingDomains_) os << "routing-domain " << key << ' ' << op << '\n';
  for (const auto& [key, value] : bfdConfig_) os << key << ' ' << value << '\n';
  for (const auto& session : bfdSessions_) os << session << '\n';
  for (const auto& [sw, ids] : rdLists_) {
    os << "rd-list " << sw << " (" << ids.size() << "):";
    for (const auto& id : ids) os << ' ' << id;
    os << '\n';
  }
  return os.str();
}

}  // namespace xal::dpsim
