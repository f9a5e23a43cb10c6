// The routing app's core: construction from its configuration, the first L3 transaction's full
// sync, the dispatch order, the barrier report, and the receive path with truncated and lying
// messages in heap blocks of exactly their size.
#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

#include "tests/support/l3app/L3AppFixture.h"
#include "tools/dpsim/QrtModule.h"

namespace Havlo::test {
namespace {

using xal::dpsim::QrtModule;

// Exercises the routing app from construction to the messages it sends and receives. Transactions
// go in through Apply and qrt messages through Deliver; the results are read from the sent
// messages, the reported barriers and the log. An app answers its first transaction with a full
// sync of its cache, so tests of ordinary dispatch call Prime first. Clear empties what was
// recorded, so that a check sees the last step alone.
const std::string kLrA = "11111111-1111-4111-8111-111111111111";
const std::string kLrB = "22222222-2222-4222-8222-222222222222";

TEST(L3AppConstruction, ReadsItsChannelAndSoftRss) {
  LogCapture log;
  // Expected outcome for one configuration. When throws is set there is no app to look at, so
  // channel and softRss are not compared.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    bool throws;
    std::string channel;
    bool softRss;
  } cases[] = {
      {"empty subtree", {}, false, "", true},
      {"channel only", {{"pyxlink.path", "qrt-0"}}, false, "qrt-0", true},
      {"soft RSS off", {{"pyxlink.path", "qrt-0"}, {"features.softRSS.enabled", "false"}}, false, "qrt-0", false},
      {"soft RSS not a boolean", {{"pyxlink.path", "qrt-0"}, {"features.softRSS.enabled", "maybe"}}, false, "qrt-0",
       true},
      {"no channel in a non-empty subtree", {{"features.softRSS.enabled", "true"}}, true, "", true},
  };
  for (const auto& c : cases) {
    // Without this, the status line logged by an earlier case could satisfy the check for the
    // current one.
    log.Clear();
    boost::property_tree::ptree config;
    // put splits the key at its dots and creates the nested nodes, so "pyxlink.path" becomes path
    // below pyxlink.
    for (const auto& [k, v] : c.keys) config.put(k, v);
    if (c.throws) {
      EXPECT_THROW(L3AppImpl(config, nullptr, nullptr, {}), boost::property_tree::ptree_bad_path) << c.name;
      continue;
    }
    boost::intrusive_ptr<L3AppImpl> app(new L3AppImpl(config, nullptr, nullptr, {}));
    EXPECT_EQ(L3AppImplTestPeer(*app).ChannelName(), c.channel) << c.name;
    EXPECT_EQ(L3AppImplTestPeer(*app).SoftRssEnabled(), c.softRss) << c.name;
    EXPECT_TRUE(log.Contains(std::string("l3: QRT SoftRSS status ") + (c.softRss ? "true" : "false"))) << c.name;
  }
}

class L3CoreTest : public L3AppFixture {
 protected:
  std::vector<std::string> SentHex() const {
    std::vector<std::string> out;
    for (const auto& m : sent_) out.push_back(Hex(m));
    return out;
  }
  // The operation (1 add, 2 delete) and qrt id of each instance list sent, in order.
  std::vector<std::pair<uint16_t, uint32_t>> Instances() const {
    // Skips messages of other types. The type is read at offset 0; the operation at 4 and the qrt
    // id at 8 lie behind the 4-byte header, in network byte order.
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (const auto& m : sent_)
      if (qrt::GetBe16(m.data()) == qrt::kMsgInstanceList) out.emplace_back(qrt::GetBe16(&m[4]), qrt::GetBe32(&m[8]));
    return out;
  }
};

TEST_F(L3CoreTest, TheFirstTransactionOfOnlyABarrierIsAFullSyncAndReportsIt) {
  Apply({BarrierRecord(7)});
  // Sync start, sync end and the end of the full sync, with nothing between as the cache holds no
  // router. The second pair of bytes is the message length with its header: 00 05 for five bytes.
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00 0b 00 05 00", "00 0b 00 05 01", "00 0c 00 04"}));
  EXPECT_EQ(processed_, (std::vector<std::pair<int32_t, uint64_t>>{{3, 7}}));
  EXPECT_TRUE(log_.Contains("l3: send barrier version 7"));

  // The next one is dispatched: a barrier alone sends nothing and is reported.
  Clear();
  Apply({BarrierRecord(8)});
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(processed_, (std::vector<std::pair<int32_t, uint64_t>>{{3, 8}}));
}

TEST_F(L3CoreTest, TheFirstTransactionSendsTheWholeCacheNotItsOwnRecords) {
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, Router(kLrA, 4097))});
  // One router record leads to the router's whole set: its configuration inside the start and end
  // markers, then flush and end for interfaces and for routes, and a final message for the full
  // sync.
  EXPECT_EQ(Trace(sent_), (std::vector<std::string>{"sync-start", "instance+ 4097", "tunables 4097",
                                                     "mcast-config 4097 0", "sync-end", "flush-lif 4097", "lif-end 4097",
                                                     "flush-fib 4097", "route-end 4097", "mcast-route 4097 0", "fse"}));
  // 4097 is 00 00 10 01. The length 00 0e covers all 14 bytes and the item's 00 0a the 10 after
  // the header. Indexes into sent_ run one behind the trace: flush-lif is the sixth trace entry
  // but the fifth message.
  EXPECT_EQ(Hex(sent_[4]), "00 06 00 0e 00 06 00 0a 00 00 10 01 02 01");
  EXPECT_EQ(Hex(sent_[5]), "00 04 00 10 00 04 00 0c 00 00 10 01 00 00 00 00");
  EXPECT_TRUE(processed_.empty());  // no barrier in the cache

  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrB, Router(kLrB, 4098))});
  // From the second transaction on just the record's own router is sent, without markers or
  // flushes, and router A is not repeated.
  EXPECT_EQ(Trace(sent_), (std::vector<std::string>{"instance+ 4098", "tunables 4098"}));
}

TEST_F(L3CoreTest, DeletesGoBeforeAddsAndTheBarrierLast) {
  Prime();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, Router(kLrA, 1))});
  // The add of router B stands first in the transaction, yet the delete of router A is sent before
  // it.
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrB, Router(kLrB, 2)),
         ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, Router(kLrA, 1), OPERATION_DELETE), BarrierRecord(5),
         BarrierRecord(6)});
  // The first pair is the add from the transaction before, since nothing was cleared in between.
  EXPECT_EQ(Instances(), (std::vector<std::pair<uint16_t, uint32_t>>{{1, 1}, {2, 1}, {1, 2}}));
  // Several barriers: the last; a delete of the barrier: none.
  EXPECT_EQ(processed_, (std::vector<std::pair<int32_t, uint64_t>>{{3, 6}}));
  Clear();
  Apply({ObjectRecord(L3::BARRIER, "00000000-0000-0000-0000-0000000000b0", Barrier(6), OPERATION_DELETE)});
  EXPECT_TRUE(processed_.empty());
}

TEST_F(L3CoreTest, AnUpdateAfterADeleteOfTheSameRouterInOneTransaction) {
  Prime();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, Router(kLrA, 1))});
  Clear();
  // The tag differs from the stored router, so the record after the delete is a real change and
  // not a repeat.
  auto changed = Router(kLrA, 1);
  changed.set_tag(5);
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, Router(kLrA, 1), OPERATION_DELETE),
         ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, changed)});
  // Both steps go out, delete first: the two records must not be merged into a plain update.
  EXPECT_EQ(Instances(), (std::vector<std::pair<uint16_t, uint32_t>>{{2, 1}, {1, 1}}));
}

TEST_F(L3CoreTest, RouteAndArpRecordsWithUnknownPropertiesAreLoggedAndDropped) {
  Prime();
  l3db::UuidMsg someId = Id(kLrA);
  // Each record has a valid value but a property that belongs to the other type: 403 is the ARP
  // one given to a route, 400 the route one given to an ARP record.
  Apply({PropertyRecord(L3::FIB, kLrB, L3::L3_ARP_ROUTER_PORT_ID, someId),
         PropertyRecord(L3::ARP_TABLE_CONFIG, kLrB, L3::L3_FIB_ROUTER_ID, someId)});
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00905", "fib unknown property type 403"));
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00905", "arp table config unknown property type 400"));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(L3CoreTest, ReceivedMessagesAreReadWithinTheirBytes) {
  Prime();
  // Gives the app a router with qrt id 9, the one that the reports below ask about; 77 stays
  // unknown.
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, Router(kLrA, 9))});
  Clear();
  // A report is 29 bytes: 4 of header, 4 of item header, 16 zero bytes, 4 of id and 1 of change.
  // The id 0xFFFFFFFF asks for everything.
  Bytes report = QrtModule::InstanceReport(0xFFFFFFFF, 2);
  // One received message with the number of messages it must trigger. With a tag, the log text
  // must appear under it; without one, no error code may be logged at all. Two cases hold all 29
  // bytes but claim 28 or an item of 24, which puts the change byte outside the claimed length and
  // makes the report too short.
  struct Case {
    const char* name;
    Bytes msg;
    size_t sent;
    const char* log;
    const char* tag;
  } cases[] = {
      {"an instance list is not expected", H("00 08 00 04"), 0, "l3: unknown qrt msg 8", "errorCode:LCP00901"},
      {"a flush is ignored", H("00 06 00 04"), 0, nullptr, nullptr},
      {"a leave triggers nothing", QrtModule::InstanceReport(9, 1), 0, "l3: Handle qrtb msg type 4, sub type 3",
       nullptr},
      {"shorter than a header", H("00 04 00"), 0, "shorter than its header", "errorCode:LCP00901"},
      {"an update of 10 bytes", H("00 04 00 0a 00 03 00 06 00 00"), 0, "l3: qrt msg type 4, sub type 3 of len 10",
       "errorCode:LCP00901"},
      {"a report cut before its change byte", Bytes(report.begin(), report.begin() + 28), 0,
       "l3: qrt msg type 4, sub type 3 of len 28", "errorCode:LCP00901"},
      {"a report whose item claims less", H("00 04 00 1d 00 03 00 18 00000000000000000000000000000000 00 00 00 09 02"),
       0, "sub type 3 of len 28 is too short", "errorCode:LCP00901"},
      {"a report whose message claims less", H("00 04 00 1c 00 03 00 19 00000000000000000000000000000000 00 00 00 09 02"),
       0, "sub type 3 of len 28 is too short", "errorCode:LCP00901"},
      {"an update without an item", H("00 04 00 06 00 03"), 0, "holds no item", "errorCode:LCP00901"},
      {"an unknown instance", QrtModule::InstanceReport(77, 2), 0,
       "l3: handle kernel full sync request, LR UUID not found for qrt ID 77", "errorCode:LCP00029"},
      {"a router's contents", QrtModule::InstanceReport(9, 2), 5,
       "l3: handle kernel full sync request, LR 11111111-1111-4111-8111-111111111111 (qrt 9), reSyncLR false",
       nullptr},
      {"a router itself", QrtModule::InstanceReport(9, 3), 7, "reSyncLR true", nullptr},
      {"everything", report, 12, "l3: handle kernel full sync request both Config and L3 State-cache", nullptr},
  };
  for (const auto& c : cases) {
    Clear();
    Deliver(c.msg);
    EXPECT_EQ(sent_.size(), c.sent) << c.name;
    if (c.log && c.tag) { EXPECT_TRUE(log_.HasTag(c.tag, c.log)) << c.name; }
    if (c.log && !c.tag) { EXPECT_TRUE(log_.Contains(c.log)) << c.name; }
    // Covers the ignored flush too, which has no expected log text.
    if (!c.tag) { EXPECT_FALSE(log_.Contains("errorCode")) << c.name; }
  }
}

TEST_F(L3CoreTest, AFullSyncRequestForEverythingEndsWithTheBarrier) {
  Prime();
  Apply({BarrierRecord(12)});
  Clear();
  Deliver(QrtModule::InstanceReport(0xFFFFFFFF, 2));
  // The pair of type 00 0d comes on top of the three messages that the first transaction's full
  // sync sends, and precedes them.
  EXPECT_EQ(SentHex(), (std::vector<std::string>{"00 0d 00 05 00", "00 0d 00 05 01", "00 0b 00 05 00", "00 0b 00 05 01",
                                                 "00 0c 00 04"}));
  // The request brings no barrier itself; the version reported is the one kept in the cache from
  // the transaction above.
  EXPECT_EQ(processed_, (std::vector<std::pair<int32_t, uint64_t>>{{3, 12}}));
}

TEST_F(L3CoreTest, ARouterResyncSendsItsInstanceBeforeItsPorts) {
  Prime();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, Router(kLrA, 9))});
  Clear();
  Deliver(QrtModule::InstanceReport(9, 3));
  // Change 3 adds the instance and its tunables to the five messages that change 2 triggers, seven
  // in all. The start, end and final markers of a full sync are absent because one router is
  // concerned.
  EXPECT_EQ(Trace(sent_), (std::vector<std::string>{"instance+ 9", "tunables 9", "flush-lif 9", "lif-end 9",
                                                     "flush-fib 9", "route-end 9", "mcast-route 9 0"}));
  EXPECT_EQ(Hex(sent_[2]), "00 06 00 0e 00 06 00 0a 00 00 00 09 02 01");
  EXPECT_EQ(Hex(sent_[3]), "00 04 00 10 00 04 00 0c 00 00 00 09 00 00 00 00");
  EXPECT_FALSE(log_.Contains("l3: Send Full Sync End"));
  // The barrier is reported after a sync of everything, not after that of a single router.
  EXPECT_TRUE(processed_.empty());
}

}  // namespace
}  // namespace Havlo::test
