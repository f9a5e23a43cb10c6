#include "configapp/propconv/hostswitch/ExtraConfig.h"

#include <algorithm>
#include <functional>

#include "configapp/propconv/hostswitch/PropBytes.h"
#include "platform/convert/Convert.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace {

struct FixedKey {
  std::string_view key;
  uint16_t type;  // 0: accepted, nothing built
};
const FixedKey kFixedKeys[] = {
    {"com.ostrad.port.extraConfig.qcldaas.management.ip", 241},
    {"com.ostrad.xal.hlx7.bridgedvlan", 0},
    {"com.ostrad.xal.port.extraConfig.proxyarpRoutermode", 242},
    {"com.ostrad.port.extraConfig.qcldaas.edge", 243},
    {"com.ostrad.xal.port.extraConfig.remoteRtr", 244},
    {"com.ostrad.port.extraConfig.policyRoute", 245},
    {"com.ostrad.port.extraConfig.hlx7.udpPortsInHash", 4},
    {kExtraConfigNestedTnKey, 5},
    {"com.ostrad.port.extraConfig.global.id", 321},
    {"com.ostrad.port.extraConfig.forward.rarp", 341},
};

bool IsSpfPortKey(const std::string& portKey) { return portKey.rfind("spfPort", 0) == 0; }

// Add/Remove on one of the two tables, with the record texts of that table.
struct TableTexts {
  const char* add;
  const char* insert;
  const char* change;
  const char* remove;
  const char* drop;
};
const TableTexts kLspTexts = {"Add LSP ExtraConfig key %1 value %2 for LSP %3",
                              "Insert LSP ExtraConfig key %1 value %2 for LSP %3",
                              "Change LSP ExtraConfig key %1 value %2 for LSP %3",
                              "Remove LSP ExtraConfig key %1 for LSP %2", "Delete LSP ExtraConfig key %1 for LSP %2"};
const TableTexts kLsTexts = {"Add LS ExtraConfig key %1 value %2 for LS %3",
                             "Insert LS ExtraConfig key %1 value %2 for LS %3",
                             "Change LS ExtraConfig key %1 value %2 for LS %3", "Remove LS ExtraConfig key %1 for LS %2",
                             "Delete LS ExtraConfig key %1 for LS %2"};

using Table = ExtraConfigTables::Table;
using Entry = Table::Entry;

// `entry` is id's entry when known (null otherwise; it is then found or made), `fresh` whether
// it has just been made.
void Add(Table& t, const TableTexts& texts, Entry*& entry, bool fresh, const std::string& id, const std::string& key,
         const std::string& value) {
  if (entry == nullptr) entry = &t.Emplace(id, fresh);
  if (fresh) {
    t.InsertValue(*entry, key, value);
    HAVLO_LOG(kLogInfo, texts.add, Outside(key), Outside(value), Outside(id));
    return;
  }
  if (std::string* kv = t.FindValue(*entry, key)) {
    // A store of the value held (a port's pairs built again) writes nothing.
    if (*kv != value) *kv = value;
    HAVLO_LOG(kLogDebug, texts.change, Outside(key), Outside(value), Outside(id));
  } else {
    t.InsertValue(*entry, key, value);
    HAVLO_LOG(kLogInfo, texts.insert, Outside(key), Outside(value), Outside(id));
  }
}

void Add(Table& t, const TableTexts& texts, const std::string& id, const std::string& key, const std::string& value) {
  Entry* entry = nullptr;
  Add(t, texts, entry, false, id, key, value);
}

void Remove(Table& t, const TableTexts& texts, const std::string& id, const std::string& key) {
  Entry* entry = t.Find(id);
  if (entry == nullptr || !t.EraseValue(*entry, key)) return;
  HAVLO_LOG(kLogInfo, texts.remove, Outside(key), Outside(id));
  if (entry->pairs.empty()) {
    t.Erase(entry);
    HAVLO_LOG(kLogInfo, texts.drop, Outside(key), Outside(id));
  }
}

bool Find(const Table& t, const std::string& id, const std::string& key, std::string* value) {
  const Entry* entry = t.Find(id);
  if (entry == nullptr) return false;
  const std::string* kv = t.FindValue(*entry, key);
  if (kv == nullptr) return false;
  if (value) *value = *kv;
  return true;
}

}  // namespace

std::optional<uint16_t> TagsetPropertyKey(const std::string& key) {
  static constexpr std::string_view base = "com.ostrad.port.extraConfig.vm.tagset";
  if (key == base) return 322;
  if (key.size() == base.size() + 1 && key.compare(0, base.size(), base) == 0 && key.back() >= '1' &&
      key.back() <= '9')
    return static_cast<uint16_t>(322 + (key.back() - '0'));
  return std::nullopt;
}

bool IsServiceInsertionKey(const std::string& key) {
  static constexpr std::string_view gvm = kExtraConfigGvmKey, svm = kExtraConfigSvmKey;
  return key == gvm || key == svm;
}

void BuildExtraConfigProperty(const std::string& portKey, const std::string& key, const std::string& value,
                              bool isPyxnicPort, std::list<KCPProperty>& out) {
  for (const FixedKey& k : kFixedKeys) {
    if (key != k.key) continue;
    if (k.type != 0) out.push_back({k.type, propbytes::Text(value)});
    return;
  }
  if (IsServiceInsertionKey(key)) {
    const bool gvm = key == std::string_view(kExtraConfigGvmKey);
    if (isPyxnicPort || IsSpfPortKey(portKey)) {
      if (gvm) {
        HAVLO_LOG(kLogInfo, "Skip setting GVM for HVX port %1", portKey);
      } else {
        HAVLO_LOG(kLogInfo, "Skip setting SVM for HVX port %1", portKey);
      }
      return;
    }
    out.push_back({static_cast<uint16_t>(gvm ? 261 : 262), propbytes::Text(value)});
    return;
  }
  if (auto type = TagsetPropertyKey(key)) {
    out.push_back({*type, propbytes::Text(value)});
    return;
  }
  HAVLO_LOG(kLogError, "Unsupported Extra Config Key %1 to update", Outside(key)).AddTag("errorCode:LCP00513");
}

void ExtraConfigTables::AddLSPExtraConfig(const std::string& id, const std::string& key, const std::string& value) {
  Add(lsp_, kLspTexts, id, key, value);
}
void ExtraConfigTables::RemoveLSPExtraConfig(const std::string& id, const std::string& key) {
  Remove(lsp_, kLspTexts, id, key);
}
bool ExtraConfigTables::FindLSPExtraConfig(const std::string& id, const std::string& key, std::string* value) const {
  return Find(lsp_, id, key, value);
}
void ExtraConfigTables::AddLSExtraConfig(const std::string& id, const std::string& key, const std::string& value) {
  Add(ls_, kLsTexts, id, key, value);
}
void ExtraConfigTables::RemoveLSExtraConfig(const std::string& id, const std::string& key) {
  Remove(ls_, kLsTexts, id, key);
}
bool ExtraConfigTables::FindLSExtraConfig(const std::string& id, const std::string& key, std::string* value) const {
  return Find(ls_, id, key, value);
}

std::string ExtraConfigOwnerTable::Entry::Id() const { return text ? *text : UuidText(hi, lo); }

ExtraConfigOwnerTable::Probed ExtraConfigOwnerTable::Of(const std::string& id) {
  uint64_t hi = 0, lo = 0;
  // UuidText gives the text back only for lower-case hex.
  const bool uuid = ParseUuidText(id, hi, lo) &&
                    std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; });
  if (uuid) return {UuidHash(hi, lo), true, hi, lo, id};
  const size_t h = std::hash<std::string>{}(id);
  return {h == 0 ? 1 : h, false, hi, lo, id};
}

size_t ExtraConfigOwnerTable::UuidHash(uint64_t hi, uint64_t lo) {
  const size_t h = static_cast<size_t>(mix64(hi ^ mix64(lo)));
  return h == 0 ? 1 : h;
}

void ExtraConfigOwnerTable::Prefetch(uint64_t hi, uint64_t lo, bool pairs) const {
  if (size_ == 0) return;
  const size_t hash = UuidHash(hi, lo);
  const Entry& e = slots_[hash & mask_];
  if (!pairs) {
    __builtin_prefetch(&e);
    return;
  }
  if (e.hash == hash && !e.text && e.hi == hi && e.lo == lo && !e.pairs.empty()) __builtin_prefetch(e.pairs.data());
}

size_t ExtraConfigOwnerTable::Probe(const Probed& id) const {
  for (size_t i = id.hash & mask_;; i = (i + 1) & mask_) {
    const Entry& e = slots_[i];
    if (!Used(e)) return i;
    if (e.hash != id.hash) continue;
    if (id.uuid ? !e.text && e.hi == id.hi && e.lo == id.lo : e.text && *e.text == id.text) return i;
  }
}

ExtraConfigOwnerTable::Entry* ExtraConfigOwnerTable::Find(const std::string& id) {
  return const_cast<Entry*>(std::as_const(*this).Find(id));
}

const ExtraConfigOwnerTable::Entry* ExtraConfigOwnerTable::Find(const std::string& id) const {
  if (size_ == 0) return nullptr;
  const Entry& e = slots_[Probe(Of(id))];
  return Used(e) ? &e : nullptr;
}

ExtraConfigOwnerTable::Entry& ExtraConfigOwnerTable::Emplace(const std::string& id, bool& fresh) {
  return Emplace(Of(id), id, fresh);
}

ExtraConfigOwnerTable::Entry& ExtraConfigOwnerTable::Emplace(uint64_t hi, uint64_t lo, bool& fresh) {
  static const std::string kNoText;
  return Emplace(Probed{UuidHash(hi, lo), true, hi, lo, kNoText}, kNoText, fresh);
}

ExtraConfigOwnerTable::Entry& ExtraConfigOwnerTable::Emplace(const Probed& probed, const std::string& id,
                                                             bool& fresh) {
  size_t i = 0;
  // An empty table may hold slots (made room for, or emptied): a new owner goes to its place.
  if (!slots_.empty()) {
    i = Probe(probed);
    fresh = !Used(slots_[i]);
    if (!fresh) return slots_[i];
  }
  if ((size_ + 1) * 2 > slots_.size()) {
    Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    i = Probe(probed);
  }
  Entry& e = slots_[i];
  e.hash = probed.hash;
  if (probed.uuid) {
    e.hi = probed.hi;
    e.lo = probed.lo;
  } else {
    e.text = std::make_unique<std::string>(id);
  }
  ++size_;
  fresh = true;
  return e;
}

void ExtraConfigOwnerTable::Reserve(size_t n) {
  if (n == 0) return;
  size_t slots = slots_.empty() ? 16 : slots_.size();
  while (n * 2 > slots) slots *= 2;
  if (slots != slots_.size()) Rehash(slots);
}

void ExtraConfigOwnerTable::Erase(Entry* entry) {
  size_t hole = static_cast<size_t>(entry - slots_.data());
  slots_[hole] = Entry{};
  --size_;
  // Moves each later entry of the run back into the hole unless its home lies after the hole
  // (cyclically up to its own slot), so that every probe still finds it.
  for (size_t i = (hole + 1) & mask_; Used(slots_[i]); i = (i + 1) & mask_) {
    const size_t home = slots_[i].hash & mask_;
    const bool stays = hole < i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    slots_[hole] = std::move(slots_[i]);
    slots_[i] = Entry{};
    hole = i;
  }
}

void ExtraConfigOwnerTable::Rehash(size_t slots) {
  std::vector<Entry> old(slots);
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (Entry& e : old) {
    if (!Used(e)) continue;
    size_t i = e.hash & mask_;
    while (Used(slots_[i])) i = (i + 1) & mask_;
    slots_[i] = std::move(e);
  }
}

ExtraConfigOwnerTable::Key ExtraConfigOwnerTable::KnownKey(const std::string& key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->first;
}

namespace {
ExtraConfigOwnerTable::Pairs::const_iterator PairOf(const ExtraConfigOwnerTable::Pairs& pairs,
                                                    ExtraConfigOwnerTable::Key key) {
  return std::lower_bound(pairs.begin(), pairs.end(), key,
                          [](const auto& pair, ExtraConfigOwnerTable::Key k) { return std::less<>{}(pair.first, k); });
}
}  // namespace

const std::string* ExtraConfigOwnerTable::FindValue(const Entry& entry, const std::string& key) const {
  // A table holds each key text once: an owner's few pairs are compared by their texts, without
  // hashing the key.
  if (entry.pairs.size() <= kScannedPairs) {
    for (const auto& [k, value] : entry.pairs)
      if (*k == key) return &value;
    return nullptr;
  }
  const Key k = KnownKey(key);
  if (k == nullptr) return nullptr;
  auto at = PairOf(entry.pairs, k);
  return at != entry.pairs.end() && at->first == k ? &at->second : nullptr;
}

std::string* ExtraConfigOwnerTable::FindValue(Entry& entry, const std::string& key) {
  return const_cast<std::string*>(std::as_const(*this).FindValue(std::as_const(entry), key));
}

void ExtraConfigOwnerTable::InsertValue(Entry& entry, const std::string& key, const std::string& value) {
  auto held = keys_.try_emplace(key, 0).first;
  ++held->second;
  const Key k = &held->first;
  entry.pairs.emplace(entry.pairs.begin() + (PairOf(entry.pairs, k) - entry.pairs.cbegin()), k, value);
}

bool ExtraConfigOwnerTable::EraseValue(Entry& entry, const std::string& key) {
  const Key k = KnownKey(key);
  if (k == nullptr) return false;
  auto at = PairOf(entry.pairs, k);
  if (at == entry.pairs.end() || at->first != k) return false;
  entry.pairs.erase(at);
  auto held = keys_.find(key);
  if (--held->second == 0) keys_.erase(held);
  return true;
}

ExtraConfigTables::Rows ExtraConfigTables::Sorted(const Table& t) {
  Rows rows;
  rows.reserve(t.size());
  t.ForEach([&rows](const Table::Entry& e) {
    std::map<std::string, std::string> pairs;
    for (const auto& [key, value] : e.pairs) pairs.emplace(*key, value);
    rows.emplace_back(e.Id(), std::move(pairs));
  });
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return rows;
}

bool ExtraConfigTables::PortUpdate(const std::string& portKey, const ExtraConfigPairs& pairs, bool isPyxnicPort,
                                   std::list<KCPProperty>& main) {
  return PortUpdate(nullptr, portKey, pairs, isPyxnicPort, main);
}

bool ExtraConfigTables::PortUpdate(uint64_t hi, uint64_t lo, const std::string& portKey, const ExtraConfigPairs& pairs,
                                   bool isPyxnicPort, std::list<KCPProperty>& main) {
  const uint64_t id[2] = {hi, lo};
  return PortUpdate(id, portKey, pairs, isPyxnicPort, main);
}

bool ExtraConfigTables::PortUpdate(const uint64_t* id, const std::string& portKey, const ExtraConfigPairs& pairs,
                                   bool isPyxnicPort, std::list<KCPProperty>& main) {
  bool si = false;
  // The port's entry, found once for all its pairs; a new one is given room for them all.
  Table::Entry* entry = nullptr;
  bool fresh = false;
  if (!pairs.empty()) {
    entry = id != nullptr ? &lsp_.Emplace(id[0], id[1], fresh) : &lsp_.Emplace(portKey, fresh);
    if (fresh) entry->pairs.reserve(pairs.size());
  }
  for (const auto& [key, value] : pairs) {
    BuildExtraConfigProperty(portKey, key, value, isPyxnicPort, main);
    si = si || IsServiceInsertionKey(key);
    Add(lsp_, kLspTexts, entry, fresh, portKey, key, value);
    fresh = false;
  }
  return si;
}

ExtraConfigTables::PortDeleteResult ExtraConfigTables::PortDelete(const std::string& portKey,
                                                                  const std::string& switchId,
                                                                  const ExtraConfigPairs& pairs, bool isPyxnicPort) {
  PortDeleteResult r;
  for (const auto& pair : pairs) {
    const std::string& key = pair.first;
    std::string switchValue;
    const bool found = !switchId.empty() && FindLSExtraConfig(switchId, key, &switchValue);
    if (found) {
      HAVLO_LOG(kLogInfo, "Update LSP %1 with LS extraConfig %2 %3", portKey, Outside(key), Outside(switchValue));
    }
    std::list<KCPProperty> own;
    BuildExtraConfigProperty(portKey, key, found ? switchValue : std::string(), isPyxnicPort, own);
    if (found) {
      if (!own.empty()) r.immediate.emplace_back(key, std::move(own));
    } else {
      r.main.splice(r.main.end(), own);
      r.serviceInsertionRemoved = r.serviceInsertionRemoved || IsServiceInsertionKey(key);
    }
    RemoveLSPExtraConfig(portKey, key);
  }
  return r;
}

bool ExtraConfigTables::SwitchForPort(const std::string& portKey, const std::string& switchId, bool isUpdate,
                                      const ExtraConfigPairs& pairs, bool isPyxnicPort, std::list<KCPProperty>& out) {
  const size_t before = out.size();
  for (const auto& [key, value] : pairs) {
    std::string own;
    if (FindLSPExtraConfig(portKey, key, &own)) {
      HAVLO_LOG(kLogDebug, "Found LSP %1 key %2 value %3", portKey, Outside(key), Outside(own));
    } else {
      BuildExtraConfigProperty(portKey, key, isUpdate ? value : std::string(), isPyxnicPort, out);
    }
    if (isUpdate) {
      AddLSExtraConfig(switchId, key, value);
    } else {
      RemoveLSExtraConfig(switchId, key);
    }
  }
  if (out.size() == before) {
    HAVLO_LOG(kLogDebug, "LS Extra Config update propList is empty");
    return false;
  }
  return true;
}

}  // namespace Havlo
