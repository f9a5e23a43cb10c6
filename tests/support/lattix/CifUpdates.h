// Builders of the container interface service's update items and database values, and an
// observer that records what the CIF cache tells it.
//
// Contract: header-only; values are built on the test thread. Ids are canonical UUID texts,
// turned into the serialised UuidMsg the service keys its entries by.
#pragma once

#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/LattixLogLevel.h"
#include "platform/xallog/Logger.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace xal::Lattix::test {

namespace db = ostrad::xal::cairndb;

inline std::string Id(const std::string& uuidText) {
  db::UuidMsg m;
  Havlo::StringToUuidMsg(uuidText, m);
  return m.SerializeAsString();
}

inline CIFConfigUpdateMsg Item(const std::string& entity, uint16_t type, bool isSet, const std::string& value = {}) {
  CIFConfigUpdateMsg m;
  m.entityId = entity;
  CIFUpdateInfo& info = m.updates[type];
  info.isSet = isSet;
  info.value = value;
  return m;
}

inline std::string VifAttachment(uint32_t kind, const std::string& vif, const std::string& parent = {},
                                 uint32_t vlan = 0, const std::string& app = {}) {
  db::LogSwitchPortVifAttachmentMsg m;
  m.set_vif_id(vif);
  m.set_vif_type(kind);
  if (!parent.empty()) m.set_parent_vif_id(parent);
  if (vlan != 0) m.set_vlan(vlan);
  if (!app.empty()) m.set_app_id(app);
  return m.SerializeAsString();
}

inline std::string LinkAttachment(const std::string& lrpText) {
  db::LogSwitchPortLinkAttachmentMsg m;
  Havlo::StringToUuidMsg(lrpText, *m.mutable_link_id());
  return m.SerializeAsString();
}

inline std::string Binding(uint64_t mac, uint32_t ipv4, uint32_t prefix = 0, const std::string& ipv6 = {}) {
  db::LogSwitchPortAddressBindingMsg m;
  m.mutable_mac()->set_mac(mac);
  if (ipv4 != 0) m.mutable_ip()->set_ipv4(ipv4);
  if (!ipv6.empty()) m.mutable_ip()->set_ipv6(ipv6);
  if (prefix != 0) m.set_prefix_length(prefix);
  return m.SerializeAsString();
}

inline std::string Subnet(std::vector<uint32_t> v4, std::vector<std::string> v6, uint32_t prefix) {
  db::IpSubnetAddressMsg m;
  for (uint32_t a : v4) m.add_ipv4(a);
  for (const auto& a : v6) m.add_ipv6(a);
  m.set_prefix_length(prefix);
  return m.SerializeAsString();
}

inline std::string VifStateValue(const std::string& vif) {
  db::VifStateMsg m;
  m.set_id(vif);
  return m.SerializeAsString();
}

// A container interface complete for the local adapters: its attachment (child of vm-1), its
// address binding and switch, and the switch's Link LSP whose router port subnet gives the
// gateway with its prefix length.
struct ContainerOnSwitch {
  std::string cifLsp = "22222222-0000-0000-0000-000000000001";
  std::string linkLsp = "22222222-0000-0000-0000-000000000002";
  std::string lrp = "33333333-0000-0000-0000-000000000001";
  std::string ls = "44444444-0000-0000-0000-0000000000aa";
  std::string app = "ns.pod-1";
  std::string cif = "cif-1";
  uint64_t mac = 0x02000000000a;
  uint32_t ip = 0x0a01020a;       // 10.1.2.10
  uint32_t gateway = 0x0a010201;  // 10.1.2.1
  uint32_t prefix = 24;
  uint32_t vlan = 10;

  std::list<CIFConfigUpdateMsg> Attachment() const {
    return {Item(Id(cifLsp), UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, true,
                 VifAttachment(kAttachmentChild, cif, "vm-1", vlan, app)),
            Item(Id(cifLsp), UPDATE_MSG_TYPE_LSP_SWITCH_ID, true, Id(ls))};
  }
  std::list<CIFConfigUpdateMsg> Address() const {
    return {Item(Id(cifLsp), UPDATE_MSG_TYPE_LSP_ADDR_BINDING, true, Binding(mac, ip, prefix))};
  }
  std::list<CIFConfigUpdateMsg> Gateway() const {
    return {Item(Id(linkLsp), UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, true, LinkAttachment(lrp)),
            Item(Id(linkLsp), UPDATE_MSG_TYPE_LSP_SWITCH_ID, true, Id(ls)),
            Item(Id(lrp), UPDATE_MSG_TYPE_LRP_SUBNET, true, Subnet({gateway}, {}, prefix))};
  }
  std::list<CIFConfigUpdateMsg> All() const {
    std::list<CIFConfigUpdateMsg> out = Attachment();
    out.splice(out.end(), Address());
    out.splice(out.end(), Gateway());
    return out;
  }
};

// A connected VIF (type 1) or a pyxnic with its address (type 2).
inline CIFConfigUpdateMsg VifState(const std::string& vif, bool connected, const std::string& hostSwitch,
                                   uint32_t type = kVifStateVif, uint32_t ip = 0, uint32_t mask = 0) {
  CIFConfigUpdateMsg m = Item(vif, UPDATE_MSG_TYPE_VIF_STATE, connected, VifStateValue(vif));
  CIFUpdateInfo& info = m.updates[UPDATE_MSG_TYPE_VIF_STATE];
  info.type = type;
  info.hostSwitchId = hostSwitch;
  info.ip = ip;
  info.mask = mask;
  return m;
}

// Lets debug records of the service (and of the agent) through for a scope.
class ScopedDebugLogs {
 public:
  ScopedDebugLogs()
      : agent_(Havlo::Logger::logLevel.exchange(5)),
        library_(xal::Logger::logLevel.exchange(5)),
        service_(library_log_level.exchange(5)) {}
  ~ScopedDebugLogs() {
    Havlo::Logger::logLevel = agent_;
    xal::Logger::logLevel = library_;
    library_log_level = service_;
  }
  ScopedDebugLogs(const ScopedDebugLogs&) = delete;
  ScopedDebugLogs& operator=(const ScopedDebugLogs&) = delete;

 private:
  int32_t agent_, library_, service_;
};

// One notification as an observer saw it: entity, type (0 for a copy without updates), isSet.
struct Seen {
  Seen(std::string e, uint16_t t, bool set, std::string v = {})
      : entity(std::move(e)), type(t), isSet(set), value(std::move(v)) {}
  std::string entity;
  uint16_t type = 0;
  bool isSet = false;
  std::string value;
  bool operator==(const Seen& o) const { return entity == o.entity && type == o.type && isSet == o.isSet; }
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << GetUUIDFormatString(s.entity) << "/" << s.entity.size() << "B, " << s.type << ", "
              << (s.isSet ? "set" : "delete") << "}";
  }
};

class RecordingObserver : public CacheCIFConfigTableObserver {
 public:
  void ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) override {
    ++calls;
    for (const auto& u : updates) {
      if (u.updates.empty()) {
        seen.push_back({u.entityId, 0, false, {}});
        continue;
      }
      for (const auto& [type, info] : u.updates) {
        seen.push_back({u.entityId, type, info.isSet, info.value});
        infos.push_back(info);
      }
    }
  }
  // The notifications that carried an update.
  std::vector<Seen> Updates() const {
    std::vector<Seen> out;
    for (const auto& s : seen)
      if (s.type != 0) out.push_back(s);
    return out;
  }
  void Clear() {
    calls = 0;
    seen.clear();
    infos.clear();
  }
  int calls = 0;
  std::vector<Seen> seen;
  std::vector<CIFUpdateInfo> infos;
};

}  // namespace xal::Lattix::test
