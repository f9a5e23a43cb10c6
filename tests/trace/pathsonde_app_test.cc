// The pathsonde app between an agent-link client playing the operations agent and the
// simulator's pathsonde module: INT settings, observation requests and their replies, and
// observations from the kernel.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>

#include "link/CfgUdsLink.h"
#include "runtime/GlobalLock.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/link/AgentLinkClient.h"
#include "tests/support/link/CfgUdsLinkTestPeer.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/trace/TraceFixture.h"
#include "tools/dpsim/PathsondeModule.h"
#include "trace/pathsonde/PathsondeAppImpl.h"

namespace Havlo {
namespace {

using namespace test;
using xal::dpsim::Bytes;
using xal::dpsim::Direction;
using Status = ostrad::xal::pathsonde::PathsondePacketOutRequestStatusMsg;

// Runs a real app and agent link against a simulated kernel channel, with a client in the agent's
// place. Requests go from the client over the link to the app, which answers on the link and
// writes records to the channel, where the simulator keeps them for the tests to read.
// Observations take the opposite way, from a simulator command through the app to the client.
// Settings are handed straight to the app as database updates. Much of this happens on other
// threads, so the tests wait for a reply, a record count or a log line before they check anything.
constexpr const char* kChannel = "pathsonde_xalt_pyxlink";

std::string GlobalConfig(std::optional<db::IntSettingsMsg> settings) {
  db::GlobalConfigMsg config;
  if (settings) *config.mutable_int_settings() = *settings;
  return config.SerializeAsString();
}

// An argument left empty leaves its field unset, which lets a case show what the app sends for it:
// Int({}, 5, {}) goes out with mode 0 and value 0.
db::IntSettingsMsg Int(std::optional<db::IntSettingsMsg::Mode> mode, std::optional<uint32_t> bit,
                       std::optional<uint32_t> value) {
  db::IntSettingsMsg s;
  if (mode) s.set_mode(*mode);
  if (bit) s.set_dscp_bit(*bit);
  if (value) s.set_dscp_value(*value);
  return s;
}

// The packet's bytes count up from 0 and wrap after 255, so a shifted or cut copy shows in the
// record. Without a requestId the field stays unset, and the reply then carries 0 in both halves.
ostrad::xal::lcp::LcpDpMsg Request(uint64_t port, size_t packetLength, std::optional<uint64_t> requestId = 77) {
  ostrad::xal::lcp::LcpDpMsg msg;
  auto* r = msg.mutable_pathsonde_msg()->mutable_packet_out_request();
  r->mutable_src_port()->set_hi(Uuid128(port).hi());
  r->mutable_src_port()->set_lo(port);
  if (requestId) {
    r->mutable_request_id()->set_hi(1);
    r->mutable_request_id()->set_lo(*requestId);
  }
  std::string packet(packetLength, 0);
  for (size_t i = 0; i < packetLength; ++i) packet[i] = static_cast<char>(i);
  r->set_packet(packet);
  return msg;
}

// Gives each test a simulator, link, app and client of its own, already connected to one another.
class PathsondeAppTest : public ::testing::Test {
 protected:
  // The order matters: the channel is served before the app starts, the app's channel is up before
  // the client connects, and the link must report an active connection before a test begins, or
  // the first message could find no peer.
  PathsondeAppTest() {
    sim_.Serve(kChannel, "pathsonde");
    link_ = CfgUdsLink::Create();
    link_->Start();
    app_ = new PathsondeAppImpl(kChannel, table_.get(), link_, nullptr, nullptr);
    app_->Start();
    // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(WaitUntil([&] { return app_->LinkUp(); }));
    client_ = std::make_unique<AgentLinkClient>();
    EXPECT_TRUE(WaitUntil([&] { return CfgUdsLinkTestPeer(*link_).ActiveConnectionId() != 0; }));
  }
  // The app is stopped and released before the client and the link go. It is called through app_,
  // so a test that resets the pointer has to install another app before it ends.
  ~PathsondeAppTest() override {
    app_->Stop();
    app_.reset();
    client_.reset();
    link_->Join();
  }

  // Waits until at least n non-empty messages have been written to the channel since the test
  // began, not since the last call, so callers pass a running total. False after 10 seconds.
  bool WaitFromAgent(size_t n) {
    return sim_.sim().WaitFor(
        [&](const std::vector<xal::dpsim::Record>& rs) {
          size_t count = 0;
          for (const auto& r : rs) count += r.channel == kChannel && r.direction == Direction::kFromAgent && !r.bytes.empty();
          return count >= n;
        },
        std::chrono::seconds(10));
  }
  // Skips empty records just as WaitFromAgent does, so that its count and the indexes into this
  // list agree.
  std::vector<Bytes> Messages() {
    std::vector<Bytes> out;
    for (const auto& r : sim_.sim().Records(kChannel, Direction::kFromAgent))
      if (!r.bytes.empty()) out.push_back(r.bytes);
    return out;
  }
  // Calls the app on the test's own thread with a single update, whose value is the serialized
  // configuration.
  void Global(const std::string& value, uint32_t op = OPERATION_UPDATE) {
    std::list<CairnDBUpdateMsg> updates{CairnDBUpdateMsg(136, Id(900), op, 0, value)};
    app_->UpdateDesiredState(updates, false);
  }

  ThreadingForTest threading_;
  DatapathSim sim_;
  boost::intrusive_ptr<StateCacheConfigTable> table_ = FilledConfigTable();
  boost::shared_ptr<CfgUdsLink> link_;
  boost::intrusive_ptr<PathsondeAppImpl> app_;
  std::unique_ptr<AgentLinkClient> client_;
};

TEST_F(PathsondeAppTest, IntSettingsReachTheKernelAsTenBytes) {
  struct Case {
    const char* name;
    std::string value;
    uint32_t op;
    std::string bytes;  // empty: nothing sent
  };
  using M = db::IntSettingsMsg;
  // The bytes are type 11, length 10, the mode, the bit ending at the ninth byte, and the value in
  // one byte. Of 300, which is 0x12c, only the low byte 2c is sent. A delete sends nothing, even
  // when its value holds settings.
  const Case cases[] = {
      {"dscp_value, bit 3, value 300", GlobalConfig(Int(M::DSCP_VALUE, 3, 300)), OPERATION_UPDATE,
       "00 0b 00 0a 02 00 00 00 03 2c"},
      {"dscp_bit is sent as mode 1", GlobalConfig(Int(M::DSCP_BIT, {}, 7)), OPERATION_UPDATE,
       "00 0b 00 0a 01 00 00 00 00 07"},
      {"settings without a mode", GlobalConfig(Int({}, 5, {})), OPERATION_UPDATE, "00 0b 00 0a 00 00 00 00 05 00"},
      {"no settings", GlobalConfig(std::nullopt), OPERATION_UPDATE, ""},
      {"a delete", "", OPERATION_DELETE, ""},
      {"a delete holding settings", GlobalConfig(Int(M::DSCP_BIT, 1, 1)), OPERATION_DELETE, ""},
  };
  // A marker after each case shows that the case itself sent nothing more.
  const std::string marker = "00 0b 00 0a 00 00 00 00 01 01";
  // A running total over all cases, because the simulator keeps the earlier messages.
  size_t expected = 0;
  for (const Case& c : cases) {
    Global(c.value, c.op);
    Global(GlobalConfig(Int(M::NONE, 1, 1)));
    // A silent case adds just its marker, any other adds its own message and then the marker.
    expected += c.bytes.empty() ? 1 : 2;
    ASSERT_TRUE(WaitFromAgent(expected)) << c.name;
    const auto msgs = Messages();
    ASSERT_EQ(msgs.size(), expected) << c.name;
    if (!c.bytes.empty()) {
      EXPECT_EQ(xal::dpsim::ToHex(msgs[expected - 2]), c.bytes) << c.name;
    }
    // If a case that should be silent had sent something, its message would stand here in the
    // marker's place. The delete holding settings, for example, would show mode 1 where the marker
    // has 0.
    EXPECT_EQ(xal::dpsim::ToHex(msgs[expected - 1]), marker) << c.name;
  }
}

TEST_F(PathsondeAppTest, RequestsAreCheckedResolvedWrittenAndAnswered) {
  struct Case {
    const char* name;
    uint64_t port;
    size_t packet;
    size_t record;  // 0: none written
    std::optional<Status::Status> status;
    std::string qvport;
  };
  // A record is 76 bytes plus the packet, so 1500 bytes give 1576. The limit is inclusive: 1501
  // bytes get neither a record nor a reply, only a log line. A port without a switch gets a reply
  // but no record. An id of 60 characters is cut to 47.
  const Case cases[] = {
      {"1500 bytes", kPortWithVif, 1500, 1576, Status::SUCCESS_DELIVERED, "qv-11"},
      {"1501 bytes", kPortWithVif, 1501, 0, std::nullopt, ""},
      {"an empty packet", kPortWithVif, 0, 76, Status::SUCCESS_DELIVERED, "qv-11"},
      {"a 60-character QVPort id", kPortWithLongId, 10, 86, Status::SUCCESS_DELIVERED, std::string(47, 'q')},
      {"a port on no switch", kPortOther, 10, 0, Status::SRC_PORT_NOT_FOUND, ""},
  };
  size_t written = 0;
  for (const Case& c : cases) {
    // Installed before the request is sent, so the log line of this case cannot be missed, and
    // renewed per case so that an older line cannot match.
    LogCapture log;
    ASSERT_TRUE(client_->Send(Request(c.port, c.packet)));
    if (c.status) {
      const auto reply = client_->Receive();
      ASSERT_TRUE(reply) << c.name;
      const auto& status = reply->pathsonde_msg().packet_out_request_status();
      EXPECT_EQ(status.status(), *c.status) << c.name;
      EXPECT_EQ(status.request_id().lo(), 77u) << c.name;
    } else {
      // With no reply to wait for, the log line is the sign that the request has been handled.
      ASSERT_TRUE(log.WaitFor("exceedmaximum length")) << c.name;
      EXPECT_TRUE(log.Contains("PathsondeApp: observation request packet length = 1501 exceedmaximum length"));
    }
    if (c.record == 0) continue;
    // The total grows only for cases that write a record, and the newest message is then this
    // case's.
    ASSERT_TRUE(WaitFromAgent(++written)) << c.name;
    const Bytes r = Messages().back();
    ASSERT_EQ(r.size(), c.record) << c.name;
    // Type 1, then the length of the whole record, head included: 1576 is 06 28.
    EXPECT_EQ(xal::dpsim::ToHex(Bytes(r.begin(), r.begin() + 8)),
              "00 01 " + xal::dpsim::ToHex({uint8_t(c.record >> 8), uint8_t(c.record)}) + " 00 00 00 00");
    // The switch's id as 16 raw bytes, the same one that SwitchTextsOfTheCache expects as text.
    EXPECT_EQ(xal::dpsim::ToHex(Bytes(r.begin() + 8, r.begin() + 24)),
              "50 2c 7b 1d 9f 3e 4a 21 8e 3c 2b 4f 6a 7d 8e 9f") << c.name;
    // The id's field is 48 bytes, zero after the text. Cutting at 47 keeps at least one zero at
    // the end.
    Bytes qv(48, 0);
    std::copy(c.qvport.begin(), c.qvport.end(), qv.begin());
    EXPECT_EQ(Bytes(r.begin() + 24, r.begin() + 72), qv) << c.name;
    // The packet's length, high byte first: 1500 is 05 dc.
    EXPECT_EQ(Bytes(r.begin() + 72, r.begin() + 76),
              (Bytes{0, 0, uint8_t(c.packet >> 8), uint8_t(c.packet)})) << c.name;
    for (size_t i = 0; i < c.packet; ++i) ASSERT_EQ(r[76 + i], uint8_t(i)) << c.name;
  }
}

TEST_F(PathsondeAppTest, MalformedRequestsGetNoReply) {
  // Each message lacks one thing: the request, the source port, the low half of the port's id, or
  // the packet. Presence counts, not size: a packet that is set but empty is delivered in the test
  // above, while a cleared one is dropped here.
  ostrad::xal::lcp::LcpDpMsg noRequest, noPort, halfPort, noPacket = Request(kPortWithVif, 4);
  noRequest.mutable_pathsonde_msg();
  noPort.mutable_pathsonde_msg()->mutable_packet_out_request()->set_packet("x");
  halfPort.mutable_pathsonde_msg()->mutable_packet_out_request()->mutable_src_port()->set_hi(1);
  noPacket.mutable_pathsonde_msg()->mutable_packet_out_request()->clear_packet();
  LogCapture log;
  for (const auto* m : {&noRequest, &noPort, &halfPort, &noPacket}) ASSERT_TRUE(client_->Send(*m));
  ASSERT_TRUE(client_->Send(Request(kPortOther, 1)));  // answered: the replies before it would come first
  const auto reply = client_->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->pathsonde_msg().packet_out_request_status().status(), Status::SRC_PORT_NOT_FOUND);
  for (const char* text : {"PathsondeApp: observation does not exist", "PathsondeApp: observation request has no source port",
                           "PathsondeApp: observation request source port has no value",
                           "PathsondeApp: observation request has no packet",
                           "PathsondeApp: observation request find switch uuid fail"})
    EXPECT_TRUE(log.Contains(text)) << text;
  // The last request found no switch, so it wrote nothing to the channel either.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PathsondeAppTest, SwitchTextsOfTheCache) {
  struct Case {
    std::string text;
    bool found;
    std::string uuid;
  };
  // The accepted form is 47 characters: 16 hex pairs in either case, split by spaces, with a dash
  // after the eighth pair. One character less or more, another separator in the middle, a dash in
  // the wrong place or a digit that is not hex makes the lookup fail.
  const Case cases[] = {
      {kSwitchText, true, "502c7b1d-9f3e-4a21-8e3c-2b4f6a7d8e9f"},
      {"50 2C 7B 1D 9F 3E 4A 21-8E 3C 2B 4F 6A 7D 8E 9F", true, "502c7b1d-9f3e-4a21-8e3c-2b4f6a7d8e9f"},
      {kSwitchText.substr(0, 46), false, ""},
      {kSwitchText + " ", false, ""},
      {"50 2c 7b 1d 9f 3e 4a 21:8e 3c 2b 4f 6a 7d 8e 9f", false, ""},
      {"50 2c 7b 1d 9f 3e 4a 21-8e 3c 2b 4f 6a 7d 8e 9g", false, ""},
      {"50-2c 7b 1d 9f 3e 4a 21-8e 3c 2b 4f 6a 7d 8e 9f", false, ""},
  };
  for (const Case& c : cases) {
    table_ = FilledConfigTable(c.text);
    // Has no channel or link and is never started, since the lookup needs just the table.
    boost::intrusive_ptr<PathsondeAppImpl> app(new PathsondeAppImpl("", table_.get(), nullptr, nullptr, nullptr));
    // Start values unlike the switch's id, so that a failed lookup which still wrote to them is
    // noticed.
    uint64_t hi = 1, lo = 2;
    EXPECT_EQ(app->FindSwitchPort(Uuid128(kPortWithVif).hi(), kPortWithVif, &hi, &lo), c.found) << c.text;
    EXPECT_EQ(UuidText(hi, lo), c.found ? c.uuid : UuidText(1, 2)) << c.text;  // untouched on failure
  }
}

TEST_F(PathsondeAppTest, WithTheChannelDownEveryRequestIsAConnectionError) {
  sim_.sim().RemoveChannel(kChannel);
  // The app learns of the removal on its own time; a request sent before that could still be taken
  // as deliverable.
  ASSERT_TRUE(WaitUntil([&] { return !app_->LinkUp(); }));
  LogCapture log;
  // Once with a request id and once without. Both must be answered, and the second reply's id
  // reads as 0 in both halves.
  for (std::optional<uint64_t> id : {std::optional<uint64_t>(77), std::optional<uint64_t>()}) {
    ASSERT_TRUE(client_->Send(Request(kPortWithVif, 20, id)));
    const auto reply = client_->Receive();
    ASSERT_TRUE(reply);
    const auto& status = reply->pathsonde_msg().packet_out_request_status();
    EXPECT_EQ(status.status(), Status::CONNECTION_ERROR);
    EXPECT_EQ(status.request_id().lo(), id.value_or(0));
    EXPECT_EQ(status.request_id().hi(), id ? 1u : 0u);
  }
  // One record per request, counted before the settings below are sent.
  EXPECT_EQ(log.Count("Pathsonde pyxlink is down."), 2u);
  EXPECT_TRUE(log.HasTag("errorCode:LCP01006", "Pathsonde pyxlink is down."));
  Global(GlobalConfig(Int(db::IntSettingsMsg::DSCP_BIT, 1, 1)));
  EXPECT_TRUE(log.Contains("PathsondeApp: failed to send INT config to dataplane"));
}

TEST_F(PathsondeAppTest, ObservationsOfTheKernelReachTheAgentLink) {
  LogCapture log;
  std::string error;
  // Types the app sends itself are refused; the observation after them is the first frame.
  ASSERT_TRUE(sim_.sim().ConfigureModule(kChannel, "emit 11 00 00 00 00 00 00", &error)) << error;
  // The app writes type 1 for packet requests and type 11 for settings, so it does not accept
  // either from the kernel.
  ASSERT_TRUE(sim_.sim().ConfigureModule(kChannel, "emit 1 00", &error)) << error;
  // Offsets count from the start of the record, its 4-byte head included: the round id 42 is at 8
  // and the VLAN 30 at 140.
  const Bytes deliver = RecordBytes(ObservationBuilder::kDeliver, 1).U64(8, 42).U16(26, 2).U32(140, 30).bytes();
  // The emit command gets the type as a number and the bytes after the head, hence the 4 bytes
  // skipped.
  ASSERT_TRUE(sim_.sim().ConfigureModule(
      kChannel, "emit 5 " + xal::dpsim::ToHex(Bytes(deliver.begin() + 4, deliver.end())), &error))
      << error;
  const auto msg = client_->Receive();
  ASSERT_TRUE(msg);
  const auto& in = msg->pathsonde_msg().packet_in_request();
  EXPECT_EQ(in.metadata().round_id().lo(), 42u);
  EXPECT_EQ(in.observation().delivered().vlan_id(), 30u);
  EXPECT_TRUE(log.HasTag("errorCode:LCP01005", "1: unknown pathsonde msg 11"));
  EXPECT_TRUE(log.HasTag("errorCode:LCP01005", "1: unknown pathsonde msg 1"));
}

TEST_F(PathsondeAppTest, ShortKernelMessagesAreDroppedUnread) {
  LogCapture log;
  // Three lengths: below the 4-byte head, a head with no body, and a full type 6 record of 275
  // bytes that loses its last byte below.
  for (const Bytes& b : {Bytes{0, 5}, Bytes{0, 5, 0, 4}, RecordBytes(ObservationBuilder::kLogicalForward, 1).bytes()}) {
    Bytes cut = b;
    if (cut.size() > 4) cut.pop_back();
    ExactBlock block(cut);
    // Called directly, past the channel, so that the test alone picks the bytes and the size
    // passed in.
    app_->OnReceive(block.data(), static_cast<int>(block.size()));
  }
  EXPECT_TRUE(log.Contains("PathsondeApp: drop pathsonde msg of 2 bytes, shorter than its header"));
  EXPECT_TRUE(log.Contains("PathsondeApp: drop pathsonde msg type 5 of 4 bytes, shorter than its 156"));
  EXPECT_TRUE(log.Contains("PathsondeApp: drop pathsonde msg type 6 of 274 bytes, shorter than its 275"));
}

TEST_F(PathsondeAppTest, TheHandlerAnswersAfterStopAndNeverReachesADestroyedApp) {
  // The link still calls the handler after this, so the agent gets a connection error rather than
  // silence.
  app_->Stop();
  ASSERT_TRUE(client_->Send(Request(kPortWithVif, 1)));
  auto reply = client_->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->pathsonde_msg().packet_out_request_status().status(), Status::CONNECTION_ERROR);

  app_.reset();  // the handler stays installed, disarmed
  std::atomic<bool> probed{false};
  // A message of another type on the same connection. Once its handler has run, the request sent
  // before it has been handled with no app in place.
  link_->RegisterHandler<ostrad::xal::livetrace::LivetraceMsg>([&](const google::protobuf::Message&) { probed = true; });
  ostrad::xal::lcp::LcpDpMsg probe;
  probe.mutable_livetrace_msg();
  ASSERT_TRUE(client_->Send(Request(kPortOther, 1, 1)));
  ASSERT_TRUE(client_->Send(probe));
  ASSERT_TRUE(WaitUntil([&] { return probed.load(); }));  // frames are handled in order
  app_ = new PathsondeAppImpl(kChannel, table_.get(), link_, nullptr, nullptr);
  app_->Start();
  ASSERT_TRUE(client_->Send(Request(kPortOther, 1, 2)));
  reply = client_->Receive();
  ASSERT_TRUE(reply);
  // The request with id 1 met no app. Had it been answered, its reply would have been read first.
  // The status is not checked, as the test does not wait for the new app's channel to come up.
  EXPECT_EQ(reply->pathsonde_msg().packet_out_request_status().request_id().lo(), 2u);
}

}  // namespace
}  // namespace Havlo
