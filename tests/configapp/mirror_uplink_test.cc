// Uplink mirror sessions through the config app: the host NIC of a session is mapped to its
// SmartNIC NIC by the node's SmartNIC settings (xal::smartnic::ops::SNOps) and found among the
// uplinks the datapath reported; the host switch then receives switch property 2 with the
// session's blob.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/mirror/MirrorBlob.h"
#include "platform/smartnic/SNUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "tests/configapp/AppFixture.h"
#include "tests/mirror/BlobFields.h"
#include "tests/support/app/TempRoot.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

const std::string kSession = "99999999-2222-4333-8444-555555555555";

class UplinkMirrorTest : public AppFixture {
 protected:
  void SetUp() override {
    // The mapping is read when the config app binds its mirroring handlers.
    root_.WriteFile("/etc/ostrad/smartnic/settings", "persona = 1\npnic.pnic1 = snic1\n");
    SNUtil::Init();
    AppFixture::SetUp();
    OpenSession(true);
    Deliver(dk::UplinkUpdate(kcp::kOpUpdate, {{"p-1", "hs-1", "snic1", "uplink-1"}}));
    sink_.Clear();
  }
  void TearDown() override {
    AppFixture::TearDown();
    root_.WriteFile("/etc/ostrad/smartnic/settings", "");
    SNUtil::Init();
  }
  void Session(const std::string& hostPnic, uint32_t op = OPERATION_UPDATE) {
    db::PortMirrorSessionMsg m;
    auto* u = m.add_uplink_port_sessions();
    u->set_source_pnic(hostPnic);
    StringToUuidMsg(kLsp, *u->mutable_destination_port_id());
    u->set_direction(1);
    db::UuidMsg id;
    StringToUuidMsg(kSession, id);
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->ProcessConfigPropertyUpdate(ObjType::PORT_MIRROR_SESSION, id.SerializeAsString(), op,
                                                   Prop::PMS_UPLINK_PORT_MIRROR_SESSION, m.SerializeAsString());
  }
  bool Sent(const std::string& bytes) const {
    for (const auto& m : sink_.messages)
      if (m.find(bytes) != std::string::npos) return true;
    return false;
  }
  static std::string Tlv(uint16_t type, const std::string& value) {
    const uint16_t len = static_cast<uint16_t>(4 + value.size());
    return std::string{static_cast<char>(type >> 8), static_cast<char>(type), static_cast<char>(len >> 8),
                       static_cast<char>(len)} +
           value;
  }

  TempRoot root_;
};

TEST_F(UplinkMirrorTest, MappedHostNicReachesItsHostSwitchAsSwitchProperty2) {
  Session("pnic1");
  using namespace mirror;
  constexpr size_t S = kHeaderSize, E = S + kSessionSize;
  const std::string blob = Expected(
      E + 2 * kEntitySize, Cat({Header(1, 2), mirror::Session(S, kSession, "LocalUplinkSpan-" + kSession, 1,
                                                              0xFFFFFFFF, 7, 1, 1, 0, 1, 0),
                                PortEntity(E, kLsp), PortEntity(E + 52, "uplink-1")}));
  EXPECT_TRUE(Sent(Tlv(2, blob)));

  // Its delete leaves the host switch an empty property 2.
  sink_.Clear();
  Session("pnic1", OPERATION_DELETE);
  EXPECT_TRUE(Sent(Tlv(2, "")));
  EXPECT_FALSE(Sent(Tlv(2, blob)));
}

TEST_F(UplinkMirrorTest, HostNicWithoutSmartnicMappingSendsNothing) {
  Session("pnic0");  // no pnic.pnic0 in the settings
  EXPECT_TRUE(sink_.messages.empty());
}

}  // namespace
}  // namespace Havlo::test
