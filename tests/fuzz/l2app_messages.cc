// Messages of the overlay channel (session control, VNI and instance changes, out-of-sync
// reports, the module's Update reports of VTEPs, VM MACs and routing-domain VTEPs, its MAC, ARP
// and neighbour-discovery queries, TEP alarms, anything else), as the channel hands them to the
// overlay app, each in a block of exactly its size.
//
// Input: byte 0 picks how far the mapping session has come (bits 0-1: no link, Session Open
// sent, Open ACK received, Full Sync End received) and, with bit 2, a switch joined with its
// forwarding tables in the desired state (queries find them, reports land in its records); the
// rest is the channel's byte stream.
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/L2AppUnderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo::fuzz;
  if (size < 1) return 0;
  L2AppUnderFuzz app;
  app.Bring(static_cast<L2AppUnderFuzz::Session>(data[0] % 4));
  if (data[0] & 4) app.Populate();
  ForEachKernelMessage(data + 1, size - 1, [&app](const unsigned char* msg, size_t len) { app.Deliver(msg, len); });
  return 0;
}
