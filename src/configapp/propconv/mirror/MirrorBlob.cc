#include "configapp/propconv/mirror/MirrorBlob.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "runtime/Logger.h"

namespace Havlo::mirror {
namespace {

template <class T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <class T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void PutText(uint8_t* p, const std::string& text, size_t maxChars) {
  std::memcpy(p, text.data(), std::min(text.size(), maxChars));
}

bool HasDir2(uint32_t direction) { return direction != 1; }
bool HasDir1(uint32_t direction) { return direction != 2; }

}  // namespace

IpAddress IpAddress::V4(uint32_t hostOrder) {
  IpAddress a;
  a.bytes[0] = static_cast<uint8_t>(hostOrder >> 24);
  a.bytes[1] = static_cast<uint8_t>(hostOrder >> 16);
  a.bytes[2] = static_cast<uint8_t>(hostOrder >> 8);
  a.bytes[3] = static_cast<uint8_t>(hostOrder);
  return a;
}

IpAddress IpAddress::V6(const std::array<uint8_t, 16>& b) {
  IpAddress a;
  a.v6 = true;
  a.bytes = b;
  return a;
}

void AddSourceByDirection(MirrorSession& s, uint32_t direction, const MirrorEntity& e) {
  if (HasDir2(direction)) s.dir2Sources.push_back(e);
  if (HasDir1(direction)) s.dir1Sources.push_back(e);
}

void FillMirrorEntity(const std::string& name, uint8_t* rec, uint32_t kind) {
  if (kind == kEntityPort) {
    Put<uint32_t>(rec, kind);
    std::memset(rec + 4, 0, kEntitySize - 4);
    PutText(rec + 4, name, 47);
  } else if (kind == kEntityNic) {
    Put<uint32_t>(rec, kind);
    std::memset(rec + 4, 0, kEntitySize - 4);
    PutText(rec + 4, name, 31);
  } else {
    HAVLO_LOG(kLogError, "Unsupported entity type : %1.", kind).AddTag("errorCode:LCP00513");
  }
}

static void WriteEntity(const MirrorEntity& e, uint8_t* rec) {
  switch (e.kind) {
    case kEntityPort:
    case kEntityNic:
      FillMirrorEntity(e.name, rec, e.kind);
      return;
    case kEntityVlan:
      Put<uint32_t>(rec, e.kind);
      Put<uint16_t>(rec + 4, e.vlan);
      return;
    case kEntityIp:
      Put<uint32_t>(rec, e.kind);
      Put<uint32_t>(rec + 4, e.ip.v6 ? 1 : 0);
      std::memcpy(rec + 8, e.ip.bytes.data(), e.ip.v6 ? 16 : 4);
      return;
    case kEntityMac:
      Put<uint32_t>(rec, e.kind);
      std::memcpy(rec + 4, e.mac.data(), 6);
      return;
    default:
      FillMirrorEntity(e.name, rec, e.kind);
  }
}

void BuildFilterRecords(const std::vector<MirrorFilterSpec>& filters, uint16_t firstAddress,
                        std::vector<std::array<uint8_t, kFilterSize>>& records,
                        std::vector<std::array<uint8_t, kFilterAddressSize>>& addresses) {
  uint16_t addr = firstAddress;
  for (const auto& f : filters) {
    std::array<uint8_t, kFilterSize> r{};
    Put<uint16_t>(&r[0], addr);
    Put<uint16_t>(&r[2], static_cast<uint16_t>(f.srcIps.size()));
    Put<uint16_t>(&r[4], static_cast<uint16_t>(f.dstIps.size()));
    uint8_t flags = 0;
    if (f.ipProtocol) {
      flags |= 0x1;
      Put<uint16_t>(&r[6], *f.ipProtocol);
    }
    if (f.srcPorts) {
      flags |= 0x2;
      Put<uint16_t>(&r[9], f.srcPorts->start);
      Put<uint16_t>(&r[11], f.srcPorts->end.value_or(f.srcPorts->start));
    }
    if (f.dstPorts) {
      flags |= 0x4;
      Put<uint16_t>(&r[13], f.dstPorts->start);
      Put<uint16_t>(&r[15], f.dstPorts->end.value_or(f.dstPorts->start));
    }
    r[8] = flags;
    r[17] = f.filterAction;
    records.push_back(r);
    for (const auto* list : {&f.srcIps, &f.dstIps}) {
      for (const auto& a : *list) {
        std::array<uint8_t, kFilterAddressSize> ar{};
        ar[0] = a.ip.v6 ? 1 : 0;
        ar[1] = a.prefixLength.value_or(a.ip.v6 ? 128 : 32);
        std::memcpy(&ar[4], a.ip.bytes.data(), a.ip.v6 ? 16 : 4);
        addresses.push_back(ar);
        ++addr;
      }
    }
    HAVLO_LOG(kLogDebug, "mirror_rule srcport[%1-%2] dstport[%3-%4]srcip[%5] dstip[%6] protocol[%7]",
              Get<uint16_t>(&r[9]), Get<uint16_t>(&r[11]), Get<uint16_t>(&r[13]), Get<uint16_t>(&r[15]),
              f.srcIps.size(), f.dstIps.size(), Get<uint16_t>(&r[6]));
  }
}

void MirrorBlob::AppendSession(const MirrorSession& s, const std::vector<MirrorFilterSpec>& filters,
                               size_t reservedZeroEntities) {
  std::array<uint8_t, kSessionSize> r{};
  PutText(&r[0], s.shortName, 31);
  PutText(&r[32], s.name, 80);
  Put<uint32_t>(&r[116], s.kind);
  Put<uint32_t>(&r[120], s.snapLength == 0 ? 0xFFFFFFFFu : s.snapLength);
  Put<uint32_t>(&r[124], s.mode);
  Put<uint16_t>(&r[128], s.encapVlan);
  Put<uint32_t>(&r[136], 1);
  Put<uint32_t>(&r[140], s.key);
  Put<uint32_t>(&r[144], s.field144);
  r[148] = s.mirrorStack;
  Put<uint32_t>(&r[149], s.erspanType);
  Put<uint16_t>(&r[153], s.erspanId);
  Put<uint32_t>(&r[216], static_cast<uint32_t>(s.destinations.size()));
  Put<uint32_t>(&r[220], static_cast<uint32_t>(s.dir2Sources.size()));
  Put<uint32_t>(&r[224], static_cast<uint32_t>(s.dir1Sources.size()));
  Put<uint32_t>(&r[228], static_cast<uint32_t>(entities_.size()));
  sessions_.push_back(r);
  for (const auto* list : {&s.destinations, &s.dir2Sources, &s.dir1Sources}) {
    for (const auto& e : *list) {
      entities_.emplace_back();
      entities_.back().fill(0);
      WriteEntity(e, entities_.back().data());
    }
  }
  for (size_t i = 0; i < reservedZeroEntities; ++i) entities_.push_back({});
  if (!filters.empty()) {
    std::vector<std::array<uint8_t, kFilterSize>> recs;
    std::vector<std::array<uint8_t, kFilterAddressSize>> addrs;
    BuildFilterRecords(filters, 0, recs, addrs);
    AppendRawFilters(recs, addrs);
  }
}

void MirrorBlob::AppendRawFilters(const std::vector<std::array<uint8_t, kFilterSize>>& records,
                                  const std::vector<std::array<uint8_t, kFilterAddressSize>>& addresses) {
  if (records.empty() || sessions_.empty()) return;
  auto& last = sessions_.back();
  Put<uint16_t>(&last[157], static_cast<uint16_t>(records.size()));
  Put<uint16_t>(&last[159], static_cast<uint16_t>(filters_.size()));
  auto running = static_cast<uint16_t>(addresses_.size());
  for (auto r : records) {
    Put<uint16_t>(&r[0], running);
    running = static_cast<uint16_t>(running + Get<uint16_t>(&r[2]) + Get<uint16_t>(&r[4]));
    filters_.push_back(r);
  }
  addresses_.insert(addresses_.end(), addresses.begin(), addresses.end());
}

void MirrorBlob::Append(const MirrorBlob& other) {
  const auto entityBase = static_cast<uint32_t>(entities_.size());
  const auto filterBase = static_cast<uint16_t>(filters_.size());
  const auto addressBase = static_cast<uint16_t>(addresses_.size());
  for (auto s : other.sessions_) {
    Put<uint32_t>(&s[228], Get<uint32_t>(&s[228]) + entityBase);
    if (Get<uint16_t>(&s[157]) != 0) Put<uint16_t>(&s[159], static_cast<uint16_t>(Get<uint16_t>(&s[159]) + filterBase));
    sessions_.push_back(s);
  }
  entities_.insert(entities_.end(), other.entities_.begin(), other.entities_.end());
  for (auto f : other.filters_) {
    Put<uint16_t>(&f[0], static_cast<uint16_t>(Get<uint16_t>(&f[0]) + addressBase));
    filters_.push_back(f);
  }
  addresses_.insert(addresses_.end(), other.addresses_.begin(), other.addresses_.end());
}

std::string MirrorBlob::Serialize() const {
  std::string out(kHeaderSize + kSessionSize * sessions_.size() + kEntitySize * entities_.size() +
                      kFilterSize * filters_.size() + kFilterAddressSize * addresses_.size(),
                  '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  Put<uint32_t>(p, kBlobMagic);
  Put<uint32_t>(p + 4, 2);
  Put<uint32_t>(p + 8, static_cast<uint32_t>(sessions_.size()));
  Put<uint32_t>(p + 12, static_cast<uint32_t>(entities_.size()));
  Put<uint16_t>(p + 16, static_cast<uint16_t>(filters_.size()));
  Put<uint16_t>(p + 18, static_cast<uint16_t>(addresses_.size()));
  p += kHeaderSize;
  auto copy = [&p](const auto& v) {
    for (const auto& r : v) {
      std::memcpy(p, r.data(), r.size());
      p += r.size();
    }
  };
  copy(sessions_);
  copy(entities_);
  copy(filters_);
  copy(addresses_);
  return out;
}

// ---- Session builders ----

void BuildLogicalLocalSpan(const std::string& portId, const PortMirrorSession& msg, const std::vector<Mac>& macs,
                           MirrorBlob& blob) {
  if (msg.logicalPort.empty()) return;
  const auto& first = msg.logicalPort.front();
  MirrorSession s;
  s.shortName = s.name = "LogicalLocalSpan-" + portId;
  s.kind = kSessionLogicalLocalSpan;
  s.snapLength = first.snapLength;
  for (const auto& m : macs) s.destinations.push_back(MirrorEntity::MacAddr(m));
  AddSourceByDirection(s, first.direction, MirrorEntity::Port(portId));
  blob.AppendSession(s, msg.filters);
}

void BuildLocalPortSpan(const std::string& portId, const PortMirrorSession& msg, const MirrorContext& ctx,
                        MirrorBlob& blob) {
  if (msg.logicalPort.empty()) return;
  const auto& first = msg.logicalPort.front();
  std::set<std::string> ports;
  std::set<Mac> macs;
  for (const auto& e : msg.logicalPort) {
    if (!first.logicalLspan || (ctx.isKnownPort && ctx.isKnownPort(e.destinationPortId))) {
      ports.insert(e.destinationPortId);
    } else if (e.destinationMacs.empty()) {
      HAVLO_LOG(kLogInfo, "LLSPAN: port %1 doesn't has mac.", Outside(e.destinationPortId));
    } else {
      macs.insert(e.destinationMacs.front());
    }
  }
  HAVLO_LOG(kLogInfo, "LLSPAN: logical_lspan-%1, mac-%2, port-%3", first.logicalLspan, macs.size(), ports.size());
  if (first.logicalLspan && !macs.empty()) {
    BuildLogicalLocalSpan(portId, msg, std::vector<Mac>(macs.begin(), macs.end()), blob);
  }
  if (!ports.empty()) {
    MirrorSession s;
    s.shortName = s.name = "LocalPortSpan-" + portId;
    s.kind = kSessionLocalSpan;
    s.snapLength = first.snapLength;
    for (const auto& p : ports) s.destinations.push_back(MirrorEntity::Port(p));
    AddSourceByDirection(s, first.direction, MirrorEntity::Port(portId));
    blob.AppendSession(s, msg.filters);
  }
}

void BuildRspanSrcSession(const std::string& portId, const PortMirrorSession& msg, const MirrorContext& ctx,
                          MirrorBlob& blob) {
  if (msg.rspanSrc.empty()) return;
  const auto& first = msg.rspanSrc.front();
  std::set<std::string> nics;
  for (const auto& e : msg.rspanSrc) {
    std::string mapped;
    if (ctx.mapPnic && ctx.mapPnic(e.destinationPnic, mapped)) {
      nics.insert(mapped);
    } else {
      HAVLO_LOG(kLogInfo, "Can't find mapped pnic for host pnic %1", Outside(e.destinationPnic));
    }
  }
  MirrorSession s;
  s.shortName = s.name = "RspanSrc-" + portId;
  s.kind = kSessionRspanSrc;
  s.snapLength = first.snapLength;
  s.mode = first.preserveOriginalVlan ? 12 : 8;
  s.encapVlan = first.encapsulationVlan;
  for (const auto& n : nics) s.destinations.push_back(MirrorEntity::Nic(n));
  AddSourceByDirection(s, first.direction, MirrorEntity::Port(portId));
  blob.AppendSession(s, msg.filters);
}

void BuildRspanDstSession(const std::string& sessionId, const PortMirrorSession& msg, MirrorBlob& blob) {
  if (msg.rspanDst.empty()) return;
  std::set<std::string> ports;
  std::set<uint16_t> vlans;
  for (const auto& e : msg.rspanDst) {
    ports.insert(e.destinationPortId);
    vlans.insert(e.sourceVlan);
  }
  MirrorSession s;
  s.shortName = sessionId;
  s.name = "RspanDst-" + sessionId;
  s.kind = kSessionRspanDst;
  s.snapLength = msg.rspanDst.front().snapLength;
  for (const auto& p : ports) s.destinations.push_back(MirrorEntity::Port(p));
  for (auto v : vlans) s.dir2Sources.push_back(MirrorEntity::Vlan(v));
  blob.AppendSession(s, msg.filters);
}

static uint32_t ErspanType(uint32_t configured) { return configured == 2 ? 1 : configured == 3 ? 2 : 0; }

void BuildErspanSourceSession(const std::string& portId, const PortMirrorSession& msg, MirrorBlob& blob) {
  if (msg.l3span.empty()) return;
  const auto& first = msg.l3span.front();
  std::set<IpAddress> dests;
  for (const auto& e : msg.l3span) dests.insert(e.destination);
  MirrorSession s;
  s.shortName = s.name = "ERSpanSource-" + portId;
  s.kind = kSessionErspanSrc;
  s.snapLength = first.snapLength;
  s.key = first.key.value_or(0);
  s.erspanId = first.erspanId.value_or(0);
  s.erspanType = ErspanType(first.type);
  s.mirrorStack = first.mirrorStack.value_or(0);
  s.field144 = 0;
  for (const auto& d : dests) s.destinations.push_back(MirrorEntity::Ip(d));
  AddSourceByDirection(s, first.direction, MirrorEntity::Port(portId));
  blob.AppendSession(s, msg.filters);
}

void BuildMirrorTargetSessions(const std::string& portId, const std::vector<MirrorTarget>& targets,
                               MirrorBlob& blob) {
  if (targets.empty()) {
    HAVLO_LOG(kLogInfo, "No targets for port mirroring, nothing to do");
    return;
  }
  std::map<std::string, std::vector<const MirrorTarget*>> groups;
  size_t reserved = 0;
  for (const auto& t : targets) {
    groups[std::to_string(t.targetType) + "-" + std::to_string(t.direction)].push_back(&t);
    reserved += 1 + (t.direction == 3 ? 2 : 1);
  }
  size_t filled = 0;
  std::vector<MirrorSession> sessions;
  for (const auto& [key, group] : groups) {
    const MirrorTarget& last = *group.back();
    MirrorSession s;
    s.shortName = s.name = "ERSpanSource-" + portId;
    s.kind = kSessionErspanSrc;
    s.key = last.key.value_or(0);
    s.snapLength = last.snapLength.value_or(0);
    s.erspanId = last.erspanId.value_or(0);
    s.erspanType = ErspanType(last.targetType);
    s.field144 = 0;
    for (const auto* t : group) s.destinations.push_back(MirrorEntity::Ip(t->destination));
    const std::string dirText = key.substr(key.find('-') + 1);
    const bool digits = !dirText.empty() && std::all_of(dirText.begin(), dirText.end(), ::isdigit);
    const unsigned long dir = digits ? std::stoul(dirText) : 0;
    if (dir == 2 || dir == 3) s.dir2Sources.push_back(MirrorEntity::Port(portId));
    if (dir == 1 || dir == 3) s.dir1Sources.push_back(MirrorEntity::Port(portId));
    filled += s.destinations.size() + s.dir2Sources.size() + s.dir1Sources.size();
    sessions.push_back(std::move(s));
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    const bool lastSession = i + 1 == sessions.size();
    blob.AppendSession(sessions[i], {}, lastSession && reserved > filled ? reserved - filled : 0);
  }
}

MirrorBlob AssemblePortMirrorBlob(const PortMirrorInputs& in, const MirrorContext& ctx) {
  MirrorBlob blob;
  if (in.logicalPortSession) {
    blob = MirrorBlob();
    BuildLocalPortSpan(in.portId, *in.logicalPortSession, ctx, blob);
  }
  if (in.rspanSrcSession) {
    blob = MirrorBlob();
    BuildRspanSrcSession(in.portId, *in.rspanSrcSession, ctx, blob);
  }
  if (in.l3spanSession) {
    blob = MirrorBlob();
    BuildErspanSourceSession(in.portId, *in.l3spanSession, blob);
  }
  for (const auto& [id, msg] : in.rspanDstSessions) {
    if (msg) BuildRspanDstSession(id, *msg, blob);
  }
  // The L3SPAN session of the port's switch is appended also behind sessions built above: a
  // port that is an RSPAN destination and an L3SPAN source must receive both.
  if (in.l3spanBySwitch) BuildErspanSourceSession(in.portId, *in.l3spanBySwitch, blob);
  if (in.mirrorTargets) BuildMirrorTargetSessions(in.portId, *in.mirrorTargets, blob);
  return blob;
}

}  // namespace Havlo::mirror
