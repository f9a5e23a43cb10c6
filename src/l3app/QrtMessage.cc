/*
 * Builds the small fixed messages of the routing channel and supplies the field helpers that the
 * record builders share. Each message is one zero-filled block of its exact size, with the type at
 * byte 0 and the total length at byte 2. Bytes that a builder leaves unwritten go out as 0, and
 * the empty updates rely on that for their counts.
 */
#include "l3app/QrtMessage.h"

#include <algorithm>
#include <cstring>

#include "l3app/L3Common.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace qrt {

void PutText(unsigned char* field, size_t width, const std::string& text) {
  // Without this return, width - 1 would wrap and the whole text would be copied into a field with
  // no room.
  if (width == 0) return;
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

bool CopyIpv6(unsigned char* at, const std::string& bytes) {
  // A value of 20 bytes fills the field with its first 16 and still returns false.
  std::memcpy(at, bytes.data(), std::min<size_t>(bytes.size(), 16));
  return bytes.size() == 16;
}

bool RefuseRecord(const char* builder, const std::string& object, const char* what, size_t value, size_t limit) {
  HAVLO_LOG(kLogError, "%1: %2 %3 %4 does not fit its field (at most %5), record not built", builder, object, what,
            value, limit)
      .AddTag(l3::kErrOversize);
  return false;
}

}  // namespace qrt

namespace {

unsigned char* Marker(uint16_t type, uint8_t phase) {
  unsigned char* m = AllocKernelMsg(qrt::kMarkerSize);
  qrt::PutBe16(m, type);
  qrt::PutBe16(m + 2, qrt::kMarkerSize);
  m[4] = phase;
  return m;
}

// A complete UPDATE holding one empty LIF or ROUTE UPDATE item of qrtId.
unsigned char* EmptyUpdate(uint16_t itemType, uint32_t qrtId) {
  unsigned char* m = AllocKernelMsg(qrt::kEmptyUpdateSize);
  qrt::PutBe16(m, qrt::kMsgUpdate);
  qrt::PutBe16(m + 2, qrt::kEmptyUpdateSize);
  qrt::PutBe16(m + 4, itemType);
  // The item length leaves out the message header: 16 - 4 = 12, made of the item header, qrtId and
  // four zero bytes, which read as no removed and no added entries.
  qrt::PutBe16(m + 6, qrt::kEmptyUpdateSize - qrt::kHeaderSize);
  qrt::PutBe32(m + 8, qrtId);
  return m;
}

}  // namespace

unsigned char* BuildGenericFlushMsg(uint32_t qrtId, uint8_t cmd) {
  unsigned char* m = AllocKernelMsg(qrt::kGenericFlushSize);
  qrt::PutBe16(m, qrt::kMsgGenericFlush);
  qrt::PutBe16(m + 2, qrt::kGenericFlushSize);
  qrt::PutBe16(m + 4, qrt::kItemGenericFlush);
  // The item counts its own header but not the message's: 14 - 4 = 10.
  qrt::PutBe16(m + 6, qrt::kGenericFlushSize - qrt::kHeaderSize);
  qrt::PutBe32(m + 8, qrtId);
  m[12] = cmd;
  m[13] = 1;  // soft
  return m;
}

unsigned char* BuildInstanceSyncMarker(uint8_t phase) { return Marker(qrt::kMsgInstanceSync, phase); }

unsigned char* BuildBridgeEndpointSyncMarker(uint8_t phase) { return Marker(qrt::kMsgBridgeEndpointSync, phase); }

unsigned char* BuildFullSyncEndMsg() {
  unsigned char* m = AllocKernelMsg(qrt::kHeaderSize);
  qrt::PutBe16(m, qrt::kMsgFullSyncEnd);
  qrt::PutBe16(m + 2, qrt::kHeaderSize);
  return m;
}

unsigned char* BuildEmptyLifUpdate(uint32_t qrtId) { return EmptyUpdate(qrt::kItemLifUpdate, qrtId); }

unsigned char* BuildEmptyRouteUpdate(uint32_t qrtId) { return EmptyUpdate(qrt::kItemRouteUpdate, qrtId); }

}  // namespace Havlo
