// xala-ctl's reading of what the agent sends on the agent link: one connection's bytes into the
// tool's frame reader, in pieces, each in a heap block of exactly its size, every message read
// printed as the tool prints it.
//
// Input: byte 0 is the size of the pieces the stream arrives in (0: all at once); the rest is
// the stream.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/support/FuzzSupport.h"
#include "tools/xala-ctl/MessageText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = data[0] == 0 ? size : data[0];
  xal::xalactl::FrameReader reader;
  for (size_t at = 1; at < size && !reader.bad(); at += piece) {
    const size_t n = std::min(piece, size - at);
    Havlo::fuzz::HeapBytes bytes = Havlo::fuzz::HeapCopy(data + at, n);
    reader.Append(bytes.get(), n);
    while (auto msg = reader.Next()) (void)xal::xalactl::MessageLine(*msg);
  }
  return 0;
}
