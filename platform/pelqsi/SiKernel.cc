/*
 * Models the service-insertion kernel in memory: it decodes packed request records into maps of
 * chains, NSH entries, SPI fail states and MAC-table keys, which can be read back as copies or as
 * text. The free functions at the top choose on each call between this model and the socket
 * client. In the model, a request takes mu_, uses up a planned fault if there is one, has its
 * lengths and addresses checked, and only then changes a map. Set and delete requests that succeed
 * are also logged as raw bytes. Failures follow the ioctl convention of -1 with errno set.
 */
#include "platform/pelqsi/SiKernel.h"

#include "platform/kdev/DeviceClient.h"
#include "platform/pelqsi/SiDeviceWire.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace PelqSi {

using xal::kdev::LoadAs;

namespace {

// These sizes must agree with the offsets used in the decoders below. The chain entry, for
// example, is 37 bytes of policy text, 7 slots of 36 bytes, 1 byte of failure policy and a 4-byte
// slot count: 37 + 252 + 1 + 4 = 294.
constexpr uint32_t kEntryListBytes = 16;
constexpr uint32_t kDelEntryListBytes = 12;
constexpr uint32_t kMpChainBytes = 294;
constexpr uint32_t kChainDelBytes = 38;
constexpr uint32_t kNshBytes = 16;
constexpr uint32_t kNshDelBytes = 5;
constexpr uint32_t kFailUnfailBytes = 6;
constexpr uint32_t kUuidTextBytes = 37;
constexpr uint32_t kMacTableRequestBytes = 24;
constexpr uint32_t kMacTableEntryBytes = 249;
constexpr uint32_t kSpfRequestBytes = 24;
constexpr uint32_t kIndicationBytes = 8;

const uint8_t* Address(uint64_t a) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(a)); }

int Fail(int err) {
  errno = err;
  return -1;
}

// Text up to its first NUL, within width bytes.
std::string FieldText(const uint8_t* p, size_t width) {
  // A field with no NUL gives all width characters; the bound keeps the scan from running into the
  // next field.
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::array<uint8_t, 6> Mac(const uint8_t* p) {
  std::array<uint8_t, 6> m;
  std::memcpy(m.data(), p, 6);
  return m;
}

// Reads one 18-byte half; a slot is two of them, forward then reverse.
ChainHalf DecodeHalf(const uint8_t* p) {
  ChainHalf h;
  h.spi = LoadAs<uint32_t>(p);
  h.si = p[4];
  // A 10-bit value: p[5] holds the low eight bits and the lowest two bits of p[6] the rest. With
  // p[5] = 0x34 and p[6] = 0xFE the result is 0x234, as the upper six bits of p[6] are dropped.
  h.chainId = p[5] | (uint32_t{p[6]} & 0x3) << 8;
  h.mac = Mac(p + 7);
  h.present = p[13] != 0;
  h.svmMode = p[14];
  h.canDecrementSi = p[15];
  h.livenessSupport = p[16];
  h.svmAction = p[17];
  return h;
}

std::string MacText(const std::array<uint8_t, 6>& m) {
  // Six pairs of digits and five colons make 17 characters, plus the NUL.
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

}  // namespace

std::string RootedDevicePath(const char* path) { return xal::kdev::RootedDevicePath(path); }

int SI_Ioctl(uint32_t command, void* request) {
  if (xal::kdev::InProcessModels()) return SiKernel::Instance().Ioctl(command, request);
  return SiSocketIoctl(command, request);
}
int SiDeviceOpen(const std::string& path) {
  if (xal::kdev::InProcessModels()) return SiKernel::Instance().DeviceOpen(path);
  return SiSocketOpen(path);
}
int SiDeviceIoctl(int fd, unsigned long command, void* argument) {
  if (xal::kdev::InProcessModels()) return SiKernel::Instance().DeviceIoctl(fd, command, argument);
  return SiSocketDeviceIoctl(fd, command, argument);
}
int SiDeviceClose(int fd) {
  if (xal::kdev::InProcessModels()) return SiKernel::Instance().DeviceClose(fd);
  return SiSocketClose(fd);
}

// The object is not deleted, so it stays usable while statics are destroyed at exit.
// UseInProcessModels runs on each call, not just on the first.
SiKernel& SiKernel::Instance() {
  static SiKernel* kernel = new SiKernel();
  xal::kdev::UseInProcessModels();
  return *kernel;
}

// Leaves open_ alone, so descriptors opened before a reset keep working and can still be closed.
void SiKernel::Reset() {
  xal::LockGuard lock(mu_);
  chains_.clear();
  nsh_.clear();
  failState_.clear();
  macTable_.clear();
  calls_.clear();
  callCounts_.clear();
  faults_.clear();
  siAlarm_ = 0;
  spfAlarm_ = 0;
}

// The value stays until it is set again or reset; reading the alarm does not clear it.
void SiKernel::SetSiAlarm(uint32_t indication) {
  xal::LockGuard lock(mu_);
  siAlarm_ = indication;
}

void SiKernel::SetSpfAlarm(uint32_t indication) {
  xal::LockGuard lock(mu_);
  spfAlarm_ = indication;
}

// Holds one fault per command number: a second call before the fault is used replaces the first.
// The number is the sole key, so it applies to whichever ioctl path next receives that command.
void SiKernel::FailNext(uint32_t command, int err) {
  xal::LockGuard lock(mu_);
  faults_[command] = err;
}

std::map<std::string, PolicyChains> SiKernel::Chains() const {
  xal::LockGuard lock(mu_);
  return chains_;
}
std::map<std::pair<uint32_t, uint8_t>, NshEntry> SiKernel::Nsh() const {
  xal::LockGuard lock(mu_);
  return nsh_;
}
std::map<uint32_t, bool> SiKernel::FailState() const {
  xal::LockGuard lock(mu_);
  return failState_;
}
std::set<MacTableKey> SiKernel::MacTable() const {
  xal::LockGuard lock(mu_);
  return macTable_;
}
std::vector<SiCall> SiKernel::Calls() const {
  xal::LockGuard lock(mu_);
  return calls_;
}
// Includes calls that failed, unlike Calls(), which has just the set, delete and MAC-table
// requests that succeeded.
uint64_t SiKernel::CallCount(uint32_t command) const {
  xal::LockGuard lock(mu_);
  auto it = callCounts_.find(command);
  return it == callCounts_.end() ? 0 : it->second;
}

std::string SiKernel::Dump() const {
  xal::LockGuard lock(mu_);
  std::ostringstream out;
  for (const auto& [policy, c] : chains_) {
    // The cast makes the one-byte value print as a number, not as a character.
    if (c.failurePolicyEntry) out << "fp-chain " << policy << " failure-policy " << unsigned(c.failurePolicyEntry->failurePolicy) << "\n";
    if (c.withPaths) {
      out << "chain " << policy << " slots " << c.withPaths->slotCount;
      for (const ChainSlot& s : c.withPaths->slots)
        out << " " << (s.fwd.present ? s.fwd.spi : 0) << "/" << (s.rev.present ? s.rev.spi : 0);
      out << "\n";
    }
  }
  for (const auto& [key, e] : nsh_) out << "nsh spi " << key.first << " si " << unsigned(key.second) << " mac " << MacText(e.mac) << "\n";
  for (const auto& [spi, failed] : failState_) out << "spi " << spi << (failed ? " failed" : " unfailed") << "\n";
  for (const MacTableKey& k : macTable_) out << "mac-table " << k.switchName << " vni " << k.vni << " mac " << MacText(k.mac) << "\n";
  return out.str();
}

// The caller must hold mu_. The call is counted before the fault is looked up, so a faulted call
// counts too; the fault is then erased and the next call goes through.
bool SiKernel::TakeFault(uint32_t command, int* err) {
  ++callCounts_[command];
  auto it = faults_.find(command);
  if (it == faults_.end()) return false;
  *err = it->second;
  faults_.erase(it);
  return true;
}

int SiKernel::Ioctl(uint32_t command, void* request) {
  xal::LockGuard lock(mu_);
  int err = 0;
  if (TakeFault(command, &err)) return Fail(err);
  if (request == nullptr) return Fail(EFAULT);
  const auto* block = static_cast<const uint8_t*>(request);
  const uint32_t inputLength = LoadAs<uint32_t>(block + 8);
  const uint32_t outputLength = LoadAs<uint32_t>(block + 12);
  const uint64_t input = LoadAs<uint64_t>(block + 16);
  const uint64_t output = LoadAs<uint64_t>(block + 24);
  // The block repeats the command in its first four bytes, and the two must agree.
  if (LoadAs<uint32_t>(block) != command) return Fail(EINVAL);
  switch (command) {
    case kSiSetNsh:
    case kSiFailUnfailSpi:
    case kSiSetMpChain:
      if (input == 0) return Fail(EFAULT);
      return SetEntry(command, Address(input), inputLength);
    case kSiDeleteChain:
    case kSiDeleteNsh:
      if (input == 0) return Fail(EFAULT);
      return DeleteEntry(command, Address(input), inputLength);
    case kSiReadAlarm:
      return ReadIndication(siAlarm_, outputLength, output);
    default:
      return Fail(EINVAL);
  }
}

int SiKernel::SetEntry(uint32_t command, const uint8_t* list, uint32_t listLength) {
  // Checked first, because the reads below need all 16 bytes of the list: count at 0, entry size
  // at 4, entry address at 8.
  if (listLength != kEntryListBytes) return Fail(EINVAL);
  const uint32_t count = LoadAs<uint32_t>(list);
  const uint32_t size = LoadAs<uint32_t>(list + 4);
  const uint8_t* e = Address(LoadAs<uint64_t>(list + 8));
  const uint32_t expected = command == kSiSetNsh ? kNshBytes : command == kSiFailUnfailSpi ? kFailUnfailBytes : kMpChainBytes;
  if (count != 1 || size != expected) return Fail(EINVAL);
  if (e == nullptr) return Fail(EFAULT);
  if (command == kSiSetNsh) {
    NshEntry n{Mac(e + 5), e[11], e[12], e[13], e[14], e[15]};
    // The key is the SPI and SI pair, so setting the same pair again replaces the entry.
    nsh_[{LoadAs<uint32_t>(e), e[4]}] = n;
  } else if (command == kSiFailUnfailSpi) {
    if (e[5] != 0xFF) return Fail(EINVAL);
    failState_[LoadAs<uint32_t>(e)] = e[4] != 0;
  } else {
    ChainEntry c;
    c.raw.assign(e, e + kMpChainBytes);
    for (uint32_t s = 0; s < 7; ++s) {
      // Slot 2 has its forward half at 37 + 72 = 109 and its reverse half at 127. The last half,
      // in slot 6, starts at 271 and ends just before the failure policy at 289.
      c.slots[s].fwd = DecodeHalf(e + kUuidTextBytes + 36 * s);
      c.slots[s].rev = DecodeHalf(e + kUuidTextBytes + 36 * s + 18);
    }
    c.failurePolicy = e[289];
    c.slotCount = LoadAs<uint32_t>(e + 290);
    // Must come before the chains_ lookup, which creates a missing policy: a refused entry would
    // otherwise leave an empty one behind.
    if (c.slotCount > 7) return Fail(EINVAL);
    // A policy can hold two entries at once, one with no slots and one with paths. The slot count
    // picks which is replaced, and the other is kept.
    PolicyChains& p = chains_[FieldText(e, kUuidTextBytes)];
    (c.slotCount == 0 ? p.failurePolicyEntry : p.withPaths) = std::move(c);
  }
  calls_.push_back({command, std::vector<uint8_t>(e, e + size)});
  return 0;
}

int SiKernel::DeleteEntry(uint32_t command, const uint8_t* list, uint32_t listLength) {
  if (listLength != kDelEntryListBytes) return Fail(EINVAL);
  const uint32_t count = LoadAs<uint32_t>(list);
  const uint8_t* e = Address(LoadAs<uint64_t>(list + 4));
  if (count != 1) return Fail(EINVAL);
  if (e == nullptr) return Fail(EFAULT);
  // The delete list carries no size, so the command decides how many bytes are logged.
  const uint32_t size = command == kSiDeleteChain ? kChainDelBytes : kNshDelBytes;
  if (command == kSiDeleteChain) {
    auto it = chains_.find(FieldText(e, kUuidTextBytes));
    // Deleting an unknown policy still succeeds and is logged. Byte 37, right after the policy
    // text, picks the entry to drop: non-zero for the failure-policy one, zero for the one with
    // paths.
    if (it != chains_.end()) {
      (e[37] != 0 ? it->second.failurePolicyEntry : it->second.withPaths).reset();
      // Removes the policy once both entries are gone, so that Chains() does not list empty ones.
      if (!it->second.failurePolicyEntry && !it->second.withPaths) chains_.erase(it);
    }
  } else {
    nsh_.erase({LoadAs<uint32_t>(e), e[4]});
  }
  calls_.push_back({command, std::vector<uint8_t>(e, e + size)});
  return 0;
}

// Writes 8 bytes, the value in the first four and zeros in the rest. The length is checked before
// the address, so a short buffer gives EINVAL even when the address is 0.
int SiKernel::ReadIndication(uint32_t value, uint32_t outputLength, uint64_t output) {
  if (outputLength < kIndicationBytes) return Fail(EINVAL);
  if (output == 0) return Fail(EFAULT);
  auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(output));
  std::memset(out, 0, kIndicationBytes);
  std::memcpy(out, &value, 4);
  return 0;
}

int SiKernel::DeviceOpen(const std::string& path) {
  // Opens a real file, so the path must exist; the descriptor it yields is the key in open_.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  xal::LockGuard lock(mu_);
  // Another path can be opened too, but its ioctls end in ENOTTY unless a fault or a null argument
  // is answered first.
  const SiDevice d = path == RootedDevicePath(kOverlayDevice) ? SiDevice::kOverlay
                     : path == RootedDevicePath(kSpfDevice)   ? SiDevice::kSpf
                                                              : SiDevice::kOther;
  open_[fd] = d;
  return fd;
}

int SiKernel::DeviceClose(int fd) {
  {
    xal::LockGuard lock(mu_);
    // Erased before the close: once closed, the number may be given to a new DeviceOpen on another
    // thread, and a late erase would drop that new record.
    if (open_.erase(fd) == 0) return Fail(EBADF);
  }
  return ::close(fd);
}

int SiKernel::DeviceIoctl(int fd, unsigned long command, void* argument) {
  SiDevice device;
  {
    // The lock covers just the lookup and is released before DeviceIoctlOn, which takes mu_
    // itself.
    xal::LockGuard lock(mu_);
    auto it = open_.find(fd);
    if (it == open_.end()) return Fail(EBADF);
    device = it->second;
  }
  return DeviceIoctlOn(device, command, argument);
}

// Needs no descriptor, so the socket server can call it directly with the device it serves.
int SiKernel::DeviceIoctlOn(SiDevice device, unsigned long command, void* argument) {
  xal::LockGuard lock(mu_);
  int err = 0;
  if (TakeFault(static_cast<uint32_t>(command), &err)) return Fail(err);
  if (argument == nullptr) return Fail(EFAULT);
  const auto* a = static_cast<const uint8_t*>(argument);
  if (device == SiDevice::kOverlay && (command == kMacTableAdd || command == kMacTableDelete)) {
    static_assert(kMacTableRequestBytes == 24);
    // The size must match before the entry is touched, since fields up to offset 178 are decoded
    // and all 249 bytes are logged.
    if (LoadAs<uint32_t>(a) != kMacTableEntryBytes) return Fail(EINVAL);
    const uint8_t* e = Address(LoadAs<uint64_t>(a + 4));
    if (e == nullptr) return Fail(EFAULT);
    // The switch name, VNI and MAC together form the key. Adding a key twice or deleting an absent
    // one changes nothing, yet returns 0 and is logged.
    MacTableKey key{FieldText(e + 81, 64), LoadAs<uint32_t>(e + 149), Mac(e + 173)};
    if (command == kMacTableAdd)
      macTable_.insert(key);
    else
      macTable_.erase(key);
    calls_.push_back({static_cast<uint32_t>(command), std::vector<uint8_t>(e, e + kMacTableEntryBytes)});
    return 0;
  }
  if (device == SiDevice::kSpf && command == kSpfReadAlarm) {
    static_assert(kSpfRequestBytes == 24);
    return ReadIndication(spfAlarm_, LoadAs<uint32_t>(a + 4), LoadAs<uint64_t>(a + 16));
  }
  // Reached when the command does not belong to the device, such as kMacTableAdd on the SPF
  // device.
  return Fail(ENOTTY);
}

}  // namespace PelqSi
