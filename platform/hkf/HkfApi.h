// The hypervisor's packet-filter framework as its agents see it: HKF_Ioctl with the table and
// revalidation requests, and the text helpers of the UUIDs the framework speaks.
//
// Contract: HKF_Ioctl returns -1 with errno set on failure, 0 on success; it is thread-safe and
// reaches the framework's device "/dev/hkfilter" at its socket under XAL_ROOT
// (HkfDeviceWire.h), or the in-process model once a test made it (Framework::Instance()). The
// model keeps each agent's include and exclude tables as the framework would. With no device
// socket HKF_Ioctl fails with ENOENT. The text helpers are pure and reentrant; each returns 1
// on success and 0 on a text or buffer it cannot use, writing nothing then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"

enum : uint32_t {
  kHkfReplaceExcludeTable = 1,
  kHkfExcludeTableSize = 3,
  kHkfReadExcludeTable = 4,
  kHkfSetIncludeTable = 6,
  kHkfRevalidateVm = 10,
};

#pragma pack(push, 1)
struct HkfTableRequest {
  char agent[40];   // NUL-padded agent name
  uint64_t table;   // table address; 0 clears (commands 1 and 6)
  uint32_t size;    // bytes; command 3 writes the exclude table's size at offset 40 instead
  uint32_t reserved;
};
struct HkfRevalidateRequest {
  uint32_t worldId;
  uint8_t vmUuid[16];
};
#pragma pack(pop)
static_assert(sizeof(HkfTableRequest) == 56);
static_assert(sizeof(HkfRevalidateRequest) == 20);

int HKF_Ioctl(uint32_t command, void* request);

// The framework's device, under XAL_ROOT.
inline constexpr const char* kHkfDevicePath = "/dev/hkfilter";

// VM UUID text (canonical 8-4-4-4-12 hexadecimal form) <-> its 16 bytes.
int gcxstr2uuid(uint8_t uuid[16], const char* text);
int uuid2gcxstr(const uint8_t uuid[16], char* buffer, size_t size);
// The vNIC string of a VM's vNIC: "<VM UUID text>.<index, three digits at least>".
int uuid2vnicstr(const uint8_t uuid[16], uint32_t index, char* buffer, size_t size);
int vnicstr2uuid(uint8_t uuid[16], uint32_t* index, const char* text);
int gcxstr2vnicstr(const char* vmUuidText, uint32_t index, char* buffer, size_t size);
// A whole text as a number of the base (no sign for base 16 only, no blanks, no rest).
int Str2Long(const char* text, int base, long* value);
// The same for an unsigned 32-bit number (no sign); errno EINVAL or ERANGE on failure.
int Str2Uint(const char* text, int base, uint32_t* value);

namespace PacketFilter {

// The framework's state behind HKF_Ioctl: per agent its include table, its exclude table
// (absent until first written) and the requests it received, and the revalidations. The same
// model serves the device in the datapath simulator.
class Framework {
 public:
  // The process-wide in-process model; making it installs the in-process models.
  static Framework& Instance();
  Framework() = default;
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;
  struct Call {
    uint32_t command;
    std::string agent;
    std::vector<uint8_t> table;  // the table sent (commands 1 and 6)
  };
  void Reset();
  std::vector<Call> Calls() const;
  std::vector<std::pair<uint32_t, std::array<uint8_t, 16>>> Revalidations() const;
  std::optional<std::vector<uint8_t>> ExcludeTable(const std::string& agent) const;
  std::vector<uint8_t> IncludeTable(const std::string& agent) const;
  // Tests: an agent's exclude table as raw bytes (also malformed), a failure of the next call
  // of a command.
  void SetExcludeTable(const std::string& agent, std::vector<uint8_t> bytes);
  void FailNext(uint32_t command, int error);

  int Ioctl(uint32_t command, void* request);

 private:
  mutable xal::Mutex mu_;
  std::map<std::string, std::vector<uint8_t>> include_ XAL_GUARDED_BY(mu_);
  std::map<std::string, std::vector<uint8_t>> exclude_ XAL_GUARDED_BY(mu_);
  std::vector<Call> calls_ XAL_GUARDED_BY(mu_);
  std::vector<std::pair<uint32_t, std::array<uint8_t, 16>>> revalidations_ XAL_GUARDED_BY(mu_);
  std::map<uint32_t, int> faults_ XAL_GUARDED_BY(mu_);
};

}  // namespace PacketFilter
