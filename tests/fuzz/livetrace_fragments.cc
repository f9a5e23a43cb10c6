// The kernel's fragmented live-trace messages (type 50) into their reassembly, each in a block
// of exactly its size; every completed body is written as a capture file's packet block, which
// is checked against its own length fields.
//
// Input: the live-trace channel's byte stream. A message of another type than 50 stands for
// time passing: the clock moves on by its type's low byte in seconds and old chains expire.
#include <cstring>

#include "tests/fuzz/support/FuzzSupport.h"
#include "trace/livetrace/FragmentChains.h"
#include "trace/livetrace/PcapngBlocks.h"

namespace {

uint32_t HostU32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The block is as long as both its length fields, a multiple of 4, and holds the packet.
void CheckBlock(const std::string& block, const std::vector<uint8_t>& packet) {
  const uint32_t total = HostU32(block, 4);
  if (total != block.size() || total % 4 != 0 || HostU32(block, block.size() - 4) != total) std::abort();
  if (HostU32(block, 20) != packet.size() || HostU32(block, 24) != packet.size()) std::abort();
  if (!packet.empty() && std::memcmp(block.data() + 28, packet.data(), packet.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  FragmentChains chains("LivetraceApp");
  time_t now = 1000;
  uint32_t packetId = 0;
  fuzz::ForEachKernelMessage(data, size, [&](const unsigned char* msg, size_t len) {
    if ((msg[0] << 8 | msg[1]) != 50) {
      now += msg[1];
      chains.Expire(now);
      return;
    }
    std::optional<FragmentChains::Body> body = chains.Handle(msg, len, now);
    if (!body) return;
    pcapng::PacketFields fields;
    fields.packetId = ++packetId;
    fields.vlanValid = body->type & 1;
    fields.vlanId = body->type;
    const std::string block = pcapng::EnhancedPacketBlock(static_cast<uint64_t>(now) * 1000000, body->bytes.data(),
                                                          static_cast<uint32_t>(body->bytes.size()),
                                                          pcapng::PacketComment(fields));
    CheckBlock(block, body->bytes);
  });
  if (chains.Size() > 256) std::abort();
  return 0;
}
