#include "tools/dpsim/QvsModule.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "link/KcpDump.h"
#include "link/KcpMessage.h"

namespace xal::dpsim {

using namespace Havlo::kcp;

namespace {

// Longest piece of one property value the agent's encoder cuts: a message of 10240 bytes less
// its header, flags, TLV header, operation, entity header and property header.
constexpr size_t kPortPieceMax = kAgentMaxMsgLength - 10 - kPortEntityHeader - kTlvHeaderSize;
constexpr size_t kPyxnicPieceMax = kAgentMaxMsgLength - 10 - kPyxnicEntityHeader - kTlvHeaderSize;
constexpr size_t kQswPieceMax = 10160;
// Switch property of the controller session state ("up" or "down").
constexpr uint16_t kQswLinkState = 1;

std::string FieldText(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool ParseMac(const std::string& text, kcp::Mac* mac) {
  unsigned b[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (b[i] > 255) return false;
    (*mac)[i] = static_cast<uint8_t>(b[i]);
  }
  return true;
}

std::string Printable(const std::string& v) {
  if (v.empty()) return "(empty)";
  const bool text = v.back() == '\0' && std::all_of(v.begin(), v.end() - 1, [](char c) { return c >= 32 && c < 127; });
  if (text) {
    std::string out(1, '"');
    out.append(v, 0, v.size() - 1);
    out.push_back('"');
    return out;
  }
  return ToHex(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

// What a port property means, where the switch module gives it a readable form.
std::string PortPropertyText(uint16_t type, const std::string& v) {
  const auto* b = reinterpret_cast<const uint8_t*>(v.data());
  char buf[64];
  switch (type) {
    case 1:
      if (v.size() == 4) return "vni " + std::to_string(GetBe32(b));
      break;
    case 2:
      if (v.size() == 4) {
        std::snprintf(buf, sizeof buf, "replication %u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return buf;
      }
      break;
    case 101:
      return "block " + Printable(v);
    case 102:
      if (v.size() >= 8) {
        uint16_t f[4];
        std::memcpy(f, b, 8);
        if (f[0] & 1) {
          std::string s = "vlan trunk";
          for (size_t i = 0; i < f[3] && 8 + 4 * i + 4 <= v.size(); ++i) {
            uint16_t r[2];
            std::memcpy(r, b + 8 + 4 * i, 4);
            s += ' ';
            s += std::to_string(r[0]);
            s += '-';
            s += std::to_string(r[1]);
          }
          return s;
        }
        return f[1] == 0 && f[0] == 0 ? "vlan none" : "vlan " + std::to_string(f[1]);
      }
      break;
    case 7:
      return "eip " + Printable(v);
    case 202:
      return "teaming " + Printable(v);
    case 221:
      return "container-channel " + Printable(v);
    case 161:  // container channel: local address, peer address, 1 for a guest's port
      if (v.size() == 12) {
        std::snprintf(buf, sizeof buf, "channel %u.%u.%u.%u peer %u.%u.%u.%u%s", b[0], b[1], b[2], b[3], b[4], b[5],
                      b[6], b[7], b[8] == 1 ? " guest" : "");
        return buf;
      }
      break;
    default:
      break;
  }
  return Printable(v);
}

void AppendTlv(Bytes& out, uint16_t type, const uint8_t* data, size_t len) {
  const size_t at = out.size();
  out.resize(at + 4 + len);
  PutBe16(out.data() + at, type);
  PutBe16(out.data() + at + 2, static_cast<uint16_t>(4 + len));
  if (len) std::memcpy(out.data() + at + 4, data, len);
}

}  // namespace

std::unique_ptr<Module> QvsModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<QvsModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

void QvsModule::SendToAgent(Bytes msg) {
  if (port_ != nullptr && connected_) port_->Send(std::move(msg));
}

void QvsModule::OnConnect(ChannelPort& port) {
  port_ = &port;
  connected_ = true;
  sessionOpen_ = false;
  pieces_.clear();
  Changed();
}

void QvsModule::OnDisconnect(ChannelPort& /*port*/) {
  connected_ = false;
  port_ = nullptr;
  sessionOpen_ = false;
  pieces_.clear();
  Changed();
}

void QvsModule::ReportConnect(const Vif& vif) {
  kcp::VifEntry e;
  e.vifId = vif.vifId;
  e.portId = vif.portId;
  e.switchId = vif.hostSwitch;
  e.type = vif.type;
  e.properties = kcp::VifStatusProperty(1, kcp::Mac{});
  if (vif.hasMac) {
    const Bytes mac = kcp::VifMacProperty({vif.mac});
    e.properties.insert(e.properties.end(), mac.begin(), mac.end());
  }
  SendToAgent(kcp::VifUpdate(kOpUpdate, {e}));
  if (vif.ip == 0) return;
  kcp::DiscoveredBinding d;
  d.kind = 1;
  PutBe32(d.address.data(), vif.ip);
  d.mac = vif.mac;
  d.vlan = vif.vlan;
  d.method = 0x20;  // guest tools, the datapath bit of stored method 4
  const Bytes whole = kcp::VifBindingsProperty({d});
  const uint8_t* data = whole.data() + kTlvHeaderSize;
  const size_t len = whole.size() - kTlvHeaderSize;
  const size_t piece = split_ == 0 ? len : split_;
  for (size_t off = 0; off < len; off += piece) {
    const size_t n = std::min(piece, len - off);
    kcp::VifEntry p = e;
    p.properties.clear();
    AppendTlv(p.properties, kVifPropDiscoveredBindings, data + off, n);
    SendToAgent(kcp::VifUpdate(kOpUpdate, {p}, off + n < len));
  }
}

void QvsModule::OnMessage(ChannelPort& port, const Bytes& msg) {
  port_ = &port;
  // A container list that starts a new update begins a wave: the agent's full sync with the
  // datapath opens with it (the port list follows), so what arrives from it on is that sync.
  if (msg.size() >= kUpdateFixedSize && GetBe16(msg.data()) == kMsgUpdate && pieces_.empty() &&
      GetBe16(msg.data() + 5) == kContainerListUpdate) {
    waveMessages_ = 0;
    waveBytes_ = 0;
    waveRestated_.clear();
    waveWritten_.clear();
  }
  ++waveMessages_;
  waveBytes_ += msg.size();
  if (msg.size() >= kHeaderSize) {
    const uint16_t type = GetBe16(msg.data());
    if (type == kMsgSessionControl && msg.size() >= 13 && GetBe16(msg.data() + 4) == kSessionTlvType &&
        msg[8] == kSessionOpen) {
      sessionId_ = GetBe32(msg.data() + 9);
      sessionOpen_ = true;
      ++sessions_;
      pieces_.clear();
      SendToAgent(kcp::SessionControl(kSessionOpenAck, sessionId_));
      for (const auto& [id, vif] : vifs_) ReportConnect(vif);
      SendToAgent(kcp::SessionControl(kSessionFullSyncEnd, sessionId_));
      Changed();
      WriteProgress(true);
    } else if (type == kMsgQuery && msg.size() >= 8 && GetBe16(msg.data() + 4) == kQueryDpStatus) {
      SendToAgent(kcp::DpStatusNotification(status_));
    } else if (type == kMsgUpdate) {
      HandleUpdate(msg);
    }
  }
}

void QvsModule::HandleUpdate(const Bytes& msg) {
  if (msg.size() < kUpdateFixedSize || MsgLength(msg.data()) != msg.size()) return;
  const bool more = msg[4] & kMoreFlag;
  // A piece of another kind of update ends the run under way: it is dropped.
  if (!pieces_.empty() && GetBe16(pieces_.front().data() + 5) != GetBe16(msg.data() + 5)) pieces_.clear();
  if (pieces_.size() >= kMaxPieces) {
    std::fprintf(stderr, "qvs: split update of more than %zu pieces dropped\n", kMaxPieces);
    pieces_.clear();
    return;
  }
  pieces_.push_back(msg);
  if (more) return;
  std::vector<Bytes> pieces;
  pieces.swap(pieces_);
  ApplyUpdate(pieces);
  ++updatesApplied_;
  lastUpdate_ = std::chrono::system_clock::now();
  Changed();
  WriteProgress(false);
}

bool QvsModule::HoldsPort(const std::string& id) const { return heldNames_.count(id) != 0; }

void QvsModule::ForgetName(const std::string& name) {
  auto it = heldNames_.find(name);
  if (it != heldNames_.end() && --it->second == 0) heldNames_.erase(it);
}

void QvsModule::CountPort(const Properties& entity, int sign) {
  auto vni = entity.find(1);
  if (vni != entity.end()) portsWithVni_ += sign;
  auto block = entity.find(101);
  if (block != entity.end() && block->second == std::string("true", 5)) portsBlocked_ += sign;
}

void QvsModule::WriteProgress(bool force) {
  if (progressFile_.empty()) return;
  const bool vniMilestone =
      portsWithVni_ != lastVni_ && (portsWithVni_ % 1000 == 0 || portsWithVni_ == vifs_.size());
  if (!force && !vniMilestone && portsBlocked_ == lastBlocked_) return;
  lastVni_ = portsWithVni_;
  lastBlocked_ = portsBlocked_;
  const std::string tmp = progressFile_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << "ports-with-vni " << portsWithVni_ << " blocked " << portsBlocked_ << " updates " << updatesApplied_
        << " sessions " << sessions_ << " last-update-us "
        << std::chrono::duration_cast<std::chrono::microseconds>(lastUpdate_.time_since_epoch()).count()
        << " wave-messages " << waveMessages_ << " wave-bytes " << waveBytes_ << " wave-restated "
        << waveRestated_.size() << " wave-written " << waveWritten_.size() << '\n';
  }
  std::rename(tmp.c_str(), progressFile_.c_str());
}

void QvsModule::ApplyUpdate(const std::vector<Bytes>& pieces) {
  const uint16_t dataType = GetBe16(pieces.front().data() + 5);
  switch (dataType) {
    case kPortPropertyUpdate:
      ApplyEntities(pieces, true);
      break;
    case kPyxnicPropertyUpdate:
      ApplyEntities(pieces, false);
      break;
    case kQswPropertyUpdate:
      ApplyQsw(pieces);
      break;
    case kPortListUpdate:
    case kPyxnicListUpdate:
    case kContainerListUpdate:
    case kQswListUpdate:
      ApplyList(pieces, dataType);
      break;
    default:
      break;
  }
}

void QvsModule::ApplyEntities(const std::vector<Bytes>& pieces, bool port) {
  const size_t idSize = port ? kPortIdSize : kPyxnicNameSize;
  const size_t pieceMax = port ? kPortPieceMax : kPyxnicPieceMax;
  auto& table = port ? ports_ : pyxnics_;
  std::string lastId;
  uint16_t lastType = 0;
  bool lastWasPiece = false;  // the previous message held one property of exactly pieceMax bytes
  for (const Bytes& m : pieces) {
    const size_t end = std::min<size_t>(m.size(), 5 + GetBe16(m.data() + 7));
    if (end < 10) continue;
    const uint8_t op = m[9];
    size_t at = 10;
    unsigned entities = 0, props = 0;
    std::string id;
    uint16_t type = 0;
    size_t valueLen = 0;
    while (at + idSize + 2 <= end) {
      id = FieldText(m.data() + at, idSize);
      const size_t elen = GetBe16(m.data() + at + idSize);
      if (elen < idSize + 2 || at + elen > end) break;
      ++entities;
      if (port && !HoldsPort(id)) {
        // The switch module takes port properties only for the ports of its VIFs.
        ++ignoredEntities_;
        at += elen;
        continue;
      }
      Properties& entity = table[id];
      if (port) {
        CountPort(entity, -1);
        waveWritten_.insert(id);
      }
      if (op == kOpFullSync) {
        // A full sync of the entity restates it: what it does not carry is gone.
        if (!(lastWasPiece && id == lastId)) entity.clear();
        if (port) waveRestated_.insert(id);
      }
      for (size_t p = at + idSize + 2; p + kTlvHeaderSize <= at + elen;) {
        type = GetBe16(m.data() + p);
        const size_t plen = GetBe16(m.data() + p + 2);
        if (plen < kTlvHeaderSize || p + plen > at + elen) break;
        ++props;
        valueLen = plen - kTlvHeaderSize;
        std::string value(reinterpret_cast<const char*>(m.data() + p + 4), valueLen);
        if (op == kOpDelete) {
          entity.erase(type);
        } else if (lastWasPiece && id == lastId && type == lastType && entities == 1) {
          entity[type] += value;
        } else {
          entity[type] = std::move(value);
        }
        p += plen;
      }
      if (port) CountPort(entity, +1);
      if (op == kOpDelete && entity.empty()) table.erase(id);
      at += elen;
    }
    lastWasPiece = entities == 1 && props == 1 && valueLen == pieceMax;
    lastId = id;
    lastType = type;
  }
}

void QvsModule::ApplyQsw(const std::vector<Bytes>& pieces) {
  std::string lastId;
  uint16_t lastType = 0;
  bool lastWasPiece = false;
  for (const Bytes& m : pieces) {
    const size_t end = std::min<size_t>(m.size(), 5 + GetBe16(m.data() + 7));
    if (end < 9 + kQswEntityHeader) continue;
    const std::string id = FieldText(m.data() + 9, kSwitchIdSize);
    const uint8_t op = m[9 + kSwitchIdSize];
    const size_t elen = std::min<size_t>(GetBe16(m.data() + 9 + kSwitchIdSize + 1), end - 9);
    const size_t p = 9 + kQswEntityHeader;
    Properties& sw = switches_[id.empty() ? "(every switch)" : id];
    if (elen < kQswEntityHeader + kTlvHeaderSize) {
      lastWasPiece = false;
      continue;
    }
    const uint16_t type = GetBe16(m.data() + p);
    const size_t plen = std::min<size_t>(GetBe16(m.data() + p + 2), 9 + elen - p);
    if (plen < kTlvHeaderSize) continue;
    std::string value(reinterpret_cast<const char*>(m.data() + p + 4), plen - kTlvHeaderSize);
    if (op == kOpDelete) {
      sw.erase(type);
    } else if (lastWasPiece && id == lastId && type == lastType) {
      sw[type] += value;
    } else {
      sw[type] = value;
      if (id.empty() && type == kQswLinkState) linkStates_.push_back(FieldText(m.data() + p + 4, value.size()));
    }
    lastWasPiece = value.size() == kQswPieceMax;
    lastId = id;
    lastType = type;
  }
}

void QvsModule::ApplyList(const std::vector<Bytes>& pieces, uint16_t dataType) {
  size_t width = kPortIdSize;
  std::vector<std::string>* list = &portList_;
  if (dataType == kPyxnicListUpdate) width = kPyxnicNameSize, list = &pyxnicList_;
  if (dataType == kContainerListUpdate) width = kVifIdSize, list = &containerList_;
  if (dataType == kQswListUpdate) width = kSwitchIdSize, list = &switchList_;
  list->clear();
  for (const Bytes& m : pieces) {
    const size_t end = std::min<size_t>(m.size(), 5 + GetBe16(m.data() + 7));
    for (size_t at = kUpdateFixedSize; at + width <= end; at += width) list->push_back(FieldText(m.data() + at, width));
  }
  if (dataType == kPortListUpdate) {
    const std::set<std::string> keep(portList_.begin(), portList_.end());
    for (auto it = ports_.begin(); it != ports_.end();) {
      if (keep.count(it->first)) {
        ++it;
      } else {
        CountPort(it->second, -1);
        it = ports_.erase(it);
      }
    }
  }
}

bool QvsModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  if (key == "vif") {
    Vif v;
    in >> v.vifId >> v.portId >> v.hostSwitch;
    if (v.hostSwitch.empty()) {
      *error = "qvs: vif needs <vif> <port> <host switch>";
      return false;
    }
    std::string opt;
    while (in >> opt) {
      if (opt.rfind("type=", 0) == 0) {
        v.type = static_cast<uint8_t>(std::atoi(opt.c_str() + 5));
      } else if (opt.rfind("mac=", 0) == 0 && ParseMac(opt.substr(4), &v.mac)) {
        v.hasMac = true;
      } else if (opt.rfind("ip=", 0) == 0) {
        in_addr a{};
        if (inet_pton(AF_INET, opt.c_str() + 3, &a) != 1) {
          *error = "qvs: bad address " + opt;
          return false;
        }
        v.ip = ntohl(a.s_addr);
      } else if (opt.rfind("vlan=", 0) == 0) {
        v.vlan = static_cast<uint16_t>(std::atoi(opt.c_str() + 5));
      } else {
        *error = "qvs: unknown vif option " + opt;
        return false;
      }
    }
    if (auto held = vifs_.find(v.vifId); held != vifs_.end()) {
      ForgetName(held->second.portId);
    } else {
      ++heldNames_[v.vifId];
    }
    vifs_[v.vifId] = v;
    ++heldNames_[v.portId];
    if (sessionOpen_) ReportConnect(v);
    Changed();
    return true;
  }
  if (key == "disconnect") {
    std::string vif, flag;
    in >> vif >> flag;
    auto it = vifs_.find(vif);
    if (it == vifs_.end()) {
      *error = "qvs: no VIF " + vif;
      return false;
    }
    kcp::VifEntry e;
    e.vifId = it->second.vifId;
    e.portId = it->second.portId;
    e.switchId = it->second.hostSwitch;
    e.type = it->second.type;
    e.travant = flag == "travant" ? 1 : 0;
    SendToAgent(kcp::VifUpdate(kOpDelete, {e}));
    // The VIF's port goes with it, by either of its names.
    for (const std::string& name : {it->second.vifId, it->second.portId}) {
      if (auto p = ports_.find(name); p != ports_.end()) {
        CountPort(p->second, -1);
        ports_.erase(p);
      }
    }
    ForgetName(it->second.portId);
    ForgetName(it->second.vifId);
    vifs_.erase(it);
    Changed();
    return true;
  }
  if (key == "split") {
    long n = -1;
    if (!(in >> n) || n < 0 || n > 60000) {
      *error = "qvs: split takes a byte count";
      return false;
    }
    split_ = static_cast<size_t>(n);
    return true;
  }
  if (key == "progress-now" && !progressFile_.empty()) {
    WriteProgress(true);
    return true;
  }
  if (key == "outofsync") {
    // Sent at once or refused: a report no agent can receive is not dropped as if it went out.
    if (port_ == nullptr || !connected_) {
      *error = "qvs: no agent connected";
      return false;
    }
    SendToAgent(kcp::DpStatusNotification(kDpStatusOutOfSync));
    return true;
  }
  std::string value;
  std::getline(in >> std::ws, value);
  if (key == "status" && (value == "sync" || value == "outofsync")) {
    status_ = value == "sync" ? kDpStatusSync : kDpStatusOutOfSync;
    return true;
  }
  if (auto taken = stateFile_.Configure(key, value, error)) return *taken;
  if (key == "progress" && !value.empty()) {
    progressFile_ = value;
    WriteProgress(true);
    return true;
  }
  *error = "qvs: unknown setting: " + line;
  return false;
}

std::string QvsModule::Describe(const Bytes& msg) const { return Havlo::FormatKCPMsg(msg.data(), msg.size()); }

std::string QvsModule::StateText() const {
  std::ostringstream os;
  os << "channel " << (connected_ ? "connected" : "closed") << ", session " << sessionId_
     << (sessionOpen_ ? " open" : " none") << ", sessions " << sessions_ << ", updates " << updatesApplied_ << '\n';
  for (const auto& [id, v] : vifs_) {
    char mac[32] = "";
    if (v.hasMac)
      std::snprintf(mac, sizeof mac, " mac %02x:%02x:%02x:%02x:%02x:%02x", v.mac[0], v.mac[1], v.mac[2], v.mac[3],
                    v.mac[4], v.mac[5]);
    os << "vif " << id << " port " << v.portId << " host-switch " << v.hostSwitch << " type "
       << static_cast<unsigned>(v.type) << mac << '\n';
  }
  auto list = [&](const char* name, const std::vector<std::string>& l) {
    os << name << " (" << l.size() << "):";
    for (const auto& e : l) os << ' ' << e;
    os << '\n';
  };
  list("port-list", portList_);
  list("pyxnic-list", pyxnicList_);
  list("container-list", containerList_);
  list("switch-list", switchList_);
  list("link-states", linkStates_);
  auto table = [&](const char* name, const std::map<std::string, Properties>& t) {
    for (const auto& [id, props] : t) {
      os << name << ' ' << id << '\n';
      for (const auto& [type, value] : props) os << "  " << type << ": " << PortPropertyText(type, value) << '\n';
    }
  };
  table("port", ports_);
  table("pyxnic", pyxnics_);
  table("switch", switches_);
  return os.str();
}

}  // namespace xal::dpsim
