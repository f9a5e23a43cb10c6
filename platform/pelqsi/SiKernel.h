// The service-insertion kernel (stand-in): SI_Ioctl, and the two character devices the
// service-insertion app reaches by path, the overlay module's ("xal_hlx7", MAC-table ioctls 50
// and 51) and the SPF device ("xal-spf", ioctl 8195), both under XAL_ROOT.
//
// State, as the kernel keeps it: per policy (its UUID text) the failure-policy chain entry and
// the chain entry with paths (the last one set, raw and decoded); the NSH entries by (SPI, SI);
// the SPIs marked failed; the MAC-table entries by (switch name, VNI, MAC); the two failure
// indications the alarm reads return.
//
// Contract: every call thread-safe under the model's one mutex. The calls reach the kernel at
// its devices' sockets under XAL_ROOT (SiDeviceWire.h: SI_Ioctl the service-insertion device
// "/dev/xal-pelq-si", the other two their own), served by the datapath simulator with this
// model; once a test has made the process-wide model (SiKernel::Instance()) they call it in
// process instead. SI_Ioctl takes a command and the address of a 32-byte request block and
// returns 0, or -1 with errno set (EFAULT: null block or addresses; EINVAL: a block, list or
// entry of the wrong size or count, an unknown command; ENOENT: no device). Requests are read
// by their declared lengths only. Deleting what is not there succeeds, as adding what is there
// refreshes it. The device calls act on a descriptor of SiDeviceOpen: in process the file must
// exist (tests create it), and the model decides by the path it was opened with which device
// answers; at the sockets, opening is connecting. Tests seed the indications, read the state,
// and make the next matching call fail (FailNext), once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"

namespace PelqSi {

inline constexpr uint32_t kSiSetNsh = 3;
inline constexpr uint32_t kSiDeleteChain = 4;
inline constexpr uint32_t kSiDeleteNsh = 5;
inline constexpr uint32_t kSiFailUnfailSpi = 10;
inline constexpr uint32_t kSiSetMpChain = 26;
inline constexpr uint32_t kSiReadAlarm = 29;
inline constexpr unsigned long kMacTableAdd = 50;
inline constexpr unsigned long kMacTableDelete = 51;
inline constexpr unsigned long kSpfReadAlarm = 8195;

inline constexpr const char* kSiDevice = "/dev/xal-pelq-si";
inline constexpr const char* kOverlayDevice = "/kdfs/devices/char/pyxdriver/xal_hlx7";
inline constexpr const char* kSpfDevice = "/kdfs/devices/char/pyxdriver/xal-spf";

int SI_Ioctl(uint32_t command, void* request);

// open(path, O_RDWR): the descriptor, or -1 with errno.
int SiDeviceOpen(const std::string& path);
// ioctl on a descriptor of SiDeviceOpen: 0, or -1 with errno (EBADF, ENOTTY, EINVAL, EFAULT).
int SiDeviceIoctl(int fd, unsigned long command, void* argument);
int SiDeviceClose(int fd);

// A device path under XAL_ROOT.
std::string RootedDevicePath(const char* path);

// One half of a slot of a chain entry, decoded.
struct ChainHalf {
  uint32_t spi = 0;
  uint8_t si = 0;
  uint32_t chainId = 0;  // 10 bits
  std::array<uint8_t, 6> mac{};
  bool present = false;
  uint8_t svmMode = 0;
  uint8_t canDecrementSi = 0;
  uint8_t livenessSupport = 0;
  uint8_t svmAction = 0;
  bool operator==(const ChainHalf&) const = default;
};
struct ChainSlot {
  ChainHalf fwd;
  ChainHalf rev;
  bool operator==(const ChainSlot&) const = default;
};
struct ChainEntry {
  uint8_t failurePolicy = 0;
  uint32_t slotCount = 0;
  std::array<ChainSlot, 7> slots{};
  std::vector<uint8_t> raw;  // the 294 bytes as set
};
struct PolicyChains {
  std::optional<ChainEntry> failurePolicyEntry;  // set with no slot
  std::optional<ChainEntry> withPaths;           // set with slots
};

struct NshEntry {
  std::array<uint8_t, 6> mac{};
  uint8_t marker = 0;  // byte 11
  uint8_t svmMode = 0;
  uint8_t canDecrementSi = 0;
  uint8_t livenessSupport = 0;
  uint8_t svmAction = 0;
  bool operator==(const NshEntry&) const = default;
};

struct MacTableKey {
  std::string switchName;
  uint32_t vni = 0;
  std::array<uint8_t, 6> mac{};
  auto operator<=>(const MacTableKey&) const = default;
};

// One accepted request, in the order they came: the command and the entry's bytes.
struct SiCall {
  uint32_t command = 0;
  std::vector<uint8_t> entry;
};

// The devices whose ioctls the model answers; kOther for any other path.
enum class SiDevice { kOverlay, kSpf, kOther };

class SiKernel {
 public:
  // The process-wide in-process model; making it installs the in-process models.
  static SiKernel& Instance();
  SiKernel() = default;
  SiKernel(const SiKernel&) = delete;
  SiKernel& operator=(const SiKernel&) = delete;
  void Reset();

  // ---- Seeding and faults ----
  void SetSiAlarm(uint32_t indication);
  void SetSpfAlarm(uint32_t indication);
  // The next SI_Ioctl of that command (or device ioctl of that number) fails with err.
  void FailNext(uint32_t command, int err);

  // ---- What the kernel holds ----
  std::map<std::string, PolicyChains> Chains() const;
  std::map<std::pair<uint32_t, uint8_t>, NshEntry> Nsh() const;
  std::map<uint32_t, bool> FailState() const;  // SPI -> failed (true) or unfailed (false)
  std::set<MacTableKey> MacTable() const;
  std::vector<SiCall> Calls() const;
  // Commands that reached the model, whether accepted or not.
  uint64_t CallCount(uint32_t command) const;
  // One line per entry held, for the demo and failure messages.
  std::string Dump() const;

  // ---- The calls (SI_Ioctl and the devices) ----
  int Ioctl(uint32_t command, void* request);
  int DeviceOpen(const std::string& path);
  int DeviceIoctl(int fd, unsigned long command, void* argument);
  int DeviceClose(int fd);
  // An ioctl on the device itself (what a descriptor of it reaches).
  int DeviceIoctlOn(SiDevice device, unsigned long command, void* argument);

 private:
  bool TakeFault(uint32_t command, int* err) XAL_REQUIRES(mu_);
  int SetEntry(uint32_t command, const uint8_t* list, uint32_t listLength) XAL_REQUIRES(mu_);
  int DeleteEntry(uint32_t command, const uint8_t* list, uint32_t listLength) XAL_REQUIRES(mu_);
  int ReadIndication(uint32_t value, uint32_t outputLength, uint64_t output);

  mutable xal::Mutex mu_;
  std::map<std::string, PolicyChains> chains_ XAL_GUARDED_BY(mu_);
  std::map<std::pair<uint32_t, uint8_t>, NshEntry> nsh_ XAL_GUARDED_BY(mu_);
  std::map<uint32_t, bool> failState_ XAL_GUARDED_BY(mu_);
  std::set<MacTableKey> macTable_ XAL_GUARDED_BY(mu_);
  std::vector<SiCall> calls_ XAL_GUARDED_BY(mu_);
  std::map<uint32_t, uint64_t> callCounts_ XAL_GUARDED_BY(mu_);
  std::map<uint64_t, int> faults_ XAL_GUARDED_BY(mu_);
  std::map<int, SiDevice> open_ XAL_GUARDED_BY(mu_);
  uint32_t siAlarm_ XAL_GUARDED_BY(mu_) = 0;
  uint32_t spfAlarm_ XAL_GUARDED_BY(mu_) = 0;
};

}  // namespace PelqSi
