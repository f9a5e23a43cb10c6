// The config app hands the config cache's records back as its pass reads them and the rest
// before the resync of the datapath that follows it (a full sync, the first delta after the
// agent's start): by the resync's first message the notification holds again the records a later
// observer gets, and none of those only the config app gets; the later observer gets its records
// intact, and the pass forgets no port it saw in the records it handed back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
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
  void ProcessConfigDesiredStateUpdate(Records& updates, bool) override XAL_REQUIRES(processMutex) { got.push_back(updates); }
  void ProcessConfigRuntimeStateUpdate(Records&, bool) override XAL_REQUIRES(processMutex) {}
  bool SelectsRecords() const override { return true; }
  bool Reads(const CairnDBUpdateMsg& record) const override { return IsAttachment(record); }
  std::vector<Records> got;
};

std::string Port(size_t n) {
  char text[48];  // room for any size_t
  std::snprintf(text, sizeof text, "aaaaaaaa-aaaa-4aaa-8aaa-%012zx", n + 1);
  return text;
}
std::string VifOf(const std::string& port) { return "vif-" + port.substr(24); }

// The switch (VNI, admin up), then ports of it: switch ID, attachment, admin state (up) each.
Records PortRecords(size_t ports = 2) {
  Records out;
  db::LogSwitchConfigMsg ls;
  ls.set_vni(5001);
  out.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdMsgBytes(kLs), OPERATION_UPDATE, Prop::LS_VNI, ls.SerializeAsString());
  ls.Clear();
  ls.set_admin_state_up(true);
  out.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdMsgBytes(kLs), OPERATION_UPDATE, Prop::LS_ADMIN_STATE_UP,
                   ls.SerializeAsString());
  for (size_t n = 0; n < ports; ++n) {
    const std::string port = Port(n);
    db::LogSwitchPortConfigMsg value;
    *value.mutable_switch_id() = IdMsg(kLs);
    out.emplace_back(LSP, IdMsgBytes(port), OPERATION_UPDATE, Prop::LSP_SWITCH_ID, value.SerializeAsString());
    value.Clear();
    value.mutable_attachment()->mutable_vif()->set_vif_id(VifOf(port));
    out.emplace_back(LSP, IdMsgBytes(port), OPERATION_UPDATE, Prop::LSP_ATTACHMENT, value.SerializeAsString());
    value.Clear();
    value.set_admin_state_up(true);
    out.emplace_back(LSP, IdMsgBytes(port), OPERATION_UPDATE, Prop::LSP_ADMIN_STATE_UP, value.SerializeAsString());
  }
  return out;
}

// Of each VIF entity sent, its last block state.
std::map<std::string, std::string> BlockStates(const RecordingSink& sink) {
  std::map<std::string, std::string> out;
  for (const DecodedUpdate& u : sink.PortUpdates())
    for (const auto& [vif, props] : u.entities)
      for (const auto& [type, value] : props)
        if (type == 101) out[vif] = value.c_str();
  return out;
}

class RecordsReleaseTest : public CacheAppFixture {};

// Two ports, and enough that the pass hands records back on the way (each hand-back leaves
// the config app nothing of the records it holds).
TEST_F(RecordsReleaseTest, TheRecordsAreHandedBackBeforeTheResync) {
  for (const size_t ports : {size_t{2}, size_t{900}}) {
    for (const bool fullSync : {true, false}) {
      SCOPED_TRACE(std::to_string(ports) + " ports, " + (fullSync ? "full sync" : "first delta"));
      Restart();
      for (size_t n = 0; n < ports; ++n) Deliver(AppFixture::Connected(AppFixture::Vif(VifOf(Port(n)), Port(n))));
      Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, ConfigAppImpl::vifSessionId.load()));
      Apply(PortRecords(ports));
      AttachmentObserver attachments;
      ASSERT_TRUE(table_->RegisterDesiredStateObserver(LSP, app_.get()));
      ASSERT_TRUE(table_->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_CONFIG, app_.get()));
      ASSERT_TRUE(table_->RegisterDesiredStateObserver(LSP, &attachments));
      Records notified = PortRecords(ports);
      bool resyncing = false;
      std::optional<Records> heldAtResync;
      sink_.Clear();
      Peer().SetSender([&](const unsigned char* m) {
        if (resyncing && !heldAtResync) heldAtResync = notified;
        sink_.SendMsg(m);
      });
      {
        const LogCapture log([&](const std::string& line) {
          if (line.find("ConfigApp: Start full sync with DP after") != std::string::npos) resyncing = true;
        });
        GlobalLock lock(*GlobalRecursiveMutex());
        table_->NotifyDesiredStateObservers(notified, fullSync);
      }
      ASSERT_TRUE(resyncing);
      ASSERT_TRUE(heldAtResync.has_value());
      EXPECT_EQ(*heldAtResync, Attachments(PortRecords(ports)));
      EXPECT_TRUE(notified.empty());
      ASSERT_EQ(attachments.got.size(), 1u);
      EXPECT_EQ(attachments.got[0], Attachments(PortRecords(ports)));
      const std::map<std::string, std::string> blocks = BlockStates(sink_);
      EXPECT_EQ(blocks.size(), ports);
      EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.second == "false"; }),
                static_cast<ptrdiff_t>(ports));
      table_->UnregisterDesiredStateObserver(&attachments);
    }
  }
}

}  // namespace
}  // namespace Havlo::test
