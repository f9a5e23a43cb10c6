#include "l3app/DadRecords.h"

#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;
using namespace dad;

unsigned char* QRTDadStatusUpdatePB2TLV(uint32_t qrtId, const db::LogRouterPortFibDadStateMsg& state) {
  const size_t n = static_cast<size_t>(state.entries_size());
  const std::string lifName = l3::IdText(state.id());
  if (n > kMaxEntries) {
    RefuseRecord("QRTDadStatusUpdatePB2TLV", "LRP " + lifName, "entries", n, kMaxEntries);
    return nullptr;
  }
  const size_t length = kHeadSize + kEntrySize * n;
  unsigned char* r = AllocKernelMsg(length);
  PutBe16(r, kItemDadStatusUpdate);
  PutBe16(r + 2, static_cast<uint16_t>(length));
  PutBe32(r + 4, qrtId);
  PutText(r + 8, 64, lifName);
  r[72] = static_cast<uint8_t>(n);
  unsigned char* e = r + kHeadSize;
  for (const db::DadStateMsg& entry : state.entries()) {
    CopyIpv6(e, entry.ip().ipv6());
    e[16] = static_cast<uint8_t>(entry.state());
    PutText(e + 17, 64, l3::IdText(entry.version()));
    e += kEntrySize;
  }
  HAVLO_LOG(kLogInfo, "QRTDadStatusUpdatePB2TLV->QrtDadStatusUpdate qrtId: %1, lifName: %2, numEntries: %3", qrtId,
            lifName, n);
  return r;
}

}  // namespace Havlo
