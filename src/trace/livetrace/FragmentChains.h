// Reassembly of the kernel's fragmented live-trace messages (type 50): counter and
// packet-capture result bodies too large for one message arrive as a first fragment and
// following fragments, each saying how many bytes still follow its own data.
//
// Fragment message: u16 type 50, u16 total length, u8 chain id, u8 kind (0 first, 1 following,
// others ignored), u16 type of the reassembled message, u32 remaining, then the data.
//
// Contract: thread-safe (one recursive mutex, a leaf: nothing else is taken under it). Handle
// reads only the `length` bytes given; a completed body is handed back to the caller, outside
// the lock. A chain's body is allocated whole by its first fragment and may not exceed
// kMaxBody bytes. Times are whole seconds of the caller's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class FragmentChains {
 public:
  static constexpr size_t kHeaderLength = 12;
  // Largest reassembled body: a packet capture of the largest snap length with its metadata, or
  // a counter result of a few thousand entries, fits many times over.
  static constexpr uint32_t kMaxBody = 1u << 20;
  // A chain older than this (seconds) at an expiry run is dropped.
  static constexpr time_t kMaxAge = 3;

  struct Body {
    uint16_t type;
    std::vector<uint8_t> bytes;
  };

  explicit FragmentChains(std::string name) : name_(std::move(name)) {}

  // One fragment message of `length` bytes received at `now`; the reassembled body when this
  // following fragment completed its chain.
  std::optional<Body> Handle(const unsigned char* msg, size_t length, time_t now);
  // Drops (and logs) every chain older than kMaxAge seconds.
  void Expire(time_t now);
  // Drops every chain without a record.
  void Clear();
  size_t Size() const;

 private:
  struct Chain {
    std::vector<uint8_t> buffer;
    size_t written = 0;
    uint32_t remaining = 0;
    uint16_t type = 100;
    time_t created = 0;
  };

  const std::string name_;
  mutable xal::RecursiveMutex mutex_;
  std::map<uint8_t, Chain> chains_ XAL_GUARDED_BY(mutex_);
};

}  // namespace Havlo
