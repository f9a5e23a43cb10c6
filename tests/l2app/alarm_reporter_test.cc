// The tunnel-endpoint alarm reporter: event types, raise and clear, entities and descriptions of
// the three alarm kinds on hosts and cards, pyxnic names that make no entity, alarms held while
// the card is standby, and TEP alarm messages cut short or lying.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <boost/uuid/uuid_io.hpp>

#include "l2app/L2AlarmReporter.h"
#include "platform/smartnic/SNUtil.h"
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/l2app/L2AlarmReporterTestPeer.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using vxlan::PutBe16;

// Alarm entities are built from this id by overwriting the end of its last group: two digits of
// the card id (00 on a host), then 4 or 6 for the address family, then the hexadecimal text after
// "pyx". For pyx10 over IPv6 the tail 89abc becomes 00 6 10, which gives 123456700610. The
// expected entities in the tests below all follow from this.
const std::string kTn = "12345678-1234-1234-1234-123456789abc";
// Only the last two digits, e7, reach the entity. The full id appears as dpu_id in the context,
// and it decides whether the card is the active one.
const std::string kCard = "c0c0c0c0-0000-4000-8000-0000000000e7";

// A TEP alarm: kind, switch name (81 bytes), pyxnic name (16), action, state, IPv6 flag.
Bytes TepAlarm(uint16_t kind, uint32_t action, uint32_t state, bool ipv6, const std::string& pyxnic,
               const std::string& switchName = "qvs-overlay") {
  // The payload is 81 + 16 + 4 + 4 + 1 = 106 bytes. Each length field counts its own 4-byte
  // header, so the TLV says 110 and the message 114. The cut-short test depends on this layout.
  return Msg(17, Tlv(kind, Cat({Field(switchName, 81), Field(pyxnic, 16), Host32(action), Host32(state),
                                {static_cast<uint8_t>(ipv6)}})));
}

// Drives the reporter from end to end: a raw alarm message goes in through Deliver, and the result
// is read back from the event source's sample list. The reporter is a singleton bound to the first
// app it is given, and the persona is process-wide too, so both are set before a test and undone
// after it.
class AlarmReporterTest : public L2AppFixture {
 protected:
  // The reset comes first so that the reporter binds to this test's app and not to an earlier one,
  // and the persona is in place before the base fixture sets the app up. The full sync at the end
  // supplies the transport node id, without which every alarm would be dropped.
  void SetUp() override {
    L2AlarmReporterTestPeer::Reset();
    Persona("persona = 3\n");
    L2AppFixture::SetUp();
    std::list<CairnDBUpdateMsg> tn = {CairnDBUpdateMsg(5, IdBytes(kTn), OPERATION_UPDATE, 0, std::string())};
    configTable_->UpdateDesiredState(tn, true);
  }
  // Emptying the settings is not enough: Init has to read them again, or the persona of this test
  // would carry over into the next one in the same process.
  void TearDown() override {
    L2AppFixture::TearDown();
    L2AlarmReporterTestPeer::Reset();
    root_.WriteFile("/etc/ostrad/smartnic/settings", "");
    SNUtil::Init();
  }
  // May be called again in mid-test to turn the host (persona 3) into a card (persona 2 with an
  // sn_uuid).
  void Persona(const std::string& settings) {
    root_.WriteFile("/etc/ostrad/smartnic/settings", settings);
    SNUtil::Init();
  }
  L2AlarmReporter& Reporter() { return L2AlarmReporter::GetInstance(app_.get()); }
  L2AlarmReporterTestPeer Peer() { return L2AlarmReporterTestPeer(Reporter()); }
  std::vector<xal::monitoring::EventSample> Samples() { return Peer().EventSourceApi().Samples(); }
  // The one sample an alarm gives, or none.
  std::optional<xal::monitoring::EventSample> SampleOf(const Bytes& alarm) {
    // Samples accumulate over a test, so a new one is recognised by the growth of the list. An
    // alarm that is dropped or held leaves the count as it was and yields nullopt.
    const size_t before = Samples().size();
    Deliver(alarm);
    const auto after = Samples();
    if (after.size() == before) return std::nullopt;
    // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function
    // returning void.
    EXPECT_EQ(after.size(), before + 1);
    return after.back();
  }

  TempRoot root_;
};

TEST_F(AlarmReporterTest, AFaultAlarmOnAHost) {
  const auto s = SampleOf(TepAlarm(1, 1, 3, true, "pyx10"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->eventType, 1);
  EXPECT_TRUE(s->raised);
  EXPECT_EQ(boost::uuids::to_string(s->entity), "12345678-1234-1234-1234-123456700610");
  EXPECT_EQ(s->context,
            "{\"transport_node_id\": \"12345678-1234-1234-1234-123456789abc\", \"vtep_name\": \"pyx10\", "
            "\"vtep_state\": \"3\", \"qvs_name\": \"qvs-overlay\", \"dpu_id\": \"\", "
            "\"vtep_fault_reason\": \"all IPv6 BFD tunnels from TEP are down\"}");
  // The family digit changes from 6 to 4, so this is a separate alarm on the same pyxnic and does
  // not replace the IPv6 one.
  const auto v4 = SampleOf(TepAlarm(1, 1, 0, false, "pyx10"));
  ASSERT_TRUE(v4);
  EXPECT_EQ(boost::uuids::to_string(v4->entity), "12345678-1234-1234-1234-123456700410");
  EXPECT_NE(v4->context.find("\"vtep_fault_reason\": \"TEP does not have an v4 address\""), std::string::npos);
  // Action 0 clears the IPv6 alarm raised first. The state is still 3, yet the reason is empty: a
  // clear gives no fault reason.
  const auto cleared = SampleOf(TepAlarm(1, 0, 3, true, "pyx10"));
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->raised);
  EXPECT_NE(cleared->context.find("\"vtep_fault_reason\": \"\""), std::string::npos);
  // The stand-in keeps the IPv4 TEP raised and writes every sample to its file.
  EXPECT_EQ(Peer().EventSourceApi().RaisedAlarms().size(), 1u);
  const std::string file = TempRoot::ReadFile(xal::monitoring::EventSourceAPI::SampleFilePath("havlo_l2"));
  EXPECT_NE(file.find("\"entity\":\"12345678-1234-1234-1234-123456700610\",\"raised\":true"), std::string::npos);
}

// Each card type is the host type plus 2. For kind 3 the action selects the type as well as the
// direction: 5 and 6 raise and clear one type, 7 and 8 another, and 9 belongs to neither, so it
// gives no sample.
TEST_F(AlarmReporterTest, EventTypesOfHostsAndCards) {
  struct Case {
    const char* name;
    uint16_t kind;
    uint32_t action;
    std::optional<uint16_t> hostType, cardType;
    bool raised;
  } cases[] = {
      {"fault raised", 1, 1, 1, 3, true},
      {"fault cleared", 1, 4, 1, 3, false},
      {"ha active", 2, 3, 13, 15, true},
      {"ha other", 2, 4, 13, 15, false},
      {"recovery 5", 3, 5, 9, 11, true},
      {"recovery 6", 3, 6, 9, 11, false},
      {"recovery 7", 3, 7, 5, 7, true},
      {"recovery 8", 3, 8, 5, 7, false},
      {"recovery 9", 3, 9, std::nullopt, std::nullopt, false},
  };
  for (const bool card : {false, true}) {
    // Each persona starts with a new reporter, so nothing from the host round carries over into
    // the card round.
    L2AlarmReporterTestPeer::Reset();
    Persona(card ? "persona = 2\nsn_uuid = " + kCard + "\n" : "persona = 3\n");
    for (const auto& c : cases) {
      const auto s = SampleOf(TepAlarm(c.kind, c.action, 1, false, "pyx7"));
      const auto want = card ? c.cardType : c.hostType;
      // Fatal, because a sample without an expected type would make the code below dereference an
      // empty optional.
      ASSERT_EQ(s.has_value(), want.has_value()) << c.name;
      if (!s) continue;
      EXPECT_EQ(s->eventType, *want) << c.name;
      EXPECT_EQ(s->raised, c.raised) << c.name;
      // On a card its id's last two digits stand in the entity, and it is the dpu_id.
      EXPECT_EQ(boost::uuids::to_string(s->entity), card ? "12345678-1234-1234-1234-12345678e747"
                                                          : "12345678-1234-1234-1234-123456780047")
          << c.name;
      EXPECT_NE(s->context.find(card ? "\"dpu_id\": \"" + kCard + "\"" : "\"dpu_id\": \"\""), std::string::npos)
          << c.name;
    }
  }
}

TEST_F(AlarmReporterTest, HaAndRecoveryDescriptionsNameTheCardBeforeTheSwitch) {
  const auto s = SampleOf(TepAlarm(2, 3, 1, false, "pyx11"));
  ASSERT_TRUE(s);
  // The whole text is compared because the order matters here: dpu_id comes before qvs_name, the
  // reverse of a fault alarm, and there is no vtep_fault_reason.
  EXPECT_EQ(s->context,
            "{\"transport_node_id\": \"" + kTn + "\", \"vtep_name\": \"pyx11\", \"vtep_state\": \"1\", "
            "\"dpu_id\": \"\", \"qvs_name\": \"qvs-overlay\"}");
}

TEST_F(AlarmReporterTest, ASwitchNameCannotAddMembers) {
  // Unescaped, the quote would end the value and start a second vtep_state, and the final
  // backslash would swallow the closing quote.
  const std::string name = "qvs\", \"vtep_state\": \"0\\";
  const auto s = SampleOf(TepAlarm(1, 1, 3, false, "pyx10", name));
  ASSERT_TRUE(s);
  cJSON* parsed = cJSON_Parse(s->context.c_str());
  ASSERT_NE(parsed, nullptr) << s->context;
  EXPECT_STREQ(cJSON_GetObjectItem(parsed, "qvs_name")->valuestring, name.c_str());
  EXPECT_STREQ(cJSON_GetObjectItem(parsed, "vtep_state")->valuestring, "3");
  // The count is what reveals an added member: cJSON_GetObjectItem returns the first match, and
  // the real vtep_state stands before qvs_name, so the check above would still find "3".
  EXPECT_EQ(cJSON_GetArraySize(parsed), 6);
  cJSON_Delete(parsed);
}

// The name must be longer than "pyx" itself and contain "pyx", though not necessarily at the
// start, as "tunpyx" shows. What follows must be non-empty and hexadecimal, and must fit in the
// last group of the UUID.
TEST_F(AlarmReporterTest, PyxnicNamesThatMakeNoEntityDropTheAlarm) {
  struct Case {
    const char* name;
    std::string pyxnic;
    const char* log;
  } cases[] = {
      {"too short", "pyx", "L2AlarmReporter: pyxName: pyx not proper"},
      {"no pyx", "abcd", "L2AlarmReporter: pyxName: abcd not in expected fromat"},
      {"nothing after pyx", "tunpyx", "L2AlarmReporter: pyxUnique invalid. pyxUnique: "},
      {"not hexadecimal", "pyxzz", "L2AlarmReporter: pyxUnique invalid. pyxUnique: zz"},
      {"a suffix reaching the dashes", "pyx0123456789ab", "is not a UUID"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
    // check.
    LogCapture logs;
    EXPECT_FALSE(SampleOf(TepAlarm(1, 1, 3, false, c.pyxnic))) << c.name;
    EXPECT_TRUE(logs.Contains(c.log)) << c.name;
  }
  // The longest suffix that leaves the UUID whole.
  const auto nine = SampleOf(TepAlarm(1, 1, 3, false, "pyx123456789"));
  ASSERT_TRUE(nine);
  // Two card digits, one family digit and nine suffix digits fill the 12 digits of the last group
  // exactly. A tenth would overwrite the dash before it.
  EXPECT_EQ(boost::uuids::to_string(nine->entity), "12345678-1234-1234-1234-004123456789");

  // An entity text too short for the card digits: dropped, the process goes on.
  std::string shortEntity = "ab";
  LogCapture logs;
  // The suffix "1" needs four characters to overwrite (two card digits, the family digit and
  // itself), and "ab" has two.
  EXPECT_FALSE(Reporter().MakeAlarmEntityId("pyx1", shortEntity, false));
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: replace_pos invalid. pyxUnique: 1, uuidStr: ab"));
  // A card id of one character.
  Persona("persona = 2\nsn_uuid = x\n");
  std::string entity = kTn;
  EXPECT_FALSE(Reporter().MakeAlarmEntityId("pyx1", entity, false));
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: dpuId invalid, dpuId: x"));
}

TEST_F(AlarmReporterTest, AStandbyCardHoldsItsAlarmsUntilItIsActive) {
  Persona("persona = 2\nsn_uuid = " + kCard + "\n");
  // Builds the record that names the active card of a host switch. The reporter is on standby when
  // that id is not its own sn_uuid.
  const auto backing = [](const std::string& active) {
    db::HostSwitchSmartnicBackingMsg b;
    b.set_host_switch_id("hs-1");
    StringToUuidMsg(active, *b.mutable_current_active_smartnic_id());
    return CairnDBUpdateMsg(219, "hs-1", OPERATION_UPDATE, 0, b.SerializeAsString());
  };
  std::list<CairnDBUpdateMsg> standby = {backing("c0c0c0c0-0000-4000-8000-0000000000f1")};
  app_->UpdateDesiredState(standby, false);
  ASSERT_TRUE(Peer().Standby());
  EXPECT_FALSE(SampleOf(TepAlarm(1, 1, 3, false, "pyx10")));
  EXPECT_FALSE(SampleOf(TepAlarm(1, 0, 3, false, "pyx10")));
  // The raise and the clear concern the same alarm, so the later one takes the place of the
  // earlier and one entry is held.
  EXPECT_EQ(Peer().PendingAlarms(), 1u);
  std::list<CairnDBUpdateMsg> active = {backing(kCard)};
  app_->UpdateDesiredState(active, false);
  EXPECT_FALSE(Peer().Standby());
  EXPECT_EQ(Peer().PendingAlarms(), 0u);
  const auto samples = Samples();
  // Becoming active sends what was held: the clear alone, under the card's fault type 3. The raise
  // it replaced is never reported.
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].eventType, 3);
  EXPECT_FALSE(samples[0].raised);
  // Active again: nothing changes.
  LogCapture logs;
  app_->UpdateDesiredState(active, false);
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: UpdateDesiredState: state not changed"));
}

TEST_F(AlarmReporterTest, BackingsOfAHostAndDeletesAreSkipped) {
  LogCapture logs;
  std::list<CairnDBUpdateMsg> records = {CairnDBUpdateMsg(219, "hs-1", OPERATION_UPDATE, 0, std::string())};
  app_->UpdateDesiredState(records, false);
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: UpdateDesiredState: skip SN backing info. Not on a DPU"));
  Persona("persona = 2\nsn_uuid = " + kCard + "\n");
  // Neither record says which card is active, the first being a delete and the second carrying no
  // active id, so the card must not go on standby.
  records = {CairnDBUpdateMsg(219, "hs-1", OPERATION_DELETE, 0, std::string()),
             CairnDBUpdateMsg(219, "hs-1", OPERATION_UPDATE, 0, db::HostSwitchSmartnicBackingMsg().SerializeAsString())};
  app_->UpdateDesiredState(records, false);
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: UpdateDesiredState: skip SN backing delete"));
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: UpdateDesiredState: skip SN backing info. current active not available"));
  EXPECT_FALSE(Peer().Standby());
}

TEST_F(AlarmReporterTest, AlarmsCutShortOrLyingAreDropped) {
  LogCapture logs;
  const Bytes good = TepAlarm(1, 1, 3, false, "pyx10");
  // Starts at 4 to keep the message header whole and ends at 113, one byte short of a full alarm.
  // In the first delivery the message length is true while the TLV still claims 110 bytes, more
  // than are there.
  for (size_t cut = 4; cut < good.size(); ++cut) {
    Bytes honest(good.begin(), good.begin() + static_cast<long>(cut));
    PutBe16(honest.data() + 2, static_cast<uint16_t>(cut));
    EXPECT_FALSE(SampleOf(honest)) << cut;
    // Below 8 bytes the TLV header is incomplete, and writing its length at offset 6 would run
    // past the end of the buffer.
    if (cut >= 8) {
      PutBe16(honest.data() + 6, static_cast<uint16_t>(cut - 4));  // the TLV fits, the alarm does not
      EXPECT_FALSE(SampleOf(honest)) << cut;
    }
  }
  Bytes lying = good;
  // Here the message is complete and only the TLV length, 200 against a true 110, reaches beyond
  // it.
  PutBe16(lying.data() + 6, 200);
  EXPECT_FALSE(SampleOf(lying));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "shorter than an alarm: dropped"));
  // Names that fill their fields end at the field.
  const auto full = SampleOf(TepAlarm(1, 1, 3, false, std::string(16, 'a'), std::string(81, 'b')));
  EXPECT_FALSE(full);  // no "pyx" in the name
  // The logged name shows where reading stopped: 16 characters with no terminator, and nothing of
  // the action field that follows them.
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: pyxName: " + std::string(16, 'a') + " not in expected fromat"));
}

TEST_F(AlarmReporterTest, WithoutATransportNodeTheAlarmIsDropped) {
  std::list<CairnDBUpdateMsg> none;
  configTable_->UpdateDesiredState(none, true);  // a full sync without the node
  LogCapture logs;
  // The message itself is well formed. It is dropped because there is no node id to build the
  // entity from.
  EXPECT_FALSE(SampleOf(TepAlarm(1, 1, 3, false, "pyx10")));
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: handleVxlanTEPAlarm: failed to get host uuid"));
  EXPECT_TRUE(logs.Contains("L2AlarmReporter: handleVxlanTEPAlarm: entityStr empty"));
}

TEST_F(AlarmReporterTest, TheServiceEnablesItsFourEventTypes) {
  // Zero-initialised, so an entry counts as enabled unless its disabled flag is set.
  xal::monitoring::EventTypeCfgSampleChg changes[4] = {};
  changes[0].eventType = 1;
  changes[1].eventType = 5;
  changes[2].eventType = 9;
  changes[2].disabled = 1;
  changes[3].eventType = 3;  // not one of the reporter's
  EXPECT_EQ(Reporter().ConfigCallback(changes, 4), 0);
  // Type 9 is disabled, 3 is the card's fault type and this is a host, and 13 was not in the
  // changes, which leaves 1 and 5.
  EXPECT_EQ(Peer().EnabledEventTypes(), (std::set<uint32_t>{1, 5}));
  // A null array is accepted even with a count of 4, and still returns 0.
  EXPECT_EQ(Reporter().ConfigCallback(nullptr, 4), 0);
  // The instance keeps its first app.
  boost::intrusive_ptr<L2AppImpl> other(new L2AppImpl("", nullptr, nullptr, nullptr));
  EXPECT_EQ(&L2AlarmReporter::GetInstance(other.get()), &Reporter());
}

}  // namespace
}  // namespace Havlo::test
