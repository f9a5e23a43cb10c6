// Records of the pathsonde channel (observations of types 2 to 10, anything else) as the
// channel hands them to the pathsonde app, each in a block of exactly its size, the app's
// config cache holding the switches, ports and transport node the records name; and the
// operations agent's observation requests.
//
// Input: byte 0, bit 0: the next Text16 is a pathsonde message of the agent link (an
// observation request) handed to the app first; bit 1: the records also go through a builder
// whose container-interface configuration knows child segment ports. The rest is the
// channel's byte stream.
#include "ostrad/xal/pathsonde.pb.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/trace/TraceFixture.h"
#include "trace/pathsonde/PathsondeAppImpl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  using namespace Havlo::fuzz;
  if (size < 1) return 0;
  static boost::intrusive_ptr<StateCacheConfigTable> table = test::FilledConfigTable();
  static std::shared_ptr<test::FakeCIFConfig> cif = [] {
    auto c = std::make_shared<test::FakeCIFConfig>();
    c->childSwitches["qv_11"] = test::kSwitchText;
    return c;
  }();
  static ObservationBuilder withCif("PathsondeApp", table.get(), cif);

  boost::intrusive_ptr<PathsondeAppImpl> app(new PathsondeAppImpl("", table.get(), nullptr, nullptr, nullptr));
  app->Start();
  InputReader in(data + 1, size - 1);
  if (data[0] & 1) {
    ostrad::xal::pathsonde::PathsondeMsg request;
    if (request.ParseFromString(in.Text16())) app->HandleObservationRequest(request);
  }
  ForEachKernelMessage(in.Rest(), in.Left(), [&](const unsigned char* msg, size_t len) {
    app->OnReceive(msg, static_cast<int>(len));
    if (data[0] & 2) {
      ostrad::xal::lcp::LcpDpMsg out;
      withCif.BuildObservation(msg, len, out);
    }
  });
  app->Stop();
  return 0;
}
