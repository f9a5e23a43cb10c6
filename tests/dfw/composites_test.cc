// Composite containers: the content keys of address groups and extended sources, their
// matching, the store's names and its reverse index from containers to composites.
#include <gtest/gtest.h>

#include "dfw/DfwCompositeStore.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;

fw::AddressGroupMsg Group(std::initializer_list<uint64_t> containers, std::initializer_list<int> v4Prefixes = {},
                          std::initializer_list<uint64_t> macs = {}) {
  fw::AddressGroupMsg g;
  for (uint64_t c : containers) g.add_containers()->set_lo(c);
  for (int prefix : v4Prefixes) {
    auto* a = g.add_ip_addresses();
    a->set_ipv4(0x0a000001);
    if (prefix >= 0) a->set_prefix_length(static_cast<uint32_t>(prefix));
  }
  for (uint64_t m : macs) g.add_mac_addresses()->set_mac(m);
  return g;
}

// The address is a full 16 bytes, all equal, so two groups from here differ only in the prefix. A
// negative prefix leaves the field unset rather than setting it to 0.
fw::AddressGroupMsg V6Group(int prefix) {
  fw::AddressGroupMsg g;
  auto* a = g.add_ip_addresses();
  a->set_ipv6(std::string(16, '\x20'));
  if (prefix >= 0) a->set_prefix_length(static_cast<uint32_t>(prefix));
  return g;
}

// Only the low half of each id is set, as in Group, so the same numbers name the same containers
// in both kinds of message.
fw::ExtendedSourceMsg ExtSrc(std::initializer_list<uint64_t> containers) {
  fw::ExtendedSourceMsg e;
  for (uint64_t c : containers) e.add_containers()->set_lo(c);
  return e;
}

TEST(DfwCompositeTest, KeysOfEqualContentMatch) {
  using Store = DfwCompositeStore;
  struct Case {
    std::unique_ptr<DfwCompositeKey> a, b;
    bool equal;
  } cases[] = {
      {Store::MakeKey(Group({4, 5})), Store::MakeKey(Group({5, 4})), true},        // message order does not count
      {Store::MakeKey(Group({4, 5})), Store::MakeKey(Group({4, 5}, {-1})), false},  // an extra address
      {Store::MakeKey(Group({4}, {-1})), Store::MakeKey(Group({4}, {32})), true},  // IPv4 without prefix is /32
      {Store::MakeKey(Group({4}, {-1})), Store::MakeKey(Group({4}, {24})), false},
      {Store::MakeKey(V6Group(-1)), Store::MakeKey(V6Group(128)), true},
      {Store::MakeKey(Group({}, {}, {0xaabbccddeeffull})), Store::MakeKey(Group({}, {}, {0xaabbccddeeffull})), true},
      {Store::MakeKey(Group({4})), Store::MakeExtSrcKey(ExtSrc({4}), false), false},  // kinds 1 and 2
      {Store::MakeExtSrcKey(ExtSrc({4, 5}), false), Store::MakeExtSrcKey(ExtSrc({4, 5}), true), false},
      {Store::MakeKey(Group({})), Store::MakeKey(Group({})), true},
      {Store::MakeKey(Group({4})), Store::MakeContainerSetKey({DfwMakeContainerId(0, 4)}), true},
      {Store::MakeKeyExcluding(Group({4, 5}), {DfwMakeContainerId(0, 5)}), Store::MakeKey(Group({4})), true},
  };
  // Each pair is compared in both directions, so a comparison that only checks whether one key's
  // content is contained in the other's fails on the extra-address case.
  for (const Case& c : cases) {
    EXPECT_EQ(Store::KeysEqual(*c.a, *c.b), c.equal);
    EXPECT_EQ(Store::KeysEqual(*c.b, *c.a), c.equal);
  }
  // A key hashes its containers and its addresses apart, and an empty list hashes to 0. A group of
  // container 4 alone therefore has an addressesHash of 0.
  EXPECT_EQ(Store::MakeKey(Group({}))->containersHash, 0u);
  EXPECT_EQ(Store::MakeKey(Group({4}))->addressesHash, 0u);
  // Address entries: the number as carried, the prefix after it.
  fw::IpAddrMsg v4;
  v4.set_ipv4(0x0a000001);
  const DfwAddressEntry e = DfwAddressEntryOf(v4);
  uint32_t number, prefix;
  // The entry is a byte array: the address starts at byte 0 and the prefix sits at byte 16, after
  // the room an IPv6 address needs. Copying the bytes out avoids a misaligned read.
  std::memcpy(&number, e.data(), 4);
  std::memcpy(&prefix, e.data() + 16, 4);
  EXPECT_EQ(number, 0x0a000001u);
  // No prefix was set on the message, so the 32 was filled in when the entry was made.
  EXPECT_EQ(prefix, 32u);
  fw::IpAddrMsg shortV6;
  shortV6.set_ipv6("\x20\x01");
  EXPECT_EQ(DfwAddressEntryOf(shortV6)[1], 0x01);  // read within its bytes
  // The value has two bytes, so index 1 is its last one and whatever follows in the entry is zero.
  EXPECT_EQ(DfwAddressEntryOf(shortV6)[2], 0);
}

TEST(DfwCompositeTest, TheStoreSharesCompositesBetweenRules) {
  // The capture has to exist before the store is used, because the message checked below is
  // written during the second exclude call.
  test::LogCapture logs;
  test::ScopedDfwLogLevel level(kLogDebug);
  DfwCompositeStore store;
  std::string existing;
  // True means no equal composite was known and the name is now registered. False means one was
  // found, and its name is written to the last argument.
  EXPECT_TRUE(store.FindOrCreate("rsrc7", Group({4, 5}), &existing));
  EXPECT_FALSE(store.FindOrCreate("rsrc8", Group({5, 4}), &existing));
  EXPECT_EQ(existing, "rsrc7");
  // The containers equal those of rsrc7, but the added address makes the content different, so a
  // new composite is created.
  EXPECT_TRUE(store.FindOrCreate("rdst8", Group({4, 5}, {-1}), &existing));
  EXPECT_TRUE(store.FindOrCreateExtSrc("rsid8", ExtSrc({4, 5}), &existing, false));
  // The flag is part of the key: containers 4 and 5 with false and with true are two composites.
  // The next call, with false and the order swapped, therefore finds rsid8 and not rextip8.
  EXPECT_TRUE(store.FindOrCreateExtSrc("rextip8", ExtSrc({4, 5}), &existing, true));
  EXPECT_FALSE(store.FindOrCreateExtSrc("rsid9", ExtSrc({5, 4}), &existing, false));
  EXPECT_EQ(existing, "rsid8");

  // With an empty name only the exclude composite counts.
  std::string existingExclude;
  const std::set<DfwContainerId> excludes{DfwMakeContainerId(0, 6), DfwMakeContainerId(0, 7)};
  EXPECT_TRUE(store.FindOrCreateWithExclude("", "rexcludesrc9", Group({6, 7}), &existing, &existingExclude, excludes,
                                            true));
  // The exclude content is the same as in the call before, so rexcludesrc10 is not registered and
  // the caller is told to use rexcludesrc9.
  EXPECT_FALSE(store.FindOrCreateWithExclude("", "rexcludesrc10", Group({6, 7}), &existing, &existingExclude,
                                             excludes, true));
  EXPECT_EQ(existingExclude, "rexcludesrc9");
  EXPECT_TRUE(logs.Contains("dfw: Exclude Composite container rexcludesrc10 matches existing rexcludesrc9\n"));

  std::set<std::string> names;
  store.GetCompositesOfContainers({DfwUuidToString(0, 4)}, names);
  // Container 4 is in all four of these. rexcludesrc9 is absent because it holds only 6 and 7, and
  // rsrc8 and rsid9 are absent because they matched existing composites and were never stored.
  EXPECT_EQ(names, (std::set<std::string>{"rdst8", "rextip8", "rsid8", "rsrc7"}));
  names.clear();
  store.GetCompositesOfContainers({DfwUuidToString(0, 99)}, names);
  EXPECT_TRUE(names.empty());

  // A name taken again replaces its key; the reverse index keeps the first key's containers.
  store.Insert("rsrc7", DfwCompositeStore::MakeKey(Group({8})));
  EXPECT_TRUE(store.FindMatching(*DfwCompositeStore::MakeKey(Group({8})), &existing));
  EXPECT_EQ(existing, "rsrc7");
  names.clear();
  // Container 5 was only in the first key of rsrc7, not in the new one made of 8. Finding rsrc7
  // here shows that replacing a key does not take its old index entries away.
  store.GetCompositesOfContainers({DfwUuidToString(0, 5)}, names);
  EXPECT_EQ(names.count("rsrc7"), 1u);

  store.Clear();
  // Both sides have to be emptied together: the key of 8 no longer matches, and container 4, which
  // led to four names before, now leads to none.
  EXPECT_FALSE(store.FindMatching(*DfwCompositeStore::MakeKey(Group({8})), &existing));
  names.clear();
  store.GetCompositesOfContainers({DfwUuidToString(0, 4)}, names);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace Havlo
