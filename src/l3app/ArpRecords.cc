#include "l3app/ArpRecords.h"

#include <algorithm>

#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "link/PBMsgToString.h"
#include "runtime/AddressText.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;
using namespace arp;

namespace {

constexpr size_t kMacAt = 17;

unsigned char* Head(uint32_t qrtId, const db::UuidMsg& portId, size_t removed, size_t added) {
  const size_t length = kHeadSize + kEntrySize * (removed + added);
  unsigned char* r = AllocKernelMsg(length);
  PutBe16(r, kItemArpTableUpdate);
  PutBe16(r + 2, static_cast<uint16_t>(length));
  PutBe32(r + 4, qrtId);
  PutText(r + 8, 64, l3::IdText(portId));
  PutBe16(r + 72, static_cast<uint16_t>(removed));
  PutBe16(r + 74, static_cast<uint16_t>(added));
  return r;
}

std::string PutMac(unsigned char* entry, const db::ArpEntryMsg& e) {
  const uint64_t mac = e.has_mac() ? e.mac().mac() : 0;
  for (int i = 0; i < 6; ++i) entry[kMacAt + i] = static_cast<uint8_t>(mac >> (40 - 8 * i));
  return MacBytesText(entry + kMacAt);
}

}  // namespace

void QRTArpConvertIpFromPB(unsigned char* entry, const db::IpAddressMsg& ip, std::string* text) {
  if (ip.has_ipv4()) {
    const uint32_t v4 = ip.ipv4();
    entry[0] = kFamilyIpv4;
    PutBe32(entry + 1, v4);
    *text = Ipv4Text(v4);
    return;
  }
  entry[0] = kFamilyIpv6;
  if (!CopyIpv6(entry + 1, ip.ipv6())) {
    HAVLO_LOG(kLogInfo, " QRTArpConvertIpFromPB, ipv6 is not valid: %1", kNot16Bytes);
  }
  *text = Ipv6Text(ip.ipv6());
}

unsigned char* QRTArpTableUpdatePB2TLV(uint32_t qrtId, const db::ArpTableConfigMsg& table, bool isAdd,
                                       size_t startIdx, size_t numEntries) {
  HAVLO_LOG(kLogInfo, " QRTArpTableUpdatePB2TLV, Enter: qrtId: %1 startIdx %2 numEntries %3", qrtId, startIdx,
            numEntries);
  const size_t available = startIdx < static_cast<size_t>(table.entries_size()) ? table.entries_size() - startIdx : 0;
  numEntries = std::min({numEntries, available, kMaxEntriesPerRecord});
  unsigned char* r = Head(qrtId, table.router_port_id(), isAdd ? 0 : numEntries, isAdd ? numEntries : 0);
  HAVLO_LOG(kLogInfo, " QRTArpTableUpdatePB2TLV->QrtMsgArpTableUpdatelifName: %1, %2 numEntries: %3 ",
            l3::IdText(table.router_port_id()), isAdd ? "Add" : "Del", numEntries);
  unsigned char* e = r + kHeadSize;
  for (size_t i = startIdx; i < startIdx + numEntries; ++i, e += kEntrySize) {
    const db::ArpEntryMsg& entry = table.entries(static_cast<int>(i));
    std::string ip;
    QRTArpConvertIpFromPB(e, entry.ip(), &ip);
    const std::string mac = PutMac(e, entry);
    HAVLO_LOG(kLogInfo, " QRTArpTableUpdatePB2TLV->QrtMsgArpTableUpdate->QrtArpAddEntry ip: %1 mac: %2", ip, mac);
  }
  HAVLO_LOG(kLogInfo, " QRTArpTableUpdatePB2TLV, Exit");
  return r;
}

unsigned char* QRTArpUpdatePB2TLV(uint32_t qrtId, const db::UuidMsg& portId, const db::ArpTableConfigMsg& added,
                                  size_t addStart, size_t addCount, const db::ArpTableConfigMsg& removed,
                                  size_t delStart, size_t delCount) {
  HAVLO_LOG(kLogInfo, " QRTArpUpdatePB2TLV, Enter: qrtId: %1", qrtId);
  const auto clamp = [](const db::ArpTableConfigMsg& t, size_t start, size_t count) {
    const size_t size = static_cast<size_t>(t.entries_size());
    return start < size ? std::min(count, size - start) : 0;
  };
  addCount = clamp(added, addStart, addCount);
  delCount = std::min(clamp(removed, delStart, delCount), kMaxEntriesPerRecord);
  addCount = std::min(addCount, kMaxEntriesPerRecord - delCount);
  unsigned char* r = Head(qrtId, portId, delCount, addCount);
  HAVLO_LOG(kLogInfo, " QRTArpUpdatePB2TLV->QrtMsgArpTableUpdatelifName: %1, numAdd: %2, numDel: %3 ",
            l3::IdText(portId), addCount, delCount);
  unsigned char* e = r + kHeadSize;
  for (size_t i = delStart; i < delStart + delCount; ++i, e += kEntrySize) {
    std::string ip;
    QRTArpConvertIpFromPB(e, removed.entries(static_cast<int>(i)).ip(), &ip);
    HAVLO_LOG(kLogInfo, " QRTArpUpdatePB2TLV->QrtMsgArpTableUpdate->QrtArpDelEntry ip: %1 ", ip);
  }
  for (size_t i = addStart; i < addStart + addCount; ++i, e += kEntrySize) {
    const db::ArpEntryMsg& entry = added.entries(static_cast<int>(i));
    std::string ip;
    QRTArpConvertIpFromPB(e, entry.ip(), &ip);
    const std::string mac = PutMac(e, entry);
    HAVLO_LOG(kLogInfo, " QRTArpUpdatePB2TLV->QrtMsgArpTableUpdate->QrtArpAddEntry ip: %1 mac: %2", ip, mac);
  }
  HAVLO_LOG(kLogInfo, " QRTArpUpdatePB2TLV, Exit");
  return r;
}

}  // namespace Havlo
