#include "trace/livetrace/PcapngBlocks.h"

#include <cstdio>
#include <cstring>

namespace Havlo::pcapng {
namespace {

template <class T>
void Put(std::string& out, T value) {
  char b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  out.append(b, sizeof(T));
}

}  // namespace

std::string SectionHeaderBlock() {
  std::string b;
  Put<uint32_t>(b, 0x0A0D0D0A);
  Put<uint32_t>(b, kSectionHeaderLength);
  Put<uint32_t>(b, 0x1A2B3C4D);
  Put<uint16_t>(b, 1);
  Put<uint16_t>(b, 0);
  Put<int64_t>(b, -1);
  Put<uint16_t>(b, 3);  // operating system
  Put<uint16_t>(b, 8);
  b.append("hvxi\0\0\0\0", 8);
  Put<uint32_t>(b, 0);
  Put<uint32_t>(b, kSectionHeaderLength);
  return b;
}

std::string InterfaceDescriptionBlock() {
  std::string b;
  Put<uint32_t>(b, 1);
  Put<uint32_t>(b, kInterfaceDescriptionLength);
  Put<uint16_t>(b, 1);  // Ethernet
  Put<uint16_t>(b, 0);
  Put<uint32_t>(b, 65535);
  Put<uint32_t>(b, 0);
  Put<uint32_t>(b, kInterfaceDescriptionLength);
  return b;
}

std::string PacketComment(const PacketFields& f) {
  char buf[4096];
  int n = std::snprintf(buf, sizeof buf, "PKTID %u", f.packetId);
  if (f.vlanValid) n += std::snprintf(buf + n, sizeof buf - n, " VLAN %d", f.vlanId);
  if (f.vniValid) n += std::snprintf(buf + n, sizeof buf - n, " VNI %u", f.vni);
  std::snprintf(buf + n, sizeof buf - n, " TSO %d CSUM %d CSUMVFD %d ENCAP %d ENCAPCSUMVFD %d", int(f.tso), int(f.csum),
                int(f.csumVfd), int(f.innerOffload), int(f.innerCsumVfd));
  return buf;
}

std::string EnhancedPacketBlock(uint64_t timestamp, const unsigned char* data, uint32_t length,
                                const std::string& comment) {
  const size_t option = Padded(comment.size() + 1);
  const uint32_t total = static_cast<uint32_t>(40 + Padded(length) + option);
  std::string b;
  b.reserve(total);
  Put<uint32_t>(b, 6);
  Put<uint32_t>(b, total);
  Put<uint32_t>(b, 0);
  Put<uint32_t>(b, static_cast<uint32_t>(timestamp >> 32));
  Put<uint32_t>(b, static_cast<uint32_t>(timestamp));
  Put<uint32_t>(b, length);
  Put<uint32_t>(b, length);
  b.append(reinterpret_cast<const char*>(data), length);
  b.append(Padded(length) - length, '\0');
  Put<uint16_t>(b, 1);  // comment
  Put<uint16_t>(b, static_cast<uint16_t>(option));
  b.append(comment);
  b.append(option - comment.size(), '\0');
  Put<uint32_t>(b, 0);
  Put<uint32_t>(b, total);
  return b;
}

}  // namespace Havlo::pcapng
