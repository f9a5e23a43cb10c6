// Container records: the library objects made of a container message (addresses, MACs,
// attributes, schedules), the container cache with its look-ups, and the LSP membership map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "dfw/DfwContainerCache.h"
#include "dfw/DfwText.h"
#include "platform/pelqfw/PelqException.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;
using PelqFirewall::CPelqFWAddress;
using PelqFirewall::CPelqFWL7Attribute;

// Only the low half of the id is set, so the record's text id is DfwUuidToString(0, id).
fw::LcpFirewallMsg ContainerMsg(uint64_t id) {
  fw::LcpFirewallMsg m;
  m.mutable_container()->mutable_id()->set_lo(id);
  return m;
}

// The address is given as a number, 0x0a000001 for 10.0.0.1. A negative prefix leaves the field
// unset.
fw::IpAddrMsg V4(uint32_t address, int prefix = -1) {
  fw::IpAddrMsg a;
  a.set_ipv4(address);
  if (prefix >= 0) a.set_prefix_length(static_cast<uint32_t>(prefix));
  return a;
}

// The bytes are taken as they are, whatever their length, so a test can also build values too
// short to be an IPv6 address.
fw::IpAddrMsg V6(std::string bytes, int prefix = -1) {
  fw::IpAddrMsg a;
  a.set_ipv6(std::move(bytes));
  if (prefix >= 0) a.set_prefix_length(static_cast<uint32_t>(prefix));
  return a;
}

// Each call appends an entry, so a key may occur more than once. With a null text the value is not
// touched at all, which gives a key without a value.
void AddKv(fw::LcpFirewallMsg& m, const char* key, const char* text) {
  auto* kv = m.mutable_container()->add_key_values();
  kv->set_key(key);
  if (text) kv->mutable_value()->set_text(text);
}

// The list holds MACs as well as IP addresses. It is sorted as text so that the expectations don't
// depend on the order in which the container lists its objects, and duplicates are kept.
std::vector<std::string> Texts(const DfwContainer& c) {
  std::vector<CPelqFWAddress*> addresses;
  c.ListAddresses(addresses);
  std::vector<std::string> out;
  for (CPelqFWAddress* a : addresses) out.push_back(a->toString());
  std::sort(out.begin(), out.end());
  return out;
}

// Sorting by text makes the result independent of the iteration order of the attribute set.
std::vector<std::string> AttributeTexts(const DfwContainer& c) {
  PelqFirewall::FWAttributeSet attributes;
  c.CollectAttributes(attributes);
  std::vector<std::string> out;
  for (CPelqFWL7Attribute* a : attributes) out.push_back(a->toString());
  std::sort(out.begin(), out.end());
  return out;
}

class DfwContainerTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the capture is in place for as
  // long as the trace level is.
  test::LogCapture logs_;
  test::ScopedDfwLogLevel level_{kLogTrace};
};

TEST_F(DfwContainerTest, AddressesAndMacs) {
  fw::LcpFirewallMsg m = ContainerMsg(4);
  *m.mutable_container()->add_ip_addresses() = V4(0x0a000001, 24);
  *m.mutable_container()->add_ip_addresses() = V4(0x0a000001);
  *m.mutable_container()->add_ip_addresses() = V4(0x0a000001);  // twice: two objects
  *m.mutable_container()->add_ip_addresses() = V6(std::string("\x20\x01\x0d\xb8", 4) + std::string(12, '\0'), 32);
  m.mutable_container()->add_mac_addresses()->set_mac(0xaabbccddeeffull);
  m.mutable_container()->set_last_modified_time(12);
  DfwContainer c(m);
  EXPECT_EQ(c.id(), DfwUuidToString(0, 4));
  EXPECT_EQ(c.lastModifiedTime(), 12u);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"10.0.0.0/24", "10.0.0.1", "10.0.0.1", "2001:db8::/32",
                                                "aa:bb:cc:dd:ee:ff"}));
  // Three IPv4 entries and one IPv6 entry; the MAC is not counted.
  EXPECT_EQ(c.IpAddressCount(), 4u);
  EXPECT_TRUE(logs_.Contains("dfw: container " + c.id() + " has 4 ip addresses 1 mac addressesand 0 attributes\n"));
  EXPECT_FALSE(c.ipReputation());
  // The reputation line is logged only when the flag is set, so a container without it leaves no
  // such line.
  EXPECT_FALSE(logs_.Contains("has ip rep set to"));

  // MACs are left out while the optimisation is on and no layer-2 rule uses the container.
  c.SetMacSetOptimization(true);
  PelqFirewall::FWAddressSet collected;
  c.CollectAddresses(collected);
  EXPECT_EQ(collected.size(), 4u);
  EXPECT_TRUE(logs_.Contains("dfw: container " + c.id() + " skipped 1 mac addresses\n"));
  c.SetUsedByLayer2Rule(true);
  // Cleared first, so that the size checked next comes from the second call alone.
  collected.clear();
  c.CollectAddresses(collected);
  // Use by a layer-2 rule outweighs the optimisation, which is still on: four IP addresses plus
  // the MAC.
  EXPECT_EQ(collected.size(), 5u);
}

// Mended: an IPv6 value of fewer than 16 bytes is logged and skipped, never read past.
TEST_F(DfwContainerTest, ShortIpv6ValuesAreSkipped) {
  fw::LcpFirewallMsg m = ContainerMsg(4);
  *m.mutable_container()->add_ip_addresses() = V6(std::string("\x20\x01\x0d\xb8", 4));
  *m.mutable_container()->add_exclude_addresses() = V6("");
  *m.mutable_container()->add_ip_addresses() = V4(0x0a000001);
  // Set here as well to show that skipped addresses don't keep the rest of the record from being
  // read.
  m.mutable_container()->set_ip_reputation(true);
  DfwContainer c(m);
  // The construction goes on after a bad value, so the valid address that follows the short one is
  // still there.
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(c.ExcludeAddressCount(), 0u);
  EXPECT_TRUE(logs_.Contains("dfw: container " + c.id() + " skipped ip6 address of 4 bytes\n"));
  EXPECT_TRUE(logs_.Contains("dfw: container " + c.id() + " skipped exclude ip6 address of 0 bytes\n"));
  EXPECT_TRUE(c.ipReputation());
  EXPECT_TRUE(logs_.Contains("dfw: container " + c.id() + " has ip rep set to 1\n"));
}

TEST_F(DfwContainerTest, AttributesByCategory) {
  fw::LcpFirewallMsg m = ContainerMsg(4);
  // A plain attribute has no key of its own and comes out under ATTRIBUTE_TEXT.
  m.mutable_container()->add_attributes("web");
  AddKv(m, "APP_ID", "HTTP");
  auto* number = m.mutable_container()->add_key_values();
  number->set_key("URL_REPUTATION");
  number->mutable_value()->set_number(5);
  auto* custom = m.mutable_container()->add_key_values();
  custom->set_key("CUSTOM_URL");
  custom->mutable_value()->set_text("site");
  // This key is given a text and a 32-bit number but no pair. The number becomes the second part
  // and the first stays 0, hence (0,9,site).
  custom->mutable_value()->set_number32(9);
  auto* version = m.mutable_container()->add_key_values();
  version->set_key("APP_VERSION");
  version->mutable_value()->set_text("v");
  // With a pair both parts are taken from it, hence (1,2,v).
  version->mutable_value()->mutable_pair()->set_first(1);
  version->mutable_value()->mutable_pair()->set_second(2);
  DfwContainer c(m);
  EXPECT_EQ(AttributeTexts(c), (std::vector<std::string>{"APP_ID=HTTP", "APP_VERSION=(1,2,v)", "ATTRIBUTE_TEXT=web",
                                                         "CUSTOM_URL=(0,9,site)", "URL_REPUTATION=5"}));
}

// Each case fails in the constructor. The exception and the log both carry the key, which is how
// the failing entry can be told.
TEST_F(DfwContainerTest, AttributesTheLibraryRefusesFailTheContainer) {
  struct Case {
    const char* key;
    const char* text;
    const char* message;  // the exception's text: the key
  } cases[] = {
      {"NO_SUCH_KEY", "x", "NO_SUCH_KEY"},
      {"APP_ID", nullptr, "APP_ID"},            // no text for a text key
      {"URL_REPUTATION", "5", "URL_REPUTATION"},  // no number
      {"CUSTOM_URL", "site", "CUSTOM_URL"},     // neither pair nor 32-bit number
      {"WEEKDAY", "Monday", "WEEKDAY"},         // with a zone: not a weekday
  };
  for (const Case& c : cases) {
    // Without this, a line left by an earlier case could satisfy the tag check.
    logs_.Clear();
    fw::LcpFirewallMsg m = ContainerMsg(4);
    AddKv(m, c.key, c.text);
    // A valid zone is added to each case, so the failure can only come from the key under test and
    // not from a missing zone.
    AddKv(m, "TIME_ZONE", "UTC");
    try {
      DfwContainer container(m);
      // Reached only if the constructor did not throw, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.key;
    } catch (const PelqFirewall::CPelqFWException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_TRUE(logs_.HasTag("errorCode:LCP01160", std::string("dfw:  ") + c.message + "\n")) << c.key;
    }
  }
  // Mended: a schedule without its zone fails the container the same way.
  fw::LcpFirewallMsg noZone = ContainerMsg(4);
  // The weekday itself is valid here, unlike the one in the table, so only the zone is at fault.
  AddKv(noZone, "WEEKDAY", "MONDAY");
  logs_.Clear();
  // The braces matter: DfwContainer(noZone) as a statement would declare a new variable named
  // noZone instead of building a container from the message.
  EXPECT_THROW(DfwContainer{noZone}, PelqFirewall::CPelqFWException);
  // The log names the zone key, not the weekday that needed it.
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01160", "dfw:  TIME_ZONE\n"));
}

TEST_F(DfwContainerTest, SchedulesBecomeTimeAttributes) {
  // TZ belongs to the whole process and tzset makes the C library read it, so both steps are
  // repeated at the end to remove the setting.
  setenv("TZ", "UTC", 1);
  tzset();
  fw::LcpFirewallMsg m = ContainerMsg(4);
  // A key may be repeated: each weekday gives its own attribute, MONDAY as 1 and FRIDAY as 5.
  AddKv(m, "WEEKDAY", "MONDAY");
  AddKv(m, "WEEKDAY", "FRIDAY");
  // The date is written month first. 1/1/2024 gives 1704067200 and 1/2/2024 gives 1704153600,
  // which is 86400 seconds or one day later, not one month.
  AddKv(m, "START_TIME", "1/1/2024,0:0");
  AddKv(m, "END_TIME", "1/2/2024,0:0");
  AddKv(m, "DAILY_INTERVAL", "09:00,17:30");
  // The zone name is accepted in lower case. It serves the other entries and yields no attribute
  // itself, so six entries give five attributes.
  AddKv(m, "TIME_ZONE", "utc");
  DfwContainer c(m);
  EXPECT_EQ(AttributeTexts(c), (std::vector<std::string>{"DAILY_INTERVAL=09:00,17:30", "END_TIME=1704153600",
                                                         "START_TIME=1704067200", "WEEKDAY=1", "WEEKDAY=5"}));
  // A category-5 key other than the daily interval gives no attribute.
  const auto* burst = PelqFirewall::str2attrkey("BURST_INTERVAL");
  // The pointer is dereferenced in the next call, so the test has to stop here if the key is
  // unknown.
  ASSERT_NE(burst, nullptr);
  EXPECT_EQ(DfwContainer::MakeIntervalAttribute(*burst, "1:0,2:0"), nullptr);
  EXPECT_TRUE(logs_.Contains("dfw: Not an interval key BURST_INTERVAL\n"));
  EXPECT_EQ(DfwContainer::MakeTimeAttribute("TIME_ZONE", "UTC", "UTC"), nullptr);
  // Text that can't be read as a time gives null, not an exception.
  EXPECT_EQ(DfwContainer::MakeTimeAttribute("START_TIME", "garbage", "UTC"), nullptr);
  unsetenv("TZ");
  tzset();
}

TEST_F(DfwContainerTest, TheCacheReplacesRecordsAndLooksContainersUp) {
  DfwContainerCache cache;
  fw::LcpFirewallMsg withExclude = ContainerMsg(4);
  *withExclude.mutable_container()->add_ip_addresses() = V4(0x0a000001);
  *withExclude.mutable_container()->add_exclude_addresses() = V4(0x0a000002);
  fw::LcpFirewallMsg plain = ContainerMsg(5);
  *plain.mutable_container()->add_ip_addresses() = V4(0x0a000003);
  fw::LcpFirewallMsg malicious = ContainerMsg(6);
  malicious.mutable_container()->set_ip_reputation(true);
  // The same call adds and replaces, and it answers true in both cases.
  for (const auto* m : {&withExclude, &plain, &malicious}) ASSERT_TRUE(cache.AddContainer(*m));
  ASSERT_TRUE(cache.AddContainer(plain));  // replaced, not added
  EXPECT_EQ(cache.containers().size(), 3u);

  DfwContainer* record = nullptr;
  EXPECT_TRUE(cache.Lookup(0, 5, &record));
  EXPECT_EQ(record->id(), DfwUuidToString(0, 5));
  EXPECT_FALSE(cache.Lookup(0, 9, &record));
  // A failed look-up sets the pointer to null. It still pointed to container 5 from the look-up
  // before, so a caller can't go on with a stale record.
  EXPECT_EQ(record, nullptr);

  const DfwContainerId id4 = DfwMakeContainerId(0, 4), id5 = DfwMakeContainerId(0, 5), id6 = DfwMakeContainerId(0, 6),
                       missing = DfwMakeContainerId(0, 9);
  PelqFirewall::FWAddressSet addresses;
  // No ids means no addresses, and the answer is false.
  EXPECT_FALSE(cache.GetRuleAddresses({}, addresses));
  // The count below must cover the next call only, which logs one line for each of its two unknown
  // containers.
  logs_.Clear();
  EXPECT_FALSE(cache.GetRuleAddresses({missing, DfwMakeContainerId(0, 10)}, addresses));
  EXPECT_EQ(logs_.Count("which is used by a rule"), 2u);
  // One known container is enough for true; the missing one is passed over and 5 contributes its
  // single address.
  EXPECT_TRUE(cache.GetRuleAddresses({missing, id5}, addresses));
  EXPECT_EQ(addresses.size(), 1u);
  // The same set is used for the exclude addresses, so the address of container 5 must be gone
  // before they are counted.
  addresses.clear();
  EXPECT_TRUE(cache.GetRuleExcludeAddresses({id4}, addresses));
  EXPECT_EQ(addresses.size(), 1u);

  // A container with exclude addresses goes into both sets, one with only the reputation flag into
  // the second alone. A plain container gives false, but a missing id beside it turns the result
  // to true with both sets left empty.
  struct Case {
    std::set<DfwContainerId> ids;
    bool result;
    std::set<DfwContainerId> excludes, reputation;
  } cases[] = {
      {{id4}, true, {id4}, {id4}},
      {{id5}, false, {}, {}},
      {{id6}, true, {}, {id6}},
      {{id5, missing}, true, {}, {}},
      {{}, false, {}, {}},
  };
  for (const Case& c : cases) {
    // Fresh sets for each case, so nothing collected for one is counted in the next.
    std::set<DfwContainerId> excludes, reputation;
    EXPECT_EQ(cache.ClassifyExcludeContainers(c.ids, excludes, reputation), c.result);
    EXPECT_EQ(excludes, c.excludes);
    EXPECT_EQ(reputation, c.reputation);
  }

  // A container that fails to build leaves the cache as it was.
  fw::LcpFirewallMsg bad = ContainerMsg(5);
  AddKv(bad, "NO_SUCH_KEY", "x");
  EXPECT_THROW(cache.AddContainer(bad), PelqFirewall::CPelqFWException);
  ASSERT_TRUE(cache.Lookup(0, 5, &record));
  // The failed message had the id of container 5 but no address. The count of 1 shows that the
  // earlier record is still the one stored.
  EXPECT_EQ(record->IpAddressCount(), 1u);
  cache.Clear();
  EXPECT_FALSE(cache.Lookup(0, 5, &record));
}

TEST_F(DfwContainerTest, SwitchPortMembership) {
  // The relations are keyed by the text id of the switch port, and each lists the containers that
  // port belongs to.
  DfwRelationTable relations;
  relations[DfwUuidToString(0, 6)] =
      std::make_unique<ostrad::xal::cairndb::EntityGroupRelationMsg>(test::DbRelation(6, {4, 5, 4}));
  relations[DfwUuidToString(0, 7)] =
      std::make_unique<ostrad::xal::cairndb::EntityGroupRelationMsg>(test::DbRelation(7, {}));
  DfwLspContainerMap map;
  map.Build(relations);
  // Port 7 has a relation without containers and gets no entry in the map.
  ASSERT_EQ(map.lsps().size(), 1u);
  EXPECT_EQ(map.lsps().at(DfwUuidToString(0, 6)).size(), 3u);  // repeated ids stay repeated
  std::set<DfwContainerId> ids;
  EXPECT_TRUE(map.GetContainerIds(DfwUuidToString(0, 6), ids));
  // The stored list 4, 5, 4 collapses to two ids because the caller collects into a set.
  EXPECT_EQ(ids, (std::set<DfwContainerId>{DfwMakeContainerId(0, 4), DfwMakeContainerId(0, 5)}));
  EXPECT_FALSE(map.GetContainerIds(DfwUuidToString(0, 7), ids));
  EXPECT_TRUE(logs_.Contains("dfw: no container info for lsp " + DfwUuidToString(0, 7) + "\n"));
  // A failed look-up leaves the caller's set as it was, with the two ids of port 6.
  EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
}  // namespace Havlo
