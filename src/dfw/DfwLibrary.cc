/*
 * Opens the firewall library once per process and wraps the calls made on its handle. The first
 * GetHandle call runs the constructor, which registers the log bridge and then initialises the
 * library. The filter setters turn a kernel filter record into a port descriptor and pass it with
 * that handle, while the packet-log limit goes through an ioctl and needs no handle from here.
 */
#include "dfw/DfwLibrary.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dfw/DfwLog.h"
#include "link/MessageLogText.h"
#include "runtime/LogCatalogue.h"
#include "runtime/Paths.h"

namespace Havlo {

namespace {

constexpr uint32_t kDisablePacketLog = 0xFFFFFF;
constexpr uint32_t kUnlimitedPacketLog = 0xFFFFFE;

}  // namespace

uint64_t DfwLibrary::GetHandle() {
  static const DfwLibrary library;
  return library.handle_;
}

DfwLibrary::DfwLibrary() {
  DFW_LOG(kLogInfo, "dfw: Register pelqfw library logger\n");
  // Registered before FW_Initialize so that the bridge is already in place while the library
  // starts.
  FW_RegisterLogger(&DfwLibraryLogCallback, 4);
  DFW_LOG(kLogInfo, "dfw: Initializing pelq library\n");
  const std::string device = RootedPath("/dev/xal-pelq");
  const char* options[] = {"FWIODeviceName", device.c_str()};
  uint32_t libraryVersion = 0;
  handle_ = 0;
  const FWStatus_t status = FW_Initialize(0x10000, &libraryVersion, 1, 2, options, &handle_);
  // A failure is only logged: the static holder stays constructed, so later GetHandle calls return
  // the same stored value and do not try again.
  if (status != FW_STATUS_OK) {
    DFW_LOG(kLogError, "dfw: Failed to initialize pelq library: %1\n", FW_StatusToString(status))
        .AddTag("errorCode:DFWERR_INIT_IO_FAILED");
  } else {
    DFW_LOG(kLogInfo, "dfw: Initialized pelq library\n");
  }
}

void DfwLibraryLogCallback(int level, const char* format, va_list args) {
  char buf[1024];
  const int length = std::vsnprintf(buf, sizeof buf, format, args);
  // vsnprintf returns the length the full text needs, so 1023 still fits beside the NUL while 1024
  // means a cut text; a negative value is a formatting error.
  if (length >= 0 && length <= 1023) {
    try {
      // The text is passed as an argument, not as the format, so a percent sign in it is not
      // interpreted again.
      DFW_LOG(static_cast<LogLevel>(level), "%1", LogText(buf));
    } catch (...) {
      WriteRawSyslog(LOG_ERR, std::string("dfw: framework logger failure while logging message - ") + buf);
    }
    return;
  }
  try {
    HAVLO_LOG(kLogError, "dfw: bad length (%1) of log message, format is %2", length,
              LogText(format ? format : ""));
  } catch (...) {
    WriteRawSyslog(LOG_ERR, "dfw: framework logger failure while logging message of " + std::to_string(length) +
                                " bytes and format " + (format ? format : ""));
  }
}

void DfwFillFilterPort(const DfwKernelFilterRecord& filter, qvs_port_* port) {
  std::memset(port, 0, sizeof *port);
  const std::string agent = DfwFieldText(filter.agentName);
  const std::string name = DfwFieldText(filter.filterName);
  // Copies at most one byte less than the field, so the zeroed last byte remains as the terminator
  // of a cut name.
  std::memcpy(port->agent, agent.data(), std::min<std::size_t>(agent.size(), sizeof port->agent - 1));
  std::memcpy(port->name, name.data(), std::min<std::size_t>(name.size(), sizeof port->name - 1));
  port->kind = static_cast<uint8_t>((port->kind & 0xF0) | kFwPortKindFilter);
  DFW_LOG(kLogTrace, "dfw: qvsport: %1 filter %2\n", LogText(DfwFieldText(port->agent)),
          LogText(DfwFieldText(port->name)));
}

bool DfwSetExportVersion(const DfwKernelFilterRecord& filter, uint32_t version) {
  qvs_port_ port;
  DfwFillFilterPort(filter, &port);
  return FW_SetTravantExportver(DfwLibrary::GetHandle(), &port, nullptr, &version) == FW_STATUS_OK;
}

bool DfwSetFastPathFlag(const DfwKernelFilterRecord& filter, uint8_t flag) {
  qvs_port_ port;
  DfwFillFilterPort(filter, &port);
  // Widened to 32 bits because the call receives a pointer to a 32-bit value.
  const uint32_t value = flag;
  return FW_FpFlag(DfwLibrary::GetHandle(), &port, nullptr, &value, 0) == FW_STATUS_OK;
}

bool DfwSetPacketLogLimit(uint32_t limit) {
  auto payload = std::make_unique<FwPacketLogPayload>();
  std::memset(payload.get(), 0, sizeof *payload);
  payload->enable = 1;
  payload->burst = 0xFFFFFFFF;
  payload->interval = 0xFFFFFFFF;
  // The payload carries limitEnabled 0 and limit 0xFFFFFFFF for 0xFFFFFF, 1 and 0 for 0xFFFFFE,
  // and 1 and 500 for a limit of 500.
  if (limit == kDisablePacketLog) {
    payload->limitEnabled = 0;
    payload->limit = 0xFFFFFFFF;
  } else if (limit == kUnlimitedPacketLog) {
    payload->limitEnabled = 1;
    payload->limit = 0;
  } else {
    payload->limitEnabled = 1;
    payload->limit = limit;
  }
  // The request holds the payload's address as an integer, so the payload must live until the
  // ioctl returns.
  FwIoctlRequestHeader request{kFwIoctlPacketLogLimit, 0, sizeof *payload,
                               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(payload.get()))};
  errno = 0;
  if (FW_Ioctl(kFwIoctlPacketLogLimit, &request) >= 0) return true;
  // Saved at once, because logging may change errno; it is reported only when the request's own
  // status is 0.
  const int error = errno;
  const int32_t status = request.status;
  if (status != 0) {
    HAVLO_LOG(kLogError, "Unable to set log limit: %1\n", static_cast<uint32_t>(status));
  } else {
    HAVLO_LOG(kLogError, "Unable to set log limit: %1\n", std::strerror(error));
  }
  return false;
}

}  // namespace Havlo
