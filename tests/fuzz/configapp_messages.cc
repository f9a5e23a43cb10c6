// Messages of the configuration channel (session control, split and whole updates with
// their VIF and uplink TLVs, notifications, anything else), as the channel hands them to
// the config app, each in a block of exactly its size.
//
// Input: byte 0 picks how far the datapath session has come (no link, Session Open sent,
// Open ACK received, Full Sync End received); the rest is the channel's byte stream.
#include "tests/fuzz/support/ConfigAppUnderFuzz.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo::fuzz;
  if (size < 1) return 0;
  ConfigAppUnderFuzz app;
  app.Bring(static_cast<ConfigAppUnderFuzz::Session>(data[0] % 4));
  ForEachKernelMessage(data + 1, size - 1, [&app](const unsigned char* msg, size_t len) {
    app.App().OnMessage(msg, static_cast<int>(len));
  });
  return 0;
}
