#include "l2app/L2KernelRecords.h"

#include <algorithm>

#include "cairndb/decoder/L2Types.h"
#include "l2app/protocol/VxlanBuilders.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

// The removed and added entries of a record whose removed count sits at countAt and whose
// entries of `size` bytes start at `from`: whole entries inside the record only.
struct EntryWalk {
  size_t removed = 0;
  size_t added = 0;
};

EntryWalk WalkOf(const unsigned char* record, size_t countAt, size_t from, size_t size, const char* who) {
  const size_t len = GetBe16(record + 2);
  const size_t whole = len > from ? (len - from) / size : 0;
  const size_t count = GetBe16(record + countAt);
  if (count > whole) {
    HAVLO_LOG(kLogError, "%1: removed entry count %2 is more than the %3 entries of the record", who, count, whole)
        .AddTag("errorCode:LCP00407");
  }
  EntryWalk w;
  w.removed = std::min(count, whole);
  w.added = whole - w.removed;
  return w;
}

// The entries of one 57-byte VTEP record by its address type (bytes 21-24, host order).
template <class F>
void VtepForms(const unsigned char* r, size_t index, const char* walkText, const char* invalidText, F add) {
  const uint32_t addrType = GetHost32(r + 21);
  HAVLO_LOG(kLogDebug, walkText, addrType);
  if (addrType != kAddrIpv4 && addrType != kAddrIpv6 && addrType != kAddrBoth) {
    HAVLO_LOG(kLogError, invalidText, addrType, index).AddTag("errorCode:LCP00019");
    return;
  }
  if (addrType & kAddrIpv4) {
    db::LogSwitchVtepEntryMsg e;
    VTEPEntryTLV2PB(&e, r, true);
    add(e);
  }
  if (addrType & kAddrIpv6) {
    db::LogSwitchVtepEntryMsg e;
    VTEPEntryTLV2PB(&e, r, false);
    add(e);
  }
}

struct VtepTexts {
  const char* delWalk;
  const char* addWalk;
  const char* delInvalid;
  const char* addInvalid;
};

template <class F>
void WalkVtepRecords(const unsigned char* record, size_t countAt, size_t from, const char* who, const VtepTexts& t,
                     F add) {
  const EntryWalk w = WalkOf(record, countAt, from, kVtepRecordSize, who);
  for (size_t i = 0; i < w.removed; ++i)
    VtepForms(record + from + i * kVtepRecordSize, i, t.delWalk, t.delInvalid,
              [&](const db::LogSwitchVtepEntryMsg& e) { add(e, true); });
  for (size_t i = 0; i < w.added; ++i)
    VtepForms(record + from + (w.removed + i) * kVtepRecordSize, i, t.addWalk, t.addInvalid,
              [&](const db::LogSwitchVtepEntryMsg& e) { add(e, false); });
}

}  // namespace

void VTEPUpdateTLV2PB(const unsigned char* record, const std::string& logSwitchId, std::list<CairnDBUpdateMsg>& out) {
  static const VtepTexts kTexts{"VTEPUpdateTLV2PB delEntries addrType %1", "VTEPUpdateTLV2PB addEntries addrType %1",
                                "VTEPUpdateTLV2PB: Invalid address type %1 for delEntries[%2]",
                                "VTEPUpdateTLV2PB: Invalid address type %1 for addEntries[%2]"};
  WalkVtepRecords(record, 12, 14, "VTEPUpdateTLV2PB", kTexts, [&](const db::LogSwitchVtepEntryMsg& e, bool removed) {
    out.emplace_back(L2::LOG_SWITCH_STATE, logSwitchId, removed ? OPERATION_DELETE : OPERATION_UPDATE, L2::L2_VTEP,
                     e.SerializeAsString());
  });
}

void RoutingVTEPUpdateTLV2PB(const unsigned char* record, std::list<db::LogSwitchVtepEntryMsg>& removed,
                             std::list<db::LogSwitchVtepEntryMsg>& added) {
  static const VtepTexts kTexts{"RoutingVTEPUpdateTLV2PB delEntries addrType %1",
                                "RoutingVTEPUpdateTLV2PB addEntries addrType %1",
                                "RoutingVTEPUpdateTLV2PB: Invalid address type %1 for delEntries[%2]",
                                "RoutingVTEPUpdateTLV2PB: Invalid address type %1 for addEntries[%2]"};
  WalkVtepRecords(record, 25, 27, "RoutingVTEPUpdateTLV2PB", kTexts,
                  [&](const db::LogSwitchVtepEntryMsg& e, bool isRemoved) { (isRemoved ? removed : added).push_back(e); });
}

void VMMACUpdateRecordsTLV2PB(const unsigned char* record, const std::string& logSwitchId,
                              std::list<CairnDBUpdateMsg>& out) {
  const EntryWalk w = WalkOf(record, 12, 14, kVmMacEntrySize, "VMMACUpdateTLV2PB");
  for (size_t i = 0; i < w.removed + w.added; ++i) {
    db::LogSwitchMacEntryMsg m;
    VMMACEntryTLV2PB(&m, record + 14 + i * kVmMacEntrySize);
    out.emplace_back(L2::LOG_SWITCH_STATE, logSwitchId, i < w.removed ? OPERATION_DELETE : OPERATION_UPDATE,
                     L2::L2_VM_MAC, m.SerializeAsString());
  }
}

}  // namespace Havlo
