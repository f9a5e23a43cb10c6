// The container-interface lists through ovs-appctl: the config app's container interfaces and
// the container channel's kernel NICs, and empty lists without a container interface service.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/thread/recursive_mutex.hpp>
#include <filesystem>

#include "cairndb/CairndbClient.h"
#include "cli/CliServerImpl.h"
#include "configapp/ConfigAppImpl.h"
#include "configapp/cif/CIFConfig.h"
#include "lattix/LattixService.h"
#include "runtime/GlobalLock.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"
#include "tests/cli/CliClient.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

// Two list commands are driven through a real ovs-appctl process against a CliServerImpl whose
// socket lies under a temporary root. Each test calls Start to build the config app, with or
// without the container service, and the server over it; Reply then runs one command and returns
// what the client printed. The container state is put straight into the app's CIFConfig under the
// global mutex. SIGPIPE is ignored during static initialisation, since a write to a socket the
// client has closed would otherwise end the test process.
const bool kSigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

using test::Appctl;
using test::JsonEqual;

class CliCifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
    root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
    ASSERT_EQ(service_.Init(nullptr), 0);
  }
  // The server goes first because it answers from the app, then the app, which holds a raw pointer
  // to service_. Both checks cover a test that ends before Start.
  void TearDown() override {
    if (server_) server_->Stop();
    if (app_) {
      app_->Stop();
      app_.reset();
    }
    service_.Stop();
  }
  // A config app with the container interface service, its channel NICs' addresses from the
  // table below; the server over it.
  void Start(bool containers) {
    ConfigAppContainers c;
    if (containers) {
      c.service = &service_;
      c.l3Table = l3_.get();
      // Only the port registered by the first test has an address; for others the outputs stay
      // untouched.
      c.pyxnicAddress = [](const std::string& port, std::string* address, std::string* mask) {
        if (port != "900") return false;
        *address = "10.0.0.1";
        *mask = "255.255.255.0";
        return true;
      };
    }
    app_ = new ConfigAppImpl(table_.get(), nullptr, ConfigAppDatabase(), nullptr, std::move(c));
    Peer().SetSender([](const unsigned char*) {});
    server_ = new CliServerImpl(table_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, app_, nullptr, nullptr,
                                nullptr);
    server_->Start();
  }
  std::string Reply(const std::string& command) const {
    const test::AppctlResult r = Appctl(root_.Under(kCliSocketPath), {command});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }

  test::TempRoot root_;
  test::LogCapture log_;
  xal::Lattix::LattixService service_{false};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL3Table> l3_{new StateCacheL3Table()};
  boost::intrusive_ptr<ConfigAppImpl> app_;
  ConfigAppImplTestPeer Peer() { return ConfigAppImplTestPeer(*app_); }
  boost::intrusive_ptr<CliServerImpl> server_;
};

TEST_F(CliCifTest, ContainerInterfacesAndChannelNics) {
  Start(true);
  {
    // The block releases the mutex before Reply, which waits for the client process: a server
    // thread needing this mutex meanwhile would never answer.
    GlobalLock lock(*GlobalRecursiveMutex());
    CIFConfig& cif = *Peer().GetContainerInterfaceConfig();
    CIFInfo plain;
    plain.cifId = "cif-1";
    plain.hostVifId = "vm-1";
    CIFInfo tagged;
    tagged.cifId = "cif-2";
    tagged.hostVifId = "vm-2";
    tagged.vlan = 4094;
    tagged.outOfSync = true;
    // Added as port-b, then port-a, yet expected the other way round: the list is ordered by port
    // id, and JsonEqual does compare the order of array elements.
    cif.UpdateCIFPort("port-b", tagged);
    cif.UpdateCIFPort("port-a", plain);
    cif.AddLattixPyxnicPort("900", "lattixPyxnic-1", "hs-1");
  }
  EXPECT_TRUE(JsonEqual(Reply("havlo/config/ciflist"),
                        R"([{"LogicalSwitchPortID":"port-a","CIFID":"cif-1","HostVIFID":"vm-1","vlanID":0,)"
                        R"("OutOfSync":"false"},)"
                        R"({"LogicalSwitchPortID":"port-b","CIFID":"cif-2","HostVIFID":"vm-2","vlanID":4094,)"
                        R"("OutOfSync":"true"}])"));
  EXPECT_TRUE(JsonEqual(Reply("havlo/config/lattixpyx"),
                        R"([{"VIF":"lattixPyxnic-1","HostSwitchID":"hs-1","IP":"10.0.0.1","IPMask":"255.255.255.0"}])"));
}

TEST_F(CliCifTest, WithoutTheServiceBothListsAreEmpty) {
  Start(false);
  EXPECT_EQ(Reply("havlo/config/ciflist"), "[]\n");
  EXPECT_EQ(Reply("havlo/config/lattixpyx"), "[]\n");
}

}  // namespace
}  // namespace Havlo
