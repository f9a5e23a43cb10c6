#include "platform/hkf/HkfDeviceWire.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/kdev/DeviceClient.h"

namespace PacketFilter {

using xal::kdev::Bytes;
using xal::kdev::kMaxPayload;
using xal::kdev::Reply;

namespace {

size_t BlockSize(uint32_t command) {
  return command == kHkfRevalidateVm ? sizeof(HkfRevalidateRequest) : sizeof(HkfTableRequest);
}

bool SendsTable(uint32_t command) { return command == kHkfReplaceExcludeTable || command == kHkfSetIncludeTable; }

uint64_t AddressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

Reply ServeHkfDevice(Framework& framework, const xal::kdev::Request& request) {
  const size_t block = BlockSize(request.command);
  const Bytes& in = request.payload;
  if (in.size() < block) return Reply{-1, EINVAL, {}};
  Bytes copy(in.begin(), in.begin() + static_cast<long>(block));
  Bytes table;
  uint64_t callerTable = 0;
  if (block == sizeof(HkfTableRequest)) {
    HkfTableRequest r;
    std::memcpy(&r, copy.data(), sizeof r);
    callerTable = r.table;
    const bool sent = SendsTable(request.command) && r.table != 0;
    if (in.size() != block + (sent ? r.size : 0)) return Reply{-1, EINVAL, {}};
    if (sent) {
      table.assign(in.begin() + static_cast<long>(block), in.end());
    } else if (request.command == kHkfReadExcludeTable && r.table != 0) {
      // The framework copies at most the table it holds: the buffer is made no larger, and the
      // framework is told its size.
      const std::string agent(r.agent, strnlen(r.agent, sizeof r.agent));
      const std::optional<std::vector<uint8_t>> held = framework.ExcludeTable(agent);
      table.assign(std::min<size_t>(r.size, held ? held->size() : 0), 0);
      r.size = static_cast<uint32_t>(table.size());
    }
    if (r.table != 0 && (SendsTable(request.command) || request.command == kHkfReadExcludeTable)) {
      static uint8_t none;  // the address of an empty table: set, and never read or written
      r.table = AddressOf(table.empty() ? &none : table.data());
      std::memcpy(copy.data(), &r, sizeof r);
    }
  } else if (in.size() != block) {
    return Reply{-1, EINVAL, {}};
  }
  errno = 0;
  Reply reply;
  reply.result = framework.Ioctl(request.command, copy.data());
  reply.error = reply.result < 0 ? errno : 0;
  if (block == sizeof(HkfTableRequest) && request.command != kHkfExcludeTableSize) {
    // Command 3 writes its answer over the table field; the others keep the caller's address.
    std::memcpy(copy.data() + offsetof(HkfTableRequest, table), &callerTable, sizeof callerTable);
  }
  reply.payload = copy;
  if (request.command == kHkfReadExcludeTable && reply.result == 0) {
    HkfTableRequest r;
    std::memcpy(&r, copy.data(), sizeof r);
    reply.payload.insert(reply.payload.end(), table.begin(), table.begin() + std::min<size_t>(r.size, table.size()));
  }
  return reply;
}

int HkfDeviceIoctl(uint32_t command, void* request) {
  static xal::kdev::SharedDevice* device = new xal::kdev::SharedDevice();
  if (request == nullptr) {
    errno = EFAULT;
    return -1;
  }
  const size_t block = BlockSize(command);
  Bytes payload(static_cast<const uint8_t*>(request), static_cast<const uint8_t*>(request) + block);
  HkfTableRequest table{};
  if (block == sizeof table) {
    std::memcpy(&table, request, sizeof table);
    if (SendsTable(command) && table.table != 0) {
      if (table.size > kMaxPayload / 2) {
        errno = EINVAL;
        return -1;
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(table.table));
      payload.insert(payload.end(), bytes, bytes + table.size);
    }
  }
  device->SetPath(xal::kdev::RootedDevicePath(kHkfDevicePath));
  xal::kdev::Reply reply;
  int error = 0;
  if (!device->Call(command, payload, &reply, &error)) {
    errno = error;
    return -1;
  }
  if (reply.payload.size() < block) {
    errno = EPROTO;
    return -1;
  }
  std::memcpy(request, reply.payload.data(), block);
  if (command == kHkfReadExcludeTable && reply.result == 0 && table.table != 0) {
    const size_t got = reply.payload.size() - block;
    HkfTableRequest after;
    std::memcpy(&after, reply.payload.data(), sizeof after);
    if (got != after.size || got > table.size) {
      errno = EPROTO;
      return -1;
    }
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(table.table)), reply.payload.data() + block, got);
  } else if (reply.payload.size() != block) {
    errno = EPROTO;
    return -1;
  }
  if (reply.result < 0) errno = reply.error;
  return reply.result;
}

}  // namespace PacketFilter
