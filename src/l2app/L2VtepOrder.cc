// Two changes of one VTEP in one desired-state batch: a removal before a re-addition is
// dropped, a removal after an addition is dropped with an error, other repeats are reported.
// And the span tags of the batch's records.
#include <unordered_map>

#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The identity under which CheckVtepUpdateOrder pairs two changes of a batch. The address family
// is part of it but the address is not, so two changes can meet under one key and still be about
// different addresses; that is compared separately.
struct VtepUpdateKey {
  uint32_t addressKind;  // 4 or 6
  uint32_t label;
  std::string objectId;
  bool operator==(const VtepUpdateKey&) const = default;
};

struct VtepUpdateKeyHash {
  size_t operator()(const VtepUpdateKey& k) const {
    return std::hash<std::string>()(k.objectId) ^ (static_cast<size_t>(k.label) << 3) ^ k.addressKind;
  }
};

db::LogSwitchVtepEntryMsg EntryOf(const CairnDBUpdateMsg& r) {
  db::LogSwitchVtepEntryMsg e;
  (void)e.ParseFromString(r.propertyValue);
  return e;
}

}  // namespace

void SetSpanTag(const std::string& spanContext, const std::string& key, const std::string& value) {
  TagContextSpan(spanContext, key, value);
}

// Walks the batch once, front to back. The first change seen for a key waits in pending as an
// iterator, and the next change with the same key is judged against it. This relies on stored
// iterators staying valid while other elements are erased.
void L2AppImpl::CheckVtepUpdateOrder(Records& updates) {
  std::unordered_map<VtepUpdateKey, Records::iterator, VtepUpdateKeyHash> pending;
  for (auto it = updates.begin(); it != updates.end();) {
    // The successor is taken first because the body may erase the current element.
    const auto next = std::next(it);
    const CairnDBUpdateMsg& r = *it;
    if ((r.objectType != L2::LOG_SWITCH_FIB && r.objectType != L2::ROUTING_DOMAIN_FIB) ||
        r.propertyType != L2::L2_VTEP) {
      it = next;
      continue;
    }
    const db::LogSwitchVtepEntryMsg e = EntryOf(r);
    // A VTEP address without an IPv4 value is filed under 6, even when it has no IPv6 value
    // either.
    const VtepUpdateKey key{e.vtep_ip().has_ipv4() ? 4u : 6u, e.vtep_label().label(), r.objectId};
    auto found = pending.find(key);
    if (found == pending.end()) {
      pending.emplace(key, it);
      it = next;
      continue;
    }
    const Records::iterator earlier = found->second;
    // The key is released before the comparison, so pending never keeps an iterator to a record
    // erased below. A third change with this key is filed as a first one again.
    pending.erase(found);
    const db::LogSwitchVtepEntryMsg before = EntryOf(*earlier);
    if (vxlan::IsSameVtepAddress(before, e)) {
      if (earlier->operation == OPERATION_DELETE && r.operation == OPERATION_UPDATE) {
        updates.erase(earlier);
      } else if (earlier->operation == OPERATION_UPDATE && r.operation == OPERATION_DELETE) {
        HAVLO_LOG(kLogError, "%1: Invalid VTEP updates order found, update op %2, VTEP msg %3, update op %4, VTEP msg %5",
                  _name, earlier->operation, PBMsgToString(before, 2, 0), r.operation, PBMsgToString(e, 2, 0))
            .AddTag("errorCode:LCP00407");
        // The log call reads r, a reference into this very element, so the erase has to follow it.
        updates.erase(it);
      } else {
        HAVLO_LOG(kLogError, "%1: Invalid VTEP updates found, update op %2, VTEP msg %3, update op %4, VTEP msg %5",
                  _name, earlier->operation, PBMsgToString(before, 2, 0), r.operation, PBMsgToString(e, 2, 0))
            .AddTag("errorCode:LCP00407");
      }
    }
    it = next;
  }
}

}  // namespace Havlo
