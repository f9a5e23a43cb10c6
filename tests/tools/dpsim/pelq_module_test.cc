// The simulator's firewall module (pelq): the messages its settings send, their layout (header
// big-endian, fields at their offsets, texts ended inside their fields), holding them until a
// connection, refused settings, and the record dump's text; the verdict question: which rule
// of a VIF's filter a packet meets, read from the rules, address sets and IP-reputation chunks
// the device holds, what it cannot decide, and the packets it refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/pelqfw/PelqRule.h"
#include "tools/dpsim/PelqKernelMessages.h"
#include "tools/dpsim/PelqModule.h"

namespace Havlo::test {
namespace {

using xal::dpsim::Bytes;
using xal::dpsim::PelqModule;

// Drives the firewall module inside the test process, with a port that keeps what is sent instead
// of a real channel. The first tests configure the module and read the sent messages back at fixed
// offsets. The verdict tests load address sets, chunks and rules through the module's firewall,
// the way a device would receive them, and then ask which rule a packet meets. Their fixture fills
// the shared filter first and then the filter of vif-1; the tests add vif-2 and vif-3 or destroy
// chunks as they need.
class FakePort : public xal::dpsim::ChannelPort {
 public:
  const std::string& Name() const override { return name_; }
  void Send(Bytes msg) override { sent.push_back(std::move(msg)); }
  void Disconnect() override {}
  std::vector<Bytes> sent;

 private:
  std::string name_ = "xal_pelq_pyxlink";
};

// Reads up to the first NUL, so a text that was not ended inside its field shows up as one running
// on into the next field. The caller must pass an offset at which a NUL still follows within the
// message.
std::string At(const Bytes& m, size_t offset) { return reinterpret_cast<const char*>(m.data() + offset); }
// Reads the four bytes in host order, unlike the big-endian type and length at the start of the
// message. The copy keeps the read valid at an offset of any alignment.
uint32_t U32At(const Bytes& m, size_t offset) {
  uint32_t v;
  std::memcpy(&v, m.data() + offset, 4);
  return v;
}

TEST(PelqModule, SettingsSendTheFirewallModulesMessages) {
  std::string error;
  auto module = PelqModule::Create("", &error);
  ASSERT_TRUE(module) << error;
  FakePort port;
  // Before a connection the messages wait.
  ASSERT_TRUE(module->Configure("notify 2 ostrad-sfw nic-1 vif-1", &error)) << error;
  // Nothing may be sent yet: the setting is accepted, but its message is held until OnConnect
  // below.
  EXPECT_TRUE(port.sent.empty());
  module->OnConnect(port);
  ASSERT_TRUE(module->Configure("notify 0 ostrad-si nic-2", &error)) << error;
  ASSERT_TRUE(module->Configure("travant nic-1 lsp-1", &error)) << error;
  ASSERT_TRUE(module->Configure("flood clear nic-1 vif-1 UDP CRITICAL", &error)) << error;
  // Three settings made after the connection plus the held one. The held message must come first,
  // which the checks of sent[0] show by its flags 2 and vif-1.
  ASSERT_EQ(port.sent.size(), 4u);

  const Bytes& notify = port.sent[0];
  // The VIF name ends the message and sets its size: 340 bytes before it, five characters and a
  // NUL make 346, which is the 0x015a in the header.
  ASSERT_EQ(notify.size(), 346u);
  EXPECT_EQ(Bytes(notify.begin(), notify.begin() + 4), (Bytes{0x00, 0x01, 0x01, 0x5a}));
  EXPECT_EQ(U32At(notify, 8), 2u);
  EXPECT_EQ(At(notify, 12), "ostrad-sfw");
  EXPECT_EQ(At(notify, 240), "nic-1");
  EXPECT_EQ(At(notify, 340), "vif-1");
  EXPECT_EQ(port.sent[1].size(), 341u);  // no vif: its NUL alone
  const Bytes& travant = port.sent[2];
  // The same reckoning as for the notification: the text at 284 takes six bytes with its NUL, so
  // the length is 290 = 0x0122.
  EXPECT_EQ(Bytes(travant.begin(), travant.begin() + 4), (Bytes{0x00, 0x05, 0x01, 0x22}));
  EXPECT_EQ(At(travant, 136), "nic-1");
  EXPECT_EQ(At(travant, 284), "lsp-1");
  const Bytes& flood = port.sent[3];
  ASSERT_EQ(flood.size(), 304u);
  EXPECT_EQ(At(flood, 236), "vif-1");
  EXPECT_EQ(At(flood, 284), "UDP");
  EXPECT_EQ(At(flood, 290), "CRITICAL");
  // The last four bytes of the 304; the value 1 goes with the word clear in the setting and in the
  // description below.
  EXPECT_EQ(U32At(flood, 300), 1u);
  EXPECT_EQ(module->Describe(flood),
            "flood limit clear filter nic-1 vif vif-1 protocol UDP severity CRITICAL, length 304");
  EXPECT_EQ(module->Describe(notify),
            "filter notification flags 2 agent ostrad-sfw filter nic-1 vif vif-1, length 346");
}

TEST(PelqModule, TextsAreCutInsideTheirFields) {
  // Each text is longer than its field, and the next field's offset gives the room: 236 - 136 =
  // 100 bytes leave 99 characters and a NUL, 284 - 236 = 48 leave 47, 290 - 284 = 6 leave 5, and
  // 300 - 290 = 10 leave 9.
  const Bytes m = xal::dpsim::pelq::FloodLimit(std::string(200, 'f'), std::string(60, 'v'), "ICMPV6", "WARNINGXXXX", 0);
  EXPECT_EQ(At(m, 136), std::string(99, 'f'));
  EXPECT_EQ(At(m, 236), std::string(47, 'v'));
  EXPECT_EQ(At(m, 284), "ICMPV");
  EXPECT_EQ(At(m, 290), "WARNINGXX");
}

TEST(PelqModule, RefusesWhatItDoesNotKnow) {
  std::string error;
  auto module = PelqModule::Create("", &error);
  ASSERT_TRUE(module);
  // The lines cover missing words, flags that are no number, unknown verbs and a command this
  // module does not take. The error must name the module, since its text is what the user of a
  // control command gets to see.
  for (const char* line : {"notify", "notify x ostrad-sfw nic-1", "travant nic-1", "flood raise nic-1 vif-1 UDP",
                           "flood lift nic-1 vif-1 UDP CRITICAL", "emit 01"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(module->Configure(line, &error));
    EXPECT_NE(error.find("pelq: "), std::string::npos);
  }
  // Settings given at creation are held to the same rules: a bad one yields no module at all.
  EXPECT_FALSE(PelqModule::Create("travant", &error));
}

using PelqFirewall::CPelqFWRuleBuilder;
using PelqFirewall::FWCmdType;
using PelqFirewall::FwEvalCommand;
using PelqFirewall::FwPortKey;

// These ids are the texts the verdicts print. The two chunk ids must match what Chunk builds from
// 0x31 and 0x32.
constexpr const char* kWebTier = "00000000-0000-4000-8000-000000002101";
constexpr const char* kChunkOne = "00000000-0000-4000-8000-000000003731";
constexpr const char* kChunkTwo = "00000000-0000-4000-8000-000000003732";
// The key of the filter that holds address sets and chunks for other filters; commands for shared
// objects are applied to it.
const FwPortKey kShared{PelqFirewall::kFwSharedAddrSetFilterName, PelqFirewall::kFwSharedAddrSetFilterAgent};

// A rule's text as the library gives it to the device: id, direction, action and the fields
// `make` sets.
std::string Rule(uint32_t id, uint32_t direction, uint32_t action,
                 const std::function<void(CPelqFWRuleBuilder&)>& make = {}) {
  // The verdicts below show what the numbers mean: direction 1 is in, 2 is out and 0 is either;
  // action 2 allows, 3 drops and 4 rejects.
  CPelqFWRuleBuilder b;
  b.setId(id);
  b.setDirection(direction);
  b.setAction(action, nullptr);
  // The default argument is an empty function, and calling that would throw, hence the test.
  if (make) make(b);
  // The builder hands over a raw pointer that the caller owns. A rule it cannot build gives null,
  // which becomes a text of its own rather than a crash.
  std::unique_ptr<PelqFirewall::CPelqFWRule> rule(b.buildRule());
  return rule ? rule->toString() : "no rule";
}

std::string Cidr(const char* address, uint8_t prefix) {
  in_addr a;
  ::inet_pton(AF_INET, address, &a);
  // The address goes in as inet_pton left it, in network byte order.
  return PelqFirewall::CPelqFWAddressIPv4CIDR(a, prefix, false).toString();
}

// One chunk entry as the agent packs it: the address as a number, little-endian, then threat
// and reputation 1, then the prefix length.
void AddEntry(std::vector<uint8_t>& entries, const char* address, uint8_t prefix) {
  in_addr a;
  ::inet_pton(AF_INET, address, &a);
  const uint32_t value = ntohl(a.s_addr);
  uint8_t entry[16] = {};
  for (int i = 0; i < 4; ++i) entry[i] = static_cast<uint8_t>(value >> (8 * i));
  entry[4] = entry[8] = 1;
  // The prefix length sits at byte 12 of the 16-byte entry; the bytes not set here stay zero.
  entry[12] = prefix;
  entries.insert(entries.end(), entry, entry + 16);
}

// `last` is or-ed into the low end of the chunk's id, so it tells the chunks of a test apart and
// must differ between them.
FwEvalCommand Chunk(uint16_t last, std::initializer_list<std::pair<const char*, uint8_t>> entries) {
  FwEvalCommand c;
  c.type = FWCmdType::kCreateIpRepChunk;
  // Two 64-bit halves in host order. With `last` 0x31 they are 0x4000 and 0x8000000000003731,
  // which read back as the id text in kChunkOne.
  const uint64_t hi = 0x4000, lo = 0x8000000000003700ull | last;
  std::memcpy(c.chunkId.data(), &hi, 8);
  std::memcpy(c.chunkId.data() + 8, &lo, 8);
  c.bucket = 1;
  for (const auto& [address, prefix] : entries) AddEntry(c.entries, address, prefix);
  return c;
}

// A create command of an address set (its elements' texts) or a rule set (its rules' texts).
FwEvalCommand Create(FWCmdType type, const std::string& name, std::vector<std::string> texts) {
  // The name is what rules and the root command refer to, so it must be spelled the same there.
  FwEvalCommand c;
  c.type = type;
  c.name = name;
  c.texts = std::move(texts);
  return c;
}
FwEvalCommand AddrSet(const std::string& name, std::vector<std::string> elements) {
  return Create(FWCmdType::kCreateAddrSet, name, std::move(elements));
}
FwEvalCommand RuleSet(const std::string& name, std::vector<std::string> rules) {
  return Create(FWCmdType::kCreateRuleSet, name, std::move(rules));
}

// Names the rule sets a filter starts from, one for each layer. Every list of commands below puts
// it after the two sets it names.
FwEvalCommand Root() {
  FwEvalCommand c;
  c.type = FWCmdType::kSetRootRuleSet;
  c.layer3 = "mainrs";
  c.layer2 = "mainrs_L2";
  return c;
}

// The filter of vif-1 as the agent realises examples/desired/17-firewall*.txt, with a rule of
// its own towards the VM's peers: IP-reputation drop, SSH from the web tier, a plain
// destination, everything else dropped. The shared filter holds the web tier and two chunks.
class PelqVerdict : public ::testing::Test {
 protected:
  // Every verdict test starts from three filters, of which only vif-1 has rules; a test that needs
  // vif-2 or vif-3 fills it itself.
  void SetUp() override {
    std::string error;
    for (const char* vif : {"vif-1", "vif-2", "vif-3"})
      ASSERT_TRUE(
          module_->Configure(std::string("filter add ") + vif + " 00000000-0000-4000-8000-00000000b001", &error))
          << error;
    // Chunk two holds a single address and a /30, so that a test can try both a lone address and
    // the edges of a range.
    Apply(kShared, {AddrSet(kWebTier, {Cidr("10.0.0.0", 24), Cidr("192.0.2.0", 28)}),
                    Chunk(0x31, {{"198.51.100.1", 32}}), Chunk(0x32, {{"198.51.100.2", 32}, {"198.51.100.8", 30}})});
    const std::string drop3711 = Rule(3711, 1, 3, [](CPelqFWRuleBuilder& b) {
      b.setProtocol(6, false);
      b.setRuleAddress(PelqFirewall::kFwFieldSource, true);
      b.setDestinationPort(80, false);
    });
    // Pins the rule's text before it is used: if the flag on the source did not turn into "src
    // iprep", the verdicts below would test another kind of rule.
    ASSERT_EQ(drop3711.rfind("rule 3711 l3 in drop proto 6 src iprep ", 0), 0u) << drop3711;
    // The order of the rules matters because the first match answers. Rule 1012 has no direction
    // and no field to miss, so it must stay last; placed earlier it would hide the rules behind
    // it.
    Filter("vif-1", {RuleSet("mainrs", {drop3711,
                                        Rule(1011, 1, 2,
                                             [](CPelqFWRuleBuilder& b) {
                                               b.setProtocol(6, false);
                                               b.setRuleAddress(PelqFirewall::kFwFieldSource, kWebTier);
                                               b.setDestinationPort(22, false);
                                             }),
                                        Rule(1020, 2, 4,
                                             [](CPelqFWRuleBuilder& b) {
                                               in_addr a;
                                               ::inet_pton(AF_INET, "203.0.113.0", &a);
                                               b.setRuleAddress(PelqFirewall::kFwFieldDestination, a.s_addr, 24);
                                             }),
                                        Rule(1012, 0, 3, [](CPelqFWRuleBuilder& b) { b.setEnableLog(); })}),
                     RuleSet("mainrs_L2", {}), Root()});
  }

  // A failed ASSERT leaves only this function, not the test that called it, so the verdicts after
  // a refused command still run and may fail as a result. The first failure, with its reason, is
  // the one to read.
  void Apply(const FwPortKey& port, const std::vector<FwEvalCommand>& commands) {
    const auto result = module_->Firewall().Evaluate(commands, PelqFirewall::PortOf(port));
    ASSERT_EQ(result.status, FW_STATUS_OK) << result.why;
  }
  void Filter(const std::string& vif, const std::vector<FwEvalCommand>& commands) {
    const FwPortKey port{"sfw-" + vif, PelqModule::kFirewallAgent};
    // Lets the filter's rules use what the shared filter holds. Rule 1011 of vif-1 depends on it:
    // its web tier set is applied to kShared alone.
    ASSERT_EQ(module_->Firewall().SetSharedAddrSets(PelqFirewall::PortOf(port), true), FW_STATUS_OK);
    Apply(port, commands);
  }
  // Folds a refused question into the returned text, so that a comparison with the expected
  // verdict prints the reason for the refusal.
  std::string Verdict(const std::string& vif, const std::string& packet) {
    std::string error;
    auto answer = module_->Answer("verdict " + vif + " " + packet, &error);
    return answer ? *answer : "error: " + error;
  }
  // A destroy command names its chunk by slot and not by id, so the slot is looked up among the
  // chunks the device holds now.
  void DestroyChunk(const std::string& id) {
    for (const auto& [slot, chunk] : module_->Firewall().Chunks()) {
      if (PelqFirewall::FwObjectIdText(chunk.id.data()) != id) continue;
      FwEvalCommand c;
      c.type = FWCmdType::kDestroyIpRepChunk;
      c.index = slot;
      Apply(kShared, {c});
      // Leaving at once also keeps the loop from going on over chunks that the command has just
      // changed.
      return;
    }
    ADD_FAILURE() << "no chunk " << id;
  }

  // GoogleTest makes a new fixture for each test, so chunks destroyed in one test are still there
  // in the next.
  std::unique_ptr<PelqModule> module_ = std::make_unique<PelqModule>();
};

struct VerdictCase {
  const char* packet;
  std::string answer;
};

// The failures are not fatal and carry the packet, so one run lists every packet that gets a wrong
// answer.
void ExpectVerdicts(const std::function<std::string(const std::string&)>& verdict,
                    const std::vector<VerdictCase>& cases) {
  for (const VerdictCase& c : cases) EXPECT_EQ(verdict(c.packet), c.answer) << c.packet;
}

TEST_F(PelqVerdict, TheFirstRuleThePacketMeetsAnswers) {
  const std::string byChunkOne = std::string("verdict rule 3711 drop, src in chunk ") + kChunkOne + " bucket 1";
  const std::string byChunkTwo = std::string("verdict rule 3711 drop, src in chunk ") + kChunkTwo + " bucket 1";
  ExpectVerdicts([&](const std::string& p) { return Verdict("vif-1", p); },
                 {
                     // IP reputation: within an entry of either chunk, and just outside them.
                     {"in tcp 198.51.100.1 10.1.0.5 80", byChunkOne},
                     {"in tcp 198.51.100.2 10.1.0.5 80", byChunkTwo},
                     {"in tcp 198.51.100.8 10.1.0.5 80", byChunkTwo},
                     {"in tcp 198.51.100.11 10.1.0.5 80", byChunkTwo},
                     {"in tcp 198.51.100.12 10.1.0.5 80", "verdict rule 1012 drop"},
                     {"in tcp 198.51.100.7 10.1.0.5 80", "verdict rule 1012 drop"},
                     {"in tcp 198.51.100.0 10.1.0.5 80", "verdict rule 1012 drop"},
                     {"in 6 198.51.100.1 10.1.0.5 80", byChunkOne},
                     // The rule's protocol, port and direction.
                     {"in udp 198.51.100.1 10.1.0.5 80", "verdict rule 1012 drop"},
                     {"in tcp 198.51.100.1 10.1.0.5 81", "verdict rule 1012 drop"},
                     {"out tcp 198.51.100.1 10.1.0.5 80", "verdict rule 1012 drop"},
                     // The web tier's address set, first match before the drop of everything.
                     {"in tcp 10.0.0.9 10.1.0.5 22", "verdict rule 1011 allow"},
                     {"in tcp 192.0.2.15 10.1.0.5 22", "verdict rule 1011 allow"},
                     {"in tcp 192.0.2.16 10.1.0.5 22", "verdict rule 1012 drop"},
                     // A plain destination prefix, outwards only.
                     {"out icmp 10.1.0.5 203.0.113.200", "verdict rule 1020 reject"},
                     {"in icmp 10.1.0.5 203.0.113.200", "verdict rule 1012 drop"},
                     {"out icmp 10.1.0.5 203.0.114.1", "verdict rule 1012 drop"},
                     // IPv6 lies in no IPv4 entry or set.
                     {"in tcp 2001:db8::1 2001:db8::2 80", "verdict rule 1012 drop"},
                 });
}

TEST_F(PelqVerdict, ADestroyedChunksAddressesNoLongerMatch) {
  // Chunk two held both .2 and the /30 with .9 in it, so both now reach rule 1012, while .1 stays
  // in chunk one.
  DestroyChunk(kChunkTwo);
  ExpectVerdicts([&](const std::string& p) { return Verdict("vif-1", p); },
                 {
                     {"in tcp 198.51.100.1 10.1.0.5 80",
                      std::string("verdict rule 3711 drop, src in chunk ") + kChunkOne + " bucket 1"},
                     {"in tcp 198.51.100.2 10.1.0.5 80", "verdict rule 1012 drop"},
                     {"in tcp 198.51.100.9 10.1.0.5 80", "verdict rule 1012 drop"},
                 });
  DestroyChunk(kChunkOne);
  EXPECT_EQ(Verdict("vif-1", "in tcp 198.51.100.1 10.1.0.5 80"), "verdict rule 1012 drop");
}

TEST_F(PelqVerdict, ARuleTheModelCannotDecideEndsTheWalkUnlessAFieldMisses) {
  // Rule 2001 asks for a source port, which is not modelled. It stops a UDP packet, whose protocol
  // fits, but not a TCP packet, which already misses on the protocol.
  Filter("vif-2", {AddrSet("excluded", {Cidr("198.51.100.1", 32)}),
                   RuleSet("mainrs", {Rule(2001, 1, 3,
                                           [](CPelqFWRuleBuilder& b) {
                                             b.setProtocol(17, false);
                                             b.setSourcePort(53, false);
                                           }),
                                      Rule(2002, 1, 3,
                                           [](CPelqFWRuleBuilder& b) {
                                             b.setRuleAddress(PelqFirewall::kFwFieldSource, nullptr, "excluded", true);
                                           }),
                                      Rule(2003, 1, 2,
                                           [](CPelqFWRuleBuilder& b) {
                                             b.setRuleAddress(PelqFirewall::kFwFieldSource, "no-such-set");
                                             // A set that is not held must not count as empty:
                                             // negated, it would then match every source and give
                                             // a false allow. The expected answer is undecided.
                                             b.negateRuleAddress(PelqFirewall::kFwFieldSource);
                                           })}),
                   RuleSet("mainrs_L2", {}), Root()});
  ExpectVerdicts([&](const std::string& p) { return Verdict("vif-2", p); },
                 {
                     {"in udp 198.51.100.2 10.1.0.5 53", "verdict undecided at rule 2001: sport 53 is not modelled"},
                     // The protocol misses: the source port does not matter.
                     {"in tcp 198.51.100.2 10.1.0.5 53",
                      std::string("verdict rule 2002 drop, src in chunk ") + kChunkTwo + " bucket 1"},
                     // IP reputation but for the except set; then a set the filter does not hold.
                     {"in tcp 198.51.100.1 10.1.0.5 53",
                      "verdict undecided at rule 2003: src: the filter holds no address set no-such-set"},
                     {"out tcp 198.51.100.1 10.1.0.5 53", "verdict none of 3 rules"},
                 });
  // A root layer-2 rule set with rules is not walked.
  Filter("vif-3", {RuleSet("mainrs", {}),
                   RuleSet("mainrs_L2", {Rule(3001, 0, 3, [](CPelqFWRuleBuilder& b) { b.setType(false); })}), Root()});
  // "None" would be wrong here although mainrs is empty, because rule 3001 in the other set might
  // still decide the packet.
  EXPECT_EQ(Verdict("vif-3", "in tcp 198.51.100.1 10.1.0.5 80"),
            "verdict undecided: the layer-2 rule set mainrs_L2 is not walked, and it holds rules");
}

TEST_F(PelqVerdict, RefusesAPacketItCannotRead) {
  // The elements are std::string because the last line has a NUL inside it. Its length, 44, is
  // given by hand; as a plain C string the line would end after the first address and only test a
  // missing word.
  for (const std::string& line : std::vector<std::string>{
           "verdict", "verdict vif-1", "verdict vif-1 up tcp 192.0.2.1 192.0.2.2 80",
           "verdict vif-1 in tcp 192.0.2.1 192.0.2.2", "verdict vif-1 in icmp 192.0.2.1 192.0.2.2 80",
           "verdict vif-1 in tcp 192.0.2.1 2001:db8::1 80", "verdict vif-1 in tcp 192.0.2 192.0.2.2 80",
           "verdict vif-1 in tcp 192.0.2.1/24 192.0.2.2 80", "verdict vif-1 in tcp 192.0.2.1 192.0.2.2 65536",
           "verdict vif-1 in tcp 192.0.2.1 192.0.2.2 -1", "verdict vif-1 in 256 192.0.2.1 192.0.2.2",
           "verdict vif-1 in gre 192.0.2.1 192.0.2.2", "verdict vif-1 in tcp 192.0.2.1 192.0.2.2 80 81",
           "verdict vif-9 in tcp 192.0.2.1 192.0.2.2 80",
           std::string("verdict vif-1 in tcp 192.0.2.1\0 192.0.2.2 80", 44)}) {
    SCOPED_TRACE(line);
    std::string error;
    EXPECT_FALSE(module_->Answer(line, &error));
    EXPECT_EQ(error.rfind("pelq: verdict", 0), 0u) << error;
  }
  // A line that asks nothing is a setting, for Configure.
  std::string error;
  // An empty result has two meanings, told apart by the error: with a text the question was
  // refused, without one the line was no question.
  EXPECT_FALSE(module_->Answer("notify 0 ostrad-sfw sfw-vif-1 vif-1", &error));
  EXPECT_TRUE(error.empty()) << error;
}

}  // namespace
}  // namespace Havlo::test
