// The L2 cache's model: construction, observer registration and the value keys.
#include <algorithm>
#include <cstring>

#include "cairndb/decoder/L2Types.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"
#include "statecache/L2CacheStore.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Works from the highest byte down, so the result does not depend on the byte order of the host.
// Bytes 01 02 followed by six zeros give 0x0201, which is 513.
uint64_t LittleEndian64(const unsigned char* bytes) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

// IPv4 in part1; IPv6 as its bytes 0-7 and 8-15, each read little-endian. An IPv6 field of
// fewer than 16 bytes counts its missing bytes as 0; bytes beyond 16 are not part of the key.
void IpAddressKey(const db::IpAddressMsg& ip, uint64_t key[2]) {
  // An address with neither field set writes nothing, so both parts keep what the caller put
  // there.
  if (ip.has_ipv4()) {
    key[0] = ip.ipv4();
  } else if (ip.has_ipv6()) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, ip.ipv6().data(), std::min<size_t>(ip.ipv6().size(), sizeof bytes));
    // The bytes 20 01 0d b8 00 00 00 00 give 0x00000000b80d0120 in part1. Keys built this way
    // serve for equality; their numeric order is not the order of the addresses.
    key[0] = LittleEndian64(bytes);
    key[1] = LittleEndian64(bytes + 8);
  }
}

// Registration: the first element equal to the pointer.
bool Contains(const std::list<SCL2TableObserver*>& list, SCL2TableObserver* observer) {
  return std::find(list.begin(), list.end(), observer) != list.end();
}

// Erasing one element is enough, because both register methods refuse a pointer that is already in
// the list.
bool Unlink(std::list<SCL2TableObserver*>& list, SCL2TableObserver* observer) {
  const auto it = std::find(list.begin(), list.end(), observer);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

StateCacheL2Table::StateCacheL2Table() : runtime_(std::make_unique<Half>()), desired_(std::make_unique<Half>()) {}

// Defaulted here and not in the header, which only declares Half: unique_ptr needs the complete
// type to delete it.
StateCacheL2Table::~StateCacheL2Table() = default;

void StateCacheL2Table::RegisterDesiredStateObserver(SCL2TableObserver* observer) {
  if (Contains(desiredObservers_, observer)) {
    HAVLO_LOG(kLogError, "L2Cache: register existing remote l2 cache observer");
    return;
  }
  desiredObservers_.push_back(observer);
}

bool StateCacheL2Table::RegisterRuntimeStateObserver(SCL2TableObserver* observer) {
  if (Contains(runtimeObservers_, observer)) {
    HAVLO_LOG(kLogError, "L2Cache: register existing runtime l2 cache observer");
    return false;
  }
  runtimeObservers_.push_back(observer);
  return true;
}

bool StateCacheL2Table::UnregisterDesiredStateObserver(SCL2TableObserver* observer) {
  if (Unlink(desiredObservers_, observer)) return true;
  HAVLO_LOG(kLogError, "L2Cache: unregister non-existent desired state l2 observer!");
  return false;
}

bool StateCacheL2Table::UnregisterRuntimeStateObserver(SCL2TableObserver* observer) {
  if (Unlink(runtimeObservers_, observer)) return true;
  HAVLO_LOG(kLogError, "L2Cache: unregister non-existent runtime state l2 observer!");
  return false;
}

// The result of parsing is ignored, so a malformed value raises no error and its key comes from
// whatever fields were read.
void StateCacheL2Table::GetL2PropertyValueKeyFromString(const std::string& value, uint32_t propertyType,
                                                        uint64_t key[2]) {
  switch (propertyType) {
    case L2::L2_VM_IP: {
      db::LogSwitchIpEntryMsg entry;
      (void)entry.ParseFromString(value);
      IpAddressKey(entry.ip(), key);
      break;
    }
    case L2::L2_VM_MAC: {
      db::LogSwitchMacEntryMsg entry;
      (void)entry.ParseFromString(value);
      key[0] = entry.mac().mac();
      break;
    }
    // Part2 holds the address family and not the address: label 5001 over IPv4 gives {5001, 4},
    // and without an IPv4 address {5001, 6}. Two VTEPs with the same label and family therefore
    // share a key, and only the full value tells them apart.
    case L2::L2_VTEP: {
      db::LogSwitchVtepEntryMsg entry;
      (void)entry.ParseFromString(value);
      key[0] = entry.vtep_label().label();
      key[1] = entry.vtep_ip().has_ipv4() ? 4 : 6;
      break;
    }
    case L2::L2_VTEP_GROUP_LABEL: {
      db::VtepLabelMsg label;
      (void)label.ParseFromString(value);
      key[0] = label.label();
      break;
    }
    case L2::L2_VTEP_GROUP: {
      db::VtepGroupMsg group;
      (void)group.ParseFromString(value);
      key[0] = group.label();
      break;
    }
    // Unlike the cases above, this one writes both parts, so an unknown type yields {0, 0}
    // whatever the caller had set.
    default:
      key[0] = 0;
      key[1] = 0;
      HAVLO_LOG(kLogDebug, "L2Cache: GetL2PropertyValueKeyFromString: invalid property type %1", propertyType);
      break;
  }
}

}  // namespace Havlo
