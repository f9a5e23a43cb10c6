// Extra-config keys of switches and ports: the key table that turns a pair into a port property,
// and the two tables of current pairs that give a port's own pair precedence over its switch's.
//
// Contract: ExtraConfigTables has no lock; its owner (the converter) calls it under the
// process-wide recursive mutex. The functions below are pure. Pairs are (key, value) texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link/KcpMessage.h"

namespace Havlo {

inline constexpr const char* kExtraConfigGvmKey = "com.ostrad.port.extraConfig.serviceInsertion.gvm";
inline constexpr const char* kExtraConfigSvmKey = "com.ostrad.port.extraConfig.serviceInsertion.svm";
inline constexpr const char* kExtraConfigNestedTnKey = "com.ostrad.port.extraConfig.hlx7.nestedTNConfig";

using ExtraConfigPairs = std::vector<std::pair<std::string, std::string>>;

// The tag-set keys "...vm.tagset" (322) and "...vm.tagset1".."...vm.tagset9" (323..331).
std::optional<uint16_t> TagsetPropertyKey(const std::string& key);
bool IsServiceInsertionKey(const std::string& key);

// Appends the property of one pair by the key table (nothing for the bridged-VLAN key, for a
// service-insertion key on a pyxnic-backed or SPF port, or for an unsupported key).
void BuildExtraConfigProperty(const std::string& portKey, const std::string& key, const std::string& value,
                              bool isPyxnicPort, std::list<KCPProperty>& out);

// Pairs by owner id: an open-addressing table (linear probing, at most kMaxLoadTenths / 10
// full) of 24-byte slots, each naming its owner's block: one allocation holding the owner's pairs
// (their keys' addresses in ascending order, their values' sizes, then the id text of an id held
// as text, then the values' texts in the pairs' order). An id that is a canonical UUID text
// (lower-case 8-4-4-4-12, as the converter writes port and switch ids) is held as its value in
// the slot, any other as its hash and size in the slot and its text in the block. Each key text
// is held once per table (counted by the pairs that use it) and a pair names it by address, so a
// lookup of a UUID id reads one slot and the block. Slots move when the table grows or an owner
// is erased: an Entry pointer holds until the next Emplace or Erase. A block moves when its
// pairs change: a value read holds until the next change of its entry's pairs.
class ExtraConfigOwnerTable {
 public:
  using Key = const std::string*;
  // A slot: its owner's id and block (empty: no block).
  class Entry {
   public:
    std::string Id() const;
    bool HasPairs() const;

   private:
    friend class ExtraConfigOwnerTable;
    uint64_t hi_ = 0, lo_ = 0;  // a UUID id's value; an id held as text: its hash and size
    uintptr_t block_ = 0;       // the Block, | kTextId for an id held as text
  };

  ExtraConfigOwnerTable() = default;
  ~ExtraConfigOwnerTable();
  ExtraConfigOwnerTable(const ExtraConfigOwnerTable&) = delete;
  ExtraConfigOwnerTable& operator=(const ExtraConfigOwnerTable&) = delete;
  ExtraConfigOwnerTable(ExtraConfigOwnerTable&& other) noexcept;
  ExtraConfigOwnerTable& operator=(ExtraConfigOwnerTable&& other) noexcept;

  size_t size() const { return size_; }
  size_t KeyCount() const { return keys_.size(); }  // the key texts held
  Entry* Find(const std::string& id);
  const Entry* Find(const std::string& id) const;
  // id's entry, made empty when there is none; `fresh` tells which.
  Entry& Emplace(const std::string& id, bool& fresh);
  // The same for the id UuidText(hi, lo), by its value.
  Entry& Emplace(uint64_t hi, uint64_t lo, bool& fresh);
  // Room for n owners without growing (the table only grows).
  void Reserve(size_t n);
  // Erases an entry whose pairs are all erased.
  void Erase(Entry* entry);
  template <class F>
  void ForEach(F&& f) const {
    for (const Entry& e : slots_) {
      if (Used(e)) f(e);
    }
  }
  // f(key, value) for each pair of entry.
  template <class F>
  void ForEachPair(const Entry& entry, F&& f) const {
    const View v = ViewOf(entry);
    size_t at = 0;
    for (size_t i = 0; i < v.count; ++i) {
      const size_t size = v.SizeAt(i);
      f(*v.KeyAt(i), std::string_view(v.values + at, size));
      at += size;
    }
  }

  // A hint for a reader of many owners, changing nothing: starts fetching the slots a lookup of
  // the UUID id (hi, lo) reads first or, with pairs, the block of the owner they hold (a read of
  // the slots: asked a step after them).
  void Prefetch(uint64_t hi, uint64_t lo, bool pairs) const;

  // key's value in entry, if it has one.
  std::optional<std::string_view> FindValue(const Entry& entry, const std::string& key) const;
  // Adds key with value to an entry that has no pair of key.
  void InsertValue(Entry& entry, const std::string& key, const std::string& value);
  // Sets key's value in entry; false when it had no pair of key (the pair is then added). A value
  // stored again as it is writes nothing.
  bool SetValue(Entry& entry, const std::string& key, const std::string& value);
  // Removes key's pair from entry; false when it had none.
  bool EraseValue(Entry& entry, const std::string& key);
  // Room in entry for pairs to be added, so that its block does not grow while they come.
  void ReservePairs(Entry& entry, const ExtraConfigPairs& pairs);

  // The load the table grows past: 7/10 keeps linear probing's runs short (bench:
  // propconv_extraconfig_table_bench).
  static constexpr size_t kMaxLoadTenths = 7;

 private:
  static constexpr uintptr_t kTextId = 1;
  // A block's head; the rest of its `room` bytes are laid out as the class comment says.
  struct Block {
    uint32_t count;  // pairs
    uint32_t room;   // bytes allocated, the head's included
  };
  static constexpr size_t kPairBytes = sizeof(Key) + sizeof(uint32_t);  // a key address and a size
  // A block read in place.
  struct View {
    char* base;
    size_t count;
    const char* id;      // the id text (idSize bytes)
    const char* values;  // the values' texts
    Key KeyAt(size_t i) const {
      Key k;
      std::memcpy(&k, base + sizeof(Block) + i * sizeof(Key), sizeof k);
      return k;
    }
    size_t SizeAt(size_t i) const {
      uint32_t n;
      std::memcpy(&n, base + sizeof(Block) + count * sizeof(Key) + i * sizeof n, sizeof n);
      return n;
    }
  };
  static View ViewOf(const Entry& e);
  static Block* BlockOf(const Entry& e) { return reinterpret_cast<Block*>(e.block_ & ~kTextId); }
  static size_t IdSize(const Entry& e) { return (e.block_ & kTextId) != 0 ? static_cast<size_t>(e.lo_) : 0; }
  // An id as the slots compare it.
  struct Probed {
    size_t hash;
    bool uuid;
    uint64_t hi, lo;
    const std::string& text;
  };
  static const Block kNoPairs;  // the block of an owner held by its UUID without pairs: nothing allocated
  static constexpr size_t kMinSlots = 16;
  static bool Used(const Entry& e) { return e.block_ != 0; }
  static void Free(Entry& e);  // e's block freed, e emptied
  static constexpr size_t kScannedPairs = 8;  // up to this many pairs, FindValue compares texts
  static Probed Of(const std::string& id);
  static Probed OfValue(uint64_t hi, uint64_t lo);  // the id UuidText(hi, lo)
  static size_t UuidHash(uint64_t hi, uint64_t lo);
  static size_t HashOf(const Entry& e);
  size_t Home(size_t hash) const;
  size_t Next(size_t i) const;
  static size_t Capacity(size_t slots);  // the owners that many slots hold
  size_t Probe(const Probed& id) const;
  Entry& Emplace(const Probed& probed, const std::string& id, bool& fresh);
  void Rehash(size_t slots);
  void FreeBlocks();
  Key KnownKey(const std::string& key) const;  // null when no pair uses key
  // The index of key's pair in v (v.count when none) and its value's offset.
  std::pair<size_t, size_t> PairOf(const View& v, const std::string& key) const;
  // Makes e's block `need` bytes at least: `need` exactly or, with `spare`, half as much again
  // as it had at least.
  static void Grow(Entry& e, size_t need, bool spare);
  // Gives back e's room past `used` bytes when it is half its room or more.
  static void Shrink(Entry& e, size_t used);
  static size_t BytesInUse(const View& v, size_t idSize);

  std::vector<Entry> slots_;
  size_t size_ = 0;
  std::unordered_map<std::string, size_t> keys_;  // each key, with the number of pairs using it
};

class ExtraConfigTables {
 public:
  void AddLSPExtraConfig(const std::string& lspId, const std::string& key, const std::string& value);
  void RemoveLSPExtraConfig(const std::string& lspId, const std::string& key);
  bool FindLSPExtraConfig(const std::string& lspId, const std::string& key, std::string* value) const;
  // ExtraConfigOwnerTable::Prefetch of the port table.
  void PrefetchPort(uint64_t hi, uint64_t lo, bool pairs) const { lsp_.Prefetch(hi, lo, pairs); }
  // Room for n ports in all (a batch about to set the pairs of n ports, most of them already held
  // when it restates them), so that the port table does not grow while they come.
  void ReservePorts(size_t n) { lsp_.Reserve(n); }
  void AddLSExtraConfig(const std::string& switchId, const std::string& key, const std::string& value);
  void RemoveLSExtraConfig(const std::string& switchId, const std::string& key);
  bool FindLSExtraConfig(const std::string& switchId, const std::string& key, std::string* value) const;

  // A port's own pairs set: the main list gets their properties; true when a service-insertion
  // key was among them (the caller then clears the port's latency).
  bool PortUpdate(const std::string& portKey, const ExtraConfigPairs& pairs, bool isPyxnicPort,
                  std::list<KCPProperty>& main);
  // The same for a port whose key is UuidText(hi, lo): its entry is found by the value.
  bool PortUpdate(uint64_t hi, uint64_t lo, const std::string& portKey, const ExtraConfigPairs& pairs,
                  bool isPyxnicPort, std::list<KCPProperty>& main);

  // A port's own pairs removed. Keys its switch sets go out at once with the switch's value
  // (`immediate`, one list per key, as UPDATE); the others join the main list empty (DELETE).
  struct PortDeleteResult {
    std::vector<std::pair<std::string, std::list<KCPProperty>>> immediate;
    std::list<KCPProperty> main;
    bool serviceInsertionRemoved = false;  // removed without a switch value: latency comes back
  };
  PortDeleteResult PortDelete(const std::string& portKey, const std::string& switchId, const ExtraConfigPairs& pairs,
                              bool isPyxnicPort);

  // A switch's pairs for one of its ports: keys the port sets itself build nothing; the switch
  // table follows the operation either way. False when nothing was appended.
  bool SwitchForPort(const std::string& portKey, const std::string& switchId, bool isUpdate,
                     const ExtraConfigPairs& pairs, bool isPyxnicPort, std::list<KCPProperty>& out);

  // Pairs by port (resp. switch) id, hashed: a port's update finds its entry in one step.
  using Table = ExtraConfigOwnerTable;
  // A table's entries in the order of their ids (copies, for dumps).
  using Rows = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;
  Rows Ports() const { return Sorted(lsp_); }
  Rows Switches() const { return Sorted(ls_); }

 private:
  static Rows Sorted(const Table& t);
  bool PortUpdate(const uint64_t* id, const std::string& portKey, const ExtraConfigPairs& pairs, bool isPyxnicPort,
                  std::list<KCPProperty>& main);
  Table lsp_;
  Table ls_;
};

}  // namespace Havlo
