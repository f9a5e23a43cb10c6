// Operators' text of a KCP message: any bytes, in a block of exactly their size, both the
// sized form (messages from the datapath) and, where the length field is the block's size,
// the form that trusts the length field (the agent's own messages).
#include <cstdlib>
#include <cstring>

#include "link/KcpDump.h"
#include "link/KcpMessage.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  fuzz::HeapBytes msg = fuzz::HeapCopy(data, size);
  char out[kKcpDumpBufferSize];
  const size_t n = FormatKCPMsg(msg.get(), size, out);
  if (n >= kKcpDumpBufferSize || out[n] != '\0' || std::strlen(out) != n) std::abort();
  DumpKCPMsg(kLogInfo, msg.get(), size);
  if (size >= kcp::kHeaderSize && kcp::MsgLength(msg.get()) == size) DumpKCPMsg(kLogInfo, msg.get());
  return 0;
}
