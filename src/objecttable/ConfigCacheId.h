// Havlo::ConfigCacheId: the object id of a config-cache entry, its bytes held inline up to
// kInline (a serialised uuid message is 18 bytes) and on the heap beyond, so that comparing
// two ids or hashing one touches the entry alone. Compared and ordered as the std::string of
// the same bytes; equal ids of up to 32 bytes are told apart by a few word compares.
//
// Contract: a plain value; equality and order are those of std::string_view over the bytes
// (unsigned byte-wise, then length), with std::string_view on either side. ConfigCacheIdHash
// is a function of the bytes alone: an id and its string_view hash alike.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/convert/Convert.h"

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

  friend bool operator==(const ConfigCacheId& a, const ConfigCacheId& b) { return SameBytes(a.View(), b.View()); }
  friend bool operator==(const ConfigCacheId& a, std::string_view b) { return SameBytes(a.View(), b); }
  friend std::strong_ordering operator<=>(const ConfigCacheId& a, const ConfigCacheId& b) {
    return a.View() <=> b.View();
  }
  friend std::strong_ordering operator<=>(const ConfigCacheId& a, std::string_view b) { return a.View() <=> b; }

 private:
  static constexpr size_t kTag = kInline;  // the last byte: the inline size, or kFarTag
  static constexpr unsigned char kFarTag = 0xff;

  static uint64_t Word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
  }
  // Byte-wise equality; 8 to 32 bytes as overlapping words, without a call.
  static bool SameBytes(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 16 && n <= 32) {
      return ((Word(x) ^ Word(y)) | (Word(x + 8) ^ Word(y + 8)) | (Word(x + n - 16) ^ Word(y + n - 16)) |
              (Word(x + n - 8) ^ Word(y + n - 8))) == 0;
    }
    if (n >= 8 && n < 16) return ((Word(x) ^ Word(y)) | (Word(x + n - 8) ^ Word(y + n - 8))) == 0;
    return n == 0 || std::memcmp(x, y, n) == 0;
  }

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

// Hashes ids and byte strings alike (for lookups by std::string_view): a serialised uuid
// message (the form above) by its two halves, mixed, any other id by its bytes.
struct ConfigCacheIdHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const {
    if (id.size() != std::tuple_size_v<UuidIdBytes> || id[0] != 0x09 || id[9] != 0x11)
      return std::hash<std::string_view>{}(id);
    uint64_t hi, lo;
    std::memcpy(&hi, id.data() + 1, sizeof(hi));
    std::memcpy(&lo, id.data() + 10, sizeof(lo));
    return static_cast<size_t>(mix64(hi ^ mix64(lo)));
  }
  size_t operator()(const ConfigCacheId& id) const { return (*this)(id.View()); }
};

}  // namespace Havlo
