// A config app over a fake config cache with its messages captured instead of sent, the
// agent's threads running, and builders of what the datapath sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "configapp/ConfigAppImpl.h"
#include "link/KcpMessage.h"
#include "runtime/Logger.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/configapp/FakeConfigTable.h"
#include "tests/support/configapp/KcpCapture.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace Havlo::test {

namespace dk = xal::dpsim::kcp;

inline const std::string kLs = "11111111-1111-4111-8111-111111111111";
inline const std::string kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// Table: the fake config cache the app reads (a FakeConfigTable or a test's own extension).
template <class Table = FakeConfigTable>
class AppFixtureT : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogDebug;
    app_ = new ConfigAppImpl(&table_, nullptr, nullptr, ConfigAppDatabase(), nullptr);
    Peer().SetSender([this](const unsigned char* m) { sink_.SendMsg(m); });
  }
  void TearDown() override {
    app_->Stop();
    app_.reset();
    ConfigAppImplTestPeer::SetClock(nullptr);
    Logger::logLevel = savedLevel_;
  }

  // The message in a heap block of exactly its size, as the channel lends it.
  void Deliver(const xal::dpsim::Bytes& msg) {
    const ExactBlock block(msg);
    app_->OnMessage(block.data(), static_cast<int>(block.size()));
  }
  uint32_t Session() const { return ConfigAppImpl::vifSessionId.load(); }
  // Link up, Open ACK and, when asked, Full Sync End of the new session.
  void OpenSession(bool fullSyncEnd) {
    app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
    Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session()));
    if (fullSyncEnd) Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
  }

 public:
  static dk::VifEntry Vif(const std::string& vif, const std::string& port, uint8_t type = 1) {
    dk::VifEntry e;
    e.vifId = vif;
    e.portId = port;
    e.switchId = "hs-1";
    e.type = type;
    return e;
  }
  static xal::dpsim::Bytes Connected(dk::VifEntry e, const dk::Mac& fixed = {}, std::vector<dk::Mac> macs = {}) {
    e.properties = dk::VifStatusProperty(1, fixed);
    if (!macs.empty()) {
      auto m = dk::VifMacProperty(macs);
      e.properties.insert(e.properties.end(), m.begin(), m.end());
    }
    return dk::VifUpdate(kcp::kOpUpdate, {e});
  }


 protected:
  Table table_;
  RecordingSink sink_;
  ThreadingForTest threads_;
  boost::intrusive_ptr<ConfigAppImpl> app_;
  ConfigAppImplTestPeer Peer() { return ConfigAppImplTestPeer(*app_); }
  int32_t savedLevel_ = 0;
};

using AppFixture = AppFixtureT<>;

}  // namespace Havlo::test
