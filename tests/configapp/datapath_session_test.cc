// The config app's conversation with the datapath: sessions, stale and unknown messages,
// split updates, uplinks, status notifications and the desired-state resync decisions.
#include <gtest/gtest.h>

#include <cstdio>

#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/GlobalLock.h"
#include "tests/configapp/AppFixture.h"
#include "tests/healthmon/LinkStateBytes.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using xal::dpsim::Bytes;

class SessionTest : public AppFixture {};

// Gives four bytes with the highest first, as the session id stands in a message; 5 becomes 00 00
// 00 05. The list form keeps zero bytes, which a C string would cut off.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST_F(SessionTest, LinkUpOpensANewSessionWithTheNextId) {
  // The id is shared by the whole process and other tests move it on, so the test compares with
  // the value before and not with a fixed number.
  const uint32_t before = Session();
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  EXPECT_EQ(Session(), before + 1);
  // No database full sync yet: no resync, but the controller session state is told again
  // after the Session Open.
  ASSERT_EQ(sink_.messages.size(), 2u);
  // Message type 5 with total length 15, then a TLV of type 1 and length 11: its 4 header bytes,
  // the open code 01, the 4-byte session id and the 2 closing bytes. The message length counts its
  // own 4-byte header too.
  const std::string want = std::string{0x00, 0x05, 0x00, 0x0f, 0x00, 0x01, 0x00, 0x0b, 0x01} + Be32(before + 1) +
                           std::string{0x28, 0x00};
  EXPECT_EQ(sink_.messages[0], want);
  EXPECT_EQ(sink_.messages[1], LinkStateBytes("down"));
  EXPECT_EQ(Peer().SessionState(), ConfigAppImpl::kSessionOpenSent);
  EXPECT_TRUE(Peer().IsDPLinkUp());
}

TEST_F(SessionTest, UpdatesBeforeTheOpenAckAreDroppedSilently) {
  // Link-up leaves the session in the state where the Open has been sent but not answered. The
  // same VIF report is delivered before and after the acknowledgement, so the state alone explains
  // the different result.
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  LogCapture logs;
  Deliver(Connected(Vif("vif-1", kLsp)));
  EXPECT_TRUE(Peer().Convertor()->Ports().empty());
  EXPECT_FALSE(logs.Contains("ConfigApp: update VIF"));
  Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session()));
  Deliver(Connected(Vif("vif-1", kLsp)));
  EXPECT_EQ(Peer().Convertor()->Ports().size(), 1u);
}

// The receive loop may take the datapath's acknowledgement while the Open is still being sent,
// and the datapath may repeat it: either way the session takes the VIFs that follow.
TEST_F(SessionTest, AnAcknowledgementDuringTheOpensSendOrRepeatedKeepsTheSession) {
  // Answers from inside the send, so OnMessage is entered again before OnLinkStatus has returned.
  // Link-up must therefore not set the state back to "open sent" after its send, or the
  // acknowledgement would be lost and the following VIFs dropped.
  Peer().SetSender([this](const unsigned char* m) {
    // Byte 8 is read only after the type shows a session control message, whose code is there.
    const bool open = kcp::GetBe16(m) == kcp::kMsgSessionControl && m[8] == kcp::kSessionOpen;
    sink_.SendMsg(m);
    if (open) Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session()));
  });
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  EXPECT_EQ(Peer().SessionState(), ConfigAppImpl::kSessionAcked);
  Deliver(Connected(Vif("vif-1", kLsp)));
  EXPECT_EQ(Peer().Convertor()->Ports().size(), 1u);
  Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
  Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session()));
  // A repeated acknowledgement must not move a synced session back to the acknowledged state.
  EXPECT_EQ(Peer().SessionState(), ConfigAppImpl::kSessionSynced);
}

TEST_F(SessionTest, StaleSessionAndUnknownMessagesAreLogged) {
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  LogCapture logs;
  // The id is one behind the current session. The message is reported and has no effect, so the
  // session still waits for its acknowledgement.
  Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session() - 1));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00504", "ConfigApp: skipped messages with sessionID " +
                                                    std::to_string(Session() - 1) + ", current sessionID " +
                                                    std::to_string(Session())));
  EXPECT_EQ(Peer().SessionState(), ConfigAppImpl::kSessionOpenSent);
  Deliver(dk::Init(10240));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00506", "ConfigApp: received unknown KCP msg 1"));
  logs.Clear();
  // These are the same bytes as the status query that the app itself sends. Type 4 counts as
  // known, so it is passed over without the unknown-message record that type 1 gets.
  Deliver({0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04});
  EXPECT_FALSE(logs.Contains("unknown KCP msg"));
}

// ---- Truncated and lying messages of every kind ----

Bytes With16(Bytes m, size_t at, uint16_t v) {
  kcp::PutBe16(m.data() + at, v);
  return m;
}
// Offsets of the length fields of a message, its TLV at byte 5 and its first VIF record.
constexpr size_t kMsgLen = 2, kTlvLen = 7, kRecordLen = 221;
// Bytes inserted at `at`, the named length fields grown to match, so that only the inner field
// lies.
Bytes Grown(Bytes m, size_t at, const Bytes& extra, std::initializer_list<size_t> fields) {
  // The insertion comes before the length fields are raised, so each named field must lie in front
  // of the insertion point or its offset would have moved. The offsets used, 2, 7 and 221, are all
  // below 244.
  m.insert(m.begin() + static_cast<long>(at), extra.begin(), extra.end());
  for (size_t f : fields) kcp::PutBe16(m.data() + f, static_cast<uint16_t>(kcp::GetBe16(m.data() + f) + extra.size()));
  return m;
}
// Shortens the message and corrects the field at byte 2, nothing else. On a whole message the TLV
// length is then n too large; on a bare TLV, byte 2 is the TLV's own length, so it stays
// consistent and the records inside are what is cut.
Bytes Cut(Bytes m, size_t n) {
  m.erase(m.end() - static_cast<long>(n), m.end());
  return With16(m, 2, static_cast<uint16_t>(m.size()));
}
// Replaces the properties the fixture gives a VIF by default, so that the one under test is the
// first and last in its record.
Bytes WithProperties(const std::string& vif, const Bytes& properties) {
  dk::VifEntry e = AppFixture::Vif(vif, kLsp);
  e.properties = properties;
  return dk::VifUpdate(kcp::kOpUpdate, {e});
}

std::vector<Bytes> BindingPieces(const std::string& vif);

// Several messages in one case are the pieces of one split update. The log text is matched as a
// part of a record, so it may leave out the common beginning.
struct BadCase {
  const char* name;
  std::vector<Bytes> msgs;  // delivered in order, each in an exact-size block
  std::string log;          // what the error record says
};

TEST_F(SessionTest, MalformedMessagesAreLoggedAndNothingOfThemIsApplied) {
  // A connected VIF: Status (7 value bytes) at record byte 213, a MAC at 224; 244 bytes in all.
  const Bytes good = Connected(Vif("vif-9", kLsp), {}, {{2, 0, 0, 0, 0, 9}});
  // The offsets in the cases are written for exactly this layout: 5 header bytes, 4 TLV header
  // bytes, the operation and a record of 234 bytes. If the layout changed, the edits would hit
  // other fields, so the test stops here.
  ASSERT_EQ(good.size(), 244u);
  const Bytes uplinks = dk::UplinkUpdate(kcp::kOpUpdate, {{"p1", "s1", "c1", "a1"}, {"p2", "s2", "c2", "a2"}});
  // The bare TLV, without the 5 bytes of message header, to be put behind another TLV. It has 4 +
  // 1 + 2 × 213 = 431 bytes; after Cut by one it honestly says 430, and its second record is a
  // byte short.
  const Bytes uplinkTlv(uplinks.begin() + 5, uplinks.end());
  const auto pieces = BindingPieces("vif-9");
  const std::string drop = "ConfigApp: KCP msg type ";
  // The numbers follow from the layout of the good message. A record length of 235 fails because
  // the record starts at TLV byte 5 and 5 + 235 = 240 exceeds 239. A MAC property length of 11
  // fails because it starts at record byte 224 and 224 + 11 = 235 exceeds 234. Byte 225 holds the
  // length of the status property, byte 236 that of the MAC.
  const BadCase cases[] = {
      {"the 9-byte VIF update", {H("00 02 00 09 00 00 01 00 04")},
       drop + "2 of 9 bytes dropped: TLV at byte 5: VIF update of 4 bytes without its operation"},
      {"an update without a whole TLV", {H("00 02 00 08 00 00 01 00")},
       drop + "2 of 8 bytes dropped: update of 8 bytes without a whole TLV"},
      {"an update of its flags byte only", {H("00 02 00 05 00")}, drop + "2 of 5 bytes dropped: update of 5 bytes"},
      {"a VIF update of its operation only", {H("00 02 00 0a 00 00 01 00 05 01")},
       "VIF update of 5 bytes without a whole VIF record"},
      {"a TLV longer than the message", {With16(good, 7, 240)},
       "TLV at byte 5 of length 240 runs past the message of 244 bytes"},
      {"a message cut by one byte", {Cut(good, 1)}, "TLV at byte 5 of length 239 runs past the message of 243 bytes"},
      {"a record below its fixed part", {With16(good, 221, 200)}, "VIF record 1 of length 200 below its fixed part"},
      {"a record past its TLV", {With16(good, 221, 235)}, "VIF record 1 of length 235 runs past the TLV of 239 bytes"},
      {"bytes after the last record", {Grown(good, 244, Bytes(10), {kMsgLen, kTlvLen})}, "10 bytes after VIF record 1, no whole record"},
      {"a property below its header", {With16(good, 225, 3)},
       "VIF record 1 property at byte 213: length 3 below its header"},
      {"a property past its record", {With16(good, 236, 11)},
       "VIF record 1 property at byte 224: length 11 runs past the record of 234 bytes"},
      {"bytes left in a record", {Grown(good, 244, Bytes(2), {kMsgLen, kTlvLen, kRecordLen})},
       "VIF record 1 property at byte 234: 2 bytes left, no property header"},
      {"a cut MAC", {Grown(With16(good, 236, 11), 244, Bytes(1), {kMsgLen, kTlvLen, kRecordLen})}, "a MAC property of 7 value bytes"},
      {"a cut status", {WithProperties("vif-9", Tlv(kcp::kVifPropStatus, {1, 0, 0}))},
       "a status property of 3 value bytes"},
      {"cut discovered bindings", {WithProperties("vif-9", Tlv(kcp::kVifPropDiscoveredBindings, Bytes(33)))},
       "a discovered-bindings property of 33 value bytes"},
      {"a whole VIF update before a lying uplink TLV", {Grown(good, 244, Cut(uplinkTlv, 1), {kMsgLen})},
       "TLV at byte 244: uplink update of 430 bytes ends inside an uplink record"},
      {"bytes after the last TLV", {Grown(good, 244, Bytes(2), {kMsgLen})}, "2 bytes after the last TLV"},
      {"an uplink update without a whole record", {Cut(dk::UplinkUpdate(kcp::kOpUpdate, {{"p", "s", "c", "a"}}), 1)},
       "TLV at byte 5 of length 218 runs past the message of 222 bytes"},
      {"an uplink TLV without a whole record",
       {With16(Cut(dk::UplinkUpdate(kcp::kOpUpdate, {{"p", "s", "c", "a"}}), 1), 7, 217)},
       "uplink update of 217 bytes without a whole uplink record"},
      {"a length field above the bytes", {With16(good, 2, 245)}, drop + "2 of 244 bytes dropped: its length field says 245"},
      {"a length field below the bytes", {With16(good, 2, 240)}, drop + "2 of 244 bytes dropped: its length field says 240"},
      {"less than a header", {H("00 02 00")}, "ConfigApp: KCP msg of 3 bytes, shorter than its header, dropped"},
      {"a split update with a cut piece", {pieces[0], Cut(pieces[1], 1), pieces[2]},
       "ConfigApp: split update whose pieces do not join dropped"},
      {"a split update whose piece lies about its property", {pieces[0], With16(pieces[1], 225, 200), pieces[2]},
       "ConfigApp: split update whose pieces do not join dropped"},
      {"a split update that loses a piece", {pieces[0], H("00 02 00 08 80 00 01 00"), pieces[2]},
       drop + "2 of 8 bytes dropped: update of 8 bytes without a whole TLV"},
      {"a DP status without its status", {H("00 03 00 08 00 01 00 04")},
       drop + "3 of 8 bytes dropped: TLV at byte 4: notification type 1 of 0 value bytes, 1 needed"},
      {"an OutOfSync before a TLV past the message", {H("00 03 00 0d 00 01 00 05 01 00 02 00 0a")},
       "TLV at byte 9 of length 10 runs past the message of 13 bytes"},
      {"a port out-of-sync with a cut VIF ID", {Cut(dk::PortPropertyOutOfSync("vif-9"), 1)},
       "TLV at byte 4 of length 52 runs past the message of 55 bytes"},
      {"a port out-of-sync TLV with a cut VIF ID", {With16(Cut(dk::PortPropertyOutOfSync("vif-9"), 1), 6, 51)},
       "notification type 2 of 47 value bytes, 48 needed"},
      {"a pyxnic out-of-sync with a cut name", {With16(Cut(dk::PyxnicPropertyOutOfSync("pyx0"), 1), 6, 19)},
       "notification type 3 of 15 value bytes, 16 needed"},
      {"a travant sync without its sync type", {With16(Cut(dk::PortContainerTravantSync("vif-9", 3), 1), 6, 53)},
       "notification type 4 of 49 value bytes, 50 needed"},
      {"bytes after the last notification TLV", {H("00 03 00 0c 00 01 00 05 01 00 00 00")},
       "3 bytes after the last TLV"},
      {"a session control without its session id", {H("00 05 00 0c 00 01 00 08 03 00 00 00")},
       drop + "5 of 12 bytes dropped: session control of 12 bytes without its session id"},
      {"a session control TLV past the message",
       {With16(dk::SessionControl(kcp::kSessionFullSyncEnd, ConfigAppImpl::vifSessionId.load() + 1), 6, 12)},
       "session control TLV of length 12 in 15 bytes"},
  };
  OpenSession(true);
  // One uplink is in place beforehand, so both an added and a lost uplink would show in the count.
  Deliver(dk::UplinkUpdate(kcp::kOpUpdate, {{"p0", "s0", "c0", "a0"}}));
  ASSERT_EQ(Peer().Convertor()->Uplinks().size(), 1u);
  // The state before the cases. Each one is compared with these values, so a message that was
  // applied in part, such as a whole VIF update in front of a broken uplink TLV, would be noticed.
  const size_t ports = Peer().Convertor()->Ports().size();
  const size_t writes = table_.runtimeWrites.size();
  const uint32_t session = Session();
  sink_.Clear();
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // The session control case names the current session.
    for (Bytes m : c.msgs) {
      // The id fills bytes 9 to 12, hence the test for 13 bytes: the 12-byte case ends inside the
      // id and is delivered unchanged. The other case was built before OpenSession, so its id is
      // set to the present one here.
      if (kcp::GetBe16(m.data()) == kcp::kMsgSessionControl && m.size() >= 13) kcp::PutBe32(m.data() + 9, session);
      Deliver(m);
    }
    EXPECT_TRUE(logs.Contains(c.log)) << (logs.Lines().empty() ? std::string() : logs.Lines().back());
    EXPECT_EQ(Peer().Convertor()->Ports().size(), ports);
    EXPECT_EQ(Peer().Convertor()->Uplinks().size(), 1u);
    EXPECT_EQ(table_.runtimeWrites.size(), writes);
    EXPECT_EQ(Session(), session);
    EXPECT_TRUE(sink_.messages.empty());
    // Each split case ends with a piece that does not announce more, so the broken update is
    // finished and nothing of it is carried into the next case.
    EXPECT_EQ(Peer().UpdateFragments(), 0u);
    EXPECT_FALSE(logs.Contains("ConfigApp: update VIF"));
  }
  // The session goes on: a whole report is applied.
  Deliver(good);
  // vif-9 was named in many of the refused messages, yet it counts as a new port here, which shows
  // that none of them left a trace of it.
  EXPECT_EQ(Peer().Convertor()->Ports().size(), ports + 1);
}

TEST_F(SessionTest, FullSyncEndHandsOverUplinksAsOneSet) {
  // Opens the session without its full sync end, so the uplinks reported next are still part of
  // the datapath's full sync.
  OpenSession(false);
  std::vector<dk::Uplink> uplinks = {{"p1", "s1", "c1", "a1"}, {"p2", "s2", "c2", "a2"}, {"p3", "s3", "c3", "a3"}};
  Deliver(dk::UplinkUpdate(kcp::kOpUpdate, uplinks));
  // Uplinks are held back until the full sync ends, so the converter doesn't see a part of the set
  // as if it were the whole.
  EXPECT_TRUE(Peer().Convertor()->Uplinks().empty());
  Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
  EXPECT_EQ(Peer().Convertor()->Uplinks().size(), 3u);
  EXPECT_TRUE(Peer().DpFullSyncDone());
  EXPECT_EQ(Peer().SessionState(), ConfigAppImpl::kSessionSynced);

  // After the full sync, updates apply at once; operation 3 reads as UPDATE.
  Deliver(dk::UplinkUpdate(kcp::kOpDelete, {uplinks[0]}));
  // The converter's uplinks are keyed by the third string of the record, here "c1".
  EXPECT_EQ(Peer().Convertor()->Uplinks().count("c1"), 0u);
  // After the full sync, this operation adds to the set and does not replace it: "c2" from the
  // first report is still there at the end of the test.
  Deliver(dk::UplinkUpdate(kcp::kOpFullSync, {{"p9", "s9", "c9", "a9"}}));
  EXPECT_EQ(Peer().Convertor()->Uplinks().count("c9"), 1u);
  // A TLV with room for one record but not the operation byte does nothing.
  Bytes tooShort = dk::UplinkUpdate(kcp::kOpDelete, {uplinks[1]});
  tooShort.pop_back();
  // Both length fields are lowered along with the bytes: the message to 222 and the TLV to 4 + 213
  // = 217. The lengths agree with each other, so what remains wrong is the one byte missing for
  // the operation.
  kcp::PutBe16(tooShort.data() + 2, static_cast<uint16_t>(tooShort.size()));
  kcp::PutBe16(tooShort.data() + 7, 4 + 213);
  Deliver(tooShort);
  EXPECT_EQ(Peer().Convertor()->Uplinks().count("c2"), 1u);
}

// Three pieces of one VIF's discovered bindings: 102, 102 and 34 bytes.
std::vector<Bytes> BindingPieces(const std::string& vif) {
  std::vector<Bytes> out;
  // Each size is a multiple of 34, namely 3, 3 and 1 times, so the joined value of 238 bytes is a
  // valid bindings property; one of 33 bytes is refused as cut.
  const size_t sizes[] = {102, 102, 34};
  uint8_t fill = 1;
  for (size_t i = 0; i < 3; ++i) {
    dk::VifEntry e = AppFixture::Vif(vif, kLsp);
    // Each piece is filled with its own number, 1, 2 or 3, so the joined message shows where each
    // byte came from. The first 4 bytes are then overwritten by the property header.
    Bytes prop(4 + sizes[i], fill++);
    kcp::PutBe16(prop.data(), kcp::kVifPropDiscoveredBindings);
    // The length of a property includes its 4 header bytes.
    kcp::PutBe16(prop.data() + 2, static_cast<uint16_t>(prop.size()));
    e.properties = prop;
    // The first two pieces announce that more follows; the third, without the flag, completes the
    // update.
    out.push_back(dk::VifUpdate(kcp::kOpUpdate, {e}, i < 2));
  }
  return out;
}

TEST_F(SessionTest, SplitUpdatesAreJoined) {
  std::vector<std::vector<uint8_t>> pieces;
  for (const auto& p : BindingPieces("vif-1")) pieces.emplace_back(p.begin(), p.end());
  const auto joined = ConfigAppImpl::ReassembleUpdateMsg(pieces);
  // The headers of the later pieces disappear: 5 + 4 + 1 + 213 bytes of frame, one property header
  // of 4 and 102 + 102 + 34 value bytes give 465. Each enclosing length is recomputed from that:
  // TLV 465 - 5 = 460, record 465 - 10 = 455, property 4 + 238 = 242.
  ASSERT_EQ(joined.size(), 465u);
  // The joined message must no longer announce more, or it would be held as another piece.
  EXPECT_EQ(joined[4] & kcp::kMoreFlag, 0);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 2), 465);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 7), 460);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 221), 455);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 223), kcp::kVifPropDiscoveredBindings);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 225), 242);
  // The values start at byte 227, so the first bytes of the second and third piece are found 102
  // and 204 further on. This checks that the order is kept and no header bytes remain in between.
  EXPECT_EQ(joined[227], 1);
  EXPECT_EQ(joined[227 + 102], 2);
  EXPECT_EQ(joined[227 + 204], 3);
  EXPECT_EQ(joined.back(), 3);

  // A piece that lies about its property length spoils the whole update.
  pieces[1][225] = 0xff;
  EXPECT_TRUE(ConfigAppImpl::ReassembleUpdateMsg(pieces).empty());

  // Through the app: the joined bindings are queued for IP discovery.
  OpenSession(true);
  // Removes the writes made while the session opened, so the last record checked below comes from
  // the split update.
  table_.runtimeWrites.clear();
  for (const auto& p : BindingPieces("vif-1")) Deliver(p);
  EXPECT_EQ(Peer().UpdateFragments(), 0u);
  ASSERT_FALSE(table_.runtimeWrites.empty());
  const auto& r = table_.runtimeWrites.back().records.back();
  EXPECT_EQ(r.objectId, "vif-1");
  EXPECT_EQ(r.propertyType, Prop::VIF_IP_DISCOVEREDBINDING);
}

TEST_F(SessionTest, FragmentsEndWithTheSessionAndAreBounded) {
  OpenSession(false);
  const auto pieces = BindingPieces("vif-1");
  Deliver(pieces[0]);
  Deliver(pieces[1]);
  // Both pieces announced more, so they are kept and wait for the last one.
  EXPECT_EQ(Peer().UpdateFragments(), 2u);
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkDown);
  // The held pieces belong to the old session. Kept over the reconnect, they would be joined with
  // pieces of a new and unrelated update.
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  EXPECT_EQ(Peer().UpdateFragments(), 0u);

  // Without this the new session is not acknowledged, and the pieces below would be dropped for
  // that reason instead of for their number.
  Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session()));
  LogCapture logs;
  // Runs once more than the limit. The first piece always announces more, so the update never
  // completes and the last round has to go over the bound.
  for (size_t i = 0; i <= ConfigAppImpl::kMaxUpdateFragments; ++i) Deliver(pieces[0]);
  EXPECT_TRUE(logs.Contains("split update of more than"));
  EXPECT_LE(Peer().UpdateFragments(), ConfigAppImpl::kMaxUpdateFragments);
  // The rest of that update, up to its last piece, is dropped too: no piece of it is read alone.
  Deliver(pieces[1]);
  // This piece announces no more, so it ends the dropped update. From then on messages are read
  // normally, as the vif-2 report shows.
  Deliver(pieces[2]);
  EXPECT_TRUE(logs.Contains("ConfigApp: the rest of a split update that lost a piece dropped"));
  EXPECT_FALSE(logs.Contains("ConfigApp: update VIF"));
  EXPECT_EQ(Peer().UpdateFragments(), 0u);
  // The next update is read again.
  Deliver(Connected(Vif("vif-2", kLsp)));
  EXPECT_TRUE(logs.Contains("ConfigApp: update VIF vif-2, op UPDATE"));
}

TEST_F(SessionTest, OutOfSyncReopensTheSessionAndResyncs) {
  OpenSession(true);
  sink_.Clear();
  const uint32_t id = Session();
  // A status of 0 is not a loss of sync: no message goes out and the session id stays.
  Deliver(dk::DpStatusNotification(0));
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_EQ(Session(), id);

  Deliver(dk::DpStatusNotification(kcp::kDpStatusOutOfSync));
  EXPECT_EQ(Session(), id + 1);
  auto updates = sink_.Updates();
  ASSERT_GE(sink_.messages.size(), 2u);
  // The new Session Open must leave before the resync's lists, so that the datapath takes them as
  // part of the new session.
  EXPECT_EQ(kcp::GetBe16(reinterpret_cast<const unsigned char*>(sink_.messages[0].data())), kcp::kMsgSessionControl);
  EXPECT_EQ(updates[1].dataType, kcp::kContainerListUpdate);  // the resync's first list
  // The new session starts without a finished full sync, although the one before had it; the
  // datapath has to report its VIFs again.
  EXPECT_FALSE(Peer().DpFullSyncDone());

  // The CLI's simulation does the same.
  sink_.Clear();
  app_->SimulateOutOfSync();
  EXPECT_EQ(Session(), id + 2);
  EXPECT_EQ(sink_.Updates()[1].dataType, kcp::kContainerListUpdate);
}

// A full sync's end is told once the datapath has been sent every port of the VIFs it reports:
// when the database's records come while its VIF session is still under way, the line waits for
// the session's end and counts the ports sent as their VIFs connect meanwhile; its messages and
// bytes are those from the resync's first message (its container list) on.
TEST_F(SessionTest, FullSyncEndIsToldWhenEveryReportedVifsPortIsSent) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::string lsp2 = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  const std::string prefix = "ConfigApp: full sync with DP sent ";
  // Both orders are run: once the database records find a finished VIF session, once they arrive
  // in the middle of it.
  for (const bool endFirst : {false, true}) {
    SCOPED_TRACE(endFirst ? "the VIF session ended first" : "VIFs reported after the resync");
    // A fresh table for each pass, so the second doesn't depend on what the first one left.
    table_ = FakeConfigTable();
    table_.AddSwitch(kLs, 5001, true);
    table_.AddPort(kLsp, kLs, "vif-1", true);
    table_.AddPort(lsp2, kLs, "vif-2", true);
    LogCapture logs;
    OpenSession(false);
    // vif-1 is connected before the resync in both passes. vif-2 is the one that moves: before the
    // records in one pass, after them in the other.
    Deliver(Connected(Vif("vif-1", kLsp)));
    if (endFirst) {
      Deliver(Connected(Vif("vif-2", lsp2)));
      Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
    }
    sink_.Clear();
    ostrad::xal::cairndb::LogSwitchConfigMsg vni;
    vni.set_vni(5001);
    // One record is needed, since a full sync without records counts as no update and may start no
    // resync. Its vni matches the switch in the table.
    std::list<CairnDBUpdateMsg> records = {CairnDBUpdateMsg(ObjType::LOG_SWITCH_CONFIG, FakeConfigTable::IdBytes(kLs),
                                                            OPERATION_UPDATE, Prop::LS_VNI, vni.SerializeAsString())};
    app_->ProcessConfigDesiredStateUpdate(records, true);
    // With the session already ended, the line is written within this call. Otherwise it must
    // wait, because vif-2's port has not been sent yet.
    EXPECT_EQ(logs.Count(prefix), endFirst ? 1u : 0u);
    if (!endFirst) {
      Deliver(Connected(Vif("vif-2", lsp2)));
      EXPECT_EQ(logs.Count(prefix), 0u);
      Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
    }
    ASSERT_EQ(logs.Count(prefix), 1u);
    std::string line;
    for (const auto& l : logs.Lines())
      if (l.find(prefix) != std::string::npos) line = l;
    unsigned long objects = 0, messages = 0, bytes = 0, ms = 0;
    // All four numbers must be read, so a change in the wording of the line fails here and not in
    // the comparisons below.
    ASSERT_EQ(std::sscanf(line.c_str() + line.find(prefix) + prefix.size(),
                          "%lu objects in %lu messages (%lu bytes) in %lu ms", &objects, &messages, &bytes, &ms),
              4)
        << line;
    // The switch and both ports, by the resync or (vif-2's) at its connection.
    EXPECT_EQ(objects, 3u) << line;
    const auto updates = sink_.Updates();
    // Messages sent before the container list, if there are any, are outside the count. The index
    // is also used for sink_.messages, which holds the same messages as raw bytes in the same
    // order.
    size_t first = 0;
    while (first < updates.size() && updates[first].dataType != kcp::kContainerListUpdate) ++first;
    ASSERT_LT(first, updates.size());
    EXPECT_EQ(messages, sink_.messages.size() - first) << line;
    size_t total = 0;
    for (size_t i = first; i < sink_.messages.size(); ++i) total += sink_.messages[i].size();
    EXPECT_EQ(bytes, total) << line;
    // A later Full Sync End of the same session tells nothing more.
    Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
    EXPECT_EQ(logs.Count(prefix), 1u);
  }
}

TEST_F(SessionTest, StatusQueryAndMessageLength) {
  app_->SendDpStatusQuery();
  ASSERT_EQ(sink_.messages.size(), 1u);
  // Type 4, total length 8, then a TLV of type 1 and length 4, which is a header without any
  // value.
  EXPECT_EQ(sink_.messages[0], (std::string{0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04}));
}

TEST_F(SessionTest, DatabaseFullSyncAndDeltaResyncDecisions) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  OpenSession(true);
  LogCapture logs;
  sink_.Clear();
  std::list<CairnDBUpdateMsg> none;
  // A full sync that brings no records sends nothing, but the resync stays due: the first delta
  // with a record, below, starts it.
  app_->ProcessConfigDesiredStateUpdate(none, true);
  EXPECT_TRUE(logs.Contains("ConfigApp: No updates from cairndb during host reboot"));
  EXPECT_TRUE(sink_.messages.empty());

  ostrad::xal::cairndb::LogSwitchConfigMsg vni;
  vni.set_vni(5);
  std::list<CairnDBUpdateMsg> delta = {
      CairnDBUpdateMsg(ObjType::LOG_SWITCH_CONFIG, FakeConfigTable::IdBytes(kLs), OPERATION_UPDATE, Prop::LS_VNI,
                       vni.SerializeAsString())};
  app_->ProcessConfigDesiredStateUpdate(delta, false);
  EXPECT_EQ(logs.Count("ConfigApp: Start full sync with DP after host reboot"), 1u);
  EXPECT_TRUE(Peer().DpResyncDone());
  // The resync has been done for this session, so the same delta is now handled as a plain change
  // and the count stays at 1.
  app_->ProcessConfigDesiredStateUpdate(delta, false);
  EXPECT_EQ(logs.Count("ConfigApp: Start full sync with DP after host reboot"), 1u);

  // A database full sync with records resyncs again even though one was already done, since the
  // whole desired state may have changed.
  app_->ProcessConfigDesiredStateUpdate(delta, true);
  EXPECT_TRUE(logs.Contains("ConfigApp: Start full sync with DP after sync with cairndb"));

  // With the link down a database full sync does not resync.
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkDown);
  sink_.Clear();
  app_->ProcessConfigDesiredStateUpdate(delta, true);
  EXPECT_TRUE(sink_.messages.empty());
  // Losing the link makes the earlier resync void, as a datapath that comes back has to be told
  // everything again.
  EXPECT_FALSE(Peer().DpResyncDone());
}

TEST_F(SessionTest, LinkUpAfterADatabaseFullSyncResyncs) {
  // A version other than zero marks the database full sync as already done, which is what the
  // link-up checks. In the first test of this file it is not set, and there link-up sends no
  // lists.
  table_.fullSyncVersion = 1;
  table_.AddSwitch(kLs, 5001, true);
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  auto updates = sink_.Updates();
  // Session Open, then the resync's (empty) container list, its switch list and the global
  // link state.
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[1].dataType, kcp::kContainerListUpdate);
  EXPECT_EQ(updates[2].dataType, kcp::kQswListUpdate);
  // The lists have gone out right behind the Open, before any acknowledgement, yet the resync is
  // not counted as done at this point.
  EXPECT_FALSE(Peer().DpResyncDone());
}

TEST_F(SessionTest, ComponentRecordsOfOtherTypesReachNoReceiver) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // No receiver takes type 53, so the record has no effect even though its id and value are not
  // valid messages.
  std::list<CairnDBUpdateMsg> records = {CairnDBUpdateMsg(53, "x", OPERATION_UPDATE, 0, "")};
  app_->UpdateDesiredState(records, false);
  // This record alone marks the host switch as offloaded. It changes the converter's own set and
  // sends nothing to the datapath.
  std::list<CairnDBUpdateMsg> backing = {
      CairnDBUpdateMsg(ObjType::HOST_SWITCH_SMARTNIC_BACKING, "hs-9", OPERATION_UPDATE, 0, "")};
  app_->UpdateDesiredState(backing, false);
  EXPECT_TRUE(Peer().Convertor()->IsOffloadedHostSwitch("hs-9"));
  std::list<CairnDBUpdateMsg> none;
  app_->UpdateDesiredState(none, true);  // a full sync reaches every receiver: the set is rebuilt
  EXPECT_FALSE(Peer().Convertor()->IsOffloadedHostSwitch("hs-9"));
  EXPECT_TRUE(sink_.messages.empty());
}

}  // namespace
}  // namespace Havlo::test
