/*
 * Unpacks the serialised entry list of an IP-reputation message into a flat array and keeps one
 * chunk per object id. AddChunk sends a message either to a new chunk, whose constructor runs
 * Update, or to Update on the stored one, so both take the same path. Update sizes and fills the
 * array, publishes its address in `data` and sets `pending`, which ApplyUpdate clears.
 */
#include "dfw/DfwIpRepChunk.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

void* DfwIpRepChunk::ZeroFilled(std::size_t count, std::size_t size) { return std::calloc(count, size); }
std::atomic<DfwIpRepChunk::Allocator> DfwIpRepChunk::allocate_{&DfwIpRepChunk::ZeroFilled};

DfwIpRepChunk::DfwIpRepChunk(const fw::LcpFirewallMsg& msg) {
  DFW_LOG(kLogTrace, "dfw: DfwIpRepChunk: building cache\n");
  Update(msg);
}

DfwIpRepChunk::~DfwIpRepChunk() {
  name.clear();
  capacity = count = pending = 0;
  data = 0;
  Release();
}

void DfwIpRepChunk::Release() {
  std::free(entries);
  entries = nullptr;
}

void DfwIpRepChunk::Allocate(uint32_t entryCount) {
  // A count of 0 is raised to 1 because calloc may return null for an empty request, which would
  // look like a failure here.
  void* block = allocate_.load()(entryCount == 0 ? 1 : entryCount, kEntryBytes);
  if (block == nullptr) {
    Release();
    capacity = count = 0;
    data = 0;
    throw std::bad_alloc();
  }
  entries = static_cast<uint8_t*>(block);
  capacity = entryCount;
}

void DfwIpRepChunk::Update(const fw::LcpFirewallMsg& msg) {
  const fw::LcpIpReputationConfigMsg& config = msg.ip_reputation_config();
  name = DfwIdText(config.id());
  bucket = config.has_bucket() ? config.bucket() : 0;
  removed = false;
  // Without data the message refreshes the name, bucket and removed mark, while the entries and
  // `pending` stay as they were.
  if (!config.has_data()) return;
  pending = 1;
  int allocations = 0, frees = 0;
  if (entries != nullptr) {
    // The fill below writes 13 of the 16 bytes of an entry and stops at n, so a reused array is
    // cleared to keep old values out of the rest.
    std::memset(entries, 0, static_cast<std::size_t>(capacity) * kEntryBytes);
  } else {
    Allocate(kSmall);
    allocations = 1;
  }
  fw::IpReputationInfoListMsg list;
  (void)list.ParseFromString(config.data());
  const uint32_t n = static_cast<uint32_t>(list.entries_size());
  // Frees the old array before requesting the new one; nothing is copied, since the fill comes
  // after sizing.
  auto resize = [&](uint32_t size, const char* text) {
    Release();
    frees = 1;
    DFW_LOG(kLogDebug, text);
    capacity = 0;
    Allocate(size);
    ++allocations;
  };
  // From a capacity of 12000, 5000 entries shrink the array to 6000, 8000 shrink it to 10000, and
  // 11000 keep it.
  if (capacity > n) {
    DFW_LOG(kLogDebug, "dfw: chunk has enough allocation for update\n");
    if (capacity >= kLarge && n < kSmall) {
      resize(kSmall, "dfw: downsize chunk to 6k from 10k\n");
    } else if (capacity > kLarge && n >= kSmall && n < kLarge) {
      resize(kLarge, "dfw: downsize chunk to 10k from custom large size\n");
    }
  } else if (capacity == kSmall && n <= kLarge - 1) {
    resize(kLarge, "dfw: chunk does not have enough allocation, creating large chunk size\n");
  } else {
    // A capacity of 6000 with 10000 or more entries ends here, as does a larger array that is
    // exactly full or too small.
    resize(n, "dfw: chunk does not have enough allocation, creating custom large chunk\n");
  }
  count = n;
  for (uint32_t i = 0; i < n; ++i) {
    const fw::IpReputationInfoMsg& e = list.entries(static_cast<int>(i));
    uint8_t* out = entries + static_cast<std::size_t>(i) * kEntryBytes;
    const uint32_t ip = e.ip(), threat = e.threat(), rep = e.rep();
    std::memcpy(out, &ip, 4);
    std::memcpy(out + 4, &threat, 4);
    std::memcpy(out + 8, &rep, 4);
    out[12] = static_cast<uint8_t>(e.mask() & 0xff);
    if (i == 0) {
      DFW_LOG(kLogTrace, "dfw: DfwIpRepChunk ip %1 mask %2 threat %3 rep %4 bucket %5\n", ip, e.mask(), threat, rep,
              bucket);
    }
  }
  // Taken after sizing, because a resize can move the array.
  data = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entries));
  DFW_LOG(kLogDebug, "dfw: chunk %1 has %2 ip addresses and bucket %3\n", name, n, bucket);
  DFW_LOG(kLogDebug, "dfw: built cache for chunk %1: %2 allocations and %3 frees\n", name, allocations, frees);
}

void DfwIpRepChunk::ApplyUpdate() {
  pending = 0;
  DFW_LOG(kLogTrace, "dfw: applying chunk %1 update\n", name);
}

bool DfwIpRepChunkList::AddChunk(const fw::LcpFirewallMsg& msg) {
  DFW_LOG(kLogTrace, "dfw: DfwIpRepChunkList: adding ip reputation chunk\n");
  const DfwContainerId id = DfwContainerIdOf(msg.ip_reputation_config().id());
  auto it = chunks_.find(id);
  if (it != chunks_.end()) {
    it->second->Update(msg);
  } else {
    // The right side is evaluated first, so a throwing constructor leaves no null pointer in the
    // map.
    chunks_[id] = std::make_unique<DfwIpRepChunk>(msg);
  }
  xal::wft::WorkflowUtil span("DFW.IPR.added", xal::wft::TraceLevel{2});
  const std::string text = DfwContainerIdText(id);
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", std::string_view(text));
  return true;
}

bool DfwIpRepChunkList::MarkRemoved(const DfwContainerId& id) {
  auto it = chunks_.find(id);
  if (it == chunks_.end()) return false;
  // The chunk keeps its place and entries; a later message for the id clears the mark through
  // Update.
  it->second->removed = true;
  return true;
}

}  // namespace Havlo
