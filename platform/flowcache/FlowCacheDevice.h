// The kernel's flow cache as the agent reaches it (stand-in): its character device "/dev/fc"
// under XAL_ROOT, opened read-only, and its set-parameter ioctl (10). The ioctl's argument is 16
// bytes, {u32 length (16); 4 bytes; the address of the parameter}, the parameter 16 bytes,
// {u64 value in milliseconds; u32 parameter id; u32 zero}, both in host byte order. Parameter 2
// is the flow expiry time, 3 the flow aging interval.
//
// State, as the kernel keeps it: the value of each parameter set (the last one), and the
// requests it accepted, in order. A request is refused with EFAULT (no argument or no parameter
// address), ENOTTY (another ioctl), EINVAL (a length other than 16, a parameter id the cache
// does not have, a reserved word that is not zero, a value of 0); a refused request changes
// nothing.
//
// Contract: every call thread-safe under the model's one mutex. The calls reach the device at
// its socket (each descriptor of FcDeviceOpen one connection; FlowCacheDeviceWire below), which
// the datapath simulator's switch module serves with this model; once a test has made the
// process-wide model (FlowCacheKernel::Instance()) they call it in process instead, and then
// the device file must exist (tests create it). With no socket at the path FcDeviceOpen fails
// with ENOENT, as opening an absent device does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kdev/DeviceWire.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace FlowCache {

inline constexpr const char* kDevicePath = "/dev/fc";
inline constexpr unsigned long kSetParam = 10;
inline constexpr uint32_t kParamFlowExprTime = 2;
inline constexpr uint32_t kParamFlowAgingInterval = 3;
inline constexpr uint32_t kParamBytes = 16;
inline constexpr size_t kArgumentBytes = 16;

// open(path, O_RDONLY): the descriptor, or -1 with errno.
int FcDeviceOpen(const std::string& path);
// ioctl on a descriptor of FcDeviceOpen: 0, or -1 with errno (EBADF for a descriptor it did not
// open, and the model's refusals).
int FcDeviceIoctl(int fd, unsigned long request, void* argument);
int FcDeviceClose(int fd);

// One accepted request.
struct FcCall {
  uint32_t paramId = 0;
  uint64_t valueMs = 0;
  bool operator==(const FcCall&) const = default;
};

class FlowCacheKernel {
 public:
  // The process-wide in-process model; making it installs the in-process models.
  static FlowCacheKernel& Instance();
  FlowCacheKernel() = default;
  FlowCacheKernel(const FlowCacheKernel&) = delete;
  FlowCacheKernel& operator=(const FlowCacheKernel&) = delete;
  void Reset();

  // The next request fails with err, once.
  void FailNext(int err);
  // The value of a parameter, once set.
  std::optional<uint64_t> Param(uint32_t id) const;
  std::vector<FcCall> Calls() const;
  // "flow-cache expiry <ms> ms aging <ms> ms" (each part only once set), or "" while none is.
  std::string Dump() const;

  // An ioctl on the device with the request's parameter bytes (null: the argument named no
  // parameter); `length` is the argument's length field. 0, or -1 with errno.
  int Apply(unsigned long request, bool hasArgument, uint32_t length, const uint8_t* param);

  // The calls in process.
  int Open(const std::string& path);
  int Ioctl(int fd, unsigned long request, void* argument);
  int Close(int fd);

 private:
  mutable xal::Mutex mu_;
  std::map<uint32_t, uint64_t> params_ XAL_GUARDED_BY(mu_);
  std::vector<FcCall> calls_ XAL_GUARDED_BY(mu_);
  std::optional<int> fault_ XAL_GUARDED_BY(mu_);
  std::set<int> open_ XAL_GUARDED_BY(mu_);
};

// The device on its socket (platform/kdev/DeviceWire.h): each ioctl one request, its command the
// ioctl's number; payload u8 1 and the argument's u32 length and a blob of the parameter (the
// argument's length of bytes at its parameter address, at most kMaxParamBlob; empty when the
// address is 0), or u8 0 for a null argument. Reply: result and errno, no payload.
inline constexpr size_t kMaxParamBlob = 64;
xal::kdev::Reply ServeFcDevice(FlowCacheKernel& kernel, const xal::kdev::Request& request);

}  // namespace FlowCache
