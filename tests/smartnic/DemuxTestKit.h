// The demultiplexer under test: its internal operations opened to the test, graph building
// helpers and the pending requests as text.
//
// Contract: header-only; one thread per TestDemux. Place() builds a node the way the inserts of
// the handlers do, so that graph tests need no handler.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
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

  using Demux::DeleteNodeByOldVersion;
  using Demux::DelVdbFromChild;
  using Demux::AddVdbToChild;
  using Demux::ForwardToAllVdbs;
  using Demux::GenerateCairndbRequest;
  using Demux::GenerateNodeRequests;
  using Demux::GenerateSmartnicDemuxMsg;
  using Demux::GetParents;
  using Demux::UpdateChildrenByCkey;
  using Demux::UpdateChildrenVdb;
  using Demux::UpdateNodeCkey;
  using Demux::UpdateParentsChildSet;

  DemuxNodeTable& Nodes() { return _nodeTable; }
  DemuxRequestList& Pending() { return _pendingRequests; }
  std::unordered_map<std::string, std::string>& VifAttachments() { return _vifAttachments; }
  const DemuxNode& Node(DemuxNodeType type, const std::string& id) {
    const DemuxNode* n = _nodeTable.Find(type, id);
    EXPECT_NE(n, nullptr) << "no node " << type;
    static const DemuxNode kNone;
    return n ? *n : kNone;
  }

  // Links the node under the parents its pkeys name (taking their vdbs), links the children
  // its ckeys name, inserts it and gives its children its vdbs; the requests go to Pending().
  const DemuxNode& Place(const NodeSpec& spec) {
    DemuxNode node(spec.type, spec.id, spec.message, spec.version ? spec.version : _fullsyncVersion.load());
    node.vdbs = spec.vdbs;
    const db::MonitorUpdateMsg none;
    for (const auto& [type, key] : spec.pkeys) {
      node.pkeys[type] = key;
      GetParents(spec.type, spec.id, type, key, true, node.parents, node.vdbs);
    }
    for (const auto& [type, key] : spec.ckeys) node.ckeys[type].insert(key);
    EXPECT_TRUE(_nodeTable.Insert(node));
    const DemuxNode& placed = Node(spec.type, spec.id);
    for (const auto& [type, key] : spec.ckeys) UpdateChildrenByCkey(placed, type, key, true);
    UpdateChildrenVdb(placed, placed.vdbs, true, none);
    return placed;
  }

  Lines TakeRequests() {
    Lines out = DescribeAll(_pendingRequests);
    _pendingRequests.clear();
    return out;
  }
};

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

}  // namespace Havlo::test
