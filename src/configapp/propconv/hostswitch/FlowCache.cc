/*
 * Reads the flow-cache settings, programs two timers into the flow-cache device and builds the
 * TLVs of switch properties 5 and 6. ProgramFlowCache opens the device, sends both timers through
 * SetParam and closes it again; the device object holds the descriptor between these calls, so
 * Open has to come first. The property side touches no device: its items carry kernel-message
 * buffers that whoever takes the list must free.
 */
#include "configapp/propconv/hostswitch/FlowCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "link/KernelMsgAlloc.h"
#include "platform/flowcache/FlowCacheDevice.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"

namespace Havlo {

FlowCacheSettings ReadFlowCacheSettings(const boost::property_tree::ptree& config) {
  FlowCacheSettings s;
  // A default applies to a missing key and also to text that does not convert, so a malformed
  // setting cannot throw here.
  s.enabled = config.get<bool>("features.flowCache.enabled", true);
  s.mcastEnabled = config.get<bool>("features.flowCache.mcastEnabled", true);
  s.flowExprTime = config.get<uint32_t>("features.flowCache.flowExprTime", 180);
  s.flowAgingInterval = config.get<uint32_t>("features.flowCache.flowAgingInterval", 360);
  return s;
}

// The request is passed to the ioctl by address, so its layout is fixed: length at 0, padding at
// 4, the pointer at 8.
static_assert(sizeof(FlowCacheRequest) == FlowCache::kArgumentBytes && offsetof(FlowCacheRequest, param) == 8);

int SystemFlowCacheDevice::Open(const std::string& path) {
  fd_ = FlowCache::FcDeviceOpen(path);
  return fd_ < 0 ? errno : 0;
}

int SystemFlowCacheDevice::Ioctl(unsigned long request, FlowCacheRequest& arg) {
  return FlowCache::FcDeviceIoctl(fd_, request, &arg) < 0 ? errno : 0;
}

int SystemFlowCacheDevice::Close() {
  const int rc = FlowCache::FcDeviceClose(fd_);
  fd_ = -1;
  return rc < 0 ? errno : 0;
}

int RecordingFlowCacheDevice::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

int RecordingFlowCacheDevice::Ioctl(unsigned long request, FlowCacheRequest& arg) {
  // The parameter block is copied because arg.param points at a local of SetParam. The record is
  // made before the failure check, so a failed request is recorded too.
  records.push_back({request, arg.length, *arg.param});
  return arg.param->paramId == failIoctlFor ? EIO : 0;
}

int RecordingFlowCacheDevice::Close() {
  closed = true;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc < 0 ? errno : 0;
}

namespace {

// Sets one parameter when value is in range. False when the ioctl failed (the caller ends).
bool SetParam(IFlowCacheDevice& device, uint32_t id, uint32_t value, uint32_t low, uint32_t high,
              const char* rangeText, const char* failText) {
  // An out-of-range value is logged but counts as success: no ioctl is issued and the next
  // parameter is still tried. The bounds themselves pass.
  if (value < low || value > high) {
    HAVLO_LOG(kLogError, rangeText, value, low, high);
    return true;
  }
  // Widened before the multiplication so that the product cannot wrap in 32 bits; 180 seconds
  // become 180000.
  FlowCacheParam param{static_cast<uint64_t>(value) * 1000, id, 0};
  FlowCacheRequest request{sizeof(param), &param};
  if (int err = device.Ioctl(kFlowCacheSetParam, request); err != 0) {
    HAVLO_LOG(kLogError, failText, value, std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace

void ProgramFlowCache(const FlowCacheSettings& s, IFlowCacheDevice& device) {
  HAVLO_LOG(kLogInfo, "QVSPropConvertor start: FC enabled %1, mcastEnabled %2, flowExprTime %3, flowAgingInterval %4",
            s.enabled, s.mcastEnabled, s.flowExprTime, s.flowAgingInterval);
  if (int err = device.Open(RootedPath(kFlowCacheDevice))) {
    HAVLO_LOG(kLogError, "Failed to open FC chardev %1", std::strerror(err));
    return;
  }
  const bool ok = SetParam(device, kFcParamFlowExprTime, s.flowExprTime, 5, 360,
                           "Failed to set FC flow expr time[%1]. Specify value between %2-%3 seconds",
                           "Failed to set FC flow expr time[%1] %2") &&
                  SetParam(device, kFcParamFlowAgingInterval, s.flowAgingInterval, 5, 86400,
                           "Failed to set FC flow aging interval[%1]. Specify value between %2-%3 seconds",
                           "Failed to set FC flow aging interval[%1] %2");
  // An ioctl failure ends the set-up; the device is closed either way.
  (void)ok;
  if (int err = device.Close()) {
    HAVLO_LOG(kLogError, "Failed to close FC chardev %1", std::strerror(err));
  }
}

QSWPropertyItem MakeQswItem(const std::string& switchId, uint16_t type, const std::string& value) {
  // The length field counts the 4-byte header as well as the value.
  const uint32_t length = static_cast<uint32_t>(4 + value.size());
  unsigned char* tlv = AllocKernelMsg(length);
  kcp::PutBe16(tlv, type);
  kcp::PutBe16(tlv + 2, static_cast<uint16_t>(length));
  if (!value.empty()) std::memcpy(tlv + 4, value.data(), value.size());
  return {switchId, tlv, length};
}

void AppendFlowCacheProperties(std::list<QSWPropertyItem>& out, const std::string& switchId, uint8_t mode,
                               bool mcastEnabled) {
  // The count of 5 takes in the terminating NUL, so mode 1 gives a TLV of 4 + 5 = 9 bytes.
  const std::string value = mode == 1 ? std::string("true", 5) : std::string();
  out.push_back(MakeQswItem(switchId, 5, value));
  if (mcastEnabled) out.push_back(MakeQswItem(switchId, 6, value));
}

}  // namespace Havlo
