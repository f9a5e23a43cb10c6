// The converter's port list: one entry per VIF the datapath reported connected, with the
// indexes the handlers look entries up by; and the kernel's VIF record as the config app
// hands it over.
//
// Contract: plain values; the list is guarded by the process-wide recursive mutex of its
// owner (the property converter).
#pragma once

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "configapp/propconv/hostswitch/UplinkRecord.h"
#include "runtime/Uuid.h"

namespace Havlo {

enum VifType : uint8_t {
  kVifVnic = 1,
  kVifPyxnic = 2,
  kVifContainer = 3,
  kVifQpxPort = 4,
  kVifSriov = 5,
  kVifQvpgPort = 6,
};

// A yes/no the config cache gave for one record during one pass of the converter over many
// records (the cache does not change during a pass); pass 0 is none.
struct PassAnswer {
  bool value = false;
  uint32_t pass = 0;
};

// A yes/no kept for one record while its stamp is its reader's current one (0 is none). The
// stamp (a count of changes, far below 2^63) and the answer share one word.
struct StampedAnswer {
  uint64_t stamp : 63 = 0;
  uint64_t value : 1 = 0;
};

// A text of a port-list record. A canonical UUID text (36 characters, lower-case hex in the
// 8-4-4-4-12 form UuidText writes) is held as its 128-bit value, with no text of its own; any
// other text of up to 16 bytes is held in the same two words; a longer one as it is, on the
// heap. It orders as std::string does: two canonical texts order as their values (the hyphens
// stand at the same places and '0'-'9' < 'a'-'f'), so their compare reads two values instead of
// two texts; a canonical text never equals any other text.
class PortListText {
  static constexpr size_t kUuidTextSize = 36;
  static constexpr size_t kShortSize = 16;

 public:
  PortListText() = default;
  PortListText(std::string_view text) { Assign(text); }  // NOLINT: a text
  PortListText(const std::string& text) : PortListText(std::string_view(text)) {}  // NOLINT: a text
  PortListText(const char* text) : PortListText(std::string_view(text)) {}  // NOLINT: a text
  PortListText(const PortListText& other) : words_{other.words_[0], other.words_[1]}, text_(Copy(other.text_)) {}
  PortListText(PortListText&& other) noexcept
      : words_{other.words_[0], other.words_[1]}, text_(std::exchange(other.text_, nullptr)) {}
  PortListText& operator=(const PortListText& other) {
    if (this != &other) *this = PortListText(other);
    return *this;
  }
  PortListText& operator=(PortListText&& other) noexcept {
    std::swap(words_, other.words_);
    std::swap(text_, other.text_);
    return *this;
  }
  PortListText& operator=(std::string_view text) { return *this = PortListText(text); }
  PortListText& operator=(const std::string& text) { return *this = PortListText(text); }
  PortListText& operator=(const char* text) { return *this = PortListText(text); }
  ~PortListText() { Free(text_); }

  // The text, made again from the value for a canonical UUID text and from the words for a
  // short one.
  std::string str() const { return IsCanonical() ? UuidText(words_[0], words_[1]) : std::string(View()); }
  operator std::string() const { return str(); }  // NOLINT: reads as its text
  bool empty() const { return text_ == nullptr; }
  size_t size() const { return IsCanonical() ? kUuidTextSize : View().size(); }
  void clear() { *this = PortListText(); }
  // ParseUuidText(str(), hi, lo): hi and lo are written only when it is true (a short text is
  // no UUID text).
  bool Uuid(uint64_t& hi, uint64_t& lo) const {
    if (IsCanonical()) {
      hi = words_[0];
      lo = words_[1];
      return true;
    }
    return IsLong() && ParseUuidText(*text_, hi, lo);
  }

  // *this == PortListText(UuidText(hi, lo)), without the text.
  bool IsUuid(uint64_t hi, uint64_t lo) const { return IsCanonical() && words_[0] == hi && words_[1] == lo; }
  // *this == PortListText(text), without a copy of the text.
  bool Is(std::string_view text) const {
    if (!IsCanonical()) return View() == text;
    uint64_t hi = 0;
    uint64_t lo = 0;
    return CanonicalUuid(text, hi, lo) && IsUuid(hi, lo);
  }
  size_t Hash() const noexcept {
    if (IsCanonical()) return HashOf(words_[0], words_[1]);
    return std::hash<std::string_view>{}(View());
  }
  // std::string order of the two texts.
  static int Compare(const PortListText& a, const PortListText& b) {
    if (a.IsCanonical() && b.IsCanonical()) {
      if (a.words_[0] != b.words_[0]) return a.words_[0] < b.words_[0] ? -1 : 1;
      return a.words_[1] == b.words_[1] ? 0 : a.words_[1] < b.words_[1] ? -1 : 1;
    }
    const std::string aText = a.IsCanonical() ? a.str() : std::string();
    const std::string bText = b.IsCanonical() ? b.str() : std::string();
    const std::string_view av = a.IsCanonical() ? std::string_view(aText) : a.View();
    return av.compare(b.IsCanonical() ? std::string_view(bText) : b.View());
  }

  // A text has one form: two texts are equal when their marks and words are, or (both held on
  // the heap) their texts.
  friend bool operator==(const PortListText& a, const PortListText& b) {
    if (a.text_ == nullptr || b.text_ == nullptr) return a.text_ == b.text_;
    if (a.IsLong() && b.IsLong()) return *a.text_ == *b.text_;
    return a.text_ == b.text_ && a.words_[0] == b.words_[0] && a.words_[1] == b.words_[1];
  }
  friend bool operator==(const PortListText& a, const std::string& b) { return a.Is(b); }
  friend bool operator==(const PortListText& a, const char* b) { return a.Is(b); }
  friend bool operator<(const PortListText& a, const PortListText& b) { return Compare(a, b) < 0; }
  friend std::ostream& operator<<(std::ostream& os, const PortListText& t) { return os << t.str(); }

 private:
  PortListText(uint64_t hi, uint64_t lo) : words_{hi, lo}, text_(Canonical()) {}
  // The marks text_ holds for a canonical UUID text (its value in the words) and for a short text
  // of each size (its bytes in the words, the rest of them zero); never read.
  static inline const std::string kCanonicalMark{};
  static inline const std::string kShortMarks[kShortSize + 1]{};
  static const std::string* Canonical() { return &kCanonicalMark; }
  bool IsCanonical() const { return text_ == Canonical(); }
  static bool IsShort(const std::string* t) {
    const std::less<const std::string*> before;
    return before(&kShortMarks[0], t) && !before(&kShortMarks[kShortSize], t);
  }
  bool IsLong() const { return text_ != nullptr && !IsCanonical() && !IsShort(text_); }

  // The text held, for a text that is not canonical.
  std::string_view View() const {
    if (IsShort(text_)) return std::string_view(ShortBytes(), static_cast<size_t>(text_ - &kShortMarks[0]));
    return IsLong() ? std::string_view(*text_) : std::string_view();
  }
  const char* ShortBytes() const { return reinterpret_cast<const char*>(words_); }
  static const std::string* Copy(const std::string* t) {
    return t == nullptr || t == Canonical() || IsShort(t) ? t : new std::string(*t);
  }
  static void Free(const std::string* t) {
    if (t != Canonical() && !IsShort(t)) delete t;
  }
  static bool CanonicalUuid(std::string_view text, uint64_t& hi, uint64_t& lo) {
    if (text.size() != kUuidTextSize) return false;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; })) return false;
    return ParseUuidText(text, hi, lo);
  }
  static size_t HashOf(uint64_t hi, uint64_t lo) noexcept {
    return static_cast<size_t>((hi ^ (lo * 0x9e3779b97f4a7c15ULL)) * 0xbf58476d1ce4e5b9ULL);
  }
  void Assign(std::string_view text) {
    if (text.empty()) return;
    if (CanonicalUuid(text, words_[0], words_[1])) {
      text_ = Canonical();
      return;
    }
    words_[0] = words_[1] = 0;
    if (text.size() <= kShortSize) {
      std::memcpy(words_, text.data(), text.size());
      text_ = &kShortMarks[text.size()];
      return;
    }
    text_ = new std::string(text);
  }

  // A canonical text's value (high, low), or a short text's bytes.
  uint64_t words_[2] = {};
  // nullptr: the empty text; Canonical(): a canonical UUID text; a short mark: a text in the
  // words; else the text, owned.
  const std::string* text_ = nullptr;
};

// The logical port text of a port-list record. Made from a text only explicitly, so that a
// choice between it and a std::string is a std::string.
class PortLspText : public PortListText {
 public:
  PortLspText() = default;
  explicit PortLspText(std::string_view text) : PortListText(text) {}
  explicit PortLspText(const std::string& text) : PortListText(text) {}
  explicit PortLspText(const char* text) : PortListText(text) {}
  explicit PortLspText(const PortListText& text) : PortListText(text) {}
  PortLspText& operator=(const PortListText& text) {
    PortListText::operator=(text);
    return *this;
  }
  PortLspText& operator=(std::string_view text) {
    PortListText::operator=(text);
    return *this;
  }
  PortLspText& operator=(const std::string& text) {
    PortListText::operator=(text);
    return *this;
  }
  PortLspText& operator=(const char* text) {
    PortListText::operator=(text);
    return *this;
  }
};

struct LogSwitchPortInfo {
  PortListText vifID;
  PortListText lswitchID;
  PortListText hostSwitchID;
  PortListText portID;
  PortLspText lspID;
  // The resync flag is no key of the list: it is set in place, without a re-index.
  mutable uint8_t outOfSync = 0;
  uint8_t vifType = 0;
  // No keys, kept in place. During one restated batch: the attachment names this VIF and port,
  // and a switch ID is set. During one full resync: the config cache holds the attachment.
  mutable PassAnswer attachedWithSwitch{};
  mutable PassAnswer hasAttachment{};
  // At the end of one restated batch: whether the resync restates this record.
  mutable StampedAnswer restated{};
  // While the record waits for the 10-second resync (outOfSync) after its connection sent its
  // whole entity in this VIF session: that entity's digest (EntityDigest), else 0.
  mutable uint64_t sentDigest = 0;
};
// With its links in the list (its place in the switch order, three words; the four indexes',
// nine) a record takes 256 bytes: one size class of the allocator, where eight more would take
// the next (288).
static_assert(sizeof(LogSwitchPortInfo) <= 160);

// One VIF record of a datapath VIF Update.
struct VifInfo {
  std::string vifId;
  std::string portId;
  std::string switchId;  // the host switch the VIF is on
  std::string parentVifId;
  uint8_t vifType = 0;
};

namespace portlist {
// BySwitch (the list's own order) and ByVif are ordered: the datapath messages of a resync, the
// end of a full sync and the dumps walk them in that order. The lookups on the update path go
// to the hashed indexes (ByVifKey is the VIF's, the ordered ByVif is for walks).
struct BySwitch {};
struct ByLsp {};
struct ByPort {};
struct ByVif {};
struct ByVifKey {};
namespace mi = boost::multi_index;

struct Node;
// The records of one switch text: a run of the list's switch order.
struct SwitchGroup {
  const Node* first = nullptr;
  const Node* last = nullptr;
};
using SwitchGroups = std::map<PortListText, SwitchGroup>;

// A record of the list and its place in the switch order: one doubly-linked run per switch
// text, the runs in text order.
struct Node : LogSwitchPortInfo {
  explicit Node(LogSwitchPortInfo r) : LogSwitchPortInfo(std::move(r)) {}
  mutable const Node* prev = nullptr;
  mutable const Node* next = nullptr;
  mutable SwitchGroups::iterator group{};
};

template <PortListText LogSwitchPortInfo::*Field>
using Key = mi::member<LogSwitchPortInfo, PortListText, Field>;
// The logical port's text.
struct LspKey {
  using result_type = PortListText;
  const PortListText& operator()(const LogSwitchPortInfo& r) const { return r.lspID; }
};
// The keys' hash. No walk of the list follows a hashed index, so its bucket
// order is not seen.
struct TextHash {
  size_t operator()(const PortListText& t) const noexcept { return t.Hash(); }
};
template <class Tag, PortListText LogSwitchPortInfo::*Field>
using Hashed = mi::hashed_non_unique<mi::tag<Tag>, Key<Field>, TextHash>;
using Records = mi::multi_index_container<
    Node, mi::indexed_by<mi::hashed_non_unique<mi::tag<ByLsp>, LspKey, TextHash>,
                         Hashed<ByPort, &LogSwitchPortInfo::portID>,
                         mi::ordered_non_unique<mi::tag<ByVif>, Key<&LogSwitchPortInfo::vifID>>,
                         Hashed<ByVifKey, &LogSwitchPortInfo::vifID>>>;

class PortList;

// One of the list's record indexes. A change through it that gives a record another switch
// text moves the record in the switch order.
template <class Tag>
class RecordIndex {
 public:
  using Index = typename Records::template index<Tag>::type;
  using iterator = typename Index::iterator;
  using const_iterator = typename Index::const_iterator;
  using value_type = Node;

  iterator begin() const { return Idx().begin(); }
  iterator end() const { return Idx().end(); }
  size_t size() const { return Idx().size(); }
  bool empty() const { return Idx().empty(); }
  template <class K>
  iterator find(const K& key) const {
    return Idx().find(KeyOf(key));
  }
  iterator iterator_to(const LogSwitchPortInfo& record) const {
    return Idx().iterator_to(static_cast<const Node&>(record));
  }
  template <class K>
  size_t count(const K& key) const {
    return Idx().count(KeyOf(key));
  }
  template <class K>
  std::pair<iterator, iterator> equal_range(const K& key) const {
    return Idx().equal_range(KeyOf(key));
  }
  iterator erase(iterator it);
  template <class F>
  bool modify(iterator it, F change);
  // The record takes another switch text, no other field changes: the record indexes are not
  // asked (the text is none of their keys), only its place in the switch order moves.
  void SetSwitch(iterator it, PortListText text);

 private:
  // A text looked up is made a key once: each hash and compare then reads the key's value.
  static const PortListText& KeyOf(const PortListText& key) { return key; }
  static PortListText KeyOf(std::string_view key) { return PortListText(key); }
  static PortListText KeyOf(const std::string& key) { return PortListText(key); }
  static PortListText KeyOf(const char* key) { return PortListText(key); }
  const PortList& List() const;
  PortList& List();
  const Index& Idx() const;
  Index& Idx();
};

// The switch order: records by switch text (std::string order), a switch's records in the
// order they came to it. A record that takes another text goes to the end of that text's
// records, unless it still stands between its neighbours in the order (the last of its
// switch's records taking the next switch in the order, or the first taking the previous one):
// then it keeps its place. This is the order of a balanced-tree index that re-links a changed
// record only when it is out of order.
class SwitchIndex {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = const Node*;
    using reference = const Node&;
    iterator() = default;
    explicit iterator(const Node* n) : n_(n) {}
    reference operator*() const { return *n_; }
    pointer operator->() const { return n_; }
    iterator& operator++() {
      n_ = n_->next;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      n_ = n_->next;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.n_ == b.n_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return a.n_ != b.n_; }

   private:
    const Node* n_ = nullptr;
  };
  using const_iterator = iterator;
  using value_type = Node;

  iterator begin() const;
  iterator end() const { return iterator(); }
  size_t size() const;
  bool empty() const;
  std::pair<iterator, iterator> equal_range(const PortListText& key) const;
  size_t count(const PortListText& key) const {
    const auto range = equal_range(key);
    return static_cast<size_t>(std::distance(range.first, range.second));
  }

 private:
  const PortList& List() const;
};

// The converter's port list. Iterating it walks the switch order.
class PortList : public RecordIndex<ByLsp>,
                 public RecordIndex<ByPort>,
                 public RecordIndex<ByVif>,
                 public RecordIndex<ByVifKey>,
                 public SwitchIndex {
 public:
  template <class Tag>
  struct index {
    using type = std::conditional_t<std::is_same_v<Tag, BySwitch>, SwitchIndex, RecordIndex<Tag>>;
  };
  using iterator = SwitchIndex::iterator;
  using const_iterator = iterator;
  using value_type = Node;

  PortList() = default;
  PortList(const PortList& other) : records_(other.records_), sharedLsp_(other.sharedLsp_) {
    // The copy's indexes keep the original's orders; its switch order is rebuilt in the same.
    std::unordered_map<const Node*, const Node*> twin;
    twin.reserve(records_.size());
    auto mine = records_.get<ByVif>().begin();
    for (const Node& n : other.records_.get<ByVif>()) twin.emplace(&n, &*mine++);
    for (const Node* n = other.head_; n != nullptr; n = n->next) LinkBack(*twin.at(n));
  }
  PortList(PortList&& other) noexcept { Swap(other); }
  PortList& operator=(PortList other) noexcept {
    Swap(other);
    ++changes_;
    return *this;
  }

  template <class Tag>
  typename index<Tag>::type& get() {
    return *this;
  }
  template <class Tag>
  const typename index<Tag>::type& get() const {
    return *this;
  }

  std::pair<iterator, bool> insert(LogSwitchPortInfo record) {
    const SwitchGroups::iterator g = GroupOf(record.lswitchID);
    try {
      Grow();
      const Node& n = *records_.emplace(std::move(record)).first;
      ++changes_;
      if (const size_t c = LspCount(n.lspID)) NoteLspCount(c - 1, c);
      Link(n, g, false);
      return {iterator(&n), true};
    } catch (...) {
      if (g->second.first == nullptr) groups_.erase(g);
      throw;
    }
  }
  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(); }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // Counts the inserts, erases and changes through modify: a record read before is still there
  // with the same fields (but its switch text) while the count stays.
  uint64_t Changes() const { return changes_; }
  // Whether no two records hold one logical port text (empty ones aside): a lookup of a
  // record's text then finds that record.
  bool LspTextsUnique() const { return sharedLsp_ == 0; }
  void clear() {
    ++changes_;
    sharedLsp_ = 0;
    records_.clear();
    groups_.clear();
    head_ = tail_ = nullptr;
  }

 private:
  template <class Tag>
  friend class RecordIndex;
  friend class SwitchIndex;

  void Swap(PortList& other) noexcept {
    records_.swap(other.records_);
    groups_.swap(other.groups_);
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(sharedLsp_, other.sharedLsp_);
  }

  // The records holding a logical port text (none for the empty text).
  size_t LspCount(const PortListText& text) const { return text.empty() ? 0 : records_.get<ByLsp>().count(text); }
  // A text's records went from `before` to `after`.
  void NoteLspCount(size_t before, size_t after) {
    const auto shared = [](size_t n) { return n >= 2 ? n : 0; };
    sharedLsp_ = sharedLsp_ + shared(after) - shared(before);
  }

  // Room for one more record in the hashed indexes. One that is full grows four times over (its
  // own growth doubles): the datapath reports its VIFs one after another at the start, and each
  // growth rehashes every record, reading its key text again. The bucket order is not seen.
  void Grow() {
    const size_t want = records_.size() + 1;
    const auto grow = [want](auto& index) {
      if (static_cast<float>(want) > index.max_load_factor() * static_cast<float>(index.bucket_count()))
        index.reserve(want * 4);
    };
    grow(records_.get<ByLsp>());
    grow(records_.get<ByPort>());
    grow(records_.get<ByVifKey>());
  }

  // Puts n in the order before `at` (nullptr: at the end).
  void LinkBefore(const Node& n, const Node* at) {
    n.next = at;
    n.prev = at != nullptr ? at->prev : tail_;
    (n.prev != nullptr ? n.prev->next : head_) = &n;
    (at != nullptr ? at->prev : tail_) = &n;
  }

  // The group of a text, made empty when there is none (before anything else changes, so
  // that a failed allocation leaves the order as it was). Only a group being linked is empty.
  SwitchGroups::iterator GroupOf(const PortListText& text) { return groups_.try_emplace(text).first; }

  // n into g, the group of its text: at the end of its records; with front, at their beginning.
  void Link(const Node& n, SwitchGroups::iterator g, bool front) noexcept {
    n.group = g;
    SwitchGroup& group = g->second;
    if (group.first == nullptr) {
      const auto after = std::next(g);
      LinkBefore(n, after != groups_.end() ? after->second.first : nullptr);
      group.first = group.last = &n;
    } else if (front) {
      LinkBefore(n, group.first);
      group.first = &n;
    } else {
      LinkBefore(n, group.last->next);
      group.last = &n;
    }
  }
  void LinkBack(const Node& n) { Link(n, GroupOf(n.lswitchID), false); }

  void Unlink(const Node& n) noexcept {
    Unlink(&n, n.prev, n.next, n.group);
    n.prev = n.next = nullptr;
  }
  // Takes n, with its place in the order as given, out of the order; n itself is not read (the
  // record indexes may have destroyed it).
  void Unlink(const Node* n, const Node* prev, const Node* next, SwitchGroups::iterator g) noexcept {
    SwitchGroup& group = g->second;
    if (group.first == n && group.last == n) {
      groups_.erase(g);
    } else if (group.first == n) {
      group.first = next;
    } else if (group.last == n) {
      group.last = prev;
    }
    (prev != nullptr ? prev->next : head_) = next;
    (next != nullptr ? next->prev : tail_) = prev;
  }

  // n's switch text changed from that of its group.
  void Relink(const Node& n) {
    const SwitchGroups::iterator was = n.group;
    if (was->first == n.lswitchID) return;
    const SwitchGroups::iterator to = GroupOf(n.lswitchID);
    // The last of its switch's records taking the next switch in the order stays where it is.
    const bool keepsPlace = was->first < n.lswitchID && was->second.last == &n && std::next(was) == to;
    Unlink(n);
    Link(n, to, keepsPlace);
  }

  Records records_;
  SwitchGroups groups_;
  const Node* head_ = nullptr;
  const Node* tail_ = nullptr;
  uint64_t changes_ = 0;
  size_t sharedLsp_ = 0;  // records whose logical port text another record holds too
};

template <class Tag>
const PortList& RecordIndex<Tag>::List() const {
  return static_cast<const PortList&>(*this);
}
template <class Tag>
PortList& RecordIndex<Tag>::List() {
  return static_cast<PortList&>(*this);
}
template <class Tag>
auto RecordIndex<Tag>::Idx() const -> const Index& {
  return List().records_.template get<Tag>();
}
template <class Tag>
auto RecordIndex<Tag>::Idx() -> Index& {
  return List().records_.template get<Tag>();
}
template <class Tag>
auto RecordIndex<Tag>::erase(iterator it) -> iterator {
  List().Unlink(*it);
  ++List().changes_;
  if (const size_t c = List().LspCount(it->lspID)) List().NoteLspCount(c, c - 1);
  return Idx().erase(it);
}
template <class Tag>
template <class F>
bool RecordIndex<Tag>::modify(iterator it, F change) {
  // The record indexes erase a record whose change throws or that they refuse: it leaves the
  // switch order too.
  const Node* const n = &*it;
  const Node* const prev = n->prev;
  const Node* const next = n->next;
  const SwitchGroups::iterator group = n->group;
  ++List().changes_;
  const PortListText lsp = n->lspID;
  const size_t had = List().LspCount(lsp);
  // The record leaves its text's count (erased, or holding another text).
  const auto left = [&] {
    if (had != 0) List().NoteLspCount(had, had - 1);
  };
  bool kept = false;
  try {
    kept = Idx().modify(it, change);
  } catch (...) {
    left();
    List().Unlink(n, prev, next, group);
    throw;
  }
  if (kept && !(it->lspID == lsp)) {
    left();
    if (const size_t c = List().LspCount(it->lspID)) List().NoteLspCount(c - 1, c);
  } else if (!kept) {
    left();
  }
  if (kept)
    List().Relink(*it);
  else
    List().Unlink(n, prev, next, group);
  return kept;
}

template <class Tag>
void RecordIndex<Tag>::SetSwitch(iterator it, PortListText text) {
  // The element is no const object: only the indexes' keys must not change behind them.
  const_cast<Node&>(*it).lswitchID = std::move(text);
  List().Relink(*it);
}

inline const PortList& SwitchIndex::List() const { return static_cast<const PortList&>(*this); }
inline SwitchIndex::iterator SwitchIndex::begin() const { return iterator(List().head_); }
inline size_t SwitchIndex::size() const { return List().size(); }
inline bool SwitchIndex::empty() const { return List().empty(); }
inline std::pair<SwitchIndex::iterator, SwitchIndex::iterator> SwitchIndex::equal_range(
    const PortListText& key) const {
  const auto g = List().groups_.find(key);
  if (g == List().groups_.end()) return {end(), end()};
  return {iterator(g->second.first), iterator(g->second.last->next)};
}
}  // namespace portlist

using PortList = portlist::PortList;

}  // namespace Havlo
