// What the routing module sends: the first item of each UPDATE, read only within the bytes
// received (the message's own length and the item's bound it too).
#include <algorithm>
#include <cstring>

#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "runtime/Logger.h"

namespace Havlo {

using namespace qrt;

namespace {

constexpr size_t kItemAt = kHeaderSize;
constexpr size_t kInstanceReportEnd = 29;  // the change byte at 28 included
constexpr size_t kDadNameAt = 8;
constexpr size_t kDadNameSize = 64;
constexpr size_t kDadAddressAt = 72;
constexpr size_t kDadStatusAt = 88;
constexpr size_t kDadVersionAt = 89;
constexpr size_t kDadReportEnd = 90;  // at least the version's NUL

// A NUL-ended text of at most width bytes at p; false when no NUL ends it there.
bool EndedText(const unsigned char* p, size_t width, std::string* out) {
  const void* nul = std::memchr(p, 0, width);
  if (nul == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(p), static_cast<const unsigned char*>(nul) - p);
  return true;
}

}  // namespace

void L3AppImpl::HandleQrtbMsg(const unsigned char* message, size_t size) {
  if (size < kHeaderSize || GetBe16(message) != kMsgUpdate) return;
  const size_t msgEnd = std::min<size_t>(size, GetBe16(message + 2));
  if (msgEnd < kItemAt + kHeaderSize) {
    HAVLO_LOG(kLogError, "%1: qrt msg type %2 of len %3 holds no item, dropped", _name, kMsgUpdate, msgEnd)
        .AddTag(l3::kErrUnknownMsg);
    return;
  }
  const uint16_t itemType = GetBe16(message + kItemAt);
  const size_t itemEnd = std::min<size_t>(msgEnd, kItemAt + GetBe16(message + kItemAt + 2));
  switch (itemType) {
    case kItemInstanceReport: {
      if (itemEnd < kInstanceReportEnd) {
        HAVLO_LOG(kLogError, "%1: qrt msg type %2, sub type %3 of len %4 is too short, dropped", _name, kMsgUpdate,
                  itemType, itemEnd)
            .AddTag(l3::kErrUnknownMsg);
        return;
      }
      const uint32_t qrtId = GetBe32(message + 24);
      const uint8_t change = message[28];
      if (change == kChangeJoinContents) HandleKernelFullSyncRequest(qrtId, false);
      if (change == kChangeJoinRouter) HandleKernelFullSyncRequest(qrtId, true);
      HAVLO_LOG(kLogDebug, "%1: Handle qrtb msg type %2, sub type %3", _name, kMsgUpdate, itemType);
      return;
    }
    case kItemDadStatusReport: {
      DadReport report;
      if (itemEnd < kDadReportEnd || !EndedText(message + kDadVersionAt, itemEnd - kDadVersionAt, &report.version)) {
        HAVLO_LOG(kLogError, "%1: qrt msg type %2, sub type %3 of len %4 is too short or its version unended, dropped",
                  _name, kMsgUpdate, itemType, itemEnd)
            .AddTag(l3::kErrUnknownMsg);
        return;
      }
      // A name without its NUL is no UUID text: the report is refused as such.
      if (!EndedText(message + kDadNameAt, kDadNameSize, &report.lifName))
        report.lifName.assign(reinterpret_cast<const char*>(message + kDadNameAt), kDadNameSize);
      std::copy(message + kDadAddressAt, message + kDadAddressAt + 16, report.address.begin());
      report.status = message[kDadStatusAt];
      HandleDadReport(report);
      return;
    }
    default:
      return;
  }
}

}  // namespace Havlo
