// The datapath's discovered bindings turned into VIF_STATE runtime records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "configapp/ipdisc/IpDiscovery.h"
#include "runtime/GlobalLock.h"
#include "tests/ipdiscovery/FakeHost.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Bytes = std::vector<uint8_t>;

constexpr const char* kVm = "vif-vm";
constexpr const char* kContainer = "vif-container";

// One 34-byte record.
Bytes Record(bool v4, const Bytes& addr, uint64_t mac, uint16_t vlan, uint8_t method, uint64_t ts) {
  Bytes r(34, 0);
  r[0] = v4 ? 1 : 0;
  std::copy(addr.begin(), addr.end(), r.begin() + 1);
  for (int i = 0; i < 6; ++i) r[17 + i] = uint8_t(mac >> (40 - 8 * i));
  r[23] = uint8_t(vlan >> 8);
  r[24] = uint8_t(vlan);
  r[25] = method;
  std::memcpy(r.data() + 26, &ts, 8);
  return r;
}

Bytes Tlv(std::initializer_list<Bytes> records, size_t extra = 0) {
  Bytes body;
  for (const auto& r : records) body.insert(body.end(), r.begin(), r.end());
  body.resize(body.size() + extra, 0xEE);
  const size_t len = body.size() + 4;
  Bytes t(len);
  t[1] = 0x40;
  t[2] = uint8_t(len >> 8);
  t[3] = uint8_t(len);
  std::copy(body.begin(), body.end(), t.begin() + 4);
  return t;
}

db::VifStateMsg State(const CairnDBUpdateMsg& r) {
  db::VifStateMsg m;
  EXPECT_TRUE(m.ParseFromString(r.propertyValue));
  return m;
}

class DiscoveredBindings : public ::testing::Test {
 protected:
  DiscoveredBindings() : disc_(new IpDiscovery(&host_)) {
    host_.ports = {{kVm, "ls", "sw1", "p1", "lsp1", 0}, {kContainer, "ls", "sw1", "p2", "lsp2", 3}};
  }
  test::LogCapture log_;
  test::FakeIpDiscoveryHost host_;
  boost::intrusive_ptr<IpDiscovery> disc_;
};

TEST_F(DiscoveredBindings, RecordsBecomeBindingsWithBigEndianVlanAndMappedMethods) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const Bytes v6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x50, 0x56, 0xff, 0xfe, 0, 0, 0x02};
  const Bytes tlv = Tlv({Record(true, {10, 0, 0, 5}, 0x005056000001, 100, 0x20, 1700000000123ull),
                         Record(false, v6, 0x005056000002, 4094, 0x01, 7)},
                        2);  // 70 bytes of payload: two bindings, the last 2 bytes ignored
  disc_->ProcessIpDiscList({{kVm, {tlv}, OPERATION_UPDATE}}, false);
  ASSERT_EQ(host_.runtimeWrites.size(), 1u);
  const auto& records = host_.runtimeWrites[0];
  ASSERT_EQ(records.size(), 1u);
  const CairnDBUpdateMsg& r = records.front();
  EXPECT_EQ(r.objectType, 24u);
  EXPECT_EQ(r.objectId, kVm);
  EXPECT_EQ(r.propertyType, 250u);
  EXPECT_EQ(r.operation, uint32_t(OPERATION_UPDATE));
  const db::VifStateMsg m = State(r);
  EXPECT_EQ(m.id(), kVm);
  EXPECT_FALSE(m.has_vif_kind());
  ASSERT_EQ(m.discovered_bindings_size(), 2);
  const auto& a = m.discovered_bindings(0);
  EXPECT_EQ(a.ip().ipv4(), 0x0A000005u);
  EXPECT_EQ(a.mac().mac(), 0x005056000001u);
  EXPECT_EQ(a.vlan(), 100u);
  EXPECT_EQ(a.discovery_method(), 4u);
  EXPECT_EQ(a.timestamp(), 1700000000123ull);
  const auto& b = m.discovered_bindings(1);
  EXPECT_EQ(b.ip().ipv6(), std::string(v6.begin(), v6.end()));
  EXPECT_EQ(b.vlan(), 4094u);
  EXPECT_EQ(b.discovery_method(), 3u);
}

TEST_F(DiscoveredBindings, EveryMethodBitAndAnUnknownOne) {
  const std::vector<std::pair<uint8_t, std::optional<uint32_t>>> cases = {
      {0x01, 3}, {0x02, 2}, {0x08, 5}, {0x10, 6}, {0x20, 4}, {0x40, 7}, {0x04, std::nullopt}, {0x00, std::nullopt}};
  for (const auto& [bit, method] : cases) {
    test::LogCapture log;
    db::VifStateMsg m;
    AppendDiscoveredBindings(Tlv({Record(true, {1, 2, 3, 4}, 1, 0, bit, 0)}), &m);
    ASSERT_EQ(m.discovered_bindings_size(), 1) << int(bit);
    EXPECT_EQ(m.discovered_bindings(0).has_discovery_method(), method.has_value()) << int(bit);
    if (method) {
      EXPECT_EQ(m.discovered_bindings(0).discovery_method(), *method);
    }
    EXPECT_EQ(log.HasTag("errorCode:LCP00001",
                         "IP Discovery: Received unsupported discovery source binding from datapath"),
              !method.has_value())
        << int(bit);
  }
}

TEST_F(DiscoveredBindings, TruncatedOrLyingTlvsAreReadOnlyAsFarAsTheyGo) {
  const Bytes full = Tlv({Record(true, {1, 2, 3, 4}, 1, 0, 0x20, 0), Record(true, {1, 2, 3, 5}, 1, 0, 0x20, 0)});
  struct Case {
    const char* what;
    Bytes tlv;
    int bindings;
  };
  // Length field 72, 48 bytes there; built from the range, so the block holds exactly those.
  const Bytes lying(full.begin(), full.begin() + 4 + 34 + 10);
  const std::vector<Case> cases = {
      {"whole", full, 2}, {"cut short", lying, 1}, {"header only", Bytes{0, 0x40, 0, 4}, 0},
      {"less than a header", Bytes{0, 0x40}, 0}, {"33 bytes of payload", Tlv({}, 33), 0}};
  for (const auto& c : cases) {
    db::VifStateMsg m;
    AppendDiscoveredBindings(c.tlv, &m);
    EXPECT_EQ(m.discovered_bindings_size(), c.bindings) << c.what;
  }
}

TEST_F(DiscoveredBindings, DeletesAndContainerVifs) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const Bytes tlv = Tlv({Record(true, {10, 0, 0, 9}, 0x005056000009, 0, 0x02, 0)});
  disc_->ProcessIpDiscList({{kVm, {tlv}, OPERATION_DELETE},
                            {kContainer, {tlv}, OPERATION_DELETE},
                            {"vif-unknown", {tlv}, OPERATION_UPDATE}},
                           false);
  ASSERT_EQ(host_.runtimeWrites.size(), 2u);
  // The container VIF's delete: one object delete, written at once, and no binding record.
  ASSERT_EQ(host_.runtimeWrites[0].size(), 1u);
  EXPECT_EQ(host_.runtimeWrites[0].front().objectId, kContainer);
  EXPECT_EQ(host_.runtimeWrites[0].front().propertyType, 0u);
  EXPECT_EQ(host_.runtimeWrites[0].front().operation, uint32_t(OPERATION_DELETE));
  const auto& rest = host_.runtimeWrites[1];
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest.front().objectId, kVm);
  EXPECT_EQ(State(rest.front()).discovered_bindings_size(), 0);  // only the VIF id
  EXPECT_EQ(State(rest.front()).id(), kVm);
  EXPECT_EQ(State(rest.back()).discovered_bindings_size(), 1);  // not in the port table: as a VM's VIF

  // A container VIF with bindings and no VIF_STATE object yet: the object first, then its bindings.
  host_.runtimeWrites.clear();
  host_.ports.push_back({"vif-c2", "ls", "sw1", "p3", "lsp3", 3});
  host_.runtimeEntries.insert({24, kContainer, 0});
  disc_->ProcessIpDiscList({{kContainer, {tlv}, OPERATION_UPDATE}, {"vif-c2", {tlv}, OPERATION_UPDATE}}, false);
  ASSERT_EQ(host_.runtimeWrites.size(), 1u);
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> got;
  for (const auto& r : host_.runtimeWrites[0]) got.emplace_back(r.objectId, r.propertyType, r.operation);
  EXPECT_EQ(got, (decltype(got){{"vif-c2", 0, 1}, {kContainer, 250, 1}, {"vif-c2", 250, 1}}));
  EXPECT_EQ(State(host_.runtimeWrites[0].back()).vif_kind(), 3u);
}

TEST_F(DiscoveredBindings, FullSyncHandsRecordsToTheConfigApp) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const Bytes tlv = Tlv({Record(true, {10, 0, 0, 9}, 0x005056000009, 0, 0x02, 0)});
  disc_->ProcessIpDiscList({{kVm, {tlv}, OPERATION_UPDATE}, {kContainer, {tlv}, OPERATION_DELETE}}, true);
  disc_->ProcessVifUpdate(1, true);
  disc_->ProcessVifUpdate(0, false);
  EXPECT_TRUE(host_.runtimeWrites.empty());  // the container delete is dropped in a full sync
  ASSERT_EQ(host_.handOvers.size(), 2u);
  EXPECT_EQ(host_.handOvers[0].first.size(), 1u);
  EXPECT_FALSE(host_.handOvers[0].second);
  EXPECT_TRUE(host_.handOvers[1].first.empty());
  EXPECT_TRUE(host_.handOvers[1].second);
}

}  // namespace
}  // namespace Havlo
