// The service-insertion kernel's devices on their sockets (platform/kdev/DeviceWire.h): the
// service-insertion device "/dev/xal-pelq-si" takes SI_Ioctl, the overlay module's device its
// MAC-table ioctls 50 and 51, the SPF device ioctl 8195; each call one request whose command
// is the call's.
//
// SI_Ioctl request payload: u8 1 and the 32-byte request block (u8 0 for a null block); a blob
// of the entry list (the block's input length of bytes at its input address; empty when the
// address is 0); a blob of the entry the list points to (for the set commands 3, 10 and 26 the
// list's entry size, for the delete commands 4 and 5 the 38- or 5-byte record; empty when the
// list names none). Reply: result and errno; payload a blob of the 8 bytes written at the
// output address (empty when the block gave none).
// Device ioctl request payload: u8 1 and the 24-byte argument of ioctls 50, 51 and 8195 (no
// bytes for another command; u8 0 for a null argument); a blob of the MAC-table entry (the
// argument's entry size of bytes at its entry address). Reply payload: a blob of the 8 bytes
// of the SPF indication written at the argument's output address.
//
// Contract: the caller's side keeps one connection per process for SI_Ioctl and one per
// descriptor of SiSocketOpen (opened anew for each device request, as the app does); any
// thread. The device's side reads a request only within its bytes: one whose blobs disagree
// with the lengths and addresses it gives is answered -1 and EINVAL, the model untouched.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kdev/DeviceWire.h"
#include "platform/pelqsi/SiKernel.h"

namespace PelqSi {

int SiSocketIoctl(uint32_t command, void* request);
int SiSocketOpen(const std::string& path);
int SiSocketDeviceIoctl(int fd, unsigned long command, void* argument);
int SiSocketClose(int fd);

// SI_Ioctl at the service-insertion device.
xal::kdev::Reply ServeSiIoctl(SiKernel& kernel, const xal::kdev::Request& request);
// An ioctl at the overlay module's or the SPF device.
xal::kdev::Reply ServeSiDevice(SiKernel& kernel, SiDevice device, const xal::kdev::Request& request);

}  // namespace PelqSi
