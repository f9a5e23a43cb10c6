// The demultiplexer under test: its internal operations opened to the test (each run under the
// Demux mutex), its full-sync version, graph building helpers and the pending requests as text.
//
// Contract: header-only; one thread per TestDemux. Place() builds a node the way the inserts of
// the handlers do, so that graph tests need no handler.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "platform/cairndb/Requests.h"
#include "smartnic/Demux.h"
#include "tests/support/cairndb/RequestText.h"
#include "tests/support/smartnic/FakeSmartNicPeers.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;
using Lines = std::vector<std::string>;
using xal::cairndb::testing::DescribeAll;

// The node key of object n: a serialized UuidMsg {lo: n}.
inline std::string Key(uint64_t n) {
  db::UuidMsg id;
  id.set_lo(n);
  return id.SerializeAsString();
}
// The UUID text of Key(n).
inline std::string KeyText(uint64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-0000-0000-%012llx", static_cast<unsigned long long>(n));
  return buf;
}
// A message of a placed object: its id only.
template <class M>
std::string Body(uint64_t n) {
  M m;
  m.mutable_id()->set_lo(n);
  return m.SerializeAsString();
}

struct NodeSpec {
  DemuxNodeType type;
  std::string id;
  std::string message;
  std::vector<std::pair<DemuxNodeType, std::string>> pkeys;
  std::vector<std::pair<DemuxNodeType, std::string>> ckeys;
  DemuxVdbMap vdbs;  // given directly (host switches)
  uint32_t version = 0;
};

class TestDemux : public Demux {
 public:
  TestDemux(const boost::shared_ptr<FakeSNTable>& table, const boost::intrusive_ptr<FakeRtf>& rtf)
      : Demux(table, rtf) {}

  // The internal operations, each run under the Demux mutex as the public ones run them.
  void DelVdbFromChild(const DemuxNode& parent, const DemuxNode& child, const DemuxVdbMap& change,
                       DemuxVdbMap& removed, const Update& update) {
    xal::LockGuard lock(_mutex);
    Demux::DelVdbFromChild(parent, child, change, removed, update);
  }
  void GenerateCairndbRequest(uint32_t op, uint32_t objectType, const std::set<uint32_t>& vdbs,
                              const std::string& object, const Update& update) {
    xal::LockGuard lock(_mutex);
    Demux::GenerateCairndbRequest(op, objectType, vdbs, object, update);
  }
  void GenerateNodeRequests(uint32_t op, DemuxNodeType type, const DemuxVdbMap& vdbs, const std::string& object,
                            const Update& update) {
    xal::LockGuard lock(_mutex);
    Demux::GenerateNodeRequests(op, type, vdbs, object, update);
  }
  void GenerateSmartnicDemuxMsg(DemuxNodeType type, const std::string& id, const DemuxVdbMap& vdbs, uint32_t op) {
    xal::LockGuard lock(_mutex);
    Demux::GenerateSmartnicDemuxMsg(type, id, vdbs, op);
  }
  bool GetParents(DemuxNodeType childType, const std::string& childId, DemuxNodeType parentType,
                  const std::string& parentKey, bool link, DemuxTypeIdMap& parents, DemuxVdbMap& vdbs) {
    xal::LockGuard lock(_mutex);
    return Demux::GetParents(childType, childId, parentType, parentKey, link, parents, vdbs);
  }
  void UpdateChildrenByCkey(const DemuxNode& parent, DemuxNodeType childType, const std::string& key, bool add) {
    xal::LockGuard lock(_mutex);
    Demux::UpdateChildrenByCkey(parent, childType, key, add);
  }
  void UpdateNodeCkey(const DemuxNode& node, DemuxNodeType childType, DemuxIdSet oldKeys, const DemuxIdSet& newKeys,
                      const Update& update) {
    xal::LockGuard lock(_mutex);
    Demux::UpdateNodeCkey(node, childType, std::move(oldKeys), newKeys, update);
  }
  void UpdateParentsChildSet(const DemuxNode& node, bool add) {
    xal::LockGuard lock(_mutex);
    Demux::UpdateParentsChildSet(node, add);
  }

  uint32_t FullsyncVersion() const { return _fullsyncVersion.load(); }
  // The state itself, for the test's one thread.
  DemuxNodeTable& Nodes() { return _nodeTable; }
  DemuxRequestList& Pending() { return _pendingRequests; }
  std::unordered_map<std::string, std::string>& VifAttachments() { return _vifAttachments; }
  const DemuxNode& Node(DemuxNodeType type, const std::string& id) {
    xal::LockGuard lock(_mutex);
    const DemuxNode* n = _nodeTable.Find(type, id);
    EXPECT_NE(n, nullptr) << "no node " << type;
    static const DemuxNode kNone;
    return n ? *n : kNone;
  }

  // Links the node under the parents its pkeys name (taking their vdbs), links the children
  // its ckeys name, inserts it and gives its children its vdbs; the requests go to Pending().
  const DemuxNode& Place(const NodeSpec& spec) {
    xal::LockGuard lock(_mutex);
    DemuxNode node(spec.type, spec.id, spec.message, spec.version ? spec.version : _fullsyncVersion.load());
    node.vdbs = spec.vdbs;
    const db::MonitorUpdateMsg none;
    for (const auto& [type, key] : spec.pkeys) {
      node.pkeys[type] = key;
      Demux::GetParents(spec.type, spec.id, type, key, true, node.parents, node.vdbs);
    }
    for (const auto& [type, key] : spec.ckeys) node.ckeys[type].insert(key);
    EXPECT_TRUE(_nodeTable.Insert(node));
    const DemuxNode& placed = Node(spec.type, spec.id);
    for (const auto& [type, key] : spec.ckeys) Demux::UpdateChildrenByCkey(placed, type, key, true);
    Demux::UpdateChildrenVdb(placed, placed.vdbs, true, none);
    return placed;
  }

  Lines TakeRequests() {
    xal::LockGuard lock(_mutex);
    Lines out = DescribeAll(_pendingRequests);
    _pendingRequests.clear();
    return out;
  }
};

// ---- Objects of the configuration, with UuidMsg ids {lo: n} ----
inline db::UuidMsg Uuid(uint64_t n) {
  db::UuidMsg id;
  id.set_lo(n);
  return id;
}

struct HostSwitchSpec {
  std::string id;
  std::vector<uint64_t> zones;
};
inline db::TransportNodeConfigMsg TransportNode(uint64_t id, const std::vector<HostSwitchSpec>& switches) {
  db::TransportNodeConfigMsg tn;
  *tn.mutable_id() = Uuid(id);
  for (const HostSwitchSpec& hs : switches) {
    db::TransportSwitchMsg* ts = tn.add_transport_switches();
    ts->set_host_switch_id(hs.id);
    for (uint64_t z : hs.zones) *ts->add_transport_zone_ids() = Uuid(z);
  }
  return tn;
}
inline db::LogSwitchConfigMsg Switch(uint64_t id, std::optional<uint64_t> zone, std::optional<uint64_t> domain = {}) {
  db::LogSwitchConfigMsg m;
  *m.mutable_id() = Uuid(id);
  if (zone) *m.mutable_transport_zone_id() = Uuid(*zone);
  if (domain) *m.mutable_routing_domain_id() = Uuid(*domain);
  return m;
}
inline db::LogSwitchPortConfigMsg Port(uint64_t id, std::optional<uint64_t> sw, std::optional<std::string> vif = {}) {
  db::LogSwitchPortConfigMsg m;
  *m.mutable_id() = Uuid(id);
  if (sw) *m.mutable_switch_id() = Uuid(*sw);
  if (vif) m.mutable_attachment()->mutable_vif()->set_vif_id(*vif);
  return m;
}
inline db::LogRouterConfigMsg Router(uint64_t id, std::optional<uint64_t> domain) {
  db::LogRouterConfigMsg m;
  *m.mutable_id() = Uuid(id);
  if (domain) *m.mutable_routing_domain_id() = Uuid(*domain);
  return m;
}
inline db::LogRouterPortConfigMsg RouterPort(uint64_t id, std::optional<uint64_t> router) {
  db::LogRouterPortConfigMsg m;
  *m.mutable_id() = Uuid(id);
  if (router) *m.mutable_log_router_id() = Uuid(*router);
  return m;
}
// An object that carries its id only (profiles, multicast configurations, DAD objects).
template <class M>
M Identified(uint64_t id) {
  M m;
  *m.mutable_id() = Uuid(id);
  return m;
}

// Updates as the database delivers them, for the handlers.
template <class M>
db::MonitorUpdateMsg UpdateOf(const M& msg, const std::string& opBody) {
  db::MonitorUpdateMsg u;
  u.set_object_type(xal::cairndb::ObjectTypeOf(msg));
  u.set_object_body(msg.SerializeAsString());
  u.set_op_body(opBody);
  return u;
}

// Calls the handler of the message's object type (through the typed hand-off) with the object
// set (7) or cleared (8) as a whole; for the tables with element updates the op names the id.
template <class M>
void Handle(Demux& demux, const M& msg, uint32_t op, std::list<CairnDBUpdateMsg>* records = nullptr) {
  const auto* info = xal::cairndb::ObjectRegistry::Instance().Find(xal::cairndb::ObjectTypeOf(msg));
  ASSERT_NE(info, nullptr);
  auto opMsg = info->NewOp();
  const google::protobuf::FieldDescriptor* header = opMsg->GetDescriptor()->FindFieldByName("op");
  const google::protobuf::FieldDescriptor* id = opMsg->GetDescriptor()->FindFieldByName("id");
  const bool elementTable = info->elementUpdates && id != nullptr &&
                            id->message_type() == db::UuidOpMsg::descriptor();
  google::protobuf::Message* target = elementTable ? opMsg->GetReflection()->MutableMessage(opMsg.get(), id)
                                                   : opMsg.get();
  const google::protobuf::FieldDescriptor* field = elementTable ? target->GetDescriptor()->FindFieldByName("op") : header;
  auto* opOf = static_cast<db::OpMsg*>(target->GetReflection()->MutableMessage(target, field));
  opOf->set_op(static_cast<db::OpMsg::Type>(op));
  demux.DemuxTyped(info->type, UpdateOf(msg, opMsg->SerializeAsString()), msg, *opMsg, records);
}

// An element update of a table (its op names no id): the records as the decoder made them.
template <class M>
void HandleElements(Demux& demux, const M& msg, std::list<CairnDBUpdateMsg> records) {
  const auto* info = xal::cairndb::ObjectRegistry::Instance().Find(xal::cairndb::ObjectTypeOf(msg));
  ASSERT_NE(info, nullptr);
  auto opMsg = info->NewOp();
  demux.DemuxTyped(info->type, UpdateOf(msg, opMsg->SerializeAsString()), msg, *opMsg, &records);
}

// A Demux over a fake backing table and tracker.
struct DemuxFixture {
  boost::shared_ptr<FakeSNTable> table = boost::make_shared<FakeSNTable>();
  boost::intrusive_ptr<FakeRtf> rtf{new FakeRtf};
  boost::intrusive_ptr<TestDemux> demux{new TestDemux(table, rtf)};
  RecordingDbClient client;
};

// The text of a SmartNIC demux record as Describe prints its body.
inline std::string RecordText(uint32_t type, const std::string& id,
                              const std::vector<std::pair<uint64_t, uint64_t>>& smartnics = {}) {
  db::SmartnicDemuxMsg r;
  r.mutable_key()->set_id(id);
  r.mutable_key()->set_type(type);
  for (const auto& [a, b] : smartnics) {
    db::SmartnicIdMsg* s = r.add_smartnics();
    s->mutable_smartnic_id()->set_lo(a);
    s->mutable_partner_id()->set_lo(b);
  }
  return xal::cairndb::testing::ShortText(r);
}

// The texts Describe gives the requests of an object.
inline std::string VdbText(const std::vector<uint32_t>& vdbs) {
  std::string out = "[";
  for (size_t i = 0; i < vdbs.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(vdbs[i]);
  }
  out += ']';
  return out;
}
inline std::string PutOf(const google::protobuf::Message& m, const std::vector<uint32_t>& vdbs) {
  return "Put " + std::to_string(xal::cairndb::ObjectTypeOf(m)) + " " + VdbText(vdbs) + " " +
         xal::cairndb::testing::ShortText(m);
}
inline std::string DeleteOf(const google::protobuf::Message& m, const std::vector<uint32_t>& vdbs) {
  return "Delete " + std::to_string(xal::cairndb::ObjectTypeOf(m)) + " " + VdbText(vdbs) + " key { " +
         xal::cairndb::testing::ShortText(m) + " }";
}
using SmartnicPairs = std::vector<std::pair<uint64_t, uint64_t>>;
inline std::string Put218(uint32_t type, const std::string& id, const SmartnicPairs& sn) {
  return "Put 218 [1] " + RecordText(type, id, sn);
}
inline std::string Delete218(uint32_t type, const std::string& id, const SmartnicPairs& sn = {}) {
  return "Delete 218 [1] key { " + RecordText(type, id, sn) + " }";
}

}  // namespace Havlo::test
