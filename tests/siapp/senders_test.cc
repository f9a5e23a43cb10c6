// The kernel requests as the kernel receives them: the SI_Ioctl entries, the MAC-table entry
// of the overlay device and the device open failures.
#include <cerrno>
#include <cstring>

#include "runtime/GlobalLock.h"
#include "siapp/SiDevices.h"
#include "tests/siapp/SiFixture.h"

namespace Havlo::test {
namespace {

using SiSendersTest = SiAppTest;

std::string Hex(const std::vector<uint8_t>& b, size_t from, size_t n) { return CompactHex(b.data() + from, n); }

TEST_F(SiSendersTest, FailUnfailEntries) {
  const struct {
    uint32_t spi;
    bool fail;
    const char* hex;
    const char* kind;
  } cases[] = {{7, true, "0700000001ff", "FAIL_SPI"}, {0x01020304, false, "0403020100ff", "UNFAIL_SPI"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Kernel().Reset();
    logs_.Clear();
    app_->sendFailUnfail(c.spi, c.fail);
    ASSERT_EQ(Kernel().Calls().size(), 1u);
    EXPECT_EQ(Hex(Kernel().Calls()[0].entry, 0, 6), c.hex);
    EXPECT_TRUE(logs_.Contains(std::string("SIApp: sent 1 ") + c.kind + " ioctl to DP"));
    EXPECT_TRUE(logs_.Contains("SIApp: sent sendFailUnfail with SPI: " + std::to_string(c.spi) + ", failUnfail " + c.kind));
    EXPECT_EQ(Kernel().FailState().at(c.spi), c.fail);
  }
}

TEST_F(SiSendersTest, TheChainEntryFieldByField) {
  Apply({Put(Policy(1, 2, 2)), Put(Chain(2, 1023)), Put(Path(10, 1023, PathShape{3, 0}))});
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    app_->SiPolicyCache.at(SiText(1)).fp_chain_entry_sent = true;
  }
  ASSERT_TRUE(Pass());
  const auto chains = Kernel().Chains();
  ASSERT_TRUE(chains.at(SiText(1)).withPaths.has_value());
  const std::vector<uint8_t>& e = chains.at(SiText(1)).withPaths->raw;
  ASSERT_EQ(e.size(), 294u);
  EXPECT_EQ(std::string(e.begin(), e.begin() + 36), SiText(1));
  EXPECT_EQ(e[36], 0);
  for (size_t s = 0; s < 7; ++s) {
    SCOPED_TRACE(s);
    const size_t at = 37 + 36 * s;
    EXPECT_EQ(Hex(e, at, 18), "6e000000" "03" "ff" "03" "02000000" "0a01" "01" "01" "01" "00" "01");
    EXPECT_EQ(Hex(e, at + 18, 18), std::string(36, '0'));  // no reverse half
  }
  EXPECT_EQ(e[289], 2);                   // failure policy
  EXPECT_EQ(Hex(e, 290, 4), "07000000");  // slots
}

TEST_F(SiSendersTest, TheMacTableEntry) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ASSERT_TRUE(app_->AddDelMACTableEntry(0xaa00000000ffull, true));
  const auto calls = Kernel().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, PelqSi::kMacTableAdd);
  const std::vector<uint8_t>& e = calls[0].entry;
  ASSERT_EQ(e.size(), 249u);
  std::vector<uint8_t> expected(249, 0);
  std::memcpy(expected.data() + 81, kServiceHostSwitch, std::strlen(kServiceHostSwitch));
  const uint32_t vni = kServiceVni;
  std::memcpy(expected.data() + 149, &vni, 4);
  const uint8_t mac[] = {0xaa, 0, 0, 0, 0, 0xff};
  std::memcpy(expected.data() + 173, mac, 6);
  expected[201] = 16;
  EXPECT_EQ(e, expected);
  EXPECT_TRUE(logs_.Contains("SIApp: AddDelMACTableEntry qvsId hs-service, hlx7ID 5001 inner_MAC aa:00:00:00:00:ff add true"));
  ASSERT_TRUE(app_->AddDelMACTableEntry(0xaa00000000ffull, false));
  EXPECT_TRUE(Kernel().MacTable().empty());
}

TEST_F(SiSendersTest, MacTableArgumentsOutsideTheirRangeNeverReachTheDevice) {
  const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
  const struct {
    const char* name;
    uint32_t vni;
    int result;
  } cases[] = {{"sw", 0, -1}, {"sw", 16777216, -1}, {nullptr, 5, -1}, {"sw", 16777215, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vni);
    errno = 0;
    const uint64_t before = Kernel().CallCount(PelqSi::kMacTableAdd);
    EXPECT_EQ(MacTableEntryIoctl(c.name, c.vni, mac, true), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, EINVAL);
      EXPECT_EQ(Kernel().CallCount(PelqSi::kMacTableAdd), before);
    } else {
      EXPECT_EQ(Kernel().CallCount(PelqSi::kMacTableAdd), before + 1);
    }
  }
}

TEST_F(SiSendersTest, AMissingDeviceIsNamedWithItsError) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::filesystem::remove(root_.Under(PelqSi::kOverlayDevice));
  EXPECT_FALSE(app_->AddDelMACTableEntry(0x020000000001ull, true));
  EXPECT_TRUE(logs_.Contains("Failed to open device " + root_.Under(PelqSi::kOverlayDevice) +
                             ": No such file or directory (" + std::to_string(ENOENT) + ")"));
  EXPECT_TRUE(logs_.Contains("SIApp: Add MACTableEntry failed for MAC 02:00:00:00:00:01"));
  for (const auto& line : logs_.Lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(SiSendersTest, NoServicePlaneSwitch) {
  boost::intrusive_ptr<StateCacheConfigTable> empty(new StateCacheConfigTable());
  CountingSiApp bare(boost::property_tree::ptree(), empty.get(), nullptr, SiAppDatabase{});
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // given up before the app ends (it detaches its reporter)
  logs_.Clear();
  EXPECT_FALSE(bare.AddDelMACTableEntry(1, true));
  EXPECT_FALSE(logs_.Contains("AddDelMACTableEntry"));
  // Switches exist but none is of type 3: the request is logged with VNI 0 and refused.
  db::LogSwitchConfigMsg type;
  type.set_type(1);
  std::list<CairnDBUpdateMsg> records{{ObjType::LOG_SWITCH_CONFIG, SiId(7).SerializeAsString(), OPERATION_UPDATE, 0, ""},
                                      {ObjType::LOG_SWITCH_CONFIG, SiId(7).SerializeAsString(), OPERATION_UPDATE,
                                       Prop::LS_TYPE, type.SerializeAsString()}};
  empty->UpdateDesiredState(records, true);
  EXPECT_FALSE(bare.AddDelMACTableEntry(1, true));
  EXPECT_TRUE(logs_.Contains("SIApp: AddDelMACTableEntry qvsId , hlx7ID 0 inner_MAC 00:00:00:00:00:01 add true"));
  EXPECT_TRUE(logs_.Contains("SIApp: Add MACTableEntry failed for MAC 00:00:00:00:00:01"));
}

TEST_F(SiSendersTest, NullEntriesAreRefusedWithoutACall) {
  EXPECT_FALSE(app_->SetMultipathChainEntries(nullptr));
  EXPECT_FALSE(app_->DeleteChainEntries(nullptr));
  EXPECT_FALSE(app_->setNshEntries(nullptr));
  EXPECT_FALSE(app_->deleteNshEntries(nullptr));
  EXPECT_FALSE(app_->sendFailUnfailSpiEntry(nullptr));
  EXPECT_TRUE(Kernel().Calls().empty());
}

}  // namespace
}  // namespace Havlo::test
