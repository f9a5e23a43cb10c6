// The packet-filter framework's device "/dev/hkfilter" on its socket (platform/kdev/
// DeviceWire.h): one request per HKF_Ioctl, its command the ioctl's.
//
// Request payload: the request block (HkfRevalidateRequest for command 10, HkfTableRequest for
// every other), then for commands 1 and 6 with a table the table's `size` bytes.
// Reply: result and errno of the ioctl; payload the request block as the framework left it
// (its table address that of the caller), then for command 4 the `size` bytes it read.
//
// Contract: HkfDeviceIoctl is the caller's side (any thread; one connection per process, calls
// one at a time); ServeHkfDevice the device's, which reads a request only within its bytes and
// answers a malformed one with -1 and EINVAL without touching the tables.
#pragma once

#include <cstdint>

#include "platform/hkf/HkfApi.h"
#include "platform/kdev/DeviceWire.h"

namespace PacketFilter {

int HkfDeviceIoctl(uint32_t command, void* request);
xal::kdev::Reply ServeHkfDevice(Framework& framework, const xal::kdev::Request& request);

}  // namespace PacketFilter
