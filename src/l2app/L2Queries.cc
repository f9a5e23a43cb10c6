// The module's queries answered from the L2 state: which VTEP serves a VM MAC, and which MAC and
// VTEP belong to a VM's IPv4 (ARP) or IPv6 (neighbour discovery) address. A reply that would
// not fit the u16 lengths of one Update is split into Updates that do.
#include <boost/thread/recursive_mutex.hpp>
#include <cstring>

#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

// Check sites of the query validation ("... at line %2/%3").
constexpr int kQueryTlvCheck = 1201;
constexpr int kQueryAddressCheck = 1202;
constexpr size_t kMaxMsgLength = 0xffff;
const unsigned char kAllOnes[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Where the fields of one reply record are (offsets in the record).
struct RecordLayout {
  size_t size;
  int vmIp;  // -1: none
  size_t vtepIp, vmMac, vtepMac, label, addrType, vtepIpv6;
};
constexpr RecordLayout kVmMacLayout{kVmMacEntrySize, -1, 12, 0, 6, 16, 20, 24};
constexpr RecordLayout kArpLayout{kArpEntrySize, 0, 4, 8, 14, 40, 20, 24};
constexpr RecordLayout kNdLayout{kNdEntrySize, 0, 16, 20, 26, 52, 32, 36};

// The VTEP fields of a record from a VM MAC entry; labelKindRule: a label that names no TEP
// group stands for the VTEP (no address).
void PutVtep(unsigned char* r, const RecordLayout& l, const db::LogSwitchMacEntryMsg& m, bool labelKindRule) {
  if (labelKindRule && m.has_vtep_label() && !IsTepGroupLabel(m.vtep_label())) {
    std::memcpy(r + l.vtepMac, kAllOnes, 6);
    PutBe32(r + l.label, m.vtep_label());
    return;
  }
  PutMac(r + l.vtepMac, m.vtep_mac().mac());
  const bool v4 = m.vtep_ip().has_ipv4();
  const bool v6 = m.vtep_ip().has_ipv6();
  PutBe32(r + l.vtepIp, v4 ? m.vtep_ip().ipv4() : 0xffffffffu);
  PutBe32(r + l.label, m.has_vtep_label() ? m.vtep_label() : 0);
  PutHost32(r + l.addrType, v4 && v6 ? kAddrBoth : v4 ? kAddrIpv4 : v6 ? kAddrIpv6 : kAddrNone);
  if (v6) std::memcpy(r + l.vtepIpv6, m.vtep_ip().ipv6().data(), std::min<size_t>(16, m.vtep_ip().ipv6().size()));
}

// An address nothing is known of: MACs and the VTEP address all ones, the rest zero.
void PutUnknown(unsigned char* r, const RecordLayout& l) {
  std::memcpy(r + l.vmMac, kAllOnes, 6);
  std::memcpy(r + l.vtepMac, kAllOnes, 6);
  PutBe32(r + l.vtepIp, 0xffffffffu);
}

// The value key of a VM IP or VM MAC entry, as the L2 cache derives it.
void KeyOf(const google::protobuf::Message& value, uint32_t property, uint64_t key[2]) {
  key[0] = key[1] = 0;
  StateCacheL2Table::GetL2PropertyValueKeyFromString(value.SerializeAsString(), property, key);
}

// The Updates of one reply: each holds the query's fixed fields and as many records as its u16
// lengths allow.
class QueryReply {
 public:
  QueryReply(uint16_t dataType, const unsigned char* queryFixed, size_t fixedSize, const RecordLayout& layout)
      : dataType_(dataType), fixedSize_(fixedSize), layout_(layout) {
    std::memcpy(fixed_, queryFixed, std::min(fixedSize, sizeof fixed_));
    perMessage_ = (kMaxMsgLength - kHeaderSize - 4 - fixedSize) / layout.size;
  }
  QueryReply(const QueryReply&) = delete;
  QueryReply& operator=(const QueryReply&) = delete;

  // A zeroed record at the end of the reply.
  unsigned char* Next() {
    records_.emplace_back(layout_.size, 0);
    return records_.back().data();
  }
  size_t Records() const { return records_.size(); }
  // The Update messages of the reply; at least one (possibly without records) when asked.
  std::list<unsigned char*> Build(bool evenEmpty) {
    std::list<unsigned char*> out;
    size_t at = 0;
    do {
      const size_t n = std::min(records_.size() - at, perMessage_);
      if (n == 0 && !evenEmpty) break;
      const size_t size = kHeaderSize + 4 + fixedSize_ + n * layout_.size;
      unsigned char* m = AllocKernelMsg(size);
      PutBe16(m, kMsgUpdate);
      PutBe16(m + 2, static_cast<uint16_t>(size));
      PutBe16(m + 4, dataType_);
      PutBe16(m + 6, static_cast<uint16_t>(size - kHeaderSize));
      std::memcpy(m + 8, fixed_, fixedSize_);
      for (size_t i = 0; i < n; ++i) std::memcpy(m + 8 + fixedSize_ + i * layout_.size, records_[at + i].data(), layout_.size);
      out.push_back(m);
      at += n;
    } while (at < records_.size());
    return out;
  }

 private:
  uint16_t dataType_;
  size_t fixedSize_;
  unsigned char fixed_[10] = {};
  RecordLayout layout_;
  size_t perMessage_ = 0;
  std::vector<std::vector<unsigned char>> records_;
};

}  // namespace

void L2AppImpl::HandleQueryMsg(const unsigned char* msg, size_t size) {
  if (!FirstRecordFits(msg, size)) {
    HAVLO_LOG(kLogError, "%1: TLV message validation failed at line %2", _name, kQueryTlvCheck)
        .AddTag("errorCode:LCP00407");
    return;
  }
  const unsigned char* tlv = msg + kHeaderSize;
  const unsigned char* end = msg + size;
  switch (GetBe16(tlv)) {
    case kDataVmMac:
      HandleVmMacQuery(tlv, end);
      break;
    case kDataArpv4:
      HandleArpQuery(tlv, end);
      break;
    case kDataNdv6:
      HandleNdQuery(tlv, end);
      break;
    default:
      HAVLO_LOG(kLogError, "%1: Unknown internal data type in query message: %2", _name, GetBe16(tlv))
          .AddTag("errorCode:LCP00407");
  }
}

bool L2AppImpl::QueryStart(const unsigned char* tlv, const char* lengthText, size_t keySize, const char* lsMissText,
                           size_t* count, std::string* lsId) {
  const size_t payload = GetBe16(tlv + 2) - 4u;
  if (payload < 8) {
    HAVLO_LOG(kLogError, lengthText, _name, payload).AddTag("errorCode:LCP00407");
    return false;
  }
  *count = (payload - 8) / keySize;
  const uint32_t vni = GetBe32(tlv + 8);
  db::UuidMsg ls;
  if (_configTable && _configTable->FindLogSwitchIdByVni(vni, &ls)) {
    *lsId = ls.SerializeAsString();
  } else {
    lsId->clear();
    HAVLO_LOG(kLogDebug, lsMissText, _name, vni);
  }
  return true;
}

bool L2AppImpl::QueryAddressFits(const unsigned char* key, size_t keySize, const unsigned char* end,
                                 const char* what) {
  if (key + keySize <= end) return true;
  HAVLO_LOG(kLogError, "%1: invalid %2 message length at line %3", _name, what, kQueryAddressCheck)
      .AddTag("errorCode:LCP00407");
  return false;
}

void L2AppImpl::SendQueryReply(MsgList msgs) {
  for (unsigned char* m : msgs) {
    DumpVxlanMsg(kLogInfo, m);
    SendMsgToDP(m);
  }
}

void L2AppImpl::HandleVmMacQuery(const unsigned char* tlv, const unsigned char* messageEnd) {
  GlobalLock lock(*GlobalRecursiveMutex());
  size_t n = 0;
  std::string lsId;
  if (!QueryStart(tlv, "%1: invalid VXLAN_DATATYPE_VMMAC  message length %2", 6,
                  "%1: MAC query, LSID can't be found for VNI %2", &n, &lsId))
    return;
  const unsigned char fixed[10] = {tlv[4], tlv[5], tlv[6], tlv[7], tlv[8], tlv[9], tlv[10], tlv[11], 0, 0};
  QueryReply reply(kDataVmMac, fixed, 10, kVmMacLayout);
  const uint32_t property = L2::L2_VM_MAC;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* key = tlv + 12 + i * 6;
    if (!QueryAddressFits(key, 6, messageEnd, "VXLAN_VMMACQuery")) return;
    if (lsId.empty() || !_l2Table) continue;
    db::LogSwitchMacEntryMsg probe;
    probe.mutable_mac()->set_mac(GetMac(key));
    uint64_t k[2];
    KeyOf(probe, property, k);
    std::string value;
    if (!_l2Table->GetDesiredPropertyByValueKey(lsId, &property, &k[0], &value)) continue;
    db::LogSwitchMacEntryMsg entry;
    (void)entry.ParseFromString(value);
    unsigned char* r = reply.Next();
    std::memcpy(r, key, 6);
    PutVtep(r, kVmMacLayout, entry, true);
  }
  if (reply.Records() != 0) SendQueryReply(reply.Build(false));
}

void L2AppImpl::HandleArpQuery(const unsigned char* tlv, const unsigned char* messageEnd) {
  HandleIpQuery(tlv, messageEnd, false);
}

void L2AppImpl::HandleNdQuery(const unsigned char* tlv, const unsigned char* messageEnd) {
  HandleIpQuery(tlv, messageEnd, true);
}

void L2AppImpl::HandleIpQuery(const unsigned char* tlv, const unsigned char* messageEnd, bool nd) {
  GlobalLock lock(*GlobalRecursiveMutex());
  const size_t keySize = nd ? 16 : 4;
  const RecordLayout& layout = nd ? kNdLayout : kArpLayout;
  size_t n = 0;
  std::string lsId;
  if (!QueryStart(tlv,
                  nd ? "%1: invalid VXLAN_DATATYPE_NDv6  message length %2"
                     : "%1: invalid VXLAN_DATATYPE_ARPv4 message length %2",
                  keySize,
                  nd ? "%1: IPv6 Neighbour Discovery query, LSID can't be found for VNI %2"
                     : "%1: ARP query, LSID can't be found for VNI %2",
                  &n, &lsId))
    return;
  QueryReply reply(nd ? kDataNdv6 : kDataArpv4, tlv + 4, 8, layout);
  const uint32_t ipProperty = L2::L2_VM_IP;
  const uint32_t macProperty = L2::L2_VM_MAC;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* key = tlv + 12 + i * keySize;
    if (!QueryAddressFits(key, keySize, messageEnd, nd ? "VXLAN_DATATYPE_NDv6" : "VXLAN_DATATYPE_ARPv4")) return;
    unsigned char* r = reply.Next();
    // Without a switch of the VNI, an ND record's VM IP stays zero.
    if (!(nd && lsId.empty())) std::memcpy(r, key, keySize);
    db::LogSwitchIpEntryMsg ipProbe;
    if (nd)
      ipProbe.mutable_ip()->set_ipv6(std::string(reinterpret_cast<const char*>(key), 16));
    else
      ipProbe.mutable_ip()->set_ipv4(GetBe32(key));
    uint64_t ipKey[2];
    KeyOf(ipProbe, ipProperty, ipKey);
    std::string ipValue;
    const bool found = !lsId.empty() && _l2Table &&
                       (nd ? _l2Table->GetDesiredPropertyByValueKey128(lsId, &ipProperty, ipKey, &ipValue)
                           : _l2Table->GetDesiredPropertyByValueKey(lsId, &ipProperty, &ipKey[0], &ipValue));
    if (!found) {
      PutUnknown(r, layout);
      continue;
    }
    db::LogSwitchIpEntryMsg ip;
    (void)ip.ParseFromString(ipValue);
    const uint64_t mac = ip.mac().mac();
    if (nd) {
      HAVLO_LOG(kLogDebug, "Discovered mac %1 for DP Query- ", static_cast<unsigned long long>(mac));
    }
    db::LogSwitchMacEntryMsg macProbe;
    macProbe.mutable_mac()->set_mac(mac);
    uint64_t macKey[2];
    KeyOf(macProbe, macProperty, macKey);
    std::string macValue;
    if (_l2Table->GetDesiredPropertyByValueKey(lsId, &macProperty, &macKey[0], &macValue)) {
      db::LogSwitchMacEntryMsg entry;
      (void)entry.ParseFromString(macValue);
      PutMac(r + layout.vmMac, mac);
      PutVtep(r, layout, entry, false);
    } else if (_l2Table->HasRuntimePropertyByValueKey(lsId, &macProperty, &macKey[0])) {
      PutUnknown(r, layout);
      PutMac(r + layout.vmMac, mac);
    } else {
      PutUnknown(r, layout);
    }
  }
  SendQueryReply(reply.Build(true));
}

}  // namespace Havlo
