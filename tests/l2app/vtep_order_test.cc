// Two changes of one VTEP in one desired-state batch.
#include <gtest/gtest.h>

#include "cairndb/decoder/L2Types.h"
#include "runtime/GlobalLock.h"
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

std::string Vtep(uint32_t ipv4, uint32_t label, bool v6 = false) {
  db::LogSwitchVtepEntryMsg e;
  if (v6)
    e.mutable_vtep_ip()->set_ipv6(std::string(15, '\0') + static_cast<char>(ipv4));
  else
    e.mutable_vtep_ip()->set_ipv4(ipv4);
  e.mutable_vtep_label()->set_label(label);
  return e.SerializeAsString();
}

// A record: object type 27 unless told, switch "A" unless told.
CairnDBUpdateMsg R(uint32_t op, const std::string& value, const std::string& object = "A",
                   uint32_t type = L2::LOG_SWITCH_FIB, uint32_t property = L2::L2_VTEP) {
  return CairnDBUpdateMsg(type, object, op, property, value);
}

TEST(VtepUpdateOrder, PairsOfOneVtep) {
  const std::string a = Vtep(1, 5), a6 = Vtep(1, 5, true), aLabel6 = Vtep(1, 6), b = Vtep(2, 5);
  struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> batch;
    std::list<CairnDBUpdateMsg> kept;
    size_t orderErrors, repeatErrors;
  } cases[] = {
      {"delete then update keeps the update", {R(2, a), R(1, a)}, {R(1, a)}, 0, 0},
      {"update then delete keeps the update", {R(1, a), R(2, a)}, {R(1, a)}, 1, 0},
      {"update twice keeps both", {R(1, a), R(1, a)}, {R(1, a), R(1, a)}, 0, 1},
      {"a third record starts a new pair", {R(2, a), R(1, a), R(2, a)}, {R(1, a), R(2, a)}, 0, 0},
      {"other labels never meet", {R(1, a), R(2, aLabel6)}, {R(1, a), R(2, aLabel6)}, 0, 0},
      {"another address under the key", {R(2, a), R(1, b)}, {R(2, a), R(1, b)}, 0, 0},
      {"other switches never meet", {R(1, a), R(2, a, "B")}, {R(1, a), R(2, a, "B")}, 0, 0},
      {"ipv4 and ipv6 never meet", {R(1, a), R(2, a6)}, {R(1, a), R(2, a6)}, 0, 0},
      {"routing domains too", {R(2, a, "D", L2::ROUTING_DOMAIN_FIB), R(1, a, "D", L2::ROUTING_DOMAIN_FIB)},
       {R(1, a, "D", L2::ROUTING_DOMAIN_FIB)}, 0, 0},
      {"other properties are left alone",
       {R(1, a, "A", L2::LOG_SWITCH_FIB, L2::L2_VM_MAC), R(2, a, "A", L2::LOG_SWITCH_FIB, L2::L2_VM_MAC)},
       {R(1, a, "A", L2::LOG_SWITCH_FIB, L2::L2_VM_MAC), R(2, a, "A", L2::LOG_SWITCH_FIB, L2::L2_VM_MAC)}, 0, 0},
      {"other object types are left alone", {R(1, a, "A", 162), R(2, a, "A", 162)},
       {R(1, a, "A", 162), R(2, a, "A", 162)}, 0, 0},
  };
  boost::intrusive_ptr<L2AppImpl> app(new L2AppImpl("", nullptr, nullptr, nullptr));
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  for (auto& c : cases) {
    LogCapture logs;
    app->CheckVtepUpdateOrder(c.batch);
    EXPECT_EQ(c.batch, c.kept) << c.name;
    EXPECT_EQ(logs.Count("l2: Invalid VTEP updates order found, update op 1"), c.orderErrors) << c.name;
    EXPECT_EQ(logs.Count("l2: Invalid VTEP updates found, update op 1"), c.repeatErrors) << c.name;
  }
}

}  // namespace
}  // namespace Havlo::test
