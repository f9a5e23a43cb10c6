// The blocks of a live-trace capture file (pcapng, numbers in the host's byte order): the
// section header and the Ethernet interface description written when a file is created, and
// one enhanced packet block per captured packet, its comment naming the packet's offloads.
//
// Contract: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Havlo::pcapng {

inline constexpr size_t kSectionHeaderLength = 44;
inline constexpr size_t kInterfaceDescriptionLength = 24;

// The metadata of one captured packet that its comment shows.
struct PacketFields {
  uint32_t packetId = 0;
  bool vlanValid = false;
  int32_t vlanId = 0;
  bool vniValid = false;
  uint32_t vni = 0;
  bool tso = false, csum = false, csumVfd = false, innerOffload = false, innerCsumVfd = false;
};

std::string SectionHeaderBlock();
std::string InterfaceDescriptionBlock();
// "PKTID 7 VLAN 10 TSO 0 CSUM 1 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0".
std::string PacketComment(const PacketFields& fields);
// n rounded up to a multiple of 4.
inline size_t Padded(size_t n) { return (n + 3) & ~size_t(3); }
// Block type 6: interface 0, the timestamp's halves, the captured bytes as both lengths, the
// comment option (its length the padded length of the text with its NUL), end of options.
std::string EnhancedPacketBlock(uint64_t timestamp, const unsigned char* data, uint32_t length,
                                const std::string& comment);

}  // namespace Havlo::pcapng
