// A restart of the datapath with the whole node: xal-dpsim ends and starts again, its modules
// and devices empty, and with no database change the devices hold again what they held before,
// line by line: the packet-filter framework's include tables of both firewall agents and the
// exclude table of the vif the firewall span leaves out, the load balancer's configuration, and
// the service-insertion device's failure-policy and chain entries (the same slots), NSH entries
// and fail states.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/RoadSupport.h"

namespace {

using Havlo::test::Desired;
using Havlo::test::Eventually;

// The firewall's span (its categories as 17-firewall.txt has them) leaves vif-demo-2 out.
constexpr const char* kSpan =
    "SET CONFIG_SPAN {\n"
    "  id: 00000000-0000-4000-8000-000000002901\n"
    "  filter_type: 1\n"
    "  span_container { vif_ids: \"vif-demo-2\" }\n"
    "  categories { name: \"Ethernet\" priority: 1 category_id: 1 bucket: 1 }\n"
    "  categories { name: \"Application\" priority: 5 category_id: 5 bucket: 3 }\n"
    "}\n"
    "COMMIT\n";

class DatapathRestartRoad : public Havlo::test::NodePrograms {
 protected:
  // The lines of a module's state that begin with one of the prefixes, in its order.
  std::string Lines(const std::string& module, std::initializer_list<const char*> prefixes) const {
    std::istringstream in(ModuleState(module));
    std::string out;
    for (std::string line; std::getline(in, line);)
      for (const char* p : prefixes)
        if (line.rfind(p, 0) == 0) {
          out += line + "\n";
          break;
        }
    return out;
  }
  std::string Tables() const { return Lines("pelq", {"hkf include ", "hkf exclude "}); }
  std::string LoadBalancer() const { return Lines("pelq", {"lb-service ", "lb-vs ", "lb-pool "}); }
  std::string ServiceInsertion() const { return ModuleState("si"); }
};

TEST_F(DatapathRestartRoad, TheRestartedDevicesHoldAgainWhatTheyHeldWithNoDatabaseChange) {
  ASSERT_TRUE(StartNode());
  for (const char* file : {"01-segment.txt", "11-service-insertion.txt", "19-load-balancer.txt"})
    Ctl({"apply", Desired(file)});
  Ctl({"apply", root_.WriteFile("/span.txt", kSpan)});
  ASSERT_TRUE(Eventually([&] {
    const std::string t = Tables();
    return t.find("hkf include ostrad-sfw ") != std::string::npos && t.find("hkf include ostrad-si ") != std::string::npos &&
           t.find("hkf exclude ostrad-sfw ") != std::string::npos && t.find(".000") != std::string::npos;
  })) << ModuleState("pelq");
  ASSERT_TRUE(Eventually([&] {
    return LoadBalancer().find("lb-pool 00000000-0000-4000-8000-000000003101 ") != std::string::npos &&
           LoadBalancer().find("lb-vs ") != std::string::npos && LoadBalancer().find("lb-service ") != std::string::npos;
  })) << ModuleState("pelq");
  ASSERT_TRUE(Eventually([&] {
    const std::string s = ServiceInsertion();
    return s.find("chain 00000000-0000-4000-8000-00000000c001 slots 7 ") != std::string::npos &&
           s.find("fp-chain 00000000-0000-4000-8000-00000000c001 failure-policy 1\n") != std::string::npos &&
           s.find("spi 211 unfailed\n") != std::string::npos;
  })) << ServiceInsertion();
  const std::string tables = Tables(), lb = LoadBalancer(), si = ServiceInsertion();

  ASSERT_TRUE(RestartSimulator());
  EXPECT_TRUE(Eventually([&] { return Tables() == tables; })) << "now:\n" << Tables() << "before:\n" << tables;
  EXPECT_TRUE(Eventually([&] { return LoadBalancer() == lb; })) << "now:\n" << LoadBalancer() << "before:\n" << lb;
  EXPECT_TRUE(Eventually([&] { return ServiceInsertion() == si; }))
      << "now:\n" << ServiceInsertion() << "before:\n" << si;
}

}  // namespace
