/*
 * Carries the service-insertion ioctls over sockets. The caller's side flattens a request and the
 * memory it points to into one payload of a flag, fixed bytes and blobs; the device's side copies
 * these into local buffers, puts the addresses of those buffers in place of the caller's and runs
 * the kernel model on them. An address from the caller thus serves there as a yes-or-no mark and
 * is not followed. Both sides must derive the same list and entry sizes from the same bytes, since
 * a mismatch is answered with EINVAL. The reply brings back the result, errno and at most 8 output
 * bytes.
 */
#include "platform/pelqsi/SiDeviceWire.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/kdev/DeviceClient.h"

namespace PelqSi {

using xal::kdev::Bytes;
using xal::kdev::LoadAs;
using xal::kdev::Reply;
using xal::kdev::WireReader;
using xal::kdev::WireWriter;

namespace {

constexpr size_t kBlockBytes = 32;
constexpr size_t kArgumentBytes = 24;
constexpr size_t kIndicationBytes = 8;
constexpr size_t kMaxList = 64;
constexpr size_t kMaxEntry = 4096;

template <class T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

uint8_t* Address(uint64_t a) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(a)); }
uint64_t AddressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Where a command's entry list points to its entry, and the entry's size.
struct EntryRef {
  size_t addressAt;
  size_t size;
};
// Both sides call this, so the sender adds an entry in the same cases in which the receiver
// expects one. A 16-byte set list holds the entry size at offset 4 and its address at 8; a 12-byte
// delete list holds the address at offset 4 and no size, so the command fixes it. A list of
// another length yields nothing: no entry is sent, and the kernel refuses the length before it
// reads the address.
std::optional<EntryRef> EntryOf(uint32_t command, const uint8_t* list, size_t listLength) {
  if ((command == kSiSetNsh || command == kSiFailUnfailSpi || command == kSiSetMpChain) && listLength == 16)
    return EntryRef{8, LoadAs<uint32_t>(list + 4)};
  if (command == kSiDeleteChain && listLength == 12) return EntryRef{4, 38};
  if (command == kSiDeleteNsh && listLength == 12) return EntryRef{4, 5};
  return std::nullopt;
}

bool IsDeviceCommand(unsigned long command) {
  return command == kMacTableAdd || command == kMacTableDelete || command == kSpfReadAlarm;
}

Reply Malformed() { return Reply{-1, EINVAL, {}}; }

// An address the device may be given for memory that holds nothing.
uint8_t* Nothing() {
  // Used in place of an empty vector's data(), which may be null. A set or delete command with a
  // non-zero input address and length 0 then still gets EINVAL for its length, not EFAULT for a
  // null address.
  static uint8_t none[kArgumentBytes];
  return none;
}

// Allocated once and not deleted, so it can still be used while other statics are destroyed at
// exit.
xal::kdev::DeviceSockets& Sockets() {
  static auto* sockets = new xal::kdev::DeviceSockets();
  return *sockets;
}

// Returns -1 when the exchange itself failed, with errno set from it. A request that the device
// refused returns 0 here and carries its own result in the reply.
int Call(xal::kdev::SharedDevice* shared, int fd, uint32_t command, const Bytes& payload, Reply* reply) {
  int error = 0;
  const bool ok = shared ? shared->Call(command, payload, reply, &error)
                         : xal::kdev::CallDevice(fd, command, payload, reply, &error);
  if (!ok) {
    errno = error;
    return -1;
  }
  return 0;
}

// Copies the 8 bytes of an indication the reply carries to the caller's output.
int TakeOutput(const Reply& reply, uint64_t output, uint32_t outputLength) {
  WireReader r(reply.payload);
  const Bytes out = r.Blob(kIndicationBytes);
  // The blob must be empty or exactly 8 bytes, and bytes are accepted only if the caller gave an
  // address with room for them. Otherwise the copy below could write past the caller's buffer.
  if (!r.Done() || (!out.empty() && (out.size() != kIndicationBytes || output == 0 || outputLength < out.size()))) {
    errno = EPROTO;
    return -1;
  }
  if (reply.result == 0 && !out.empty()) std::memcpy(Address(output), out.data(), out.size());
  if (reply.result < 0) errno = reply.error;
  return reply.result;
}

}  // namespace

Reply ServeSiIoctl(SiKernel& kernel, const xal::kdev::Request& request) {
  WireReader r(request.payload);
  const bool hasBlock = r.U8() != 0;
  uint8_t block[kBlockBytes] = {};
  if (hasBlock) r.Raw(block, sizeof block);
  Bytes list = r.Blob(kMaxList);
  Bytes entry = r.Blob(kMaxEntry);
  if (!r.Done()) return Malformed();
  uint8_t out[kIndicationBytes] = {};
  if (hasBlock) {
    const uint32_t inputLength = LoadAs<uint32_t>(block + 8);
    // Non-zero means that the caller had a list. Zero is left as it is, so that the kernel itself
    // answers EFAULT where the command needs one.
    if (LoadAs<uint64_t>(block + 16) != 0) {
      if (list.size() != inputLength) return Malformed();
      if (auto ref = EntryOf(request.command, list.data(), list.size());
          ref && LoadAs<uint64_t>(&list[ref->addressAt]) != 0) {
        // The kernel reads as many entry bytes as the list or command implies, so that number must
        // match what arrived: a kSiSetNsh list that says 16 needs a 16-byte blob.
        if (entry.size() != ref->size) return Malformed();
        Put<uint64_t>(&list[ref->addressAt], AddressOf(entry.empty() ? Nothing() : entry.data()));
      } else if (!entry.empty()) {
        return Malformed();
      }
      Put<uint64_t>(block + 16, AddressOf(list.empty() ? Nothing() : list.data()));
    } else if (!list.empty() || !entry.empty()) {
      return Malformed();
    }
    if (LoadAs<uint64_t>(block + 24) != 0) Put<uint64_t>(block + 24, AddressOf(out));
  } else if (!list.empty() || !entry.empty()) {
    return Malformed();
  }
  // Cleared so that a failure reports an errno from this call, not one left by earlier work on the
  // thread.
  errno = 0;
  Reply reply;
  reply.result = kernel.Ioctl(request.command, hasBlock ? block : nullptr);
  reply.error = reply.result < 0 ? errno : 0;
  const bool wrote =
      hasBlock && reply.result == 0 && LoadAs<uint64_t>(block + 24) != 0 && LoadAs<uint32_t>(block + 12) >= kIndicationBytes;
  WireWriter(reply.payload).Blob(wrote ? out : nullptr, wrote ? sizeof out : 0);
  return reply;
}

Reply ServeSiDevice(SiKernel& kernel, SiDevice device, const xal::kdev::Request& request) {
  WireReader r(request.payload);
  const bool hasArgument = r.U8() != 0;
  uint8_t argument[kArgumentBytes] = {};
  const bool known = IsDeviceCommand(request.command);
  // For an unknown command the flag comes without bytes. The zeroed argument is still passed as
  // non-null, so the kernel answers ENOTTY, not EFAULT.
  if (hasArgument && known) r.Raw(argument, sizeof argument);
  Bytes entry = r.Blob(kMaxEntry);
  if (!r.Done()) return Malformed();
  uint8_t out[kIndicationBytes] = {};
  const bool macTable = request.command == kMacTableAdd || request.command == kMacTableDelete;
  if (macTable && hasArgument && LoadAs<uint64_t>(argument + 4) != 0) {
    if (entry.size() != LoadAs<uint32_t>(argument)) return Malformed();
    Put<uint64_t>(argument + 4, AddressOf(entry.empty() ? Nothing() : entry.data()));
  } else if (!entry.empty()) {
    return Malformed();
  }
  const bool spf = request.command == kSpfReadAlarm && hasArgument && LoadAs<uint64_t>(argument + 16) != 0;
  if (spf) Put<uint64_t>(argument + 16, AddressOf(out));
  errno = 0;
  Reply reply;
  reply.result = kernel.DeviceIoctlOn(device, request.command, hasArgument ? argument : nullptr);
  reply.error = reply.result < 0 ? errno : 0;
  const bool wrote = spf && reply.result == 0 && LoadAs<uint32_t>(argument + 4) >= kIndicationBytes;
  WireWriter(reply.payload).Blob(wrote ? out : nullptr, wrote ? sizeof out : 0);
  return reply;
}

int SiSocketIoctl(uint32_t command, void* request) {
  static xal::kdev::SharedDevice* device = new xal::kdev::SharedDevice();
  Bytes payload;
  WireWriter w(payload);
  const auto* block = static_cast<const uint8_t*>(request);
  w.U8(block != nullptr ? 1 : 0);
  uint64_t output = 0;
  uint32_t outputLength = 0;
  if (block == nullptr) {
    w.Blob(nullptr, 0);
    w.Blob(nullptr, 0);
  } else {
    w.Raw(block, kBlockBytes);
    const uint32_t inputLength = LoadAs<uint32_t>(block + 8);
    outputLength = LoadAs<uint32_t>(block + 12);
    const uint8_t* list = Address(LoadAs<uint64_t>(block + 16));
    output = LoadAs<uint64_t>(block + 24);
    // Checked before the list is copied, because the device's side takes at most kMaxList bytes of
    // it.
    if (list != nullptr && inputLength > kMaxList) {
      errno = EINVAL;
      return -1;
    }
    w.Blob(list, list != nullptr ? inputLength : 0);
    const std::optional<EntryRef> ref = list != nullptr ? EntryOf(command, list, inputLength) : std::nullopt;
    const uint8_t* entry = ref ? Address(LoadAs<uint64_t>(list + ref->addressAt)) : nullptr;
    if (entry != nullptr && ref->size > kMaxEntry) {
      errno = EINVAL;
      return -1;
    }
    w.Blob(entry, entry != nullptr ? ref->size : 0);
  }
  device->SetPath(RootedDevicePath(kSiDevice));
  Reply reply;
  if (Call(device, -1, command, payload, &reply) != 0) return -1;
  return TakeOutput(reply, output, outputLength);
}

int SiSocketOpen(const std::string& path) { return Sockets().Open(path); }

int SiSocketClose(int fd) { return Sockets().Close(fd); }

int SiSocketDeviceIoctl(int fd, unsigned long command, void* argument) {
  // Gives the same EBADF as the in-process model for a descriptor that was not opened here.
  if (!Sockets().Has(fd)) {
    errno = EBADF;
    return -1;
  }
  Bytes payload;
  WireWriter w(payload);
  const auto* a = static_cast<const uint8_t*>(argument);
  w.U8(a != nullptr ? 1 : 0);
  const bool known = IsDeviceCommand(command);
  if (a != nullptr && known) w.Raw(a, kArgumentBytes);
  const uint8_t* entry = nullptr;
  size_t entrySize = 0;
  if (a != nullptr && (command == kMacTableAdd || command == kMacTableDelete)) {
    entry = Address(LoadAs<uint64_t>(a + 4));
    entrySize = LoadAs<uint32_t>(a);
    if (entry != nullptr && entrySize > kMaxEntry) {
      errno = EINVAL;
      return -1;
    }
  }
  w.Blob(entry, entry != nullptr ? entrySize : 0);
  Reply reply;
  if (Call(nullptr, fd, static_cast<uint32_t>(command), payload, &reply) != 0) return -1;
  const bool spf = a != nullptr && command == kSpfReadAlarm;
  // For other commands the address is 0, which makes TakeOutput reject a reply that carries output
  // bytes.
  return TakeOutput(reply, spf ? LoadAs<uint64_t>(a + 16) : 0, spf ? LoadAs<uint32_t>(a + 4) : 0);
}

}  // namespace PelqSi
