// The parses kept while a port is at hand give what protobuf's parse gives, and what they hand
// out stays as it was while the memo is open.
#include <gtest/gtest.h>

#include <string>

#include "configapp/propconv/PortValueParses.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Slot = PortValueParses::Slot;

std::string Attachment(const std::string& vif) {
  db::LogSwitchPortConfigMsg m;
  m.mutable_attachment()->mutable_vif()->set_vif_id(vif);
  m.mutable_attachment()->mutable_vif()->set_port_id("port-" + vif);
  return m.SerializeAsString();
}

// Each form comes twice while the memo is open: both answers are protobuf's (a failed parse
// keeps what it read, as protobuf leaves it), the second from the memo.
TEST(PortValueParses, GivesProtobufsAnswerForEveryForm) {
  const std::string whole = Attachment("vif-1");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"whole", whole},
      {"empty", std::string()},
      {"truncated", whole.substr(0, whole.size() - 3)},
      {"length past the end", std::string("\x0a\x7f\x0a\x02", 4)},
      {"bad tag", std::string("\x00\x01", 2)},
  };
  for (const Case& c : cases) {
    db::LogSwitchPortConfigMsg want;
    const bool wantOk = want.ParseFromString(c.bytes);
    PortValueParses memo;
    const PortValueParses::Scope scope(memo, true);
    for (int round = 0; round < 2; ++round) {
      db::LogSwitchPortConfigMsg local;
      bool ok = !wantOk;
      const db::LogSwitchPortConfigMsg& got = memo.Parse(PortValueParses::kAttachment, c.bytes, local, &ok);
      EXPECT_EQ(ok, wantOk) << c.name << " round " << round;
      EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString()) << c.name << " round " << round;
      EXPECT_NE(&got, &local) << c.name << " round " << round;
    }
  }
}

TEST(PortValueParses, KeepsWhatItHandedOutWhileOpen) {
  const std::string a = Attachment("vif-a"), b = Attachment("vif-b");
  PortValueParses memo;
  db::LogSwitchPortConfigMsg local;
  // Closed: every parse is the caller's.
  EXPECT_EQ(&memo.Parse(PortValueParses::kAttachment, a, local), &local);
  const PortValueParses::Scope outer(memo, true);
  const db::LogSwitchPortConfigMsg& first = memo.Parse(PortValueParses::kAttachment, a, local);
  ASSERT_NE(&first, &local);
  // Other bytes for a taken slot are the caller's; the slot's message is not touched.
  db::LogSwitchPortConfigMsg other;
  const db::LogSwitchPortConfigMsg& second = memo.Parse(PortValueParses::kAttachment, b, other);
  EXPECT_EQ(&second, &other);
  EXPECT_EQ(second.attachment().vif().vif_id(), "vif-b");
  EXPECT_EQ(first.attachment().vif().vif_id(), "vif-a");
  // Slots are apart.
  EXPECT_NE(&memo.Parse(PortValueParses::kSwitchId, b, other), &other);
  {
    // A scope within the open one (a build within a record's handling) clears nothing.
    const PortValueParses::Scope inner(memo, true);
    EXPECT_EQ(&memo.Parse(PortValueParses::kAttachment, b, other), &other);
    EXPECT_EQ(&memo.Parse(PortValueParses::kAttachment, a, other), &first);
  }
  EXPECT_EQ(first.attachment().vif().vif_id(), "vif-a");
}

TEST(PortValueParses, OutermostFreshScopeForgets) {
  const std::string a = Attachment("vif-a"), b = Attachment("vif-b");
  PortValueParses memo;
  db::LogSwitchPortConfigMsg local;
  {
    const PortValueParses::Scope scope(memo, true);
    memo.Parse(PortValueParses::kAttachment, a, local);
  }
  {
    // The same object's next record: what it parsed is still there.
    const PortValueParses::Scope scope(memo, false);
    EXPECT_NE(&memo.Parse(PortValueParses::kAttachment, a, local), &local);
  }
  const PortValueParses::Scope scope(memo, true);
  const db::LogSwitchPortConfigMsg& got = memo.Parse(PortValueParses::kAttachment, b, local);
  EXPECT_NE(&got, &local);
  EXPECT_EQ(got.attachment().vif().vif_id(), "vif-b");
}

}  // namespace
}  // namespace Havlo
