// The overlay app's database inputs: the logical-switch configuration of the config cache
// (VNI, routing domain, MAC limit, subnet access mode and the rest) and the desired L2 state of
// the L2 cache (switch and routing-domain forwarding tables with their VTEPs, VM MACs and IPs,
// TEP-group labels, VTEP groups), as the caches hand the app the records the decoders made of
// database objects; ids, values and span contexts are the input's bytes.
//
// Input: byte 0 picks how far the mapping session has come (bits 0-1, as in l2app_messages)
// and, with bit 2, a switch already joined with its forwarding tables; then transactions of a
// u8 (bit 0: the L2 cache, else the config cache; bit 1: a full sync) and the records of
// ReadUpdateRecords.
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
  static const std::vector<uint32_t> kConfigTypes{ObjType::LOG_SWITCH_CONFIG, ObjType::LOG_SWITCH_PORT_CONFIG};
  static const std::vector<uint32_t> kL2Types{L2::LOG_SWITCH_FIB, L2::ROUTING_DOMAIN_FIB, L2::L2_VTEP_GROUP_OBJECT};
  if (size < 1) return 0;
  InputReader in(data, size);
  const uint8_t setup = in.U8();
  L2AppUnderFuzz app;
  app.Bring(static_cast<L2AppUnderFuzz::Session>(setup % 4));
  if (setup & 4) app.Populate();
  while (!in.Empty()) {
    const uint8_t head = in.U8();
    const bool l2 = head & 1;
    std::list<CairnDBUpdateMsg> records = ReadUpdateRecords(in, l2 ? kL2Types : kConfigTypes);
    if (l2) {
      app.L2().UpdateDesiredState(records, head & 2);
    } else {
      app.Config().UpdateDesiredState(records, head & 2);
    }
  }
  return 0;
}
