// The SmartNIC utilities read from the settings file under XAL_ROOT.
#include <gtest/gtest.h>

#include "platform/smartnic/SNUtil.h"
#include "tests/support/app/TempRoot.h"

namespace {

using Havlo::test::TempRoot;

TEST(SNUtil, PersonaComesFromTheSettingsFile) {
  struct Case {
    const char* settings;  // nullptr: no file
    int persona;
  };
  // 3 is the answer when no persona line is found. A value that is not a plain number is
  // different: "one" and "-1" give 0, not 3. Of two persona lines the later wins, and a line
  // without "=" is skipped without spoiling the next.
  const Case cases[] = {
      {nullptr, 3},
      {"", 3},
      {"persona = 1\n", 1},
      {"  persona=2  # the card\n", 2},
      {"# persona = 1\npersona = 3", 3},
      {"persona = 0\n", 0},
      {"persona = 7\n", 7},
      {"persona = one\n", 0},
      {"persona = -1\n", 0},
      {"persona = 1\npersona = 2\n", 2},
      {"persona\npersona = 1\n", 1},
  };
  for (const auto& c : cases) {
    // A new root for each row keeps the previous row's file out of the "no file" case. Init comes
    // after the write because it is what takes the settings in.
    TempRoot root;
    if (c.settings != nullptr) root.WriteFile("/etc/ostrad/smartnic/settings", c.settings);
    SNUtil::Init();
    EXPECT_EQ(SNUtil::GetNodePersona(), c.persona) << (c.settings ? c.settings : "(no file)");
  }
}

TEST(SNUtil, CardAddressesIdsAndNicMapping) {
  TempRoot root;
  root.WriteFile("/etc/ostrad/smartnic/settings",
                 "persona = 2\n"
                 "host_mgmt_ip = 169.254.10.1\n"
                 "mgmt_ip = 169.254.10.2\n"
                 "sn_uuid.169.254.10.2 = 6f2c1a9e-0000-4000-8000-000000000002\n"
                 "host_uuid = 6f2c1a9e-0000-4000-8000-000000000001\n"
                 "pnic.pnic0 = sn-pnic0\n"
                 "pnic.pnic1=sn-pnic1\n");
  SNUtil::Init();
  EXPECT_EQ(SNUtil::GetSNHostMgmtIPOnSN(), "169.254.10.1");
  EXPECT_EQ(SNUtil::GetSNMgmtIPOnSN(), "169.254.10.2");
  EXPECT_EQ(SNUtil::GetSNUUIDFromIP("169.254.10.2"), "6f2c1a9e-0000-4000-8000-000000000002");
  // An address with no sn_uuid line gives an empty string.
  EXPECT_EQ(SNUtil::GetSNUUIDFromIP("169.254.10.9"), "");
  // Without sn_uuid the card's id is the one listed for its own address.
  EXPECT_EQ(SNUtil::GetSNUUIDOnSN(), "6f2c1a9e-0000-4000-8000-000000000002");
  EXPECT_EQ(SNUtil::GetSNHostUUID(), "6f2c1a9e-0000-4000-8000-000000000001");

  xal::smartnic::ops::SNOps ops;
  // A marker value, to tell whether a failed lookup leaves the output argument alone.
  std::string nic = "untouched";
  EXPECT_TRUE(ops.GetSNPnicByHostPnic("pnic1", nic));
  EXPECT_EQ(nic, "sn-pnic1");
  nic = "untouched";
  EXPECT_FALSE(ops.GetSNPnicByHostPnic("pnic2", nic));
  EXPECT_EQ(nic, "untouched");
}

TEST(SNUtil, OversizedSettingsAreIgnored) {
  TempRoot root;
  // 12 bytes of valid setting and 71680 of "#". The persona line comes first and is well formed,
  // yet the result is 3, as with no file: an oversized file is dropped whole, not read up to a
  // limit.
  root.WriteFile("/etc/ostrad/smartnic/settings", "persona = 1\n" + std::string(70 * 1024, '#'));
  SNUtil::Init();
  EXPECT_EQ(SNUtil::GetNodePersona(), 3);
}

}  // namespace
