// The tenant context of each desired-state record frames the log lines of its own handling:
// records of one object share a context, a batch mixes objects of several tenants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/GlobalLock.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

std::string Tenant(const std::string& org, const std::string& project = {}, const std::string& vpc = {}) {
  db::TenantContextMsg m;
  // A name left empty stays unset in the message, so a case can leave out any of the three.
  if (!org.empty()) m.set_org(org);
  if (!project.empty()) m.set_project(project);
  if (!vpc.empty()) m.set_vpc(vpc);
  return m.SerializeAsString();
}

std::string SwitchId(uint64_t n) {
  db::UuidMsg id;
  id.set_hi(0x1111111111114111ULL);
  // Only the low digits vary: n = 3 gives a low half ending in 0003, so each case index yields its
  // own switch id.
  id.set_lo(0x8111111111110000ULL + n);
  return id.SerializeAsString();
}

class DesiredTenancyTest : public AppFixture {};

TEST_F(DesiredTenancyTest, EachRecordLogsUnderItsOwnTenant) {
  // Held to the end of the test, and so across the ProcessConfigDesiredStateUpdate call.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  struct Case {
    std::string tenant;
    std::string expected;  // the tenancy parameters of the record's line
  };
  const std::string a = Tenant("org-a"), b = Tenant("org-b", "proj-b");
  // The order matters: repeats, changes of tenant and records without a usable context alternate,
  // so a context carried over from the previous record would show in the next line. Names are
  // expected cut to eight characters: "organisation" becomes "organisa".
  const std::vector<Case> cases = {
      {a, " org=\"org-a\""},
      {a, " org=\"org-a\""},
      {b, " org=\"org-b\" proj=\"proj-b\""},
      {b, " org=\"org-b\" proj=\"proj-b\""},
      {"", ""},
      {a, " org=\"org-a\""},
      {"\xff\x01", ""},  // not a tenant context
      {Tenant(""), ""},  // a context without names
      {Tenant("organisation", "project-c", "vpc-c-long"), " org=\"organisa\" proj=\"project-\" vpc=\"vpc-c-lo\""},
      {a, " org=\"org-a\""},
  };
  std::list<CairnDBUpdateMsg> records;
  for (size_t i = 0; i < cases.size(); ++i)
    records.emplace_back(ObjType::LOG_SWITCH_CONFIG, SwitchId(i), OPERATION_DELETE, Prop::LS_VNI, std::string(),
                         std::string(), cases[i].tenant);
  LogCapture logs;
  app_->ProcessConfigDesiredStateUpdate(records, false);
  std::vector<std::string> lines;
  for (const std::string& line : logs.Lines())
    if (line.find("(Empty Value)") != std::string::npos) lines.push_back(line);
  // Fatal on mismatch, because the loop below indexes lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Line i must carry the id of record i, which also pins the log order to the batch order.
    EXPECT_NE(lines[i].find(UuidBytesToString(SwitchId(i))), std::string::npos) << lines[i];
    // Searching for an empty string succeeds in any line, so these cases check that no org
    // parameter appears instead.
    if (cases[i].expected.empty()) {
      EXPECT_EQ(lines[i].find(" org="), std::string::npos) << lines[i];
    } else {
      EXPECT_NE(lines[i].find(cases[i].expected), std::string::npos) << lines[i];
    }
  }
}

}  // namespace
}  // namespace Havlo::test
