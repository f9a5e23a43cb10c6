// The simulator's overlay module (hlx7) as the agent meets it: sessions with the VNIs and
// instances it holds, held full syncs, the out-of-sync query and report, what it keeps of the
// agent's messages, and its settings.
#include <gtest/gtest.h>

#include "tests/l2app/L2Bytes.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ModuleState.h"
#include "tests/support/dpsim/RawClient.h"

namespace Havlo::test {
namespace {

// Builds the session frame the module is expected to send. The inner item is 4 + 5 = 9 bytes and
// the message 4 + 9 = 13, so Session(2, 77) equals 00 0d 00 0d 00 01 00 09 02 00 00 00 4d. Kind 2
// acknowledges an open, and kind 3 closes the full sync that follows it.
Bytes Session(uint8_t kind, uint32_t id) { return Msg(13, Tlv(1, Cat({{kind}, Be32(id)}))); }

// Each test starts with a module that holds instance 3 and VNI 5001 on switch 3. That is why an
// open without further settings is answered with four frames: acknowledgement, instance, VNI, end
// of sync.
class Hlx7ModuleTest : public ::testing::Test {
 protected:
  // One string carries several settings separated by commas. The state file setting goes with
  // them, because State and WaitForState read what the module writes there.
  void SetUp() override { sim_.Serve("vxlan", "hlx7", "vni 5001 3,instance 3," + state_.StateFileSetting()); }
  std::string State() const { return state_.Text(); }
  bool WaitForState(const std::string& text) { return state_.WaitFor(text); }
  // Applies one setting line to the running module. The error text goes through a local string, so
  // callers may leave the pointer out. When they pass one it is overwritten on success too, so no
  // text of an earlier failure stays behind.
  bool Configure(const std::string& line, std::string* error = nullptr) {
    std::string e;
    const bool ok = sim_.sim().ConfigureModule("vxlan", line, &e);
    if (error != nullptr) *error = e;
    return ok;
  }

  DatapathSim sim_;
  // Built from sim_, so it has to stay declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  ModuleState state_{sim_, "vxlan", "/hlx7.state"};
};

TEST_F(Hlx7ModuleTest, AnOpenIsAnsweredWithWhatTheModuleHolds) {
  RawClient c("vxlan");
  ASSERT_TRUE(c.Connected());
  // The agent's open: message type 13, item 1, kind 1, then the session id in big-endian order.
  // The answers must carry the same id, 77.
  ASSERT_TRUE(c.Write(Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(77)})));
  EXPECT_EQ(c.ReadFrame(), Session(2, 77));
  // Message 15 reports an instance: switch 3, then 01 for held. It comes before the VNI of that
  // switch.
  EXPECT_EQ(c.ReadFrame(), H("00 0f 00 09 00 00 00 03 01"));
  // Message 3 reports a VNI: switch 3, VNI 0x1389 = 5001, then 01 for joined.
  EXPECT_EQ(c.ReadFrame(), H("00 03 00 0d 00 00 00 03 00 00 13 89 01"));
  EXPECT_EQ(c.ReadFrame(), Session(3, 77));

  // Settings while the session is open are reported at once.
  ASSERT_TRUE(Configure("vni 5002 4"));
  EXPECT_EQ(c.ReadFrame(), H("00 03 00 0d 00 00 00 04 00 00 13 8a 01"));
  ASSERT_TRUE(Configure("leave 5001"));
  // The command names just the VNI, yet the frame carries switch 3 as well, so the module has to
  // remember which switch a VNI was put on. The last byte is now 00 for left.
  EXPECT_EQ(c.ReadFrame(), H("00 03 00 0d 00 00 00 03 00 00 13 89 00"));
  ASSERT_TRUE(Configure("instance-leave 3"));
  EXPECT_EQ(c.ReadFrame(), H("00 0f 00 09 00 00 00 03 00"));
  // This sends a report with status 01 at once but leaves the configured status alone, which is
  // why the query that follows is still answered with 00.
  ASSERT_TRUE(Configure("outofsync"));
  EXPECT_EQ(c.ReadFrame(), H("00 0c 00 09 00 01 00 05 01"));

  // The query is answered with the configured status.
  ASSERT_TRUE(c.Write(H("00 0b 00 08 00 01 00 04")));
  EXPECT_EQ(c.ReadFrame(), H("00 0c 00 09 00 01 00 05 00"));
  ASSERT_TRUE(Configure("status outofsync"));
  ASSERT_TRUE(c.Write(H("00 0b 00 08 00 01 00 04")));
  EXPECT_EQ(c.ReadFrame(), H("00 0c 00 09 00 01 00 05 01"));
  EXPECT_TRUE(WaitForState("session 77 synced, sessions 1"));
}

TEST_F(Hlx7ModuleTest, AHeldFullSyncEndsOnCommand) {
  // Has to be set before the open, since otherwise the module ends the sync by itself right after
  // the VNI.
  ASSERT_TRUE(Configure("hold-sync on"));
  RawClient c("vxlan");
  ASSERT_TRUE(c.Write(Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(5)})));
  EXPECT_EQ(c.ReadFrame(), Session(2, 5));
  EXPECT_EQ(c.ReadFrame(), H("00 0f 00 09 00 00 00 03 01"));
  EXPECT_EQ(c.ReadFrame(), H("00 03 00 0d 00 00 00 03 00 00 13 89 01"));
  // Waits until the module has recorded the open session. The next command is refused when there
  // is no held sync to end.
  EXPECT_TRUE(WaitForState("session 5 open"));
  ASSERT_TRUE(Configure("fullsyncend"));
  EXPECT_EQ(c.ReadFrame(), Session(3, 5));
  EXPECT_TRUE(WaitForState("session 5 synced"));
}

TEST_F(Hlx7ModuleTest, WhatTheAgentSetsUpIsKept) {
  RawClient c("vxlan");
  ASSERT_TRUE(c.Write(Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(9)})));
  // Takes the acknowledgement, the instance, the VNI and the end of sync off the connection before
  // the agent starts to write.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.ReadFrame());
  // In order: general configuration, VNI join, link up, controller address, MAC limit, subnet
  // mode, routing-domain item, global replication, routing-domain join and routing-domain list.
  // The list stands last because the wait below looks for its effect.
  const std::vector<Bytes> agent = {
      H("00 02 00 28 00 01 00 06 0f f5 00 03 00 06 03 e8 00 04 00 06 00 64 00 05 00 06 00 14 00 06 00 06 02 d0 "
        "00 07 00 06 02 58"),
      H("00 03 00 0d 00 00 00 03 00 00 13 89 01"),
      H("00 04 00 0f 00 00 00 03 00 00 00 13 89 01 01"),
      Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 0a 00 00 09"), Host32(1), Bytes(16)}),
      H("00 02 00 14 01 05 00 10 00 00 00 03 00 00 13 89 00 00 08 00"),
      H("00 02 00 14 01 06 00 10 00 00 00 03 00 00 13 89 00 00 00 02"),
      H("00 02 00 20 01 03 00 1c 00 00 00 03 00 00 13 89 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"),
      H("00 10 00 09 00 00 00 03 01"),
      H("00 0e 00 1a 00 00 00 03 01 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 00"),
      H("00 05 00 1d 00 0a 00 19 00 00 00 03 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"),
  };
  for (const Bytes& m : agent) ASSERT_TRUE(c.Write(m));
  // The messages travel over one connection in order, so once the last one shows in the state the
  // earlier ones have been handled too. Moving another message to the end would need another text
  // to wait for.
  EXPECT_TRUE(WaitForState("rd-list 3 (1): 01020304-0506-0708-090a-0b0c0d0e0f10")) << State();
  const std::string state = State();
  // The values are those of the first message: 0x0258 = 600, 0x02d0 = 720, 0x03e8 = 1000, 0x0ff5 =
  // 4085, 0x64 = 100 and 0x14 = 20.
  EXPECT_NE(state.find("config arp-ageing 600 bte-ageing 720 freq-period 1000 max-len 4085 query-limit 100 "
                       "update-limit 20\n"),
            std::string::npos)
      << state;
  EXPECT_NE(state.find("instance 3\n"), std::string::npos) << state;
  // One line gathers what six separate messages said about VNI 5001. The limit 2048 is the 0x0800
  // of item 0x0105, and mode 2 is the value of item 0x0106.
  EXPECT_NE(state.find("vni 5001 switch 3 joined set-up link up controller type 1 10.0.0.9 mac-limit 2048 "
                       "subnet-mode 2 routing-domain 01020304-0506-0708-090a-0b0c0d0e0f10\n"),
            std::string::npos)
      << state;
  EXPECT_NE(state.find("global-replication 3 enable\n"), std::string::npos) << state;
  EXPECT_NE(state.find("routing-domain 01020304-0506-0708-090a-0b0c0d0e0f10 switch 3 join\n"), std::string::npos)
      << state;
}

TEST_F(Hlx7ModuleTest, LocalVtepsAndMacsAreReportedInEverySessionAndOnCommand) {
  ASSERT_TRUE(Configure("vtep 5001 10.0.0.1 16"));
  // A global routing-domain VTEP: its record below has 16 zero bytes where the domain id stands
  // and 01 in the flag after the switch.
  ASSERT_TRUE(Configure("rdvtep 3 10.0.0.2 17 global"));
  RawClient c("vxlan");
  ASSERT_TRUE(c.Write(Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(8)})));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.ReadFrame());  // ACK, instance, VNI
  // A 57-byte entry: address, label 0x10 = 16, ten zero bytes for segment and MAC, three bytes for
  // encapsulation, MTEP and node type, the address type in host order, and 32 bytes of IPv6
  // fields.
  const Bytes vtep = Cat({H("0a 00 00 01 00 00 00 10"), Bytes(10), H("02 01 00"), Host32(1), Bytes(32)});
  EXPECT_EQ(c.ReadFrame(), Msg(5, Tlv(5, Cat({H("00 00 00 03 00 00 13 89 00 00"), vtep}))));
  const Bytes rdVtep = Cat({H("0a 00 00 02 00 00 00 11"), Bytes(10), H("02 01 00"), Host32(1), Bytes(32)});
  EXPECT_EQ(c.ReadFrame(), Msg(5, Tlv(9, Cat({Bytes(16), H("00 00 00 03 01 00 00"), rdVtep}))));
  // The end of sync must come after both VTEP records, as they belong to what the module holds at
  // the open.
  EXPECT_EQ(c.ReadFrame(), Session(3, 8));
  ASSERT_TRUE(Configure("vmmac 5001 02:00:00:00:00:09 10.0.0.1"));
  // A 40-byte entry: VM MAC, an unset VTEP MAC, the VTEP's IPv4 address, label 0, address type 1
  // and an unset IPv6 address.
  const Bytes mac = Cat({H("02 00 00 00 00 09 00 00 00 00 00 00 0a 00 00 01 00 00 00 00"), Host32(1), Bytes(16)});
  EXPECT_EQ(c.ReadFrame(), Msg(5, Tlv(4, Cat({H("00 00 00 03 00 00 13 89 00 00"), mac}))));
  ASSERT_TRUE(Configure("vmmac-del 5001 02:00:00:00:00:09"));
  // A removal repeats the whole entry and differs from the addition just in the removed count, 1
  // instead of 0. The command gave no VTEP address, so the module takes it from the entry it kept.
  EXPECT_EQ(c.ReadFrame(), Msg(5, Tlv(4, Cat({H("00 00 00 03 00 00 13 89 00 01"), mac}))));
  ASSERT_TRUE(Configure("vtep-del 5001 10.0.0.1 16"));
  EXPECT_EQ(c.ReadFrame(), Msg(5, Tlv(5, Cat({H("00 00 00 03 00 00 13 89 00 01"), vtep}))));
}

TEST_F(Hlx7ModuleTest, AContinuedRoutingDomainListIsJoined) {
  RawClient c("vxlan");
  ASSERT_TRUE(c.Write(Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(9)})));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.ReadFrame());
  const Bytes id1 = H("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10");
  const Bytes id2 = H("11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20");
  ASSERT_TRUE(c.Write(Msg(5, Tlv(10, Cat({H("00 00 00 03 01"), id1})))));  // more follows
  ASSERT_TRUE(c.Write(Msg(5, Tlv(10, Cat({H("00 00 00 03 00"), id2})))));
  // The number in brackets counts the domains of both parts together, and the ids stand in the
  // order they arrived.
  EXPECT_TRUE(WaitForState("rd-list 3 (2): 01020304-0506-0708-090a-0b0c0d0e0f10 11121314-1516-1718-191a-1b1c1d1e1f20"))
      << State();
  // The list before it was complete, so this one starts afresh instead of adding to it. With no
  // ids in it, the result is an empty list.
  ASSERT_TRUE(c.Write(Msg(5, Tlv(10, H("00 00 00 03 00")))));  // a new list replaces it
  EXPECT_TRUE(WaitForState("rd-list 3 (0):")) << State();
}

TEST_F(Hlx7ModuleTest, QueriesAndTepAlarmsOnCommand) {
  RawClient c("vxlan");
  ASSERT_TRUE(c.Write(Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(4)})));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.ReadFrame());
  ASSERT_TRUE(Configure("query-arp 5001 10.0.0.1 10.0.0.2"));
  // Two addresses make an item of 4 + 8 + 2 * 4 = 20 bytes (0x14) and a message of 24 (0x18).
  EXPECT_EQ(c.ReadFrame(), H("00 06 00 18 00 06 00 14 00 00 00 03 00 00 13 89 0a 00 00 01 0a 00 00 02"));
  ASSERT_TRUE(Configure("query-mac 5001 02:00:00:00:00:01"));
  EXPECT_EQ(c.ReadFrame(), H("00 06 00 16 00 04 00 12 00 00 00 03 00 00 13 89 02 00 00 00 00 01"));
  ASSERT_TRUE(Configure("query-nd 5001 fd00::5"));
  EXPECT_EQ(c.ReadFrame(), Cat({H("00 06 00 20 00 07 00 1c 00 00 00 03 00 00 13 89 fd"), Bytes(14), H("05")}));
  ASSERT_TRUE(Configure("tep-alarm 1 1 3 v6 pyx10 qvs-a"));
  // The names come last on the command line but first on the wire, padded to 81 and 16 bytes. The
  // final byte is 01 for v6 and 00 for v4. The item is 4 + 81 + 16 + 4 + 4 + 1 = 110 bytes, 0x6e.
  EXPECT_EQ(c.ReadFrame(),
            Cat({H("00 11 00 72 00 01 00 6e"), Field("qvs-a", 81), Field("pyx10", 16), Host32(1), Host32(3), H("01")}));
  // The agent's answer is kept.
  ASSERT_TRUE(c.Write(Msg(5, Tlv(6, Cat({H("00 00 00 03 00 00 13 89 0a 00 00 01 0a 01 01 01 02 00 00 00 00 05"),
                                          Bytes(6), Host32(1), Bytes(16), H("00 00 00 07")})))));
  EXPECT_TRUE(WaitForState("answer arp 10.0.0.1 mac 02:00:00:00:00:05 vtep 10.1.1.1 label 7\n")) << State();
}

// A command that sends at once reports failure while no agent is connected, before the first
// connection and after the simulator drops one; once connected the same line is sent.
TEST_F(Hlx7ModuleTest, CommandsThatSendAtOnceAreRefusedWithoutAnAgent) {
  // Each line is tried three times: before a connection, while connected, and after the drop. The
  // frame is compared in the connected round.
  const struct {
    const char* line;
    Bytes sent;
  } kCases[] = {
      {"query-arp 5001 10.0.0.1", H("00 06 00 14 00 06 00 10 00 00 00 03 00 00 13 89 0a 00 00 01")},
      {"query-mac 5001 02:00:00:00:00:01", H("00 06 00 16 00 04 00 12 00 00 00 03 00 00 13 89 02 00 00 00 00 01")},
      {"query-nd 5001 fd00::5", Cat({H("00 06 00 20 00 07 00 1c 00 00 00 03 00 00 13 89 fd"), Bytes(14), H("05")})},
      {"tep-alarm 1 1 3 v4 pyx10 qvs-a",
       Cat({H("00 11 00 72 00 01 00 6e"), Field("qvs-a", 81), Field("pyx10", 16), Host32(1), Host32(3), H("00")})},
      {"outofsync", H("00 0c 00 09 00 01 00 05 01")},
  };
  std::string error;
  for (const auto& c : kCases) {
    EXPECT_FALSE(Configure(c.line, &error)) << c.line;
    EXPECT_EQ(error, "hlx7: no agent connected") << c.line;
  }
  {
    RawClient c("vxlan");
    // The client's side can be connected before the simulator has taken the connection over, and a
    // command in that gap would still be refused.
    ASSERT_TRUE(sim_.sim().WaitForConnection("vxlan", 1, std::chrono::seconds(20)));
    for (const auto& k : kCases) {
      ASSERT_TRUE(Configure(k.line, &error)) << k.line << ": " << error;
      // No open has been written on this connection, so these commands need a connected agent but
      // no session.
      EXPECT_EQ(c.ReadFrame(), k.sent) << k.line;
    }
    // The simulator ends the connection while the client object still exists, so the refusals
    // below come from the module's own view of the channel.
    ASSERT_TRUE(sim_.sim().Disconnect("vxlan"));
    for (const auto& k : kCases) {
      EXPECT_FALSE(Configure(k.line, &error)) << k.line;
      EXPECT_EQ(error, "hlx7: no agent connected") << k.line;
    }
  }
  EXPECT_TRUE(WaitForState("channel closed")) << State();
}

TEST_F(Hlx7ModuleTest, SettingsItDoesNotUnderstandAreRefused) {
  std::string error;
  for (const char* line : {"vni 5001", "vni x 3", "leave 9999", "instance", "fullsyncend", "hold-sync maybe",
                           "status lost", "frobnicate", "vtep 7001 10.0.0.1 1", "vtep 5001 10.0.0 1",
                           "vmmac 5001 02:00:00:00:00 10.0.0.1", "vmmac-del 5001 02:00:00:00:00:01", "rdvtep 3", "query-arp 7001 10.0.0.1",
                           "query-mac 5001 10.0.0.1", "tep-alarm 1 1 3 v5 pyx10", "tep-alarm 1 1"}) {
    EXPECT_FALSE(Configure(line, &error)) << line;
    // rfind with position 0 matches at the very start, which makes this a prefix test: each
    // refusal has to name the module, whatever the rest of the text says.
    EXPECT_EQ(error.rfind("hlx7: ", 0), 0u) << line << ": " << error;
  }
  std::string unused;
  // Settings given when a channel is added are checked like later ones: a VNI without a switch
  // makes the whole call fail.
  EXPECT_EQ(sim_.sim().AddChannel({"vxlan2", "hlx7", "vni 1"}, &unused), false);
}

}  // namespace
}  // namespace Havlo::test
