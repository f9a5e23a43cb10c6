/*
 * Keeps an in-process model of the packet filter's include and exclude tables, routes ioctls to it
 * or to the device, and converts UUIDs, vNIC names and numbers to and from text. HKF_Ioctl picks
 * the route on each call; the model holds its tables by agent name under one mutex and logs the
 * calls it handles. The model reports failure as -1 with errno, while the text helpers return 1
 * for success and 0 for failure.
 */
#include "platform/hkf/HkfApi.h"

#include "platform/hkf/HkfDeviceWire.h"
#include "platform/kdev/DeviceClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace PacketFilter {

namespace {

// Stops at the end of the array as well as at a NUL, so a name that fills the whole field needs no
// terminator.
std::string AgentOf(const HkfTableRequest& r) {
  size_t n = 0;
  while (n < sizeof r.agent && r.agent[n] != '\0') ++n;
  return std::string(r.agent, n);
}

}  // namespace

Framework& Framework::Instance() {
  static Framework* framework = new Framework();
  xal::kdev::UseInProcessModels();
  return *framework;
}

void Framework::Reset() {
  xal::LockGuard lock(mu_);
  include_.clear();
  exclude_.clear();
  calls_.clear();
  revalidations_.clear();
  faults_.clear();
}

std::vector<Framework::Call> Framework::Calls() const {
  xal::LockGuard lock(mu_);
  return calls_;
}

std::vector<std::pair<uint32_t, std::array<uint8_t, 16>>> Framework::Revalidations() const {
  xal::LockGuard lock(mu_);
  return revalidations_;
}

// Tells an agent with no table (nullopt) from one whose table is empty, a difference that
// IncludeTable does not show.
std::optional<std::vector<uint8_t>> Framework::ExcludeTable(const std::string& agent) const {
  xal::LockGuard lock(mu_);
  auto it = exclude_.find(agent);
  if (it == exclude_.end()) return std::nullopt;
  return it->second;
}

std::vector<uint8_t> Framework::IncludeTable(const std::string& agent) const {
  xal::LockGuard lock(mu_);
  auto it = include_.find(agent);
  return it == include_.end() ? std::vector<uint8_t>() : it->second;
}

void Framework::SetExcludeTable(const std::string& agent, std::vector<uint8_t> bytes) {
  xal::LockGuard lock(mu_);
  exclude_[agent] = std::move(bytes);
}

// Holds at most one pending fault per command; a second call for the same command replaces the
// first.
void Framework::FailNext(uint32_t command, int error) {
  xal::LockGuard lock(mu_);
  faults_[command] = error;
}

int Framework::Ioctl(uint32_t command, void* request) {
  xal::LockGuard lock(mu_);
  auto fail = [](int error) {
    errno = error;
    return -1;
  };
  if (request == nullptr) return fail(EFAULT);
  // A fault fires once and returns before the call is logged, so a request failed this way does
  // not appear in Calls(). A null request is refused earlier and leaves the fault pending.
  if (auto fault = faults_.find(command); fault != faults_.end()) {
    const int error = fault->second;
    faults_.erase(fault);
    return fail(error);
  }
  // Handled before the table commands because its request has a different layout, with a world id
  // and a UUID in place of an agent name.
  if (command == kHkfRevalidateVm) {
    const auto* r = static_cast<const HkfRevalidateRequest*>(request);
    std::array<uint8_t, 16> uuid;
    std::memcpy(uuid.data(), r->vmUuid, uuid.size());
    revalidations_.emplace_back(r->worldId, uuid);
    calls_.push_back({command, std::string(), {}});
    return 0;
  }
  auto* r = static_cast<HkfTableRequest*>(request);
  const std::string agent = AgentOf(*r);
  if (agent.empty()) return fail(EINVAL);
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r->table));
  std::vector<uint8_t> table;
  // Only the two commands that supply a table have their bytes read. A null address gives an empty
  // table, whatever the size says.
  if (bytes != nullptr && (command == kHkfReplaceExcludeTable || command == kHkfSetIncludeTable)) {
    table.assign(bytes, bytes + r->size);
  }
  switch (command) {
    case kHkfReplaceExcludeTable:
      calls_.push_back({command, agent, table});
      exclude_[agent] = table;
      return 0;
    case kHkfSetIncludeTable:
      calls_.push_back({command, agent, table});
      include_[agent] = table;
      return 0;
    case kHkfExcludeTableSize: {
      // Logged before the lookup, so a query that ends in ENOENT still shows up in Calls().
      calls_.push_back({command, agent, {}});
      auto it = exclude_.find(agent);
      if (it == exclude_.end()) return fail(ENOENT);
      const uint32_t size = static_cast<uint32_t>(it->second.size());
      // The size is returned inside the request itself, as four bytes at offset 40.
      std::memcpy(reinterpret_cast<uint8_t*>(r) + 40, &size, sizeof size);
      return 0;
    }
    case kHkfReadExcludeTable: {
      calls_.push_back({command, agent, {}});
      auto it = exclude_.find(agent);
      if (it == exclude_.end()) return fail(ENOENT);
      if (r->table == 0) return fail(EFAULT);
      // Copies no more than the caller has room for: with a 12-byte table and a size of 8, 8 bytes
      // are copied and size stays 8; with a size of 64 it becomes 12.
      const uint32_t n = std::min<uint32_t>(r->size, static_cast<uint32_t>(it->second.size()));
      // An empty vector may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (n != 0) std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(r->table)), it->second.data(), n);
      r->size = n;
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

}  // namespace PacketFilter

int HKF_Ioctl(uint32_t command, void* request) {
  if (xal::kdev::InProcessModels()) return PacketFilter::Framework::Instance().Ioctl(command, request);
  return PacketFilter::HkfDeviceIoctl(command, request);
}

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses exactly a canonical UUID of 36 characters at text; false otherwise.
bool ParseUuid(const char* text, size_t length, uint8_t out[16]) {
  // The fixed length keeps both reads of a digit pair inside the text, as the last pair starts at
  // index 34. It also allows text that is not terminated at that point, such as the part of a vNIC
  // name before the dot.
  if (length != 36) return false;
  uint8_t bytes[16];
  size_t b = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = Hex(text[i]);
    const int lo = Hex(text[i + 1]);
    // Hex gives -1 for anything but a hex digit, which also refuses a dash in the wrong place.
    if (hi < 0 || lo < 0) return false;
    bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // The result is written only once the whole text has parsed, so a failure leaves out unchanged.
  std::memcpy(out, bytes, 16);
  return true;
}

}  // namespace

int gcxstr2uuid(uint8_t uuid[16], const char* text) {
  if (text == nullptr) return 0;
  return ParseUuid(text, std::strlen(text), uuid) ? 1 : 0;
}

int uuid2gcxstr(const uint8_t u[16], char* buffer, size_t size) {
  // 37 is the 36 characters of the text plus the terminating NUL.
  if (buffer == nullptr || size < 37) return 0;
  std::snprintf(buffer, size, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
                u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return 1;
}

int uuid2vnicstr(const uint8_t uuid[16], uint32_t index, char* buffer, size_t size) {
  char text[37];
  uuid2gcxstr(uuid, text, sizeof text);
  // The index is padded to at least three digits: 7 becomes ".007" and 1234 becomes ".1234". A
  // name with a three-digit index thus needs 41 bytes with its NUL.
  const int n = buffer == nullptr ? -1 : std::snprintf(buffer, size, "%s.%03u", text, index);
  // snprintf returns the length it wanted to write, so a value of size or more means the text was
  // cut short and counts as failure.
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

int vnicstr2uuid(uint8_t uuid[16], uint32_t* index, const char* text) {
  if (text == nullptr || index == nullptr) return 0;
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr) return 0;
  uint8_t bytes[16];
  if (!ParseUuid(text, static_cast<size_t>(dot - text), bytes)) return 0;
  long value = 0;
  // Base 10 is given explicitly so that the padded "010" is read as 10 and not as octal 8.
  // Str2Long accepts a minus sign, hence the test for negative values.
  if (Str2Long(dot + 1, 10, &value) != 1 || value < 0 || value > 0xFFFFFFFFL) return 0;
  std::memcpy(uuid, bytes, 16);
  *index = static_cast<uint32_t>(value);
  return 1;
}

int gcxstr2vnicstr(const char* vmUuidText, uint32_t index, char* buffer, size_t size) {
  uint8_t uuid[16];
  if (gcxstr2uuid(uuid, vmUuidText) != 1) return 0;
  return uuid2vnicstr(uuid, index, buffer, size);
}

int Str2Long(const char* text, int base, long* value) {
  if (text == nullptr || value == nullptr || *text == '\0' || *text == ' ' || *text == '+') return 0;
  // strtol reports overflow through errno and never clears it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, base);
  if (errno != 0 || end == text || *end != '\0') return 0;
  *value = v;
  return 1;
}

int Str2Uint(const char* text, int base, uint32_t* value) {
  // A minus sign is refused up front because strtoul accepts it and negates the result, turning
  // "-1" into the largest unsigned long.
  if (text == nullptr || value == nullptr || *text == '\0' || *text == ' ' || *text == '+' || *text == '-') {
    errno = EINVAL;
    return 0;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, base);
  // Keeps the errno set by strtoul, such as ERANGE on overflow; the failures below set their own.
  if (errno != 0) return 0;
  if (end == text || *end != '\0') {
    errno = EINVAL;
    return 0;
  }
  // unsigned long may be wider than 32 bits, so 4294967296 can pass strtoul and has to be refused
  // here before the cast would cut it to 0.
  if (v > 0xFFFFFFFFul) {
    errno = ERANGE;
    return 0;
  }
  *value = static_cast<uint32_t>(v);
  return 1;
}
