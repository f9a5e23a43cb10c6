#include "l3app/PrefixListRecord.h"

#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;

namespace {

constexpr size_t kHeadSize = 74;
constexpr size_t kEntrySize = 19;

uint8_t QRTGetPrefixAction(uint32_t action) {
  if (action <= 2) return static_cast<uint8_t>(action);
  HAVLO_LOG(kLogError, "QRTGetPrefixAction: Unexpected type %1", action).AddTag(l3::kErrUnknownValue);
  return 0;
}

}  // namespace

unsigned char* QRTPrefixListAddPB2TLV(const db::PrefixListMsg& list) {
  const size_t n = static_cast<size_t>(list.entries_size());
  const size_t length = kHeadSize + kEntrySize * n;
  const std::string name = l3::IdText(list.id());
  if (length > kMaxItemLength) {
    RefuseRecord("QRTPrefixListAddPB2TLV", "prefix list " + name, "length", length, kMaxItemLength);
    return nullptr;
  }
  unsigned char* r = AllocKernelMsg(length);
  PutBe16(r, kItemPrefixListUpdate);
  PutBe16(r + 2, static_cast<uint16_t>(length));
  PutText(r + 4, 64, name);
  PutBe32(r + 68, list.index());
  PutBe16(r + 72, static_cast<uint16_t>(n));
  unsigned char* e = r + kHeadSize;
  for (const db::PrefixListEntryMsg& entry : list.entries()) {
    const db::PrefixMsg& prefix = entry.prefix();
    e[0] = QRTGetPrefixAction(entry.action());
    e[2] = static_cast<uint8_t>(prefix.prefix_length());
    if (prefix.has_ipv4()) {
      e[1] = kFamilyIpv4;
      PutBe32(e + 3, prefix.ipv4());
    } else if (prefix.has_ipv6()) {
      e[1] = kFamilyIpv6;
      if (!CopyIpv6(e + 3, prefix.ipv6())) {
        HAVLO_LOG(kLogInfo, " QRTPrefixListAddPB2TLV, ipv6  invalid reason : %1", kNot16Bytes);
      }
    }
    e += kEntrySize;
  }
  return r;
}

}  // namespace Havlo
