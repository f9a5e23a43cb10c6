/*
 * Carries flow cache ioctls either to an in-process model or over a device socket, chosen on each
 * call by InProcessModels(). On the socket path the argument is flattened into a payload, and
 * ServeFcDevice unpacks such a payload on the serving side and passes it to Apply. The in-process
 * path reaches the same Apply directly, so both share one set of checks. Failures are reported as
 * -1 with errno.
 */
#include "platform/flowcache/FlowCacheDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/kdev/DeviceClient.h"

namespace FlowCache {

using xal::kdev::Bytes;
using xal::kdev::LoadAs;
using xal::kdev::Reply;
using xal::kdev::WireReader;
using xal::kdev::WireWriter;

namespace {

int Fail(int err) {
  errno = err;
  return -1;
}

// Allocated once and never deleted, so the sockets stay usable while other static objects are
// destroyed at exit.
xal::kdev::DeviceSockets& Sockets() {
  static auto* sockets = new xal::kdev::DeviceSockets();
  return *sockets;
}

// The argument's length field and the address of its parameter.
uint32_t LengthOf(const void* argument) { return LoadAs<uint32_t>(static_cast<const uint8_t*>(argument)); }
// The address is held as a 64-bit number at byte 8 of the argument, after the length and 4 more
// bytes.
const uint8_t* ParamOf(const void* argument) {
  return reinterpret_cast<const uint8_t*>(
      static_cast<uintptr_t>(LoadAs<uint64_t>(static_cast<const uint8_t*>(argument) + 8)));
}

}  // namespace

FlowCacheKernel& FlowCacheKernel::Instance() {
  static FlowCacheKernel* kernel = new FlowCacheKernel();
  xal::kdev::UseInProcessModels();
  return *kernel;
}

// Leaves open_ alone, so descriptors opened before a reset keep working.
void FlowCacheKernel::Reset() {
  xal::LockGuard lock(mu_);
  params_.clear();
  calls_.clear();
  fault_.reset();
}

void FlowCacheKernel::FailNext(int err) {
  xal::LockGuard lock(mu_);
  fault_ = err;
}

std::optional<uint64_t> FlowCacheKernel::Param(uint32_t id) const {
  xal::LockGuard lock(mu_);
  auto it = params_.find(id);
  return it == params_.end() ? std::nullopt : std::optional<uint64_t>(it->second);
}

std::vector<FcCall> FlowCacheKernel::Calls() const {
  xal::LockGuard lock(mu_);
  return calls_;
}

std::string FlowCacheKernel::Dump() const {
  xal::LockGuard lock(mu_);
  if (params_.empty()) return {};
  std::ostringstream out;
  out << "flow-cache";
  // The map is ordered by id, so the expiry time (2) is printed before the aging interval (3).
  for (const auto& [id, value] : params_)
    out << (id == kParamFlowExprTime ? " expiry " : " aging ") << value << " ms";
  return out.str();
}

int FlowCacheKernel::Apply(unsigned long request, bool hasArgument, uint32_t length, const uint8_t* param) {
  xal::LockGuard lock(mu_);
  // An injected fault comes before the checks and is used up even by a request that would have
  // been refused anyway.
  if (fault_) {
    const int err = *fault_;
    fault_.reset();
    return Fail(err);
  }
  if (request != kSetParam) return Fail(ENOTTY);
  if (!hasArgument || param == nullptr) return Fail(EFAULT);
  // Must precede the loads below, which read all 16 bytes of the parameter.
  if (length != kParamBytes) return Fail(EINVAL);
  const uint64_t value = LoadAs<uint64_t>(param);
  const uint32_t id = LoadAs<uint32_t>(param + 8);
  const uint32_t reserved = LoadAs<uint32_t>(param + 12);
  if (reserved != 0 || (id != kParamFlowExprTime && id != kParamFlowAgingInterval) || value == 0) return Fail(EINVAL);
  params_[id] = value;
  calls_.push_back(FcCall{id, value});
  return 0;
}

int FlowCacheKernel::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  xal::LockGuard lock(mu_);
  open_.insert(fd);
  return fd;
}

int FlowCacheKernel::Ioctl(int fd, unsigned long request, void* argument) {
  {
    // The lock is held only for the lookup, because Apply takes mu_ itself.
    xal::LockGuard lock(mu_);
    if (open_.count(fd) == 0) return Fail(EBADF);
  }
  if (argument == nullptr) return Apply(request, false, 0, nullptr);
  return Apply(request, true, LengthOf(argument), ParamOf(argument));
}

int FlowCacheKernel::Close(int fd) {
  {
    xal::LockGuard lock(mu_);
    // The number is forgotten before it is closed. In the other order a concurrent Open could be
    // given the same number, and this erase would then drop the new entry.
    if (open_.erase(fd) == 0) return Fail(EBADF);
  }
  return ::close(fd);
}

Reply ServeFcDevice(FlowCacheKernel& kernel, const xal::kdev::Request& request) {
  WireReader r(request.payload);
  const bool hasArgument = r.U8() != 0;
  uint32_t length = 0;
  bool hasParam = false;
  Bytes param;
  if (hasArgument) {
    length = r.U32();
    hasParam = r.U8() != 0;
    param = r.Blob(kMaxParamBlob);
  }
  // Demands that the blob is as long as the stated length, so that Apply's check of the length
  // also bounds the bytes it reads. Without a parameter the blob must be empty.
  if (!r.Done() || (hasParam && param.size() != length) || (!hasParam && !param.empty()))
    return Reply{-1, EINVAL, {}};
  errno = 0;
  Reply reply;
  reply.result = kernel.Apply(static_cast<unsigned long>(request.command), hasArgument, length,
                              hasParam ? param.data() : nullptr);
  reply.error = reply.result < 0 ? errno : 0;
  return reply;
}

int FcDeviceOpen(const std::string& path) {
  if (xal::kdev::InProcessModels()) return FlowCacheKernel::Instance().Open(path);
  return Sockets().Open(path);
}

int FcDeviceIoctl(int fd, unsigned long request, void* argument) {
  if (xal::kdev::InProcessModels()) return FlowCacheKernel::Instance().Ioctl(fd, request, argument);
  if (!Sockets().Has(fd)) return Fail(EBADF);
  Bytes payload;
  WireWriter w(payload);
  w.U8(argument != nullptr ? 1 : 0);
  if (argument != nullptr) {
    const uint32_t length = LengthOf(argument);
    const uint8_t* param = ParamOf(argument);
    // The limit applies only when there are bytes to send; with a null address the length still
    // goes out, and the model answers EFAULT.
    if (param != nullptr && length > kMaxParamBlob) return Fail(EINVAL);
    w.U32(length);
    w.U8(param != nullptr ? 1 : 0);
    w.Blob(param, param != nullptr ? length : 0);
  }
  Reply reply;
  int error = 0;
  // Two kinds of failure end here: a call that did not complete gives its own error, and a
  // completed call gives the errno sent in the reply.
  if (!xal::kdev::CallDevice(fd, static_cast<uint32_t>(request), payload, &reply, &error)) return Fail(error);
  if (reply.result < 0) errno = reply.error;
  return reply.result;
}

int FcDeviceClose(int fd) {
  if (xal::kdev::InProcessModels()) return FlowCacheKernel::Instance().Close(fd);
  return Sockets().Close(fd);
}

}  // namespace FlowCache
