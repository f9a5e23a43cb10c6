// IP-reputation chunks of the object cache: one object's (address, mask, threat, reputation)
// entries unpacked into a reusable array of 16-byte entries for the firewall library, sized in
// steps (6000, 10000, or exactly as many as needed above that).
//
// Contract: no lock of their own; updated by a cache build and read by the global command list,
// both on the firewall app's loop. The library is given the address of a chunk's entries, so a
// chunk must not be updated while a list that refers to it is being evaluated. An allocation
// failure throws std::bad_alloc (the build ends the process) and leaves the chunk pending with
// no entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "dfw/DfwContainerId.h"
#include "ostrad/xal/firewall.pb.h"

namespace Havlo {

class DfwIpRepChunk {
 public:
  static constexpr uint32_t kEntryBytes = 16;
  static constexpr uint32_t kSmall = 6000;
  static constexpr uint32_t kLarge = 10000;

  explicit DfwIpRepChunk(const ostrad::xal::firewall::LcpFirewallMsg& msg);
  ~DfwIpRepChunk();
  DfwIpRepChunk(const DfwIpRepChunk&) = delete;
  DfwIpRepChunk& operator=(const DfwIpRepChunk&) = delete;

  void Update(const ostrad::xal::firewall::LcpFirewallMsg& msg);
  // The chunk was handed to the library.
  void ApplyUpdate();

  std::string name;
  uint32_t bucket = 0;
  uint8_t* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint64_t data = 0;
  uint32_t pending = 0;
  bool removed = false;  // its object was removed from the configuration

 private:
  friend class DfwIpRepChunkTestPeer;
  // What allocates the zero-filled entry arrays, calloc's form (tests make it fail while no
  // chunk is being updated).
  using Allocator = void* (*)(std::size_t count, std::size_t size);
  static void* ZeroFilled(std::size_t count, std::size_t size);
  static std::atomic<Allocator> allocate_;

  void Allocate(uint32_t entryCount);
  void Release();
};

class DfwIpRepChunkList {
 public:
  using Map = std::map<DfwContainerId, std::unique_ptr<DfwIpRepChunk>>;
  // Creates or updates the chunk of the message's object id; always true.
  bool AddChunk(const ostrad::xal::firewall::LcpFirewallMsg& msg);
  // Notes that the object of a chunk was removed; false when no chunk has the id.
  bool MarkRemoved(const DfwContainerId& id);
  const Map& chunks() const { return chunks_; }
  Map& chunks() { return chunks_; }

 private:
  Map chunks_;
};

}  // namespace Havlo
