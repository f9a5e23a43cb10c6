// The kernel flow cache: its settings from the config app's configuration, their programming
// through the flow-cache character device, and the flow-cache switch properties (5 and 6).
//
// Contract: no state of its own and no lock; ProgramFlowCache runs on the caller's thread (the
// converter's start). The device is reached through IFlowCacheDevice, so the ioctls can be
// recorded where no such device exists.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "link/KcpMessage.h"

namespace Havlo {

struct FlowCacheSettings {
  bool enabled = true;
  bool mcastEnabled = true;
  uint32_t flowExprTime = 180;        // seconds, valid 5..360
  uint32_t flowAgingInterval = 360;   // seconds, valid 5..86400
};

FlowCacheSettings ReadFlowCacheSettings(const boost::property_tree::ptree& config);

// The parameter block of the set-parameter request: {u64 milliseconds; u32 id; 4 zero bytes}.
struct FlowCacheParam {
  uint64_t valueMs = 0;
  uint32_t paramId = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(FlowCacheParam) == 16);
struct FlowCacheRequest {
  uint32_t length = sizeof(FlowCacheParam);
  FlowCacheParam* param = nullptr;
};

inline constexpr unsigned long kFlowCacheSetParam = 10;
inline constexpr uint32_t kFcParamFlowExprTime = 2;
inline constexpr uint32_t kFcParamFlowAgingInterval = 3;
inline constexpr const char* kFlowCacheDevice = "/dev/fc";

class IFlowCacheDevice {
 public:
  virtual ~IFlowCacheDevice() = default;
  // Each returns 0 on success, else an errno value.
  virtual int Open(const std::string& path) = 0;
  virtual int Ioctl(unsigned long request, FlowCacheRequest& arg) = 0;
  virtual int Close() = 0;
};

// The flow-cache character device (open read-only, ioctl, close), reached through the
// platform's stand-in (platform/flowcache: the device's socket under XAL_ROOT).
class SystemFlowCacheDevice : public IFlowCacheDevice {
 public:
  int Open(const std::string& path) override;
  int Ioctl(unsigned long request, FlowCacheRequest& arg) override;
  int Close() override;

 private:
  int fd_ = -1;
};

// A stand-in: opens the path (a plain file under XAL_ROOT will do) and records every request
// instead of issuing it; failIoctlFor makes the request of that parameter ID fail with EIO.
class RecordingFlowCacheDevice : public IFlowCacheDevice {
 public:
  struct Record {
    unsigned long request;
    uint32_t length;
    FlowCacheParam param;
  };
  int Open(const std::string& path) override;
  int Ioctl(unsigned long request, FlowCacheRequest& arg) override;
  int Close() override;

  std::vector<Record> records;
  uint32_t failIoctlFor = 0;
  bool closed = false;

 private:
  int fd_ = -1;
};

// Logs the settings, opens RootedPath("/dev/fc") and sets the expiry time and the aging interval
// (each only when in range); every failure is logged, none stops the caller.
void ProgramFlowCache(const FlowCacheSettings& settings, IFlowCacheDevice& device);

// One item for switchId with switch property 5 ("true" for mode 1, empty otherwise), and one with
// property 6 when mcastEnabled. Each item owns its TLV.
void AppendFlowCacheProperties(std::list<QSWPropertyItem>& out, const std::string& switchId, uint8_t mode,
                               bool mcastEnabled);

// A switch property TLV {u16 type, u16 length, value}, allocated with the kernel-message
// allocator (freed by the sender); an empty value gives the bare 4-byte header.
QSWPropertyItem MakeQswItem(const std::string& switchId, uint16_t type, const std::string& value);

}  // namespace Havlo
