/*
 * Turns extra-config pairs of ports and switches into typed properties and remembers the pairs
 * each owner holds, so that a port's own value wins over its switch's and the switch's value
 * returns when the port's is removed. ExtraConfigTables builds the properties and updates one
 * owner table for ports and one for switches. An owner table is a linear-probing hash table whose
 * slots point to one heap block per owner, with the pairs packed inside and the key texts shared
 * between owners. Entry pointers and value views go stale when the table changes, and a build on a
 * lane may only read it.
 */
#include "configapp/propconv/hostswitch/ExtraConfig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "configapp/propconv/hostswitch/PropBytes.h"
#include "platform/convert/Convert.h"
#include "runtime/Lane.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace {

struct FixedKey {
  std::string_view key;
  uint16_t type;  // 0: accepted, nothing built
};
// Searched before the other key families. A type 0 entry ends the search quietly, which keeps its
// key from being logged as unsupported.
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
  // add logs the first pair of an owner just made, insert a further key, change a key already
  // held. remove logs a pair that went, and drop the owner that went with its last pair.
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
  // The caller keeps the entry found here through the reference, so a run of pairs for one owner
  // probes the table once.
  if (entry == nullptr) entry = &t.Emplace(id, fresh);
  if (fresh) {
    // A fresh entry holds no pairs, so the search for the key that SetValue makes can be left out.
    t.InsertValue(*entry, key, value);
    HAVLO_LOG(kLogInfo, texts.add, Outside(key), Outside(value), Outside(id));
    return;
  }
  // A store of the value held (a port's pairs built again) writes nothing.
  if (t.SetValue(*entry, key, value)) {
    HAVLO_LOG(kLogDebug, texts.change, Outside(key), Outside(value), Outside(id));
  } else {
    HAVLO_LOG(kLogInfo, texts.insert, Outside(key), Outside(value), Outside(id));
  }
}

void Add(Table& t, const TableTexts& texts, const std::string& id, const std::string& key, const std::string& value) {
  Entry* entry = nullptr;
  Add(t, texts, entry, false, id, key, value);
}

// Whether the table holds every pair of id as it is: storing them writes nothing.
bool HoldsAsIs(const Table& t, const std::string& id, const ExtraConfigPairs& pairs) {
  // No pairs count as held, even for an owner the table does not know.
  if (pairs.empty()) return true;
  const Entry* entry = t.Find(id);
  if (entry == nullptr) return false;
  return std::all_of(pairs.begin(), pairs.end(), [&](const auto& pair) {
    const std::optional<std::string_view> held = t.FindValue(*entry, pair.first);
    return held && *held == pair.second;
  });
}

// An owner leaves the table together with its last pair. Erase may shift another owner into the
// freed slot, so entry must not be used after it.
void Remove(Table& t, const TableTexts& texts, const std::string& id, const std::string& key) {
  Entry* entry = t.Find(id);
  if (entry == nullptr || !t.EraseValue(*entry, key)) return;
  HAVLO_LOG(kLogInfo, texts.remove, Outside(key), Outside(id));
  if (!entry->HasPairs()) {
    t.Erase(entry);
    HAVLO_LOG(kLogInfo, texts.drop, Outside(key), Outside(id));
  }
}

bool Find(const Table& t, const std::string& id, const std::string& key, std::string* value) {
  const Entry* entry = t.Find(id);
  if (entry == nullptr) return false;
  const std::optional<std::string_view> kv = t.FindValue(*entry, key);
  if (!kv) return false;
  if (value) value->assign(*kv);
  return true;
}

}  // namespace

// The bare key gives 322, and one digit from 1 to 9 after it gives 323 to 331. A suffix of "0" or
// "10" gives nothing: the size test lets through exactly one more character.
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

// Adds at most one property for the key. A removal takes the same path with an empty value, so
// callers need no second mapping from keys to types.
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

using Owners = ExtraConfigOwnerTable;

// Stands in for the block of a UUID owner without pairs, so that reading a count needs no null
// test. It is shared and not from malloc: Grow replaces it instead of resizing it, and Free leaves
// it alone.
const Owners::Block Owners::kNoPairs{0, 0};
static_assert(sizeof(Owners::Entry) == 24, "a slot: an id's value (or hash and size) and its block");

namespace {

// A block's layout for `count` pairs and an id text of idSize bytes.
constexpr size_t kKeysAt = 8;  // after the head
// A block holds its head, the key pointers, the value sizes, the id text if the id is not a UUID,
// then the values. With 8-byte keys, two pairs and a 10-byte id put the keys at 8, the sizes at
// 24, the id at 32 and the values at 42.
size_t SizesAt(size_t count) { return kKeysAt + count * sizeof(Owners::Key); }
size_t ValuesAt(size_t count, size_t idSize) {
  return kKeysAt + count * (sizeof(Owners::Key) + sizeof(uint32_t)) + idSize;
}
void PutKey(char* base, size_t i, Owners::Key key) {
  std::memcpy(base + kKeysAt + i * sizeof key, &key, sizeof key);
}
// count must be the number of pairs in the layout being written, since it decides where the sizes
// start; InsertValue therefore passes the raised count. The size fits 32 bits because Grow refuses
// larger blocks.
void PutSize(char* base, size_t count, size_t i, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  std::memcpy(base + SizesAt(count) + i * sizeof n, &n, sizeof n);
}

// The bytes [at, at + cut) of each edit become `put` bytes (left for the caller to write), what
// follows them moving along, in a block of `used` bytes with room for the result. The edits come
// in the order of `at` and all grow the block or all shrink it.
struct Edit {
  // Offsets count from the block's start in the layout before the splice.
  size_t at, cut, put;
};
// Example: a UUID owner's block with one 3-byte value uses 23 bytes. Adding a second pair with a
// 2-byte value puts 8 bytes at 16, 4 at 20 and 2 at 23, so the shifts are 8, 12 and 14. The old
// value moves from 20 to 32 first, then the old size from 16 to 24, and 37 bytes are in use.
template <size_t N>
void Splice(char* base, size_t used, const Edit (&edits)[N]) {
  ptrdiff_t shift[N];
  ptrdiff_t total = 0;
  for (size_t i = 0; i < N; ++i) {
    total += static_cast<ptrdiff_t>(edits[i].put) - static_cast<ptrdiff_t>(edits[i].cut);
    shift[i] = total;
  }
  // What follows edit i, up to the next one, moves by shift[i]: a growing block's from its end,
  // a shrinking one's from its start, so that no move overwrites bytes still to move.
  const auto move = [&](size_t i) {
    const size_t from = edits[i].at + edits[i].cut, to = i + 1 < N ? edits[i + 1].at : used;
    std::memmove(base + from + shift[i], base + from, to - from);
  };
  if (total > 0) {
    for (size_t i = N; i-- > 0;) move(i);
  } else {
    for (size_t i = 0; i < N; ++i) move(i);
  }
}

}  // namespace

// In a text owner hi_ holds the hash and lo_ the length of the id, whose bytes lie in the block. A
// UUID owner has its value in the two fields and its text is made anew.
std::string Owners::Entry::Id() const {
  if ((block_ & kTextId) == 0) return UuidText(hi_, lo_);
  return std::string(ViewOf(*this).id, static_cast<size_t>(lo_));
}

bool Owners::Entry::HasPairs() const { return BlockOf(*this)->count != 0; }

// The pointers lead into the block, and count is a copy. A view must be taken again after Grow or
// Shrink, which may move the block.
Owners::View Owners::ViewOf(const Entry& e) {
  char* base = reinterpret_cast<char*>(BlockOf(e));
  const size_t count = BlockOf(e)->count;
  const char* id = base + ValuesAt(count, 0);
  return {base, count, id, id + IdSize(e)};
}

// Sums the sizes on each call, as the block records only its room and its number of pairs.
size_t Owners::BytesInUse(const View& v, size_t idSize) {
  size_t bytes = ValuesAt(v.count, idSize);
  for (size_t i = 0; i < v.count; ++i) bytes += v.SizeAt(i);
  return bytes;
}

Owners::~ExtraConfigOwnerTable() { FreeBlocks(); }

// Blocks point at key texts inside keys_, so slots and keys have to move together. The clear is
// needed because a moved-from container is left in an unspecified state.
Owners::ExtraConfigOwnerTable(ExtraConfigOwnerTable&& other) noexcept
    : slots_(std::exchange(other.slots_, {})), size_(std::exchange(other.size_, 0)), keys_(std::move(other.keys_)) {
  other.keys_.clear();
}

Owners& Owners::operator=(ExtraConfigOwnerTable&& other) noexcept {
  // Without this test, assigning a table to itself would free its own blocks first.
  if (this == &other) return *this;
  FreeBlocks();
  slots_ = std::exchange(other.slots_, {});
  size_ = std::exchange(other.size_, 0);
  keys_ = std::move(other.keys_);
  other.keys_.clear();
  return *this;
}

// Does not lower the use counts in keys_. An owner must therefore lose its pairs through
// EraseValue before Erase, as Remove does.
void Owners::Free(Entry& e) {
  if (BlockOf(e) != &kNoPairs) std::free(BlockOf(e));
  e = Entry{};
}

void Owners::FreeBlocks() {
  for (Entry& e : slots_) {
    if (Used(e)) Free(e);
  }
}

Owners::Probed Owners::Of(const std::string& id) {
  uint64_t hi = 0, lo = 0;
  // UuidText gives the text back only for lower-case hex.
  const bool uuid = ParseUuidText(id, hi, lo) &&
                    std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; });
  if (uuid) return {UuidHash(hi, lo), true, hi, lo, id};
  return {std::hash<std::string>{}(id), false, hi, lo, id};
}

// Gives the hash and fields that Of gives for the lower-case text, so an owner stored by value is
// found by text and the other way round.
Owners::Probed Owners::OfValue(uint64_t hi, uint64_t lo) {
  static const std::string kNoText;
  return {UuidHash(hi, lo), true, hi, lo, kNoText};
}

// Mixing lo before the exclusive-or matters: with a plain hi ^ lo, ids whose two halves are equal
// would all hash alike.
size_t Owners::UuidHash(uint64_t hi, uint64_t lo) { return static_cast<size_t>(mix64(hi ^ mix64(lo))); }

size_t Owners::HashOf(const Entry& e) {
  return (e.block_ & kTextId) != 0 ? static_cast<size_t>(e.hi_) : UuidHash(e.hi_, e.lo_);
}

// Scales the hash to the range from 0 to below the slot count, so that count need not be a power
// of two. With 10 slots, a hash of 2 to the 63rd gives slot 5.
size_t Owners::Home(size_t hash) const {
  return static_cast<size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
}

size_t Owners::Next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

size_t Owners::Capacity(size_t slots) { return slots * kMaxLoadTenths / 10; }

// Meant for two passes: first with pairs false to fetch the slots, later with pairs true, which
// itself reads the slots to find the block worth fetching.
void Owners::Prefetch(uint64_t hi, uint64_t lo, bool pairs) const {
  if (size_ == 0) return;
  const Probed id = OfValue(hi, lo);
  if (!pairs) {
    // The home slot and the next (a run at the load limit is about two slots): they may cross
    // a line.
    const size_t home = Home(id.hash), last = std::min(home + 2, slots_.size());
    __builtin_prefetch(&slots_[home]);
    __builtin_prefetch(reinterpret_cast<const char*>(slots_.data() + last) - 1);
    return;
  }
  const Entry& e = slots_[Probe(id)];
  if (Used(e)) __builtin_prefetch(BlockOf(e));
}

// Returns the id's slot or the empty slot where it would go. It ends only at one of these, so the
// table must have slots and one of them must be free. A text id's block is read only after hash
// and length agree.
size_t Owners::Probe(const Probed& id) const {
  for (size_t i = Home(id.hash);; i = Next(i)) {
    const Entry& e = slots_[i];
    if (!Used(e)) return i;
    const bool text = (e.block_ & kTextId) != 0;
    if (id.uuid) {
      if (!text && e.hi_ == id.hi && e.lo_ == id.lo) return i;
    } else if (text && e.hi_ == id.hash && e.lo_ == id.text.size() &&
               std::memcmp(ViewOf(e).id, id.text.data(), id.text.size()) == 0) {
      return i;
    }
  }
}

Owners::Entry* Owners::Find(const std::string& id) { return const_cast<Entry*>(std::as_const(*this).Find(id)); }

const Owners::Entry* Owners::Find(const std::string& id) const {
  // Also covers a table without slots, which Probe cannot handle.
  if (size_ == 0) return nullptr;
  const Entry& e = slots_[Probe(Of(id))];
  return Used(e) ? &e : nullptr;
}

Owners::Entry& Owners::Emplace(const std::string& id, bool& fresh) { return Emplace(Of(id), id, fresh); }

Owners::Entry& Owners::Emplace(uint64_t hi, uint64_t lo, bool& fresh) {
  const Probed id = OfValue(hi, lo);
  return Emplace(id, id.text, fresh);
}

// An id already present returns before any growth, so looking up a known owner moves nothing. A
// new one may rehash, which makes earlier entry pointers stale.
Owners::Entry& Owners::Emplace(const Probed& probed, const std::string& id, bool& fresh) {
  size_t i = 0;
  // An empty table may hold slots (made room for, or emptied): a new owner goes to its place.
  if (!slots_.empty()) {
    i = Probe(probed);
    fresh = !Used(slots_[i]);
    if (!fresh) return slots_[i];
  }
  if (size_ + 1 > Capacity(slots_.size())) {
    Rehash(std::max(kMinSlots, slots_.size() * 2));
    // The rehash changed the homes, so the place found before no longer holds.
    i = Probe(probed);
  }
  Entry& e = slots_[i];
  if (probed.uuid) {
    e.hi_ = probed.hi;
    e.lo_ = probed.lo;
    e.block_ = reinterpret_cast<uintptr_t>(&kNoPairs);
  } else {
    // Built aside, so that if Grow throws, the slot is still unused and size_ unchanged.
    Entry made;
    made.block_ = reinterpret_cast<uintptr_t>(&kNoPairs);
    Grow(made, ValuesAt(0, id.size()), false);
    std::memcpy(ViewOf(made).base + ValuesAt(0, 0), id.data(), id.size());
    e.hi_ = probed.hash;
    e.lo_ = id.size();
    e.block_ = made.block_ | kTextId;
  }
  ++size_;
  fresh = true;
  return e;
}

// 12 owners at a limit of 8 tenths would need (120 + 7) / 8 = 15 slots; rounding down could leave
// one owner too few.
void Owners::Reserve(size_t n) {
  if (n <= Capacity(slots_.size())) return;
  // The fewest slots whose capacity is n.
  Rehash(std::max(kMinSlots, (n * 10 + kMaxLoadTenths - 1) / kMaxLoadTenths));
}

void Owners::Erase(Entry* entry) {
  size_t hole = static_cast<size_t>(entry - slots_.data());
  Free(slots_[hole]);
  --size_;
  // Moves each later entry of the run back into the hole unless its home lies after the hole
  // (cyclically up to its own slot), so that every probe still finds it.
  for (size_t i = Next(hole); Used(slots_[i]); i = Next(i)) {
    const size_t home = Home(HashOf(slots_[i]));
    // With the hole at 3 and an entry at 5, a home of 4 stays and a home of 3 moves. Wrapped round
    // 10 slots, with the hole at 9 and an entry at 1, homes 0 and 1 stay and home 9 moves.
    const bool stays = hole < i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    slots_[hole] = slots_[i];
    // Cleared without Free, because the block now belongs to the entry copied into the hole.
    slots_[i] = Entry{};
    hole = i;
  }
}

// Entries are copied as they are and take their blocks along. The ids are known to differ, so the
// first free slot will do without comparing. The new slots are allocated before the swap, so a
// failure there leaves the table as it was.
void Owners::Rehash(size_t slots) {
  std::vector<Entry> old(slots);
  old.swap(slots_);
  for (const Entry& e : old) {
    if (!Used(e)) continue;
    size_t i = Home(HashOf(e));
    while (Used(slots_[i])) i = Next(i);
    slots_[i] = e;
  }
}

// Makes room for need bytes in all, not need more. With spare, room grows by at least half: room
// 40 and need 45 give 60, so repeated inserts do not reallocate each time. If realloc fails, the
// old block is still in place when bad_alloc is thrown.
void Owners::Grow(Entry& e, size_t need, bool spare) {
  static_assert(sizeof(Block) == kKeysAt);
  static_assert(alignof(std::max_align_t) > kTextId, "a block's address leaves its tag bit free");
  Block* b = BlockOf(e);
  const size_t room = b->room;
  if (need <= room) return;
  if (need > UINT32_MAX) throw std::length_error("extra-config pairs of one owner");
  const size_t to = spare ? std::min<size_t>(std::max(need, room + room / 2), UINT32_MAX) : need;
  const bool none = b == &kNoPairs;
  void* p = none ? std::malloc(to) : std::realloc(b, to);
  if (p == nullptr) throw std::bad_alloc();
  Block* grown = none ? new (p) Block{0, 0} : static_cast<Block*>(p);
  grown->room = static_cast<uint32_t>(to);
  // The tag bit is carried over; without it a text owner would be read as a UUID.
  e.block_ = reinterpret_cast<uintptr_t>(grown) | (e.block_ & kTextId);
}

void Owners::Shrink(Entry& e, size_t used) {
  Block* b = BlockOf(e);
  // Relies on the caller having lowered the count already. A text owner keeps its block even
  // without pairs, since its id is stored there.
  if (b->count == 0 && (e.block_ & kTextId) == 0) {
    std::free(b);
    e.block_ = reinterpret_cast<uintptr_t>(&kNoPairs);
    return;
  }
  // Gives memory back only when at most half is used: of a room of 100, 50 bytes shrink it and 51
  // do not. A failed realloc is ignored, as the larger block still serves.
  if (used * 2 > b->room) return;
  if (void* p = std::realloc(b, used)) {
    static_cast<Block*>(p)->room = static_cast<uint32_t>(used);
    e.block_ = reinterpret_cast<uintptr_t>(p) | (e.block_ & kTextId);
  }
}

// Null means that no owner in this table holds the key.
Owners::Key Owners::KnownKey(const std::string& key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->first;
}

// Returns the pair's index and the offset of its value among the values, or the count and 0 when
// the key is not held. Longer lists are searched by key address, the order InsertValue keeps, so
// the key's own address is looked up first.
std::pair<size_t, size_t> Owners::PairOf(const View& v, const std::string& key) const {
  // A table holds each key text once: an owner's few pairs are compared by their texts, without
  // hashing the key.
  if (v.count <= kScannedPairs) {
    size_t at = 0;
    for (size_t i = 0; i < v.count; ++i) {
      if (*v.KeyAt(i) == key) return {i, at};
      at += v.SizeAt(i);
    }
    return {v.count, 0};
  }
  const Key k = KnownKey(key);
  if (k == nullptr) return {v.count, 0};
  size_t lo = 0, hi = v.count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // std::less gives a total order even for pointers into different objects, which a plain < does
    // not promise.
    if (std::less<>{}(v.KeyAt(mid), k)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == v.count || v.KeyAt(lo) != k) return {v.count, 0};
  size_t at = 0;
  for (size_t i = 0; i < lo; ++i) at += v.SizeAt(i);
  return {lo, at};
}

// The view points into the owner's block and holds only until that owner's pairs change.
std::optional<std::string_view> Owners::FindValue(const Entry& entry, const std::string& key) const {
  const View v = ViewOf(entry);
  const auto [i, at] = PairOf(v, key);
  if (i == v.count) return std::nullopt;
  return std::string_view(v.values + at, v.SizeAt(i));
}

// Counts each pair as new, so keys given twice reserve a little too much. The inserts that follow
// then find enough room and do not reallocate.
void Owners::ReservePairs(Entry& entry, const ExtraConfigPairs& pairs) {
  size_t need = BytesInUse(ViewOf(entry), IdSize(entry));
  for (const auto& pair : pairs) need += kPairBytes + pair.second.size();
  Grow(entry, need, false);
}

// The key must not be held by this owner already; SetValue checks that. Growing comes first, so a
// failure there leaves the use counts in keys_ untouched.
void Owners::InsertValue(Entry& entry, const std::string& key, const std::string& value) {
  const size_t idSize = IdSize(entry);
  const size_t used = BytesInUse(ViewOf(entry), idSize);
  Grow(entry, used + kPairBytes + value.size(), true);
  auto held = keys_.try_emplace(key, 0).first;
  ++held->second;
  const Key k = &held->first;
  const View v = ViewOf(entry);
  // The pairs stay in the order of their keys' addresses.
  size_t p = 0, at = 0;
  for (; p < v.count && std::less<>{}(v.KeyAt(p), k); ++p) at += v.SizeAt(p);
  const size_t count = v.count;
  // The edits are placed by the old count, while the writes after the splice use count + 1.
  Splice(v.base, used,
         {Edit{kKeysAt + p * sizeof(Key), 0, sizeof(Key)},
          Edit{SizesAt(count) + p * sizeof(uint32_t), 0, sizeof(uint32_t)},
          Edit{ValuesAt(count, idSize) + at, 0, value.size()}});
  PutKey(v.base, p, k);
  PutSize(v.base, count + 1, p, value.size());
  std::memcpy(v.base + ValuesAt(count + 1, idSize) + at, value.data(), value.size());
  BlockOf(entry)->count = static_cast<uint32_t>(count + 1);
}

// Returns true when the key was held, changed or not, and false when the pair was added.
bool Owners::SetValue(Entry& entry, const std::string& key, const std::string& value) {
  View v = ViewOf(entry);
  const auto [i, at] = PairOf(v, key);
  if (i == v.count) {
    InsertValue(entry, key, value);
    return false;
  }
  const size_t held = v.SizeAt(i), idSize = IdSize(entry);
  if (held == value.size()) {
    char* text = v.base + ValuesAt(v.count, idSize) + at;
    // An equal value is compared but not written, which is what lets a lane's build pass through
    // here.
    if (std::memcmp(text, value.data(), held) != 0) std::memcpy(text, value.data(), held);
    return true;
  }
  const size_t used = BytesInUse(v, idSize);
  if (value.size() > held) Grow(entry, used - held + value.size(), true);
  v = ViewOf(entry);
  Splice(v.base, used, {Edit{ValuesAt(v.count, idSize) + at, held, value.size()}});
  std::memcpy(v.base + ValuesAt(v.count, idSize) + at, value.data(), value.size());
  PutSize(v.base, v.count, i, value.size());
  // Comes after the splice, because realloc cuts off the tail where the last values lay before.
  if (value.size() < held) Shrink(entry, used - held + value.size());
  return true;
}

bool Owners::EraseValue(Entry& entry, const std::string& key) {
  const View v = ViewOf(entry);
  const auto [i, at] = PairOf(v, key);
  if (i == v.count) return false;
  // Taken before the splice overwrites the key's place in the block. The shared text goes only
  // when its last owner drops it, and k must not be used after that.
  const Key k = v.KeyAt(i);
  const size_t idSize = IdSize(entry), count = v.count, size = v.SizeAt(i);
  const size_t used = BytesInUse(v, idSize);
  Splice(v.base, used,
         {Edit{kKeysAt + i * sizeof(Key), sizeof(Key), 0},
          Edit{SizesAt(count) + i * sizeof(uint32_t), sizeof(uint32_t), 0},
          Edit{ValuesAt(count, idSize) + at, size, 0}});
  BlockOf(entry)->count = static_cast<uint32_t>(count - 1);
  Shrink(entry, used - kPairBytes - size);
  auto held = keys_.find(*k);
  if (--held->second == 0) keys_.erase(held);
  return true;
}

// Copies everything out, ordered by id and then by key, since the slots and the pairs in a block
// follow hashes and addresses.
ExtraConfigTables::Rows ExtraConfigTables::Sorted(const Table& t) {
  Rows rows;
  rows.reserve(t.size());
  t.ForEach([&rows, &t](const Table::Entry& e) {
    std::map<std::string, std::string> pairs;
    t.ForEachPair(e, [&pairs](const std::string& key, std::string_view value) { pairs.emplace(key, value); });
    rows.emplace_back(e.Id(), std::move(pairs));
  });
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return rows;
}

bool ExtraConfigTables::PortUpdate(const std::string& portKey, const ExtraConfigPairs& pairs, bool isPyxnicPort,
                                   std::list<KCPProperty>& main) {
  return PortUpdate(nullptr, portKey, pairs, isPyxnicPort, main);
}

// portKey must be the text of hi and lo: the lane check looks the owner up by text, the store by
// value.
bool ExtraConfigTables::PortUpdate(uint64_t hi, uint64_t lo, const std::string& portKey, const ExtraConfigPairs& pairs,
                                   bool isPyxnicPort, std::list<KCPProperty>& main) {
  const uint64_t id[2] = {hi, lo};
  return PortUpdate(id, portKey, pairs, isPyxnicPort, main);
}

bool ExtraConfigTables::PortUpdate(const uint64_t* id, const std::string& portKey, const ExtraConfigPairs& pairs,
                                   bool isPyxnicPort, std::list<KCPProperty>& main) {
  // A lane's build only reads the table.
  if (lane::OnLane() && !HoldsAsIs(lsp_, portKey, pairs)) {
    lane::Defer();
    return false;
  }
  bool si = false;
  // The port's entry, found once for all its pairs; a new one is given room for them all.
  Table::Entry* entry = nullptr;
  bool fresh = false;
  if (!pairs.empty()) {
    entry = id != nullptr ? &lsp_.Emplace(id[0], id[1], fresh) : &lsp_.Emplace(portKey, fresh);
    if (fresh) lsp_.ReservePairs(*entry, pairs);
  }
  for (const auto& [key, value] : pairs) {
    BuildExtraConfigProperty(portKey, key, value, isPyxnicPort, main);
    si = si || IsServiceInsertionKey(key);
    Add(lsp_, kLspTexts, entry, fresh, portKey, key, value);
    // From the second pair on, the values go through SetValue, which also copes with a key that
    // comes twice. The entry pointer holds through the loop because nothing here adds or erases an
    // owner.
    fresh = false;
  }
  return si;
}

// Sorts the removed pairs in two. A key the switch also sets goes to immediate with the switch's
// value, for the port to fall back on; another goes to main with an empty value. Only the latter
// can set serviceInsertionRemoved, since a replaced key is still in force.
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

// Returns whether this call added to out, which may hold earlier properties. A pair the port sets
// itself builds nothing, but the switch's table is updated all the same.
bool ExtraConfigTables::SwitchForPort(const std::string& portKey, const std::string& switchId, bool isUpdate,
                                      const ExtraConfigPairs& pairs, bool isPyxnicPort, std::list<KCPProperty>& out) {
  // All the ports of a switch store its pairs: a lane's build only reads them.
  if (lane::OnLane() && (!isUpdate || !HoldsAsIs(ls_, switchId, pairs))) {
    lane::Defer();
    return false;
  }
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
      // The first port's call removes the pair and later ports find nothing to remove; their
      // properties are still built, as these come from pairs and not from the table.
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
