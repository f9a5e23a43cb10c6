// Shared pieces of the path-tracing tests: a config cache holding two logical switches, ports
// with VIFs and a transport node, a container-interface configuration with one child segment
// port, and observation records laid out field by field.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <map>
#include <memory>
#include <string>

#include "configapp/propconv/Collaborators.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/configcache/CacheRecords.h"
#include "tools/dpsim/Hex.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace Havlo::test {

constexpr uint32_t kLS = ObjType::LOG_SWITCH_CONFIG, kLSP = ObjType::LOG_SWITCH_PORT_CONFIG,
                   kTN = ObjType::TRANSPORT_NODE_CONFIG;
// Ids (low halves under the fixture's high half 0xabc).
constexpr uint64_t kSwitchByVni = 1, kSwitchByVlan = 2, kPortWithVif = 11, kPortWithLongId = 12, kPortOther = 13;
constexpr uint64_t kZone = 101;
inline const std::string kSwitchText = "50 2c 7b 1d 9f 3e 4a 21-8e 3c 2b 4f 6a 7d 8e 9f";

class FakeCIFConfig : public ICIFConfig {
 public:
  std::map<std::string, std::string> childSwitches;  // child segment port -> child switch text
  bool IsChildSegmentPort(const std::string& id) override { return id.find('_') != std::string::npos; }
  std::string ChildSegmentSwitch(const std::string& id) override {
    auto it = childSwitches.find(id);
    return it == childSwitches.end() ? std::string() : it->second;
  }
};

inline std::string SwitchValue(uint32_t vni, uint32_t vlan, uint64_t zone) {
  db::LogSwitchConfigMsg ls;
  if (vni) ls.set_vni(vni);
  if (vlan) ls.set_vlan(vlan);
  if (zone) *ls.mutable_transport_zone_id() = Uuid128(zone);
  return ls.SerializeAsString();
}

inline std::string VifValue(const std::string& vif, const std::string& portId) {
  db::LogSwitchPortConfigMsg port;
  port.mutable_attachment()->mutable_vif()->set_vif_id(vif);
  if (!portId.empty()) port.mutable_attachment()->mutable_vif()->set_port_id(portId);
  return port.SerializeAsString();
}

inline std::string TransportNode(const std::string& switchText) {
  db::TransportNodeConfigMsg node;
  auto* ts = node.add_transport_switches();
  ts->set_host_switch_id(switchText);
  *ts->add_transport_zone_ids() = Uuid128(kZone);
  return node.SerializeAsString();
}

// Switch 1: VNI 5001 in the zone; switch 2: VLAN 100. Port 11: VIF "vif-11", QVPort "qv-11";
// port 12: a 60-character QVPort id; port 13 on no switch.
inline boost::intrusive_ptr<StateCacheConfigTable> FilledConfigTable(const std::string& switchText = kSwitchText) {
  boost::intrusive_ptr<StateCacheConfigTable> table(new StateCacheConfigTable());
  Records records{ObjectRecord(kLS, kSwitchByVni),
                  PropertyRecord(kLS, kSwitchByVni, Prop::LS_VNI, SwitchValue(5001, 0, 0)),
                  PropertyRecord(kLS, kSwitchByVni, Prop::LS_TRANSPORT_ZONE_ID, SwitchValue(0, 0, kZone)),
                  ObjectRecord(kLS, kSwitchByVlan),
                  PropertyRecord(kLS, kSwitchByVlan, Prop::LS_VLAN, SwitchValue(0, 100, 0)),
                  ObjectRecord(kLSP, kPortWithVif),
                  PropertyRecord(kLSP, kPortWithVif, Prop::LSP_SWITCH_ID, SwitchIdValue(kSwitchByVni)),
                  PropertyRecord(kLSP, kPortWithVif, Prop::LSP_ATTACHMENT, VifValue("vif-11", "qv-11")),
                  ObjectRecord(kLSP, kPortWithLongId),
                  PropertyRecord(kLSP, kPortWithLongId, Prop::LSP_SWITCH_ID, SwitchIdValue(kSwitchByVni)),
                  PropertyRecord(kLSP, kPortWithLongId, Prop::LSP_ATTACHMENT,
                                 VifValue("vif-12", std::string(60, 'q'))),
                  ObjectRecord(kLSP, kPortOther),
                  ObjectRecord(kTN, 50),
                  PropertyRecord(kTN, 50, Prop::TN_TRANSPORT_SWITCHES, TransportNode(switchText))};
  table->UpdateDesiredState(records, true);
  return table;
}

// One observation record: framing, then a body of the type's length, filled by body offset.
class RecordBytes {
 public:
  RecordBytes(uint32_t type, uint16_t component) : b_(4 + ObservationBuilder::BodyLength(type)) {
    b_[1] = static_cast<uint8_t>(type);
    b_[2] = static_cast<uint8_t>(b_.size() >> 8);
    b_[3] = static_cast<uint8_t>(b_.size());
    U16(24, component);
  }
  RecordBytes& U8(size_t at, uint8_t v) {
    b_[4 + at] = v;
    return *this;
  }
  RecordBytes& U16(size_t at, uint16_t v) { return Put(at, v, 2); }
  RecordBytes& U32(size_t at, uint32_t v) { return Put(at, v, 4); }
  RecordBytes& U64(size_t at, uint64_t v) { return Put(at, v, 8); }
  RecordBytes& Raw(size_t at, const xal::dpsim::Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), b_.begin() + 4 + at);
    return *this;
  }
  RecordBytes& Text(size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), b_.begin() + 4 + at);
    return *this;
  }
  RecordBytes& Uuid(size_t at, uint64_t hi, uint64_t lo) { return U64(at, hi).U64(at + 8, lo); }
  const xal::dpsim::Bytes& bytes() const { return b_; }

 private:
  RecordBytes& Put(size_t at, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) b_[4 + at + i] = static_cast<uint8_t>(v);
    return *this;
  }
  xal::dpsim::Bytes b_;
};

}  // namespace Havlo::test
