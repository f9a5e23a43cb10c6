// Havlo::ConfigCacheId: the object id of a config-cache entry, its bytes held inline up to
// kInline (a serialised uuid message is 18 bytes) and on the heap beyond, so that comparing
// two ids or hashing one touches the entry alone. Compared, ordered and hashed as the
// std::string of the same bytes.
//
// Contract: a plain value; equality and order are those of std::string_view over the bytes
// (unsigned byte-wise, then length), with std::string_view on either side.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace Havlo {

class ConfigCacheId {
 public:
  static constexpr size_t kInline = sizeof(void*) * 4 - 1;  // 31 on 64-bit hosts

  ConfigCacheId() noexcept { bytes_[kTag] = 0; }
  explicit ConfigCacheId(std::string_view bytes) { Assign(bytes); }
  ConfigCacheId(const ConfigCacheId& other) { Assign(other.View()); }
  ConfigCacheId(ConfigCacheId&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    other.bytes_[kTag] = 0;
  }
  ConfigCacheId& operator=(const ConfigCacheId& other) {
    if (this != &other) {
      ConfigCacheId copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  ConfigCacheId& operator=(ConfigCacheId&& other) noexcept {
    if (this != &other) {
      Release();
      std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
      other.bytes_[kTag] = 0;
    }
    return *this;
  }
  ~ConfigCacheId() { Release(); }

  std::string_view View() const {
    if (!Far()) return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kTag]));
    const char* data;
    size_t size;
    std::memcpy(&data, bytes_, sizeof(data));
    std::memcpy(&size, bytes_ + sizeof(data), sizeof(size));
    return std::string_view(data, size);
  }
  std::string Str() const { return std::string(View()); }
  size_t size() const { return View().size(); }
  bool OnHeap() const { return Far(); }

  friend bool operator==(const ConfigCacheId& a, const ConfigCacheId& b) { return a.View() == b.View(); }
  friend bool operator==(const ConfigCacheId& a, std::string_view b) { return a.View() == b; }
  friend std::strong_ordering operator<=>(const ConfigCacheId& a, const ConfigCacheId& b) {
    return a.View() <=> b.View();
  }
  friend std::strong_ordering operator<=>(const ConfigCacheId& a, std::string_view b) { return a.View() <=> b; }

 private:
  static constexpr size_t kTag = kInline;  // the last byte: the inline size, or kFarTag
  static constexpr unsigned char kFarTag = 0xff;

  bool Far() const { return static_cast<unsigned char>(bytes_[kTag]) == kFarTag; }
  void Assign(std::string_view bytes) {
    if (bytes.size() <= kInline) {
      if (!bytes.empty()) std::memcpy(bytes_, bytes.data(), bytes.size());
      bytes_[kTag] = static_cast<char>(bytes.size());
      return;
    }
    char* data = new char[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    const size_t size = bytes.size();
    std::memcpy(bytes_, &data, sizeof(data));
    std::memcpy(bytes_ + sizeof(data), &size, sizeof(size));
    bytes_[kTag] = static_cast<char>(kFarTag);
  }
  void Release() {
    if (!Far()) return;
    char* data;
    std::memcpy(&data, bytes_, sizeof(data));
    delete[] data;
    bytes_[kTag] = 0;
  }

  alignas(void*) char bytes_[kInline + 1];
};

// The serialised uuid message with both halves set (fixed64 fields 1 and 2, little-endian), as
// the database's object ids are, built without the message.
using UuidIdBytes = std::array<char, 18>;
inline UuidIdBytes SerialisedUuidId(uint64_t hi, uint64_t lo) {
  UuidIdBytes out;
  out[0] = 0x09;
  out[9] = 0x11;
  for (int i = 0; i < 8; ++i) {
    out[1 + i] = static_cast<char>(hi >> (8 * i));
    out[10 + i] = static_cast<char>(lo >> (8 * i));
  }
  return out;
}

// Hashes ids and byte strings alike (for lookups by std::string_view).
struct ConfigCacheIdHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  size_t operator()(const ConfigCacheId& id) const { return std::hash<std::string_view>{}(id.View()); }
};

}  // namespace Havlo
