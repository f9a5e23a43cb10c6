#include "l3app/BridgeEndpointRecords.h"

#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

using namespace qrt;
using namespace bridge;

namespace {

constexpr uint32_t kVniType = 2;

}  // namespace

unsigned char* QRTBridgeEndpointAddPB2TLV(const std::string& lifName, const std::string& lsUUID,
                                          const std::string& qvsUUID, const std::string& beName,
                                          const std::string& clusterUUID, uint16_t vlanId, uint32_t vni,
                                          uint16_t guestVlanEnabled, uint16_t haEnabled) {
  unsigned char* r = AllocKernelMsg(kAddSize);
  PutBe16(r, kItemBridgeEndpointAdd);
  PutBe16(r + 2, kAddSize);
  PutText(r + 4, 64, lifName);
  PutText(r + 68, 64, lsUUID);
  PutText(r + 132, 64, qvsUUID);
  PutText(r + 196, 64, beName);
  PutText(r + 260, 64, clusterUUID);
  PutBe16(r + 324, vlanId);
  PutBe32(r + 326, kVniType);
  PutBe32(r + 330, vni);
  PutBe16(r + 334, guestVlanEnabled);
  PutBe16(r + 336, haEnabled);
  HAVLO_LOG(kLogInfo,
            "QRTBridgeEndpointAddPB2TLV->QrtBridgeEndpointAddEntry, lifName[%1] lsUUID[%2] beName[%3] clusterUUID[%4] "
            "beVlanId[%5] vniType[%6] vni[%7] guestVlanEnabled[%8] haEnabled[%9]",
            lifName, lsUUID, beName, clusterUUID, vlanId, kVniType, vni, guestVlanEnabled, haEnabled);
  HAVLO_LOG(kLogInfo, "QRTBridgeEndpointAddPB2TLV->QrtBridgeEndpointAddEntry, qvsUUUID[%1]", Outside(qvsUUID));
  return r;
}

unsigned char* QRTBridgeEndpointDelPB2TLV(const std::string& lifName, const std::string& lsUUID) {
  unsigned char* r = AllocKernelMsg(kDeleteSize);
  PutBe16(r, kItemBridgeEndpointDelete);
  PutBe16(r + 2, kDeleteSize);
  PutText(r + 4, 64, lifName);
  PutText(r + 68, 64, lsUUID);
  HAVLO_LOG(kLogInfo, "QRTBridgeEndpointDelPB2TLV->QrtBridgeEndpointDelEntry, lifName[%1] lsUUID[%2]", lifName, lsUUID);
  return r;
}

}  // namespace Havlo
