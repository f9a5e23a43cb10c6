// Extra-config keys of switches and ports: the key table that turns a pair into a port property,
// and the two tables of current pairs that give a port's own pair precedence over its switch's.
//
// Contract: ExtraConfigTables has no lock; its owner (the converter) calls it under the
// process-wide recursive mutex. The functions below are pure. Pairs are (key, value) texts.
#pragma once

#include <cstdint>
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

// Pairs by owner id: an open-addressing table (linear probing, at most half full) whose slots
// hold the id's hash, the id and the owner's pairs side by side. An id that is a canonical UUID
// text (lower-case 8-4-4-4-12, as the converter writes port and switch ids) is held as its value
// in the slot, any other as its text. Each key text is held once per table (counted by the pairs
// that use it) and a pair names it by address, so a lookup of a UUID id touches one slot line
// and the pairs' block. Slots move when the table grows or an owner is erased: an Entry pointer
// holds until the next Emplace or Erase.
class ExtraConfigOwnerTable {
 public:
  using Key = const std::string*;
  using Pairs = std::vector<std::pair<Key, std::string>>;  // in the order of the key addresses
  struct alignas(64) Entry {
    size_t hash = 0;
    uint64_t hi = 0, lo = 0;           // a UUID id's value
    std::unique_ptr<std::string> text;  // any other id
    Pairs pairs;
    std::string Id() const;
  };

  ExtraConfigOwnerTable() = default;
  ExtraConfigOwnerTable(const ExtraConfigOwnerTable&) = delete;
  ExtraConfigOwnerTable& operator=(const ExtraConfigOwnerTable&) = delete;
  ExtraConfigOwnerTable(ExtraConfigOwnerTable&&) = default;
  ExtraConfigOwnerTable& operator=(ExtraConfigOwnerTable&&) = default;

  size_t size() const { return size_; }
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

  // A hint for a reader of many owners, changing nothing: starts fetching the slot a lookup of
  // the UUID id (hi, lo) reads first or, with pairs, the pairs of the owner that slot holds (a
  // read of the slot: asked a step after it).
  void Prefetch(uint64_t hi, uint64_t lo, bool pairs) const;

  // key's value in entry, or null.
  std::string* FindValue(Entry& entry, const std::string& key);
  const std::string* FindValue(const Entry& entry, const std::string& key) const;
  // Adds key with value to an entry that has no pair of key.
  void InsertValue(Entry& entry, const std::string& key, const std::string& value);
  // Removes key's pair from entry; false when it had none.
  bool EraseValue(Entry& entry, const std::string& key);

 private:
  // An id as the slots compare it.
  struct Probed {
    size_t hash;
    bool uuid;
    uint64_t hi, lo;
    const std::string& text;
  };
  // An empty slot holds hash 0; ids hashing to 0 are stored as 1.
  static bool Used(const Entry& e) { return e.hash != 0; }
  static constexpr size_t kScannedPairs = 8;  // up to this many pairs, FindValue compares texts
  static Probed Of(const std::string& id);
  static size_t UuidHash(uint64_t hi, uint64_t lo);
  size_t Probe(const Probed& id) const;
  Entry& Emplace(const Probed& probed, const std::string& id, bool& fresh);
  void Rehash(size_t slots);
  Key KnownKey(const std::string& key) const;  // null when no pair uses key

  std::vector<Entry> slots_;
  size_t mask_ = 0;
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
