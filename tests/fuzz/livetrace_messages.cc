// Live-trace channel messages (invalidations, barriers, onboarding, counter, trace and capture
// results, fragments, anything else) as the channel hands them to the live-trace app, each in
// a block of exactly its size, after the app has started with capturing sessions.
//
// Input: byte 0 picks the sessions (bit 0: session 1 captures forward, bit 1: session 2
// captures backward); the rest is the channel's byte stream.
#include <cstdlib>

#include "tests/fuzz/support/FuzzSupport.h"
#include "trace/livetrace/LivetraceAppImpl.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace {

class NoPathsonde : public Havlo::PathsondeApp {
 public:
  void Start() override {}
  void Stop() override {}
  void UpdateDesiredState(std::list<Havlo::CairnDBUpdateMsg>&, bool) override {}
  bool SendMsgToDP(unsigned char*) override { return false; }
  void SendUpdateToController(const unsigned char*, size_t) override {}
  const Havlo::ObservationBuilder& Builder() const override { return builder_; }
  bool FindSwitchPort(uint64_t, uint64_t, uint64_t*, uint64_t*) override { return false; }

 private:
  Havlo::ObservationBuilder builder_{"PathsondeApp", nullptr, nullptr};
};

// A create body (offset 4 on) of the session and direction byte.
void Capture(Havlo::LivetraceAppImpl& app, uint64_t session, uint8_t direction) {
  unsigned char body[44] = {};
  for (int i = 7; i >= 0; --i, session >>= 8) body[i] = static_cast<unsigned char>(session);
  body[43] = direction;
  if (!app.CreatePktcapFile(body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true, .tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  if (size < 1) return 0;
  boost::intrusive_ptr<PathsondeApp> pathsonde(new NoPathsonde);
  boost::intrusive_ptr<LivetraceAppImpl> app(
      new LivetraceAppImpl("livetrace_fuzz_pyxlink", nullptr, nullptr, pathsonde, nullptr));
  app->Start();
  if (data[0] & 1) Capture(*app, 1, 0);
  if (data[0] & 2) Capture(*app, 2, 2);
  fuzz::ForEachKernelMessage(data + 1, size - 1, [&app](const unsigned char* msg, size_t len) {
    app->OnReceive(msg, static_cast<int>(len));
  });
  if (app->Sessions() > 2) std::abort();
  app->Stop();
  return 0;
}
