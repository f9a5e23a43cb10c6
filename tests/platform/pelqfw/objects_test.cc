// The library's value classes: addresses, attributes and the attribute key table, the rule
// builder's checks and its record of calls, rule combination, and command texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/PelqCommand.h"
#include "platform/pelqfw/PelqException.h"

namespace PelqFirewall {
namespace {

// Checks the value classes mostly through the texts they give: a test builds an object, then
// compares toString, text, calls or describeAll with the expected string. Address and attribute
// tests call the constructors directly, and refused values show as exceptions. Rule tests go
// through CPelqFWRuleBuilder, whose setters check their arguments and whose buildRule returns a
// rule the caller owns, or null while direction or action is unset. The command test fills a list
// with commands and only describes them; it never runs one.
in_addr V4(const char* text) {
  in_addr a;
  inet_pton(AF_INET, text, &a);
  return a;
}

in6_addr V6(const char* text) {
  in6_addr a;
  inet_pton(AF_INET6, text, &a);
  return a;
}

// A prefix that ends inside a group shows the masking best: 68 bits are four whole groups and the
// top 4 bits of the fifth, so f7ff becomes f000. The 40-character container name comes back as its
// first 37 characters, both from getName and in the text.
TEST(PelqAddressTest, TextsKeepOnlyThePrefixBitsAndNamesAreCut) {
  const fw_ether_ mac{{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
  const std::string longName(40, 'n');
  // Plain addresses are expected to have an empty name; of these classes only the container ID
  // carries one.
  struct Case {
    std::unique_ptr<CPelqFWAddress> address;
    std::string text;
    std::string name;
  };
  Case cases[] = {
      {std::make_unique<CPelqFWAddressIPv4>(V4("10.0.0.1"), false), "10.0.0.1", ""},
      {std::make_unique<CPelqFWAddressIPv4CIDR>(V4("10.0.0.1"), 24, false), "10.0.0.0/24", ""},
      {std::make_unique<CPelqFWAddressIPv4CIDR>(V4("10.1.2.3"), 0, true), "!0.0.0.0/0", ""},
      {std::make_unique<CPelqFWAddressIPv6CIDR>(V6("2001:db8::ff"), 68, false), "2001:db8::/68", ""},
      {std::make_unique<CPelqFWAddressIPv6CIDR>(V6("2001:db8:0:0:f7ff::"), 68, false), "2001:db8:0:0:f000::/68", ""},
      {std::make_unique<CPelqFWAddressIPv6>(V6("fe80::1"), false), "fe80::1", ""},
      {std::make_unique<CPelqFWAddressEther>(mac, false), "aa:bb:cc:dd:ee:ff", ""},
      {std::make_unique<CPelqFWContainerID>(longName.c_str()), "container " + longName.substr(0, 37),
       longName.substr(0, 37)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.address->toString(), c.text);
    EXPECT_EQ(c.address->getName(), c.name);
    // clone returns a new object that the caller must delete, hence the unique_ptr. The copy must
    // give the same text, with prefix and negation included.
    std::unique_ptr<CPelqFWAddress> copy(c.address->clone());
    EXPECT_EQ(copy->toString(), c.text);
  }
  // One bit past the address width is refused: 33 for IPv4 here, 129 for IPv6 on the next line.
  EXPECT_THROW(CPelqFWAddressIPv4CIDR(V4("10.0.0.1"), 33, false), CPelqFWException);
  EXPECT_THROW(CPelqFWAddressIPv6CIDR(V6("::1"), 129, false), CPelqFWException);
}

TEST(PelqAddressTest, SetsGiveTheirObjectsBackInTheOrderTheyWereMade) {
  // Objects made from the highest slot of one block down to the lowest: a set ordered by where
  // they lie would give them back last made first.
  constexpr int kSlots = 8;
  // sizeof a type is a multiple of its alignment, so aligning the whole block aligns each of its
  // slots.
  alignas(CPelqFWAddressIPv4) unsigned char block[kSlots][sizeof(CPelqFWAddressIPv4)];
  std::vector<CPelqFWAddress*> made;
  // Slot 7 is filled first and slot 0 last, which makes creation order the exact reverse of
  // address order.
  for (int i = kSlots - 1; i >= 0; --i) made.push_back(new (block[i]) CPelqFWAddressIPv4(V4("10.0.0.1"), false));
  std::unique_ptr<CPelqFWAddress> copy(made[3]->clone());  // a copy is a new object, made last
  FWAddressSet set(made.begin(), made.end());
  // The clone sits in heap memory, unrelated to the block, yet it is expected after the eight
  // others.
  set.insert(copy.get());
  std::vector<CPelqFWAddress*> expected = made;
  expected.push_back(copy.get());
  EXPECT_EQ(std::vector<CPelqFWAddress*>(set.begin(), set.end()), expected);

  alignas(CPelqFWL7Attribute) unsigned char attributeBlock[kSlots][sizeof(CPelqFWL7Attribute)];
  std::vector<CPelqFWL7Attribute*> attributes;
  // The same reversed layout for attributes, whose set type is separate from the one for
  // addresses.
  for (int i = kSlots - 1; i >= 0; --i) attributes.push_back(new (attributeBlock[i]) CPelqFWL7Attribute(8, "name", 0));
  FWAttributeSet attributeSet(attributes.begin(), attributes.end());
  EXPECT_EQ(std::vector<CPelqFWL7Attribute*>(attributeSet.begin(), attributeSet.end()), attributes);

  // Objects built by placement new must be destroyed by hand, since their storage belongs to the
  // local arrays and must not be passed to delete. The clone is left out because its unique_ptr
  // frees it.
  for (CPelqFWAddress* a : made) a->~CPelqFWAddress();
  for (CPelqFWL7Attribute* a : attributes) a->~CPelqFWL7Attribute();
}

// Constructor errors come in two kinds: an unknown key ID throws CInvalidAttrKey, while a known
// key given a value of the wrong form or range throws CInvalidAttrValue.
TEST(PelqAttributeTest, KeyTableAndValueChecks) {
  // Asserted, because the lookups below dereference the result, and a name that is not found gives
  // null.
  ASSERT_NE(str2attrkey("DAILY_INTERVAL"), nullptr);
  EXPECT_EQ(str2attrkey("DAILY_INTERVAL")->keyId, 15);
  EXPECT_EQ(str2attrkey("DAILY_INTERVAL")->category, kFwAttrInterval);
  // Lookup is case-sensitive, and an unknown name or a null pointer gives null, not an exception.
  EXPECT_EQ(str2attrkey("daily_interval"), nullptr);
  EXPECT_EQ(str2attrkey("IDS"), nullptr);
  EXPECT_EQ(str2attrkey(nullptr), nullptr);
  // Going from ID to name and back must return the same ID, which ties the two lookup directions
  // together for keys 12 to 16.
  for (FWAttrKeyID id = 12; id <= 16; ++id) {
    ASSERT_NE(dpID2str(id), nullptr);
    EXPECT_EQ(str2attrkey(dpID2str(id))->keyId, id);
  }
  EXPECT_EQ(dpID2str(99), nullptr);

  // The cast to uint64_t selects the numeric constructor; key 12 takes a number and refuses text,
  // and key 8 does the reverse.
  EXPECT_EQ(CPelqFWL7Attribute(12, uint64_t(1), 0).toString(), "WEEKDAY=1");
  EXPECT_EQ(CPelqFWL7Attribute(8, "web", 0).toString(), "ATTRIBUTE_TEXT=web");
  // Key 7 takes two numbers and a text, and its string puts the three in brackets. Plain text
  // alone is refused for it below.
  EXPECT_EQ(CPelqFWL7Attribute(7, 0, 5, "site", 0).toString(), "CUSTOM_URL=(0,5,site)");
  // text gives the value without the key name and keeps it as written: 23:0 is not padded to
  // 23:00.
  EXPECT_EQ(CPelqFWL7Attribute(15, "23:0,23:59,0", 0).text(), "23:0,23:59,0");
  EXPECT_THROW(CPelqFWL7Attribute(99, uint64_t(1), 0), CInvalidAttrKey);
  EXPECT_THROW(CPelqFWL7Attribute(12, uint64_t(7), 0), CInvalidAttrValue);  // no eighth weekday
  EXPECT_THROW(CPelqFWL7Attribute(8, uint64_t(1), 0), CInvalidAttrValue);   // a text key given a number
  EXPECT_THROW(CPelqFWL7Attribute(12, "MONDAY", 0), CInvalidAttrValue);
  EXPECT_THROW(CPelqFWL7Attribute(7, "site", 0), CInvalidAttrValue);
  // An interval needs two times, with hours up to 23 and minutes up to 59. The third field may be
  // left out, but a trailing comma with nothing after it is refused, and so is 7.
  for (const char* bad : {"9:00", "24:00,1:00", "9:60,10:00", "9:00,17:00,7", "9:00,17:00,", "x"}) {
    EXPECT_THROW(CPelqFWL7Attribute(15, bad, 0), CInvalidAttrValue) << bad;
  }
  // Hours and minutes may have one or two digits, and the optional third field is accepted as 1 or
  // -1 here.
  for (const char* good : {"9:00,17:30", "00:00,3:0,1", "23:0,23:59,-1"}) {
    EXPECT_NO_THROW(CPelqFWL7Attribute(15, good, 0)) << good;
  }
}

// The same calls are checked twice: as the recorded list, which keeps call order and arguments,
// and as the finished rule's text, which has an order of its own.
TEST(PelqRuleBuilderTest, RecordsEveryCallAndBuildsTheRule) {
  CPelqFWRuleBuilder b;
  b.setId(7);
  b.setDirection(1);
  b.setAction(2, "");
  b.setType(true);
  b.setProtocol(6, false);
  // The flags are recorded in decimal as 18, while the rule's text shows them in hex as 0x12.
  b.addTCPFlags(0x12, true);
  b.setSourcePort(1000, false);
  b.addDestinationPort(80);
  b.addDestinationPort(8000, 8080);
  // Negation covers the whole destination list, not just the port added last: the rule reads
  // !80,8000-8080.
  b.negateDestinationPort();
  // s_addr is in network byte order, and the record turns it back into 10.0.0.1.
  const unsigned int ip = V4("10.0.0.1").s_addr;
  // The first argument picks the slot: 0 becomes src, 1 becomes dst, and 2 becomes the extsrcip
  // part. The overloads differ in whether the slot gets an address or a container name.
  b.setRuleAddress(0, ip, 32);
  b.setRuleAddress(1, "rdst7", false);
  b.setRuleAddress(2, nullptr, "grp", true);
  b.setExtendedSource(new CPelqFWContainerID("rsid7"));
  b.setAttributeProfile(new CPelqFWContainerID("prof"));
  b.setCategoryId(3);
  b.setBucketId(1);
  b.setEnableLog();
  b.setTag("web");
  EXPECT_EQ(b.calls(), (std::vector<std::string>{"setId(7)",
                                                 "setDirection(1)",
                                                 "setAction(2, \"\")",
                                                 "setType(true)",
                                                 "setProtocol(6, false)",
                                                 "addTCPFlags(18, true)",
                                                 "setSourcePort(1000, false)",
                                                 "addDestinationPort(80)",
                                                 "addDestinationPort(8000, 8080)",
                                                 "negateDestinationPort()",
                                                 "setRuleAddress(0, ipv4 10.0.0.1, 32)",
                                                 "setRuleAddress(1, \"rdst7\", false)",
                                                 "setRuleAddress(2, null, \"grp\", true)",
                                                 "setExtendedSource(\"rsid7\")",
                                                 "setAttributeProfile(\"prof\")",
                                                 "setCategoryId(3)",
                                                 "setBucketId(1)",
                                                 "setEnableLog()",
                                                 "setTag(\"web\")"}));
  // buildRule hands over a raw pointer, so the unique_ptr takes ownership at once.
  std::unique_ptr<CPelqFWRule> rule(b.buildRule());
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->toString(),
            "rule 7 l3 in allow proto 6 tcpflags 0x12 opt sport 1000 src 10.0.0.1/32 dst container rdst7 "
            "extsrcip except grp iprep extsrc rsid7 profile prof log cat 3 bucket 1 tag web dport !80,8000-8080");
  EXPECT_TRUE(rule->isLayer3());
  EXPECT_TRUE(rule->hasExtSrcProfile());
  EXPECT_EQ(rule->getExtSrcProfile().getContainerID(), "rsid7");
  EXPECT_EQ(rule->getAttributeProfile().getContainerID(), "prof");
  EXPECT_FALSE(rule->hasIDSProfile());
  // The source is a plain address and has no name; the destination was given by container name and
  // returns it.
  EXPECT_EQ(rule->getSourceAddress()->getName(), "");
  EXPECT_EQ(rule->getDestinationAddress()->getName(), "rdst7");
  EXPECT_EQ(rule->getExcludeSourceAddress(), nullptr);
  // Only container names are listed. The numeric source and the tag do not appear, although the
  // tag is a string too.
  EXPECT_EQ(rule->referencedNames(), (std::vector<std::string>{"rdst7", "grp", "rsid7", "prof"}));
  std::unique_ptr<CPelqFWRule> copy(rule->clone());
  EXPECT_EQ(copy->toString(), rule->toString());
}

TEST(PelqRuleBuilderTest, RefusesWhatTheLibraryCannotExpress) {
  using Step = void (*)(CPelqFWRuleBuilder&);
  // Lambdas without captures convert to plain function pointers. Where a step has two calls, the
  // first sets a protocol that makes the second one wrong: flags need TCP, so 17 refuses them, and
  // protocol 1 has no ports.
  const Step bad[] = {
      [](CPelqFWRuleBuilder& b) { b.setDirection(3); },
      [](CPelqFWRuleBuilder& b) { b.setAction(9, ""); },
      [](CPelqFWRuleBuilder& b) { b.setProtocol(300, false); },
      [](CPelqFWRuleBuilder& b) { b.addICMPType(8, false); },                      // no ICMP protocol
      [](CPelqFWRuleBuilder& b) { b.setProtocol(17, false), b.addTCPFlags(2, false); },
      [](CPelqFWRuleBuilder& b) { b.setProtocol(1, false), b.setSourcePort(80, false); },
      [](CPelqFWRuleBuilder& b) { b.setProtocol(6, false), b.setDestinationPort(90, 80, false); },
      [](CPelqFWRuleBuilder& b) { b.setRuleAddress(3, "x"); },
      [](CPelqFWRuleBuilder& b) { b.setRuleAddress(0, ""); },
      [](CPelqFWRuleBuilder& b) { b.setRuleAddress(0, "a", "b", false); },
      [](CPelqFWRuleBuilder& b) { b.setRuleAddress(0, 0u, 33); },
      [](CPelqFWRuleBuilder& b) { b.setRuleAddress(2, 0x1ul); },
      [](CPelqFWRuleBuilder& b) { b.setAttributeProfile(new CPelqFWContainerID("")); },
      [](CPelqFWRuleBuilder& b) { b.setTag(std::string(33, 't')); },
      [](CPelqFWRuleBuilder& b) { b.setALG(6, true); },
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    // A fresh builder for each case keeps the settings of one from influencing the next.
    CPelqFWRuleBuilder b;
    // A try block is used instead of EXPECT_THROW because the return code inside the exception is
    // checked as well. ADD_FAILURE is reached only if nothing was thrown.
    try {
      bad[i](b);
      ADD_FAILURE() << "case " << i << " was accepted";
    } catch (const CPelqFWException& e) {
      EXPECT_EQ(e.retcode(), FW_STATUS_INVALID_ARG) << i;
    }
  }
  // Without a direction or an action there is no rule; the NAT form is an action.
  CPelqFWRuleBuilder noAction;
  // A failed build does not spoil the builder: once the action is added, the same object yields a
  // rule. Direction and action are enough, with no ID, protocol or address set.
  noAction.setDirection(0);
  EXPECT_EQ(std::unique_ptr<CPelqFWRule>(noAction.buildRule()), nullptr);
  noAction.setAction(1, 2, 3, "pool");
  EXPECT_NE(std::unique_ptr<CPelqFWRule>(noAction.buildRule()), nullptr);
  CPelqFWRuleBuilder noDirection;
  noDirection.setAction(2, "");
  EXPECT_EQ(std::unique_ptr<CPelqFWRule>(noDirection.buildRule()), nullptr);
}

// Gives rules that share ID, direction and action, so two of them can differ only in the
// arguments. Despite the name, the protocol is a parameter and 17 is used too. With no ports the
// rule gets no destination port at all. The builder is gone once the rule is returned, so the rule
// must not depend on it.
std::unique_ptr<CPelqFWRule> TcpRule(uint16_t protocol, std::initializer_list<uint16_t> ports, uint32_t source,
                                     bool negate = false) {
  CPelqFWRuleBuilder b;
  b.setId(1);
  b.setDirection(0);
  b.setAction(2, "");
  b.setProtocol(protocol, false);
  for (uint16_t p : ports) b.addDestinationPort(p);
  if (negate) b.negateDestinationPort();
  b.setRuleAddress(0, source, 32);
  return std::unique_ptr<CPelqFWRule>(b.buildRule());
}

// combineRule works in place: on success the rule it is called on takes over the other's ports, so
// 80 and 443 become dport 80,443. A different protocol, source or negation, or a first rule
// without ports, makes it return false.
TEST(PelqRuleTest, CombinesRulesThatDifferOnlyInDestinationPorts) {
  struct Case {
    std::unique_ptr<CPelqFWRule> a, b;
    bool combined;
    const char* ports;
  };
  Case cases[] = {
      {TcpRule(6, {80}, 1), TcpRule(6, {443}, 1), true, "dport 80,443"},
      {TcpRule(17, {53}, 1), TcpRule(17, {5353}, 1), true, "dport 53,5353"},
      {TcpRule(6, {80}, 1), TcpRule(17, {80}, 1), false, "dport 80"},
      {TcpRule(6, {80}, 1), TcpRule(6, {443}, 2), false, "dport 80"},
      {TcpRule(6, {80}, 1), TcpRule(6, {443}, 1, true), false, "dport 80"},
      {TcpRule(6, {}, 1), TcpRule(6, {443}, 1), false, "proto 6 src"},
  };
  for (Case& c : cases) {
    // The other rule is passed as a plain pointer and stays owned by the case; its text is still
    // used in the failure message.
    EXPECT_EQ(c.a->combineRule(c.b.get()), c.combined) << c.b->toString();
    EXPECT_NE(c.a->toString().find(c.ports), std::string::npos) << c.a->toString();
  }
}

TEST(PelqCommandTest, ListsOwnTheirCommandsAndDescribeThem) {
  CPelqFWCmdList list;
  auto* rules = new CPelqFWRuleList(true);
  // The test keeps ownership of this rule. It is declared after list and so destroyed first, which
  // means that tearing the list down must not touch it.
  std::unique_ptr<CPelqFWRule> rule = TcpRule(6, {80}, 1);
  rules->addRule(rule.get());
  list.addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID("mainrs"), MakeRuleSetID(""), rules));
  list.addCmd(new CPelqFWCmdSetRootRuleSet(nullptr, MakeRuleSetID("mainrs"), MakeRuleSetID("mainrs_L2")));
  // The form without names describes itself as a bare set root.
  list.addCmd(new CPelqFWCmdSetRootRuleSet(nullptr));
  auto* addresses = new CPelqFWAddressList(false);
  addresses->addAddress(new CPelqFWAddressIPv4(V4("10.0.0.1"), false));
  // Address set names are cut to 37 characters, so three of the 40 are lost.
  list.addCmd(new CPelqFWCmdCreateAddrSet(nullptr, MakeAddrSetID(std::string(40, 'a')), 0, addresses));
  auto* container = new CPelqFWCmdCreateContainer(nullptr, "prof", 2);
  CPelqFWL7Attribute* element = new CPelqFWL7Attribute(8, "web", 0);
  container->addElement(element);
  // addElement takes the pointer by reference and sets it to null, which stops the caller from
  // using or deleting an element that now belongs to the container.
  EXPECT_EQ(element, nullptr);
  container->setLastModifiedTime(13);
  list.addCmd(container);
  list.addCmd(new CPelqFWCmdDestroyAddrSet(nullptr, 0, MakeAddrSetID("a1")));
  list.addCmd(new CPelqFWCmdDestroyRuleSet(nullptr, MakeRuleSetID("old")));
  uint8_t id[16] = {};
  const uint64_t lo = 9;
  // The 9 lands in byte 8, the low byte of the second little-endian half, yet the text shows it as
  // the last digit: each half is printed as a number, not byte by byte.
  std::memcpy(id + 8, &lo, 8);
  list.addCmd(new CPelqFWCmdCreateIpRepChunk(nullptr, id, new CPelqFWIpRepChunkList(id, 3, true, 0, 0), 3));
  list.addCmd(new CPelqFWCmdDestroyIpRepChunk(nullptr, 255));
  // A null command is ignored: nine real commands were added and nine descriptions are expected.
  list.addCmd(nullptr);
  EXPECT_EQ(list.describeAll(), (std::vector<std::string>{
                                    "create ruleset mainrs (1 rules)",
                                    "set root mainrs mainrs_L2",
                                    "set root",
                                    "create addrset " + std::string(37, 'a') + " type 0 (1 addresses)",
                                    "create container prof type 2 (1 elements) lastmod 13",
                                    "destroy addrset a1",
                                    "destroy ruleset old",
                                    "create chunk 00000000-0000-0000-0000-000000000009 bucket 3 count 0",
                                    "destroy chunk 255",
                                }));
  // Rule set names have a longer limit than address sets: 70 characters are cut to 63, not 37.
  EXPECT_EQ(RuleSetIDText(MakeRuleSetID(std::string(70, 'r'))).size(), 63u);
}

}  // namespace
}  // namespace PelqFirewall
