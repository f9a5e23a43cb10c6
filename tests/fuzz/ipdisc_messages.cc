// Messages of the IP-discovery channel (binding solicitations and anything else) as the
// channel hands them to IP discovery, each in a block of exactly its size, with the config
// app as its host: one VIF is connected on the configuration channel first, and the
// database answers the DA_VIF query of a solicitation with the object body the input gives.
//
// Input: a u16 length and the DA_VIF body, then the channel's byte stream.
#include "tests/fuzz/support/ConfigAppUnderFuzz.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"

namespace {

constexpr const char* kVif = "11111111-2222-4333-8444-555555555555";
constexpr const char* kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  using namespace Havlo::fuzz;
  namespace dk = xal::dpsim::kcp;
  InputReader in(data, size);
  ConfigAppUnderFuzz app;
  app.AnswerQueriesWith(in.Text16());
  app.Bring(ConfigAppUnderFuzz::Session::kSynced);
  dk::VifEntry vif;
  vif.vifId = kVif;
  vif.portId = kLsp;
  vif.switchId = "hs-1";
  vif.properties = dk::VifStatusProperty(1, {0x00, 0x50, 0x56, 0x00, 0x00, 0x01});
  app.Deliver(dk::VifUpdate(kcp::kOpUpdate, {vif}));
  IpDiscovery& disc = *ConfigAppImplTestPeer(app.App()).GetIpDiscovery();
  disc.OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  ForEachKernelMessage(in.Rest(), in.Left(), [&disc](const unsigned char* msg, size_t len) {
    disc.OnDPMsg(msg, static_cast<int>(len));
  });
  return 0;
}
