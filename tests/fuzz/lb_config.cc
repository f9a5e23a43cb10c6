// The load balancer: the database records of its objects (services, virtual servers, pools,
// application and persistence profiles, containers, switch-port group relations, and the
// switch ports the config table reports) into the load-balancer app, each transaction ending
// in its config update through FW_Ioctl command 43 to the firewall device, which must never
// refuse a message the app wrote; or config-update messages as anyone may hand them to
// command 43, into the device model's reader, each in a block of exactly its size; a message it
// refuses leaves what it holds as it was.
//
// Input: byte 0, bit 0: the rest is messages, each a 4-byte big-endian length and its bytes.
// Otherwise the rest is transactions: a u8 (bit 0: a full sync; bit 1: the records are the
// config table's switch-port records) and the records of ReadUpdateRecords.
#include <boost/intrusive_ptr.hpp>
#include <cstdlib>

#include "lbapp/LbAppImpl.h"
#include "platform/pelqfw/PelqDevice.h"
#include "platform/pelqfw/PelqLbConfig.h"
#include "runtime/GlobalLock.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/UpdateRecords.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  using namespace Havlo::fuzz;
  if (size < 1) return 0;
  if (data[0] & 1) {
    PelqFirewall::FwLbState state;
    ForEachLengthPrefixed(data + 1, size - 1, [&state](const std::string& message) {
      HeapBytes block = HeapCopy(reinterpret_cast<const uint8_t*>(message.data()), message.size());
      std::string why;
      const uint64_t before = state.updates;
      const std::string held = PelqFirewall::LbDumpText(state);
      const bool applied = PelqFirewall::ApplyLbConfig(block.get(), static_cast<uint32_t>(message.size()), state, &why);
      if (applied != (state.updates == before + 1) || (!applied && why.empty())) std::abort();
      if (!applied && PelqFirewall::LbDumpText(state) != held) std::abort();  // a refused message changes nothing
    });
    (void)PelqFirewall::LbDumpText(state);
    return 0;
  }
  // Service, virtual server, pool, application and persistence profiles, container, relation.
  static const std::vector<uint32_t> kTypes{72, 63, 69, 64, 68, 31, 130, 2};
  PelqFirewall::FwDevice& device = PelqFirewall::FwDevice::Instance();
  device.Reset();
  boost::intrusive_ptr<LbAppImpl> app(new LbAppImpl(nullptr, nullptr, nullptr));
  app->Start();
  InputReader in(data + 1, size - 1);
  while (!in.Empty()) {
    const uint8_t flags = in.U8();
    std::list<CairnDBUpdateMsg> records = ReadUpdateRecords(in, kTypes);
    if (flags & 2) {
      GlobalLockGuard lock(*GlobalRecursiveMutex());
      app->ProcessConfigDesiredStateUpdate(records, flags & 1);
    } else {
      app->UpdateDesiredState(records, flags & 1);
    }
    if (!device.LbConfig().lastRefusal.empty()) std::abort();  // the app wrote a message the datapath refuses
  }
  (void)device.LbDump();
  device.Reset();
  return 0;
}
