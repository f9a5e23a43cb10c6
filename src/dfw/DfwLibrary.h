// The agent's layer over the firewall library: the one process-wide library handle, the log
// bridge the library reports through, the port descriptor of a kernel filter, and the calls
// that set one filter setting or the device's packet-log limit.
//
// Contract: GetHandle creates the holder once (the first caller on any thread initialises the
// library; later callers get the stored handle). The log bridge runs on whatever thread called
// into the library and keeps no state. The other functions are stateless and reentrant.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "dfw/KernelFilterInfo.h"
#include "platform/pelqfw/FwApi.h"

namespace Havlo {

class DfwLibrary {
 public:
  static uint64_t GetHandle();

 private:
  DfwLibrary();
  uint64_t handle_ = 0;
};

// The bridge registered with the library: the formatted message becomes a firewall log record
// at the library's level; a message of 1024 characters or more is replaced by an error record.
void DfwLibraryLogCallback(int level, const char* format, va_list args);

// A text field of a kernel record, up to its first NUL and never past the field.
template <std::size_t N>
std::string DfwFieldText(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

void DfwFillFilterPort(const DfwKernelFilterRecord& filter, qvs_port_* port);
bool DfwSetExportVersion(const DfwKernelFilterRecord& filter, uint32_t version);
bool DfwSetFastPathFlag(const DfwKernelFilterRecord& filter, uint8_t flag);
// 0xFFFFFF disables packet logging, 0xFFFFFE enables it without a limit, any other value is the
// limit in packets per second.
bool DfwSetPacketLogLimit(uint32_t limit);

}  // namespace Havlo
