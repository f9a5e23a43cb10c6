// The mirroring handlers bound to a real property converter: a session record reaches the
// datapath as port property 81 of the port's VIF entity, and removing it clears the property.
#include "configapp/propconv/mirrorbind/ConverterBinding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "tests/support/configapp/FakeConfigTable.h"
#include "tests/support/configapp/KcpCapture.h"

namespace Havlo {
namespace {
namespace db = ostrad::xal::cairndb;
using test::FakeConfigTable;

const std::string kLs = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kLsp = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string kSession = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

class ConverterBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = EventLoop::Create();
    QVSPropConvertorDeps deps;
    deps.configTable = &table_;
    deps.sink = &sink_;
    deps.timerLoop = loop_.get();
    conv_.reset(new QVSPropConvertor(std::move(deps)));
    ConfigQueries q;
    q.hasObject = [this](uint32_t type, const db::UuidMsg& id) {
      return type == 2 && table_.Find(Uuid(id).ToString(), Prop::LSP_SWITCH_ID) != nullptr;
    };
    binding_ = std::make_unique<ConverterBinding>(*conv_, table_, &sink_, q);
    for (auto& [type, handler] : binding_->HandlerRows()) rows_[type] = handler;
  }
  void TearDown() override {
    binding_.reset();
    {
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      conv_->Stop();
    }
    loop_.reset();
    conv_.reset();
  }
  // Runs the row of a record as the converter's dispatch does and sends what it filled.
  void Record(uint32_t prop, const std::string& id, Operation op, const std::string& value) {
    Uuid uuid;
    ASSERT_TRUE(uuid.FromString(id));
    QVSEntityUpdate update;
    if (rows_.at(prop)(uuid, op, prop, value, update)) binding_->SendEntityUpdate(update);
  }
  // The property 81 values the datapath received for the VIF entity.
  std::vector<std::string> Mirror81(const std::string& vif) {
    std::vector<std::string> out;
    for (const auto& u : sink_.PortUpdates()) {
      for (const auto& [id, props] : u.entities) {
        if (id != vif) continue;
        for (const auto& [type, value] : props) {
          if (type == 81) out.push_back(value);
        }
      }
    }
    return out;
  }

  FakeConfigTable table_;
  test::RecordingSink sink_;
  std::unique_ptr<EventLoop> loop_;
  boost::intrusive_ptr<QVSPropConvertor> conv_;
  std::unique_ptr<ConverterBinding> binding_;
  std::map<PropertyType, mirror::TableHandler> rows_;
};

TEST_F(ConverterBindingTest, RspanDestinationSessionReachesThePortAndItsRemovalClearsIt) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  conv_->ProcessVifInfoUpdate({"vif-1", kLsp, "hs-1", "", 1}, OPERATION_UPDATE, true);
  sink_.Clear();

  db::PortMirrorSessionMsg msg;
  auto* dst = msg.add_rspan_dst_sessions();
  dst->set_encap_vlan(77);
  StringToUuidMsg(kLsp, *dst->add_dst_port_ids());
  table_.Set(kSession, Prop::PMS_RSPAN_DST_MIRROR_SESSION, msg);
  Record(Prop::PMS_RSPAN_DST_MIRROR_SESSION, kSession, OPERATION_UPDATE, msg.SerializeAsString());
  auto got = Mirror81("vif-1");
  ASSERT_EQ(got.size(), 1u);
  const std::string& blob = got[0];
  ASSERT_EQ(blob.size(), mirror::kHeaderSize + mirror::kSessionSize + 2 * mirror::kEntitySize);
  uint32_t kind;
  std::memcpy(&kind, &blob[mirror::kHeaderSize + 116], 4);
  EXPECT_EQ(kind, uint32_t{mirror::kSessionRspanDst});
  EXPECT_EQ(blob.substr(mirror::kHeaderSize, 32), kSession.substr(0, 31) + std::string(1, '\0'));
  EXPECT_EQ(blob.substr(mirror::kHeaderSize + 32, 46), "RspanDst-" + kSession + std::string(1, '\0'));
  uint16_t vlan;
  std::memcpy(&vlan, &blob[mirror::kHeaderSize + mirror::kSessionSize + mirror::kEntitySize + 4], 2);
  EXPECT_EQ(vlan, 77);

  sink_.Clear();
  table_.Erase(kSession, Prop::PMS_RSPAN_DST_MIRROR_SESSION);
  Record(Prop::PMS_RSPAN_DST_MIRROR_SESSION, kSession, OPERATION_DELETE, msg.SerializeAsString());
  got = Mirror81("vif-1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "");
  EXPECT_TRUE(binding_->Sessions().RspanDstPortSessions().empty());
}

TEST_F(ConverterBindingTest, MacManagementDeleteReachesTheVifEntity) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  conv_->ProcessVifInfoUpdate({"vif-1", kLsp, "hs-1", "", 1}, OPERATION_UPDATE, true);
  sink_.Clear();
  Record(Prop::LSP_MAC_MANAGEMENT, kLsp, OPERATION_DELETE, "");
  auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].op, kcp::kOpDelete);
  ASSERT_EQ(updates[0].entities.size(), 1u);
  EXPECT_EQ(updates[0].entities[0].first, "vif-1");
  EXPECT_EQ(updates[0].entities[0].second.at(0).first, 141);
  EXPECT_EQ(updates[0].entities[0].second.at(0).second, "");
}

}  // namespace
}  // namespace Havlo
