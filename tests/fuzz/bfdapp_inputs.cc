// What drives the BFD session app: the dispatcher's global BFD records (type 214), the config
// cache's switch and transport-node records, both halves of the L2 cache (local and remote
// VTEPs of switches and routing domains, VTEP-group labels and groups) and the overlay
// channel's messages, whose VNI joins and resend requests the overlay app hands on to it. The
// messages it sends through the overlay app are checked as the overlay app's are.
//
// Input: byte 0 as in l2app_messages (the mapping session's state, bit 2: a joined switch with
// its forwarding tables); then chunks of a u8 head (bits 0-2: 0 dispatcher records, 1 config
// records, 2 desired L2 records, 3 runtime L2 records, 4 one overlay-channel message as a
// Text16; bit 3: a full sync) and, for records, those of ReadUpdateRecords.
#include <boost/thread/recursive_mutex.hpp>

#include "bfdapp/BFDTableAppImpl.h"
#include "runtime/GlobalLock.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/L2AppUnderFuzz.h"
#include "tests/fuzz/support/UpdateRecords.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  using namespace Havlo::fuzz;
  static const std::vector<uint32_t> kDispatcherTypes{214};
  static const std::vector<uint32_t> kConfigTypes{ObjType::LOG_SWITCH_CONFIG, ObjType::TRANSPORT_NODE_CONFIG};
  static const std::vector<uint32_t> kL2Types{L2::LOG_SWITCH_STATE, L2::ROUTING_DOMAIN_VTEP, L2::LOG_SWITCH_FIB,
                                              L2::ROUTING_DOMAIN_FIB, L2::L2_VTEP_GROUP_OBJECT};
  if (size < 1) return 0;
  InputReader in(data, size);
  const uint8_t setup = in.U8();
  L2AppUnderFuzz app;
  boost::intrusive_ptr<BFDTableAppImpl> bfd(new BFDTableAppImpl(&app.Config(), &app.L2(), app.App(), nullptr));
  bfd->Start();
  app.Bring(static_cast<L2AppUnderFuzz::Session>(setup % 4));
  if (setup & 4) app.Populate();
  while (!in.Empty()) {
    const uint8_t head = in.U8();
    const bool full = head & 8;
    switch (head & 7) {
      case 0: {
        std::list<CairnDBUpdateMsg> records = ReadUpdateRecords(in, kDispatcherTypes);
        bfd->UpdateDesiredState(records, full);
        break;
      }
      case 1: {
        std::list<CairnDBUpdateMsg> records = ReadUpdateRecords(in, kConfigTypes);
        app.Config().UpdateDesiredState(records, full);
        break;
      }
      case 2: {
        std::list<CairnDBUpdateMsg> records = ReadUpdateRecords(in, kL2Types);
        app.L2().UpdateDesiredState(records, full);
        break;
      }
      case 3: {
        std::list<CairnDBUpdateMsg> records = ReadUpdateRecords(in, kL2Types);
        app.L2().UpdateRuntimeState(records, full);
        break;
      }
      default: {
        const std::string msg = in.Text16();
        app.Deliver(reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
        break;
      }
    }
  }
  std::list<BFDSessionInfo> table;
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd->GetBFDTable(&table);
  }
  bfd->Stop();
  return 0;
}
