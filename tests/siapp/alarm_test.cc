// The alarm reporter: polls read both indications and raise the alarm with its JSON body;
// disabling, other event types, device failures, and polls after the app has stopped; Detach
// and the configuration callback never wait for a poll's kernel read.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tests/siapp/SiFixture.h"

namespace Havlo::test {
namespace {

// The reporter is one instance for the process: the fixture binds it to app_ and reaches its event
// source through the test peer. Samples() returns a new vector on each call, so counts taken
// before and after a poll can be compared.
class SiAlarmTest : public SiAppTest {
 protected:
  SiAlarmTest() { reporter_ = SIAlarmReporter::GetInstance(app_.get()); }
  SIAlarmReporterTestPeer Reporter() { return SIAlarmReporterTestPeer(*reporter_); }
  std::vector<xal::monitoring::EventSample> Samples() { return Reporter().EventSourceApi().Samples(); }
  SIAlarmReporter* reporter_ = nullptr;
};

TEST_F(SiAlarmTest, PollsRaiseTheAlarmWithTheReason) {
  // With both indications set (3 and 1) the single alarm carries the SPF reason, so SPF outranks
  // SI; the SI reason appears only while spf is 0.
  const struct {
    uint32_t si, spf;
    const char* reason;  // null: nothing sent
  } cases[] = {
      {0, 0, nullptr},
      {3, 0, kSiFailReason},
      {0, 1, kSpfFailReason},
      {3, 1, kSpfFailReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.si) + "/" + std::to_string(c.spf));
    logs_.Clear();
    Kernel().SetSiAlarm(c.si);
    Kernel().SetSpfAlarm(c.spf);
    // Samples pile up over the cases, so each case checks growth against its own starting count:
    // the second goes from 0 to 1, the third from 1 to 2.
    const size_t before = Samples().size();
    ASSERT_EQ(Reporter().EventSourceApi().Poll(), 0);
    if (c.reason == nullptr) {
      EXPECT_EQ(Samples().size(), before);
      EXPECT_FALSE(logs_.Contains("SIApp: Result from si alarm ioctl"));
      continue;
    }
    ASSERT_EQ(Samples().size(), before + 1);
    // The vector must be kept in a local: s refers into it, and back() on the temporary from
    // Samples() would dangle.
    const auto samples = Samples();
    const auto& s = samples.back();
    EXPECT_EQ(s.eventType, 29);
    EXPECT_TRUE(s.raised);
    EXPECT_EQ(s.context, "{\"transport_node_id\": \"" + SiText(50) + "\", \"failure_reason\": \"" + c.reason + "\"}");
    EXPECT_EQ(s.entity.data[15], 50);
    EXPECT_TRUE(logs_.Contains("SIApp: Result from si alarm ioctl: " + std::to_string(c.si) +
                               ", spf alarm ioctl: " + std::to_string(c.spf) + ", " + c.reason));
  }
}

TEST_F(SiAlarmTest, DisabledEventTypeReadsNothing) {
  // The indication is set before the alarm is disabled, so an empty sample list can only come from
  // the switch and not from a quiet kernel.
  Kernel().SetSiAlarm(3);
  xal::monitoring::EventTypeCfgSampleChg off;
  off.eventType = 29;
  off.disabled = 1;
  xal::monitoring::EventTypeCfgSampleChg other;
  other.eventType = 30;
  other.disabled = 1;
  ASSERT_EQ(Reporter().EventSourceApi().DeliverConfig({off, other}), 0);
  EXPECT_TRUE(logs_.Contains("SIApp:  Alarm disabled."));
  // Counted after the disabling; an unchanged number after Poll shows that the poll gave up before
  // it read the device, not merely before it reported.
  const uint64_t reads = Kernel().CallCount(PelqSi::kSiReadAlarm);
  Reporter().EventSourceApi().Poll();
  EXPECT_TRUE(logs_.Contains("SIApp: PollingCb: SI_SPF_FAIL alarm is disabled, no reporting"));
  EXPECT_EQ(Kernel().CallCount(PelqSi::kSiReadAlarm), reads);
  EXPECT_TRUE(Samples().empty());
  // The kernel still holds indication 3, so enabling alone is enough for the next poll to raise
  // exactly one sample.
  off.disabled = 0;
  Reporter().EventSourceApi().DeliverConfig({off});
  EXPECT_TRUE(logs_.Contains("SIApp:  Alarm enabled."));
  Reporter().EventSourceApi().Poll();
  EXPECT_EQ(Samples().size(), 1u);
}

TEST_F(SiAlarmTest, PollListsAndCommands) {
  Kernel().SetSiAlarm(1);
  const uint16_t none[] = {30};
  reporter_->PollingCb(none, 1);
  EXPECT_TRUE(Samples().empty());
  // Repeated entries are not merged: each 29 in the list is a report of its own, so one call gives
  // two samples.
  const uint16_t twice[] = {29, 29};
  reporter_->PollingCb(twice, 2);
  EXPECT_EQ(Samples().size(), 2u);
  const uint64_t before = Kernel().CallCount(PelqSi::kSiReadAlarm);
  uint8_t buffer[8] = {};
  // A command the reporter does not know returns -1, and the unchanged read count shows that it
  // did not reach the kernel.
  EXPECT_EQ(reporter_->Ioctl(30, buffer), -1);
  EXPECT_EQ(Kernel().CallCount(PelqSi::kSiReadAlarm), before);
  EXPECT_EQ(SIAlarmReporter::GetInstance(nullptr), reporter_);  // still bound to the first app
  EXPECT_TRUE(Reporter().HasApp());
}

TEST_F(SiAlarmTest, AMissingSpfDeviceCountsAsNoIndication) {
  // Only the SPF device goes; the SI device stays, so the two reads can fail independently of each
  // other.
  std::filesystem::remove(root_.Under(PelqSi::kSpfDevice));
  Reporter().EventSourceApi().Poll();
  EXPECT_TRUE(logs_.Contains("SIApp: Failed to open device " + root_.Under(PelqSi::kSpfDevice)));
  EXPECT_TRUE(logs_.Contains("SIApp: Spf Alarm ioctl failed"));
  EXPECT_TRUE(Samples().empty());
  // A failed SPF read must not hide the other half: SI reads 2 and the alarm is still raised, with
  // the SI reason.
  Kernel().SetSiAlarm(2);
  Reporter().EventSourceApi().Poll();
  ASSERT_EQ(Samples().size(), 1u);
  EXPECT_NE(Samples()[0].context.find(kSiFailReason), std::string::npos);
  // Now neither read succeeds. The kernel still holds 2, but a failed read counts as no
  // indication, so the sample count stays at 1.
  Kernel().FailNext(PelqSi::kSiReadAlarm, EIO);
  Reporter().EventSourceApi().Poll();
  EXPECT_TRUE(logs_.Contains("SIApp: SI Alarm ioctl failed"));
  EXPECT_EQ(Samples().size(), 1u);
}

TEST_F(SiAlarmTest, NoPollReachesAStoppedApp) {
  Kernel().SetSiAlarm(3);
  SIAlarmReporter::Detach(app_.get());  // the reporter's half; Stop's call is tested with the loop
  EXPECT_FALSE(Reporter().HasApp());
  Reporter().EventSourceApi().Poll();
  EXPECT_TRUE(logs_.Contains("SIApp: ReportSISpfAlarm: no SI app instance"));
  EXPECT_TRUE(Samples().empty());
  // Destroyed only after Detach, which drops the reporter's reference to the app; the poll below
  // would otherwise run into a destroyed object.
  app_.reset();  // and a poll after the app is gone
  Reporter().EventSourceApi().Poll();
  EXPECT_TRUE(Samples().empty());
}

TEST_F(SiAlarmTest, NoHostNoSample) {
  // An app over an empty configuration table has no host uuid to put into the alarm, so the poll
  // must stop with a log line although the indication is set.
  boost::intrusive_ptr<StateCacheConfigTable> empty(new StateCacheConfigTable());
  CountingSiApp bare(boost::property_tree::ptree(), empty.get(), nullptr, SiAppDatabase{});
  // The fixture has already bound the instance to app_, and GetInstance keeps the first binding;
  // without this reset the poll would use app_ and find its host.
  SIAlarmReporterTestPeer::Reset();
  SIAlarmReporter* r = SIAlarmReporter::GetInstance(&bare);
  Kernel().SetSiAlarm(3);
  SIAlarmReporterTestPeer(*r).EventSourceApi().Poll();
  EXPECT_TRUE(logs_.Contains("SIApp: ReportSISpfAlarm: failed to get host uuid"));
  EXPECT_TRUE(SIAlarmReporterTestPeer(*r).EventSourceApi().Samples().empty());
  // bare is a local and dies at the end of the test, so the process-wide reporter must not stay
  // bound to it.
  SIAlarmReporterTestPeer::Reset();
}

// A reporter whose service-insertion read waits until the test lets it go, as a read of a device
// that does not answer does.
class StalledReadReporter : public SIAlarmReporter {
 public:
  using SIAlarmReporter::SIAlarmReporter;
  // Only the SI command stalls. The lock ends with the if block, so the real read after it runs
  // without mu_.
  int Ioctl(uint32_t command, void* argument) override {
    if (command == kSiAlarmCommand) {
      std::unique_lock lock(mu_);
      entered_ = true;
      cv_.notify_all();
      // The limit ends a failed test instead of hanging it; it is longer than the 20 and 10 second
      // waits of the test together.
      cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
    }
    return SIAlarmReporter::Ioctl(command, argument);
  }
  // Returns false if no read arrives within 20 seconds. The flag is checked under the lock, so a
  // read that entered before this call is noticed as well.
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(SiAlarmTest, DetachAndConfigurationDoNotWaitForAPollsKernelRead) {
  const struct {
    const char* what;
    std::function<void()> meanwhile;  // while the poll's read waits
    const char* log;                   // what the poll then writes
  } cases[] = {
      {"detach", [this] { SIAlarmReporter::Detach(app_.get()); }, "SIApp: ReportSISpfAlarm: no SI app instance"},
      {"disable",
       [this] {
         xal::monitoring::EventTypeCfgSampleChg off;
         off.eventType = 29;
         off.disabled = 1;
         Reporter().EventSourceApi().DeliverConfig({off});
       },
       "SIApp:  Alarm disabled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.Clear();
    SIAlarmReporterTestPeer::Reset();
    auto* stalled = new StalledReadReporter(app_.get());
    // Get returns stalled only if the slot was empty and the factory ran, so this also checks that
    // Reset has removed the earlier reporter.
    ASSERT_EQ(ProcessInstance<SIAlarmReporter>::Get([stalled] { return stalled; }), stalled);
    // Reporter() and Samples() go through reporter_, so from here they address the stalled
    // instance.
    reporter_ = stalled;
    Kernel().SetSiAlarm(3);
    std::thread poll([this] { Reporter().EventSourceApi().Poll(); });
    ASSERT_TRUE(stalled->WaitEntered());
    // Runs on a thread of its own: if the action does block, the test can still time out and
    // release the read.
    auto done = std::async(std::launch::async, c.meanwhile);
    // The read may stall for 60 seconds, so an action that returns within 10 has not waited for
    // it.
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "waited for the poll's kernel read";
    // Must come before join and wait, since the poll cannot finish while its read is held.
    stalled->Release();
    poll.join();
    done.wait();
    EXPECT_TRUE(logs_.Contains(c.log));
    // The read itself returns 3 after the release. No sample means that the reporter looks at the
    // app and the switch again after the read, not only before it.
    EXPECT_TRUE(Samples().empty()) << "nothing reported for an app that left or an alarm switched off";
  }
}

}  // namespace
}  // namespace Havlo::test
