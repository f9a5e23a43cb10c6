// The two character devices of service insertion, opened for each request and closed after
// it: the overlay module's (MAC-table entries of service VMs) and the SPF device (its failure
// indication). Paths under XAL_ROOT.
//
// Contract: no state; any thread. Each returns 0, or -1 with errno set.
#pragma once

#include <cstdint>

namespace Havlo {

inline constexpr unsigned long kMacTableAddIoctl = 50;
inline constexpr unsigned long kMacTableDeleteIoctl = 51;
inline constexpr unsigned long kSpfAlarmIoctl = 8195;
inline constexpr uint32_t kMaxVni = 0xFFFFFF;

// The MAC-table request and entry for (switchName, vni, mac) through ioctl 50 (add) or 51.
// A null name or a VNI outside 1..16777215: EINVAL, the device untouched.
int MacTableEntryIoctl(const char* switchName, uint32_t vni, const uint8_t mac[6], bool add);
int OverlayDeviceIoctl(unsigned long command, void* argument);
int SpfDeviceIoctl(unsigned long command, void* argument);

}  // namespace Havlo
