// Every object type these decoders serve goes through the agent's routing table: its records
// reach the components the table names, and a SmartNIC host's fan-out gets its hand-off.
#include <gtest/gtest.h>

#include <set>

#include "cairndb/decoder/DecoderRoutes.h"
#include "tables/NodePersona.h"
#include "tests/decoder_l3/DecoderCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Update = db::MonitorUpdateMsg;

struct EventHandOff : DecoderHandOff {
  void Backing(const Update& update) override { events.push_back("backing " + std::to_string(update.object_type())); }
  void Typed(uint32_t type, const Update&, const google::protobuf::Message& object, const google::protobuf::Message&,
             std::list<CairnDBUpdateMsg>* records) override {
    events.push_back("typed " + std::to_string(type) + " " + object.GetDescriptor()->name() +
                     (records ? " records " + std::to_string(records->size()) : ""));
  }
  void Generic(uint32_t type, uint32_t dbOp, const std::string& objectId, const Update&) override {
    events.push_back("generic " + std::to_string(type) + " op " + std::to_string(dbOp) + " id " + Hex(objectId));
  }
  std::vector<std::string> events;
};

struct RouteCase {
  uint32_t objectType;
  std::vector<ComponentType> receivers;  // in the table's order
  size_t records;                        // records of a SET of an object with an id
  std::string handOff;                   // the fan-out's events, joined by "; "
  std::string body = IdObjectBody();
  std::string opBody = OpBody(7);

  static std::string IdObjectBody() {
    db::RuleMsg object;
    *object.mutable_id() = Id(1);
    return object.SerializeAsString();
  }
};

const std::string kId =
    "09"
    "0000000000000000"
    "11"
    "0100000000000000";

std::vector<RouteCase> Cases() {
  db::FibMsg fib;
  *fib.mutable_id() = Id(1);
  fib.add_next_hops()->set_blackhole(true);
  db::FibOpMsg fibOp;
  fibOp.add_next_hops()->mutable_op()->set_op(db::OpMsg::APPEND);
  db::ArpTableConfigMsg arp;
  *arp.mutable_id() = Id(1);
  arp.add_entries()->mutable_mac()->set_mac(1);
  db::ArpTableConfigOpMsg arpOp;
  arpOp.add_entries()->mutable_op()->set_op(db::OpMsg::APPEND);
  db::HostSwitchSmartnicBackingMsg backing;
  backing.set_host_switch_id("hs");
  db::NsgMembershipStatusMsg nsg;
  *nsg.mutable_lsp_id() = Id(1);
  db::SiServicePathMsg path;
  path.set_service_path_id(5);
  const std::string generic = " op 7 id " + kId;
  return {
      {3, {L3CACHE}, 1, "typed 3 LogRouterConfigMsg"},
      {4, {L3CACHE}, 1, "typed 4 LogRouterPortConfigMsg"},
      {49, {L3CACHE}, 1, "typed 49 FibMsg records 1", fib.SerializeAsString(), fibOp.SerializeAsString()},
      {82, {L3CACHE}, 1, "typed 82 ArpTableConfigMsg records 1", arp.SerializeAsString(), arpOp.SerializeAsString()},
      {12, {L3CACHE}, 1, "typed 12 PrefixListMsg"},
      {176, {L3CACHE}, 1, "typed 176 MulticastConfigMsg"},
      {150, {L3CACHE}, 1, "typed 150 NdraProfileConfigMsg"},
      {151, {L3CACHE}, 1, "typed 151 DadProfileConfigMsg"},
      {154, {L3CACHE}, 1, "typed 154 LogRouterPortFibDadStateMsg"},
      {200, {L3CACHE}, 1, "typed 200 LogRouterPortDadRequestMsg"},
      {189, {L3CACHE}, 1, "typed 189 MulticastStaticRouteMsg"},
      {179, {CONFIGCACHE}, 1, "typed 179 NsgMembershipStatusMsg", nsg.SerializeAsString()},
      {110, {DFW, IDS, L3CACHE}, 1, "generic 110" + generic},
      {136, {L3CACHE, L2APP, DFW, IDS, CONFIGAPP, PS}, 1, "generic 136" + generic},
      {29, {DFW, IDS}, 1, "generic 29" + generic},
      {30, {DFW, IDS}, 1, "generic 30" + generic},
      {31, {DFW, LB}, 1, "generic 31" + generic},
      {129, {DFW, IDS}, 1, "generic 129" + generic},
      {32, {DFW, CONFIGAPP}, 1, "generic 32" + generic},
      {221, {DFW}, 1, "generic 221" + generic},
      {174, {IDS}, 1, "generic 174" + generic},
      {239, {IDS}, 1, "generic 239" + generic},
      {72, {LB}, 1, "generic 72" + generic},
      {63, {LB}, 1, "generic 63" + generic},
      {69, {LB}, 1, "generic 69" + generic},
      {64, {LB}, 1, "generic 64" + generic},
      {68, {LB}, 1, "generic 68" + generic},
      {109, {SIAPP}, 1, "generic 109" + generic},
      {140, {SIAPP}, 1, "generic 140" + generic},
      {141, {SIAPP}, 1, "generic 141 op 7 id " + Hex("5"), path.SerializeAsString()},
      {53, {CONFIGAPP}, 1, ""},
      {52, {CONFIGAPP}, 1, ""},
      {108, {CONFIGAPP, L2APP}, 1, "generic 108" + generic},
      {128, {IDS, DFW}, 1, "generic 128" + generic},
      {195, {IDS, DFW}, 1, "generic 195" + generic},
      {214, {BFD}, 1, "generic 214" + generic},
      {219, {CONFIGCACHE, CONFIGAPP}, 2, "backing 219", backing.SerializeAsString()},
  };
}

std::string Joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& e : events) out += (out.empty() ? "" : "; ") + e;
  return out;
}

TEST(DecoderRoutingTest, EveryTypeReachesTheComponentsOfItsRowAndHandsOff) {
  DecoderRoutes::Install(nullptr);
  LogCapture quiet;
  for (const RouteCase& c : Cases()) {
    SCOPED_TRACE(c.objectType);
    const Update update = MakeUpdate({c.objectType, c.body, c.opBody});
    ComponentUpdateMap pending;
    EventHandOff fanout;
    const std::string hostSwitch;
    ASSERT_TRUE(RouteUpdate(DecodeCall{update, pending, kPersonaSmartnicHost, hostSwitch, &fanout}));
    std::set<ComponentType> keys, wanted(c.receivers.begin(), c.receivers.end());
    for (const auto& [component, list] : pending) keys.insert(component);
    EXPECT_EQ(keys, wanted);
    for (ComponentType component : c.receivers) {
      EXPECT_EQ(pending[component].size(), c.records) << CompTypeToString(component);
      EXPECT_EQ(pending[component], pending[c.receivers.front()]);
      for (const CairnDBUpdateMsg& record : pending[component]) EXPECT_EQ(record.objectType, c.objectType);
    }
    EXPECT_EQ(Joined(fanout.events), c.handOff);
  }
}

TEST(DecoderRoutingTest, BackingIsDecodedOnlyOnASmartnicHost) {
  DecoderRoutes::Install(nullptr);
  db::HostSwitchSmartnicBackingMsg backing;
  backing.set_host_switch_id("hs");
  const Update update = MakeUpdate({219, backing.SerializeAsString(), OpBody(7)});
  for (int32_t persona : {kPersonaSmartnic, kPersonaOther}) {
    ComponentUpdateMap pending;
    const std::string hostSwitch;
    EXPECT_FALSE(RouteUpdate(DecodeCall{update, pending, persona, hostSwitch, nullptr}));
    EXPECT_TRUE(pending.empty());
  }
}

}  // namespace
}  // namespace Havlo
