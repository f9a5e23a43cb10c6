// Duplicate-address detection: the module's reports stored per port and version and written as
// the port's DAD state, the database's FIB DAD states and requests sent to the module, reports
// read within their bytes; NDRA profile changes that resend router ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "l3app/DadRecords.h"
#include "tests/support/l3app/L3AppFixture.h"
#include "tools/dpsim/QrtModule.h"

namespace Havlo::test {
namespace {

using Strings = std::vector<std::string>;
using xal::dpsim::QrtModule;

// The two ids differ in their first two characters, which is the part Writes() prints, and kV1
// sorts before kV2 as text, which decides the order of the entries in a write.
const std::string kV1 = "11000000-0000-4000-8000-000000000001";
const std::string kV2 = "22000000-0000-4000-8000-000000000002";

// A bare array cannot be returned by value, so the struct carries the 16 bytes out of V6().
// Callers use V6(ip).bytes within a single expression, because the temporary is gone once that
// expression ends.
struct Address {
  uint8_t bytes[16];
};
Address V6(const char* text) {
  Address a{};
  inet_pton(AF_INET6, text, a.bytes);
  return a;
}

l3db::DadStateMsg Entry(const char* ip, uint32_t state, const std::string& version) {
  l3db::DadStateMsg e;
  // The length is passed because an IPv6 address holds zero bytes: fe80::1 is fe 80, thirteen
  // zeros and 01, and a string built from the pointer alone would end after two bytes.
  e.mutable_ip()->set_ipv6(std::string(reinterpret_cast<const char*>(V6(ip).bytes), 16));
  e.set_state(state);
  // An empty version leaves the field unset; TheStatusUpdateItem relies on this for its entry
  // without a version.
  if (!version.empty()) *e.mutable_version() = Id(version);
  return e;
}

class DadTest : public L3TopologyFixture {
 protected:
  void Report(const std::string& lif, const char* ip, uint8_t status, const std::string& version) {
    Deliver(QrtModule::DadReport(lif, V6(ip).bytes, status, version));
  }
  // "put 2", "remove 1", "delete 0": each write with its entries, the versions in order.
  Strings Writes() const {
    // In "put 2 11/1 22/3" the 11 and 22 stand for the versions and the 1 and 3 are the states.
    // Addresses are left out, so a test that cares about them looks into dadWrites_ itself.
    Strings out;
    for (const auto& [kind, msg] : dadWrites_) {
      std::string w = kind;
      w += ' ';
      w += std::to_string(msg.entries_size());
      for (const auto& e : msg.entries()) {
        w += ' ';
        w += Uuid(e.version()).ToString().substr(0, 2);
        w += '/';
        w += std::to_string(e.state());
      }
      out.push_back(w);
    }
    return out;
  }
  // An empty list with the default operation is a state that exists but has no entries, while
  // OPERATION_DELETE removes the record. The two lead to different writes, so the tests keep them
  // apart.
  CairnDBUpdateMsg FibDadState(const std::vector<l3db::DadStateMsg>& entries, uint32_t op = OPERATION_UPDATE) {
    l3db::LogRouterPortFibDadStateMsg s;
    *s.mutable_id() = Id(kLrpA);
    for (const auto& e : entries) *s.add_entries() = e;
    return PropertyRecord(L3::LOG_ROUTER_PORT_FIB_DAD_STATE, kLrpA, L3::L3_DAD_STATUS, s, op);
  }
  // The entries have the same form as in FibDadState() but travel under another object type and
  // property. Both kinds reach the module as an item that traces as "dad".
  CairnDBUpdateMsg DadRequest(const std::vector<l3db::DadStateMsg>& entries) {
    l3db::LogRouterPortDadRequestMsg s;
    *s.mutable_id() = Id(kLrpA);
    for (const auto& e : entries) *s.add_entries() = e;
    return PropertyRecord(L3::LOG_ROUTER_PORT_DAD_REQUEST, kLrpA, L3::L3_DAD_REQ, s);
  }
};

TEST_F(DadTest, ReportsAreStoredByVersionAndWritten) {
  Report(kLrpA, "fe80::1", 2, kV2);
  Report(kLrpA, "fe80::9", 3, kV2);  // the same version: overwritten
  Report(kLrpA, "fe80::2", 1, kV1);  // another one: both, ordered by version text
  // A put carries the port's whole stored set, not just the change: the third one repeats 22/3
  // although 11/1 is the new result.
  EXPECT_EQ(Writes(), (Strings{"put 1 22/2", "put 1 22/3", "put 2 11/1 22/3"}));
  const auto& put = dadWrites_.back().second;
  EXPECT_EQ(Uuid(put.id()).ToString(), kLrpA);
  // Entry 1 is kV2's, behind kV1 in text order. Its address has to be the one of the second
  // report, so overwriting replaces the address together with the state.
  EXPECT_EQ(put.entries(1).ip().ipv6(), std::string(reinterpret_cast<const char*>(V6("fe80::9").bytes), 16));
}

TEST_F(DadTest, FibDadStatesAreSentAndClearTheStoredResults) {
  Report(kLrpA, "fe80::1", 2, kV1);
  Report(kLrpA, "fe80::2", 2, kV2);
  dadWrites_.clear();
  // State 1 entries: sent, nothing stored changes.
  Apply({FibDadState({Entry("fe80::1", 1, kV1)})});
  EXPECT_EQ(Trace(sent_), (Strings{"dad " + kLrpA + " 1"}));
  EXPECT_TRUE(dadWrites_.empty());
  // State 2 of a reported version: patched away; of the last one: the object goes.
  Apply({FibDadState({Entry("fe80::1", 2, kV1)})});
  EXPECT_EQ(Writes(), (Strings{"remove 1 11/2"}));
  Apply({FibDadState({Entry("fe80::2", 2, kV2)})});
  // The writes are not cleared between the two checks, so the first remove is listed again. Taking
  // away kV2's result empties the set, and a delete without entries follows for the object itself.
  EXPECT_EQ(Writes(), (Strings{"remove 1 11/2", "remove 1 22/2", "delete 0"}));
  EXPECT_TRUE(Peer().LifDadStateMap().empty());
}

TEST_F(DadTest, AnEmptyStateDeletesTheStoredOneAndADeletedStateIsDeleted) {
  Report(kLrpA, "fe80::1", 2, kV1);
  dadWrites_.clear();
  Clear();
  Apply({FibDadState({})});
  const auto items = Items(sent_, qrt::kItemDadStatusUpdate);
  ASSERT_EQ(items.size(), 1u);
  // The 73 bytes are 4 of header, 4 of instance id, 64 of port name and 1 of count. The count at
  // offset 72 is 0 and no entry follows it.
  EXPECT_EQ(items[0].size(), 73u);
  EXPECT_EQ(items[0][72], 0);
  // The stored result goes in a single delete that lists it, unlike the remove followed by an
  // empty delete that a state 2 entry for the last version causes.
  EXPECT_EQ(Writes(), (Strings{"delete 1 11/2"}));
  Clear();
  Apply({FibDadState({}, OPERATION_DELETE)});
  EXPECT_EQ(Writes(), (Strings{"delete 0"}));  // nothing stored any more: the database object only
}

TEST_F(DadTest, TheStatusUpdateItem) {
  // 0x102 does not fit the one-byte state field and goes out as its low byte, 02. The second entry
  // has no version, so its version field carries the all-zero UUID.
  Apply({FibDadState({Entry("fe80::1", 0x102, kV1), Entry("fe80::2", 1, "")})});
  const auto items = Items(sent_, qrt::kItemDadStatusUpdate);
  ASSERT_EQ(items.size(), 1u);
  const std::string a1(reinterpret_cast<const char*>(V6("fe80::1").bytes), 16);
  const std::string a2(reinterpret_cast<const char*>(V6("fe80::2").bytes), 16);
  // The length 00 eb is 235: 8 bytes of header and instance id, 64 of port name, 1 of count, and
  // two entries of 81 bytes (16 address, 1 state, 64 version).
  EXPECT_EQ(Hex(items[0]), Hex(Cat({H("00 1b 00 eb 00 00 10 01"), Field(kLrpA, 64), H("02"), Bytes(a1.begin(), a1.end()),
                                    H("02"), Field(kV1, 64), Bytes(a2.begin(), a2.end()), H("01"),
                                    Field("00000000-0000-0000-0000-000000000000", 64)})));
  // More entries than the count can say are refused.
  l3db::LogRouterPortFibDadStateMsg big;
  // The count is a single byte, so 255 is the largest it can hold; 256 would come out as 0.
  for (int i = 0; i < 256; ++i) *big.add_entries() = Entry("fe80::1", 1, kV1);
  EXPECT_EQ(QRTDadStatusUpdatePB2TLV(1, big), nullptr);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00913", "entries 256"));
}

TEST_F(DadTest, RequestsAreSentAndTheFullSyncSendsBoth) {
  Apply({DadRequest({Entry("fe80::3", 0, kV2)})});
  EXPECT_EQ(Trace(sent_), (Strings{"dad " + kLrpA + " 1"}));
  Apply({FibDadState({Entry("fe80::1", 1, kV1)})});
  Clear();
  // Nothing is applied after the Clear(), so the DAD items that follow are built from what the
  // application kept.
  Deliver(QrtModule::InstanceReport(kQrt, 2));
  Strings dad;
  // The trace is narrowed to the DAD items, one for the request and one for the FIB state. Their
  // texts are equal, so the check covers their number and not their order.
  for (const auto& t : Trace(sent_))
    if (t.rfind("dad", 0) == 0) dad.push_back(t);
  EXPECT_EQ(dad, (Strings{"dad " + kLrpA + " 1", "dad " + kLrpA + " 1"}));
  EXPECT_TRUE(dadWrites_.empty());
}

TEST_F(DadTest, APortWhoseRouterIsUnknownIsSkipped) {
  const std::string orphan = "aaaaaaaa-0000-4000-8000-0000000000ff";
  l3db::LogRouterPortFibDadStateMsg s;
  *s.mutable_id() = Id(orphan);
  *s.add_entries() = Entry("fe80::1", 1, kV1);
  l3db::LogRouterPortFibDadStateMsg a;
  *a.mutable_id() = Id(kLrpA);
  *a.add_entries() = Entry("fe80::2", 1, kV1);
  // The orphan comes first in the same batch, so the item for kLrpA shows that a skipped port does
  // not stop the ones behind it.
  Apply({PropertyRecord(L3::LOG_ROUTER_PORT_FIB_DAD_STATE, orphan, L3::L3_DAD_STATUS, s),
         PropertyRecord(L3::LOG_ROUTER_PORT_FIB_DAD_STATE, kLrpA, L3::L3_DAD_STATUS, a)});
  const auto items = Items(sent_, qrt::kItemDadStatusUpdate);
  ASSERT_EQ(items.size(), 1u);
  // The name field takes up bytes 8 to 71, behind the instance id in bytes 4 to 7.
  EXPECT_EQ(Bytes(items[0].begin() + 8, items[0].begin() + 72), Field(kLrpA, 64));
  EXPECT_EQ(qrt::GetBe32(&items[0][4]), kQrt);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "LR of LRP " + orphan + " not found"));
}

TEST_F(DadTest, ReportsAreReadWithinTheirBytes) {
  const Bytes good = QrtModule::DadReport(kLrpA, V6("fe80::1").bytes, 2, kV1);
  const Bytes noNul(good.begin(), good.end() - 1);  // the version's NUL cut off, the header still claiming it
  Bytes itemShort = good;
  // Byte 7 is the low byte of the item's length. The message keeps its bytes, yet the reader has
  // to stop where the item says it ends.
  itemShort[7] = static_cast<uint8_t>(itemShort[7] - 1);  // the item ends before the NUL
  Bytes nameUnended = good;
  // This fills the 64-byte name field to its end; a reader that went on looking for a NUL would
  // run into the address.
  std::fill(nameUnended.begin() + 8, nameUnended.begin() + 72, 'a');
  // The case of 89 bytes keeps the headers (8), the name (64), the address (16) and the status
  // (1), so not one byte of the version is left.
  struct Case {
    const char* name;
    Bytes msg;
    const char* log;
    const char* tag;
  } cases[] = {
      {"the version's NUL missing", noNul, "is too short or its version unended", "errorCode:LCP00901"},
      {"the item shorter than its version", itemShort, "is too short or its version unended", "errorCode:LCP00901"},
      {"89 bytes", Bytes(good.begin(), good.begin() + 89), "is too short", "errorCode:LCP00901"},
      {"an empty version", QrtModule::DadReport(kLrpA, V6("fe80::1").bytes, 2, ""), "Empty version",
       "errorCode:LCP00703"},
      {"a name that is no UUID", QrtModule::DadReport("lif-1", V6("fe80::1").bytes, 2, kV1), "LS UUID invalid lif-1",
       "errorCode:LCP00703"},
      {"a name without its NUL", nameUnended, "LS UUID invalid", "errorCode:LCP00703"},
  };
  for (const auto& c : cases) {
    Clear();
    Deliver(c.msg);
    EXPECT_TRUE(dadWrites_.empty()) << c.name;
    EXPECT_TRUE(log_.HasTag(c.tag, c.log)) << c.name;
  }
  // The unchanged report is accepted after the refused ones, and its put has one entry, so none of
  // them left a result behind.
  Deliver(good);
  EXPECT_EQ(Writes(), Strings{"put 1 11/2"});
}

TEST_F(DadTest, NdraProfileChangesResendThePortsUsingThem) {
  l3db::NdraProfileConfigMsg ndra;
  *ndra.mutable_id() = Id(kNdra);
  ndra.set_hop_limit(64);
  // No router record is applied here: the fixture's router already names kNdra, and the profile
  // alone makes both of its ports go out.
  Apply({ObjectRecord(L3::NDRA_PROFILE_CONFIG, kNdra, ndra)});
  EXPECT_EQ(Trace(sent_), (Strings{"lif+ " + kLrpA, "lif+ " + kLrpB}));
  const auto lifs = Items(sent_, qrt::kItemLifUpdate);
  EXPECT_EQ(lifs[0][312 + 33], 64);

  // The router moves to a profile the cache does not hold: nothing; the profile arriving: nothing
  // either (no port was filed under it); the router moving back: its ports again.
  const std::string other = "d0000000-0000-4000-8000-000000000002";
  // The same message is edited and applied again below, so the two moves of the router differ in
  // the profile id alone.
  auto router = Router(kLr, kQrt);
  *router.mutable_ndra_profile_id() = Id(other);
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, router)});
  EXPECT_TRUE(Items(sent_, qrt::kItemLifUpdate).empty());
  l3db::NdraProfileConfigMsg second;
  *second.mutable_id() = Id(other);
  Clear();
  Apply({ObjectRecord(L3::NDRA_PROFILE_CONFIG, other, second)});
  EXPECT_TRUE(Items(sent_, qrt::kItemLifUpdate).empty());
  *router.mutable_ndra_profile_id() = Id(kNdra);
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, router)});
  EXPECT_EQ(Items(sent_, qrt::kItemLifUpdate).size(), 2u);
}

}  // namespace
}  // namespace Havlo::test
