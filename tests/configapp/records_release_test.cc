// The config app hands the config cache's records back after its pass, before the resync of the
// datapath that follows it (a full sync, the first delta after the agent's start): by the
// resync's first message the notification holds again the records a later observer gets, and
// none of those only the config app gets; the later observer gets its records intact.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/configapp/CacheAppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

constexpr uint32_t LSP = ObjType::LOG_SWITCH_PORT_CONFIG;
const std::string kLs = "11111111-1111-4111-8111-111111111111";

bool IsAttachment(const CairnDBUpdateMsg& r) { return r.propertyType == Prop::LSP_ATTACHMENT; }

Records Attachments(const Records& records) {
  Records out;
  for (const CairnDBUpdateMsg& r : records) {
    if (r.objectType == LSP && IsAttachment(r)) out.push_back(r);
  }
  return out;
}

// Reads the attachments of the switch port records, after the config app.
class AttachmentObserver : public SCConfigTableObserver {
 public:
  void ProcessConfigDesiredStateUpdate(Records& updates, bool) override { got.push_back(updates); }
  void ProcessConfigRuntimeStateUpdate(Records&, bool) override {}
  bool SelectsRecords() const override { return true; }
  bool Reads(const CairnDBUpdateMsg& record) const override { return IsAttachment(record); }
  std::vector<Records> got;
};

// Calls hook at each log line.
class LogHook : public LogCapture {
 public:
  explicit LogHook(std::function<void(const std::string&)> hook) : hook_(std::move(hook)) {}
  void Syslog(int priority, const std::string& line) override {
    hook_(line);
    LogCapture::Syslog(priority, line);
  }

 private:
  std::function<void(const std::string&)> hook_;
};

// Two ports of a switch: switch ID, attachment, admin state each.
Records PortRecords() {
  Records out;
  for (const char* port : {"aaaaaaaa-aaaa-4aaa-8aaa-000000000001", "aaaaaaaa-aaaa-4aaa-8aaa-000000000002"}) {
    db::LogSwitchPortConfigMsg value;
    *value.mutable_switch_id() = IdMsg(kLs);
    out.emplace_back(LSP, IdMsgBytes(port), OPERATION_UPDATE, Prop::LSP_SWITCH_ID, value.SerializeAsString());
    value.Clear();
    value.mutable_attachment()->mutable_vif()->set_vif_id(std::string("vif-") + port);
    out.emplace_back(LSP, IdMsgBytes(port), OPERATION_UPDATE, Prop::LSP_ATTACHMENT, value.SerializeAsString());
    value.Clear();
    value.set_admin_state_up(true);
    out.emplace_back(LSP, IdMsgBytes(port), OPERATION_UPDATE, Prop::LSP_ADMIN_STATE_UP, value.SerializeAsString());
  }
  return out;
}

class RecordsReleaseTest : public CacheAppFixture {};

TEST_F(RecordsReleaseTest, TheRecordsAreHandedBackBeforeTheResync) {
  for (const bool fullSync : {true, false}) {
    SCOPED_TRACE(fullSync ? "full sync" : "first delta");
    Restart();
    Apply(PortRecords());
    AttachmentObserver attachments;
    ASSERT_TRUE(table_->RegisterDesiredStateObserver(LSP, app_.get()));
    ASSERT_TRUE(table_->RegisterDesiredStateObserver(LSP, &attachments));
    Records notified = PortRecords();
    bool resyncing = false;
    std::optional<Records> heldAtResync;
    app_->SetSenderForTesting([&](const unsigned char* m) {
      if (resyncing && !heldAtResync) heldAtResync = notified;
      sink_.SendMsg(m);
    });
    {
      const LogHook log([&](const std::string& line) {
        if (line.find("ConfigApp: Start full sync with DP after") != std::string::npos) resyncing = true;
      });
      boost::recursive_mutex::scoped_lock lock(*GlobalRecursiveMutex());
      table_->NotifyDesiredStateObservers(notified, fullSync);
    }
    ASSERT_TRUE(resyncing);
    ASSERT_TRUE(heldAtResync.has_value());
    EXPECT_EQ(*heldAtResync, Attachments(PortRecords()));
    EXPECT_TRUE(notified.empty());
    ASSERT_EQ(attachments.got.size(), 1u);
    EXPECT_EQ(attachments.got[0], Attachments(PortRecords()));
    table_->UnregisterDesiredStateObserver(&attachments);
  }
}

}  // namespace
}  // namespace Havlo::test
