// The firewall kernel channel's messages as the filter repository handles them: filter
// notifications (removal, import time, cleanup of a filter without a vif), travant and flood
// reports handed to the alarm reporter, unknown types, and short or lying messages, each in a
// heap block of exactly its size.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <memory>

#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/DfwFilterRepoImplTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"
#include "tools/dpsim/PelqKernelMessages.h"

namespace Havlo {
namespace {

namespace pelq = xal::dpsim::pelq;
using test::kLspA;

// (event type, entity, raised, the context's "entity_id"): what the reporter sent.
struct Sent {
  // The tests below see 7 for travant, 21 for a flood warning and 23 for a critical flood.
  uint16_t type;
  std::string entity;
  bool raised;
  // Differs from entity for floods: the entity is the switch port, the context names the filter.
  std::string contextEntity;
  // Lets EXPECT_EQ compare whole lists of samples, order included.
  bool operator==(const Sent&) const = default;
};
// gtest finds this by argument lookup and prints readable samples when a comparison fails, instead
// of raw bytes.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "(" << s.type << ", " << s.entity << ", " << (s.raised ? "raise" : "clear") << ", " << s.contextEntity
            << ")";
}
// Gives an empty text when the context is not JSON or has no string "entity_id". The value is
// copied before the delete, because valuestring belongs to the parsed tree.
std::string ContextEntity(const std::string& context) {
  std::string out;
  if (cJSON* o = cJSON_Parse(context.c_str())) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(o, "entity_id");
    if (cJSON_IsString(id)) out = id->valuestring;
    cJSON_Delete(o);
  }
  return out;
}

// Initialised before main, so the environment is in place when the tests start; gtest owns it from
// then on.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// Messages are handed over by a direct call on the test's thread. Their effects show at once in
// the log, the held filters, the reporter's samples and the pending wake-up of the query.
class DfwKernelMessagesTest : public test::DfwAppFixture {
 protected:
  // Stops the app first, so that it no longer uses the process-wide reporter when that is reset.
  // The members and the base fixture still exist while this body runs.
  ~DfwKernelMessagesTest() override {
    StopApp();
    DfwAlarmReporterTestPeer::Reset();
  }
  // Hands the repository the message in a block of exactly its size.
  void Receive(const std::vector<uint8_t>& msg) {
    // A vector may own more memory than its size, above all after cut() has shrunk it. The copy
    // has no such spare room, so a memory checker can notice a read past the message.
    std::unique_ptr<uint8_t[]> block(new uint8_t[msg.size()]);
    std::memcpy(block.get(), msg.data(), msg.size());
    DfwMainImplTestPeer(*app_).Repo().DataplanePktHandler(block.get(), static_cast<int>(msg.size()));
  }
  // Returns a copy, so [] on the result leaves the repository alone; a vif not held reads as a
  // default record.
  DfwFilterMap Held(RuleComponentType type) {
    DfwFilterMap out;
    DfwMainImplTestPeer(*app_).Repo().GetVifs(type, out);
    return out;
  }
  static DfwAlarmReporter& Reporter() { return *DfwAlarmReporter::GetInstance(); }
  // The reporter learns the app's dfw filters from the process loop; the tests tell it directly.
  static void ReporterKnows(const std::string& vif, const DfwFilterRecord& r) { Reporter().Source().SetFilterList({{vif, r}}); }
  // Gives the samples in the order sent, with the context reduced to its one compared field.
  static std::vector<Sent> Samples() {
    std::vector<Sent> out;
    for (const auto& s : Reporter().Source().EventSourceApi().Samples())
      out.push_back({s.eventType, boost::uuids::to_string(s.entity), s.raised, ContextEntity(s.context)});
    return out;
  }
  test::TempRoot root_;
};

// The message names the si agent, yet the dfw filter of that vif is the one removed and the si
// filter stays: the agent does not choose the component here.
TEST_F(DfwKernelMessagesTest, NotificationRemovesAHeldDfwFilterAndWakesTheImport) {
  Filter("vif1", kLspA);
  Filter("vif1", kLspA, "ostrad-si");
  // Checked first, so that the pending wake-up found later can be put down to the notification.
  EXPECT_FALSE(DfwFilterRepoImplTestPeer(DfwMainImplTestPeer(*app_).Repo()).QueryWakePending());
  Receive(pelq::FilterNotification(0, "ostrad-si", "nic-vif1", "vif1"));
  EXPECT_TRUE(logs_.Contains("dfw: DataplanePktHandler: received notification for filter vif1\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Removing dfw filter nic-vif1\n\n"));
  EXPECT_TRUE(Held(RULE_COMPONENT_DFW).empty());
  EXPECT_EQ(Held(RULE_COMPONENT_SI).count("vif1"), 1u);  // never touched
  EXPECT_TRUE(DfwFilterRepoImplTestPeer(DfwMainImplTestPeer(*app_).Repo()).QueryWakePending());
  // The next query pass finds the filter again as a new one.
  DfwMainImplTestPeer(*app_).Repo().QueryPass();
  EXPECT_TRUE(logs_.Contains("dfw: dfwFilterRepo(dfw) requests a vif update config: vif1\n"));
  EXPECT_EQ(Held(RULE_COMPONENT_DFW).count("vif1"), 1u);
  EXPECT_TRUE(Samples().empty());
}

TEST_F(DfwKernelMessagesTest, ImportedNotificationsKeepTheFirstTimeAndOnlyForDfw) {
  struct Case {
    const char* agent;
    uint32_t flags;
    bool imported;
  };
  // Both conditions are needed: the flag alone does not count for the si agent, nor does the dfw
  // agent without the flag.
  const Case cases[] = {{"ostrad-sfw", pelq::kNotifyImported, true},
                        {"ostrad-sfw", 0, false},
                        {"ostrad-si", pelq::kNotifyImported, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + std::to_string(c.flags));
    // Takes the previous case's nic-vif7 off the device.
    device_->Reset();
    Receive(pelq::FilterNotification(c.flags, c.agent, "nic-vif7", "vif7"));
    const int64_t first = now_.load();
    now_ += 100;
    // Sent 100 seconds after the first. The time that counts is the first one: it is logged once
    // and ends up in the record below.
    Receive(pelq::FilterNotification(c.flags, c.agent, "nic-vif7", "vif7"));
    EXPECT_EQ(logs_.Count("dfw: DataplanePktHandler: filter vif7 imported at " + std::to_string(first) + "\n"),
              c.imported ? 1u : 0u);
    // The kernel reports the filter (not flagged itself): its import time is the notification's.
    device_->AddFilter(test::KernelFilter("nic-vif7", "ostrad-sfw", kLspA, "vif7"));
    DfwMainImplTestPeer(*app_).Repo().QueryPass();
    // Without an import the time stays 0.
    EXPECT_EQ(Held(RULE_COMPONENT_DFW)["vif7"].importTime, c.imported ? first : 0);
    // The cases share vif7, so a remembered import time would carry over into the next one.
    DfwMainImplTestPeer(*app_).Repo().ClearImportedFilter("vif7");
    logs_.Clear();
  }
}

// With an empty vif there is no held filter to look up, so the cleanup goes by the filter's name.
// The held vif1 is not affected, and the query is still woken.
TEST_F(DfwKernelMessagesTest, NotificationWithoutAVifCleansTheFilterUp) {
  Filter("vif1", kLspA);
  // Names longer than 99 characters are cut to 99.
  const std::string longName(120, 'n');
  Receive(pelq::FilterNotification(0, "ostrad-sfw", "nic-gone", ""));
  Receive(pelq::FilterNotification(0, "ostrad-sfw", longName, ""));
  EXPECT_TRUE(logs_.Contains("dfw: Cleanup dfw on filter nic-gone\n"));
  // The newline right after 99 letters proves the cut: a name of 100 or more would not match.
  EXPECT_TRUE(logs_.Contains("dfw: Cleanup dfw on filter " + longName.substr(0, 99) + "\n"));
  EXPECT_EQ(Held(RULE_COMPONENT_DFW).count("vif1"), 1u);
  EXPECT_TRUE(DfwFilterRepoImplTestPeer(DfwMainImplTestPeer(*app_).Repo()).QueryWakePending());
}

TEST_F(DfwKernelMessagesTest, AlarmReportsReachTheReporter) {
  // Has to come before the flood reports, which name a filter while the samples carry its switch
  // port as entity.
  ReporterKnows("vif1", Filter("vif1", kLspA));
  Receive(pelq::TravantFailure("nic-vif1", kLspA));
  EXPECT_EQ(Reporter().Travant().TravantEntity("nic-vif1").has_value(), true);
  // Sends two samples: the clear of the warning, type 21, although none was raised, and then the
  // raise of type 23.
  Receive(pelq::FloodLimit("nic-vif1", "vif1", "UDP", "CRITICAL", 0));  // clears the warning first
  // 0x3 has bit 0 set and so ends the flood. It names TCP, yet it clears the alarm raised for UDP.
  Receive(pelq::FloodLimit("nic-vif1", "vif1", "TCP", "CRITICAL", 0x3));  // bit 0 decides
  Receive(pelq::FloodLimit("nic-vif1", "vif1", "UDP", "WARNING", 0));
  Receive(pelq::FloodLimit("nic-vif1", "vif1", "UDP", "WARNING", pelq::kFloodEnded));
  // One sample from travant, two from the first critical report and one from each of the other
  // three make six.
  EXPECT_EQ(Samples(), (std::vector<Sent>{{7, kLspA, true, kLspA},
                                          {21, kLspA, false, "nic-vif1"},
                                          {23, kLspA, true, "nic-vif1"},
                                          {23, kLspA, false, "nic-vif1"},
                                          {21, kLspA, true, "nic-vif1"},
                                          {21, kLspA, false, "nic-vif1"}}));
  EXPECT_TRUE(Reporter().Flood().FloodMap(DfwAlarmSource::kFloodCritical).empty());
  EXPECT_TRUE(Reporter().Flood().FloodMap(DfwAlarmSource::kFloodWarning).empty());
  // Alarm reports change no filter, so they do not wake the import.
  EXPECT_FALSE(DfwFilterRepoImplTestPeer(DfwMainImplTestPeer(*app_).Repo()).QueryWakePending());
}

TEST_F(DfwKernelMessagesTest, TextsWithoutTheirNulEndInsideFieldAndMessage) {
  ReporterKnows("vif1", Filter("vif1", kLspA));
  // Type 6: a filter name filling its 100 bytes runs into the vif field; the reporter sees 99.
  std::vector<uint8_t> flood = pelq::FloodLimit("", "vif1", "UDP", "CRITICAL", 0);
  // The name field covers bytes 136 to 235. Filled completely it has no NUL, and the vif text
  // follows directly at 236.
  std::memset(flood.data() + 136, 'f', 100);
  Receive(flood);
  // The last sample is the one to look at, since the critical report sends a clear before it.
  EXPECT_EQ(Samples().back(), (Sent{23, kLspA, true, std::string(99, 'f')}));
  // Type 5: a name filling its field ends before the LSP id, which still raises.
  std::vector<uint8_t> named = pelq::TravantFailure("", kLspA);
  // 136 plus 148 is 284, where the LSP id starts. One byte of the field is kept for the NUL, so
  // 147 letters remain.
  std::memset(named.data() + 136, 'n', 148);
  Receive(named);
  EXPECT_EQ(Reporter().Travant().TravantEntity(std::string(147, 'n')).has_value(), true);
  // Type 5: the LSP id runs to the message's end, the name to the LSP id.
  std::vector<uint8_t> travant = pelq::TravantFailure("", "");
  // Now the LSP id has no NUL before the message ends either. It is reported as invalid, shown as
  // empty, and no alarm is kept.
  std::memset(travant.data() + 136, 't', travant.size() - 136);
  Receive(travant);
  EXPECT_TRUE(logs_.Contains("invalid LspId () for filter " + std::string(147, 't') + ".\n"));
  EXPECT_FALSE(Reporter().Travant().TravantEntity(std::string(147, 't')).has_value());
  // Type 1: the vif id runs to the message's end, the agent name over 99 bytes.
  Filter("vif12", kLspA);
  std::vector<uint8_t> note = pelq::FilterNotification(pelq::kNotifyImported, "", "nic-vif12", "vif12");
  // Overwrites the closing NUL of "vif12", so the id can end just where the message does and reads
  // "vif123".
  note.back() = '3';
  // Fills bytes 12 to 239, right up to the filter name, and leaves the agent without a NUL of its
  // own.
  std::memset(note.data() + 12, 'a', 228);
  Receive(note);
  EXPECT_TRUE(logs_.Contains("dfw: DataplanePktHandler: received notification for filter vif123\n"));
  // vif123 matches no held filter, so vif12 stays.
  EXPECT_EQ(Held(RULE_COMPONENT_DFW).count("vif12"), 1u);
  EXPECT_FALSE(logs_.Contains("imported at"));  // the agent is 99 'a's, not "ostrad-sfw"
}

TEST_F(DfwKernelMessagesTest, UnknownAndShortMessagesAreDroppedWithARecord) {
  ReporterKnows("vif1", Filter("vif1", kLspA));
  std::vector<uint8_t> other = pelq::FilterNotification(0, "ostrad-sfw", "nic-vif1", "vif1");
  struct Case {
    const char* name;
    std::vector<uint8_t> msg;
    const char* log;
    const char* tag;
  };
  auto retyped = [&](uint16_t type) {
    std::vector<uint8_t> m = other;
    // The low byte of the type is the message's second byte; the first is left as it was, which is
    // enough for these small numbers.
    m[1] = static_cast<uint8_t>(type);
    return m;
  };
  auto cut = [](std::vector<uint8_t> m, size_t size) {
    // Works on a copy, so the message shared by several cases stays whole.
    m.resize(size);
    return m;
  };
  // The least sizes reach one byte into the last text or flag: the vif id of type 1 starts at 340,
  // so 341 are needed, and the LSP id of type 5 at 284, so 285. A single byte is too short to hold
  // a type and is reported as type 0. Unknown types carry an error code, short messages do not.
  const Case cases[] = {
      {"type 2", retyped(2), "dfw: DataplanePktHandler: unknown pelq msg 2\n", "errorCode:LCP00901"},
      {"type 3", retyped(3), "dfw: DataplanePktHandler: unknown pelq msg 3\n", "errorCode:LCP00901"},
      {"type 4", retyped(4), "dfw: DataplanePktHandler: unknown pelq msg 4\n", "errorCode:LCP00901"},
      {"one byte", cut(other, 1), "dfw: DataplanePktHandler: unknown pelq msg 0\n", "errorCode:LCP00901"},
      {"type 1 of 100 bytes", cut(other, 100),
       "dfw: DataplanePktHandler: dropped pelq msg 1 of 100 bytes, shorter than 341\n", nullptr},
      {"type 1 without its vif byte", cut(other, 340),
       "dfw: DataplanePktHandler: dropped pelq msg 1 of 340 bytes, shorter than 341\n", nullptr},
      {"type 5 without its LSP byte", cut(pelq::TravantFailure("nic-vif1", kLspA), 284),
       "dfw: DataplanePktHandler: dropped pelq msg 5 of 284 bytes, shorter than 285\n", nullptr},
      {"type 6 without its last flag byte", cut(pelq::FloodLimit("nic-vif1", "vif1", "UDP", "CRITICAL", 0), 303),
       "dfw: DataplanePktHandler: dropped pelq msg 6 of 303 bytes, shorter than 304\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    Receive(c.msg);
    EXPECT_TRUE(logs_.Contains(c.log));
    if (c.tag != nullptr) {
      EXPECT_TRUE(logs_.HasTag(c.tag, c.log));
    }
    EXPECT_FALSE(logs_.Contains("received notification"));
    // The type 1 messages name vif1, which is held; a handler that acted before its size check
    // would have removed it.
    EXPECT_EQ(Held(RULE_COMPONENT_DFW).count("vif1"), 1u);
    EXPECT_FALSE(DfwFilterRepoImplTestPeer(DfwMainImplTestPeer(*app_).Repo()).QueryWakePending());
    // Holds from case to case, since a dropped message leaves nothing with the reporter.
    EXPECT_TRUE(Samples().empty());
    EXPECT_FALSE(Reporter().Travant().TravantEntity("nic-vif1").has_value());
  }
}

}  // namespace
}  // namespace Havlo
