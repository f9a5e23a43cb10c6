#include "cairndb/decoder/KeptTexts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "cairndb/decoder/CairnDBUpdateMsg.h"

namespace Havlo {

namespace {

// One way of a set, in one cache line with the text's first bytes.
struct alignas(64) KeptWay {
  static constexpr size_t kHead = 44;
  size_t hash = 0;
  uint32_t size = 0;
  char head[kHead] = {};
  SharedText text;

  bool Holds(size_t h, std::string_view bytes) const {
    if (hash != h || size != bytes.size() || text.empty()) return false;
    const size_t inHead = std::min(bytes.size(), kHead);
    return std::memcmp(head, bytes.data(), inHead) == 0 &&
           (bytes.size() == inHead || std::string_view(text).substr(inHead) == bytes.substr(inHead));
  }
};
static_assert(sizeof(KeptWay) == 64);

// The list node of an update record: its two links and the record.
constexpr size_t kRecordNodeBytes = 2 * sizeof(void*) + sizeof(CairnDBUpdateMsg);
static_assert(kRecordNodeBytes == 64, "the rule below keeps texts out of the records' size class");

// A text whose block (its bytes and terminator) would be 49 to 64 bytes is given 65: the
// allocator then serves it from another size class than the records' list nodes. A full sync's
// records are freed once applied while the config cache keeps these texts as its values (the
// L2 and L3 caches copy theirs); had both shared the class, a kept value in each page of nodes
// would keep the whole page with the allocator after the sync.
std::string KeptString(std::string_view bytes) {
  std::string text;
  const size_t block = bytes.size() + 1;
  if (block > kRecordNodeBytes - 16 && block <= kRecordNodeBytes) text.reserve(kRecordNodeBytes);
  text.append(bytes);
  return text;
}

}  // namespace

struct KeptTexts::Set {
  KeptWay way[kWays];
};

KeptTexts::KeptTexts(size_t kept) : sets_(std::max<size_t>(kept / kWays, 1)) {}

KeptTexts::~KeptTexts() = default;

void KeptTexts::Clear() {
  if (newTexts_ > kFewTexts) {
    kept_.reset();
  } else {
    for (size_t i = 0; i < newTexts_; ++i) kept_[filled_[i]] = Set();
  }
  newTexts_ = 0;
}

SharedText KeptTexts::Text(std::string_view bytes) {
  // The one used last first: a hit costs one hash, the way's line and the text's block (its
  // count), a text longer than the line holds also its rest. A miss replaces the last way. No
  // allocation but the text's own block (and the table, once).
  if (bytes.empty()) return SharedText();
  if (!kept_) kept_ = std::make_unique<Set[]>(sets_);
  const size_t hash = std::hash<std::string_view>{}(bytes);
  const size_t index = hash % sets_;
  Set& set = kept_[index];
  size_t found = 0;
  while (found < kWays && !set.way[found].Holds(hash, bytes)) ++found;
  KeptWay hit;
  if (found < kWays) {
    hit = std::move(set.way[found]);
  } else {
    if (newTexts_ < kFewTexts) filled_[newTexts_] = static_cast<uint32_t>(index);
    ++newTexts_;
    hit.hash = hash;
    hit.size = static_cast<uint32_t>(bytes.size());
    std::memcpy(hit.head, bytes.data(), std::min(bytes.size(), KeptWay::kHead));
    hit.text = SharedText(KeptString(bytes));
  }
  // The ways before it (all of them on a miss, the last one dropped) move down by one.
  for (size_t i = std::min(found, kWays - 1); i > 0; --i) set.way[i] = std::move(set.way[i - 1]);
  SharedText text = hit.text;
  set.way[0] = std::move(hit);
  return text;
}

}  // namespace Havlo
