// Live-trace requests (a serialised LivetraceMsg as the agent link hands it over) into the
// request road's kernel message: every field checked, the filter text built and compiled, the
// capture file set up. A message that comes out must hold its length field's bytes and be a
// create of at least 48 bytes or a delete of 13.
#include <cstdlib>

#include "tests/fuzz/support/FuzzSupport.h"
#include "trace/livetrace/LivetraceAppImpl.h"
#include "trace/livetrace/LtrMessages.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace {

// Knows the switch of every port whose high half is 1.
class OnePathsonde : public Havlo::PathsondeApp {
 public:
  void Start() override {}
  void Stop() override {}
  void UpdateDesiredState(std::list<Havlo::CairnDBUpdateMsg>&, bool) override {}
  bool SendMsgToDP(unsigned char*) override { return false; }
  void SendUpdateToController(const unsigned char*, size_t) override {}
  const Havlo::ObservationBuilder& Builder() const override { return builder_; }
  bool FindSwitchPort(uint64_t hi, uint64_t, uint64_t* switchHi, uint64_t* switchLo) override {
    if (hi != 1) return false;
    *switchHi = 2;
    *switchLo = 3;
    return true;
  }

 private:
  Havlo::ObservationBuilder builder_{"PathsondeApp", nullptr, nullptr};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true, .tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  ostrad::xal::livetrace::LivetraceMsg msg;
  if (!msg.ParseFromArray(data, static_cast<int>(size))) return 0;
  boost::intrusive_ptr<PathsondeApp> pathsonde(new OnePathsonde);
  boost::intrusive_ptr<LivetraceAppImpl> app(
      new LivetraceAppImpl("livetrace_fuzz_pyxlink", nullptr, nullptr, pathsonde, nullptr));
  app->Start();
  unsigned char* out = app->BuildLtrMsg(msg);
  if (out != nullptr) {
    const uint16_t type = ltr::U16(out, 0), length = ltr::U16(out, 2);
    if (!(type == ltr::kCreate && length >= ltr::kCreateFixedLength) &&
        !(type == ltr::kDelete && length == ltr::kDeleteLength))
      std::abort();
    const std::string dump = ltr::Dump(out, length);
    if (dump.size() > 511) std::abort();
    std::free(out);
  }
  app->Stop();
  return 0;
}
