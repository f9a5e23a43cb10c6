// The transport-node decoder: its property split and the transport-switch filter of a SmartNIC
// card.
#include <gtest/gtest.h>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderRoutes.h"
#include "tests/cairndb/decoder/ConfigUpdates.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;

constexpr uint32_t SET = 7, CLEAR = 8;
const std::string kSkip = "Decoder: The offloaded host switch is ";

db::TransportNodeConfigMsg Node(std::initializer_list<const char*> hostSwitches) {
  db::TransportNodeConfigMsg node;
  *node.mutable_id() = UuidOf(5);
  uint64_t zone = 1;
  for (const char* hs : hostSwitches) {
    auto* ts = node.add_transport_switches();
    ts->set_host_switch_id(hs);
    *ts->add_transport_zone_ids() = UuidOf(zone++);
  }
  return node;
}

std::list<CairnDBUpdateMsg> Decode(const db::MonitorUpdateMsg& update, const std::string& offloaded) {
  db::TransportNodeConfigMsg object;
  db::TransportNodeConfigOpMsg op;
  std::list<CairnDBUpdateMsg> out;
  Decoder::DecodeTransportNodeConfig(update, object, op, out, offloaded);
  return out;
}

TEST(TransportNodeDecoderTest, TransportSwitchFilter) {
  const struct Case {
    const char* name;
    db::TransportNodeConfigMsg node;
    std::string offloaded;
    uint32_t operation;                 // of the TN_TRANSPORT_SWITCHES record
    std::vector<std::string> kept;      // host switches in its value
    std::vector<std::string> skipLogs;  // skipped host switches logged
  } cases[] = {
      {"card keeps its own switch", Node({"hs-a", "hs-b"}), "hs-b", OPERATION_UPDATE, {"hs-b"}, {"hs-a"}},
      {"empty list", Node({}), "hs-b", OPERATION_DELETE, {}, {}},
      {"card whose only switch is another", Node({"hs-a"}), "hs-b", OPERATION_UPDATE, {}, {"hs-a"}},
      // A node that offloads nothing (every host, and a card without a backing) keeps them all.
      {"nothing offloaded", Node({"hs-a", "hs-b"}), "", OPERATION_UPDATE, {"hs-a", "hs-b"}, {}},
      {"switch without an id on a card", Node({""}), "hs-b", OPERATION_UPDATE, {}, {""}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto r = Records(Decode(ConfigUpdate(5, SET, c.node), c.offloaded));
    ASSERT_EQ(r.size(), 6u) << c.name;
    EXPECT_EQ(PropertyTypes({r.begin(), r.end()}), (std::vector<uint32_t>{0, 100, 101, 102, 103, 104})) << c.name;
    const CairnDBUpdateMsg& switches = r[2];
    EXPECT_EQ(switches.operation, c.operation) << c.name;
    const auto value = ValueOf<db::TransportNodeConfigMsg>(switches);
    std::vector<std::string> kept;
    for (const auto& ts : value.transport_switches()) {
      kept.push_back(ts.host_switch_id());
      EXPECT_EQ(ts.transport_zone_ids_size(), 1) << c.name;  // copied whole
    }
    EXPECT_EQ(kept, c.kept) << c.name;
    if (c.operation == OPERATION_UPDATE && c.kept.empty()) {
      EXPECT_TRUE(switches.propertyValue.empty()) << c.name;
    }
    EXPECT_EQ(log.Count(kSkip), c.skipLogs.size()) << c.name;
    for (const std::string& hs : c.skipLogs) {
      EXPECT_TRUE(log.Contains(kSkip + c.offloaded + ", so host switch " + hs + " is skipped")) << c.name;
    }
  }
}

TEST(TransportNodeDecoderTest, SkippedHostSwitchIdIsLoggedEscaped) {
  LogCapture log;
  Decode(ConfigUpdate(5, SET, Node({"evil\n[xal@61937]"})), "hs-b");
  EXPECT_TRUE(log.Contains(kSkip + "hs-b, so host switch evil\\n[xal@61937] is skipped"));
}

TEST(TransportNodeDecoderTest, ClearIsOneRecordForEveryReceiver) {
  db::TransportNodeConfigMsg key;
  *key.mutable_id() = UuidOf(5);
  db::SpanContextMsg span;
  span.set_span_id(9);
  const auto update = ConfigUpdate(5, CLEAR, key, nullptr, &span);
  const auto r = Records(Decode(update, "hs-b"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], CairnDBUpdateMsg(5, key.id().SerializeAsString(), OPERATION_DELETE, 0, "", span.SerializeAsString()));

  ComponentUpdateMap pending;
  const std::string offloaded;
  ASSERT_TRUE(RouteUpdate(DecodeCall{update, pending, 3, offloaded, nullptr}));
  ASSERT_EQ(pending.size(), 3u);
  for (ComponentType c : {DFW, CONFIGCACHE, CONFIGAPP}) {
    ASSERT_EQ(pending[c].size(), 1u) << c;
    EXPECT_EQ(pending[c].front(), r[0]) << c;
  }
}

TEST(TransportNodeDecoderTest, CertificateSecretsNeverReachTheLog) {
  test::ScopedLogLevel level(kLogDebug);
  LogCapture log;
  db::TransportNodeConfigMsg node = Node({"hs-a"});
  node.mutable_certificate()->set_pem_certificate("-----BEGIN CERTIFICATE-----MIIBsecretcert");
  node.mutable_certificate()->set_private_key("-----BEGIN PRIVATE KEY-----MIIEsecretkey");
  node.mutable_certificate()->set_thumbprint("ab:cd");
  const auto r = Records(Decode(ConfigUpdate(5, SET, node), ""));
  // The record still carries the certificate for the datapath.
  EXPECT_EQ(ValueOf<db::TransportNodeConfigMsg>(r[1]).certificate().private_key(), node.certificate().private_key());
  ASSERT_TRUE(log.Contains("thumbprint: \"ab:cd\""));
  EXPECT_TRUE(log.Contains("pem_certificate: \"<redacted>\" private_key: \"<redacted>\""));
  EXPECT_FALSE(log.Contains("secretcert"));
  EXPECT_FALSE(log.Contains("secretkey"));
}

}  // namespace
}  // namespace Havlo
