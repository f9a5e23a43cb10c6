/*
 * Turns one container message into objects of the firewall library and owns them until Clear() or
 * destruction. Build() empties the record, then reads the id, IP and MAC addresses, reputation
 * flag, exclude addresses and attributes in that order. BuildAttributes() makes plain attributes
 * at once but holds time keys back until the whole list is read, because they are normalised
 * together and start and end times need the zone. The Collect and List methods lend out stored
 * pointers, so callers must drop them before the record goes. The two MAC flags are set after the
 * build and decide whether MACs are lent.
 */
#include "dfw/DfwContainer.h"

#include <arpa/inet.h>

#include <cstring>

#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "dfw/DfwTimeAttributes.h"
#include "link/MessageLogText.h"
#include "platform/convert/Convert.h"
#include "platform/pelqfw/PelqException.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;
using PelqFirewall::CInvalidAttrKey;
using PelqFirewall::CInvalidAttrValue;
using PelqFirewall::CPelqFWAddress;
using PelqFirewall::CPelqFWException;
using PelqFirewall::CPelqFWL7Attribute;
using PelqFirewall::FWAttrKeyDesc;

namespace {

// The sets hold raw pointers, so clearing alone would leak the objects; the clear must follow at
// once because the set is left with dangling pointers.
template <class Set>
void DeleteAll(Set& set) {
  for (auto* p : set) delete p;
  set.clear();
}

// Inserts a new object into a set that owns it.
template <class Set, class T>
T* Own(Set& set, T* object) {
  // The guard deletes the object if insert() throws; ownership passes to the set only at
  // release().
  std::unique_ptr<T> guard(object);
  set.insert(object);
  return guard.release();
}

}  // namespace

// The caller owns the result. IPv4 wins when the message carries both families, and a message with
// neither ends in the null return because its IPv6 value is empty.
CPelqFWAddress* DfwMakeLibraryAddress(const fw::IpAddrMsg& a) {
  if (a.has_ipv4()) {
    in_addr v4;
    // The message holds a host-order number and in_addr wants network order: 0x0A000001 becomes
    // the octets 10, 0, 0, 1.
    v4.s_addr = htonl(a.ipv4());
    if (a.has_prefix_length()) {
      return new PelqFirewall::CPelqFWAddressIPv4CIDR(v4, static_cast<uint8_t>(a.prefix_length()), false);
    }
    return new PelqFirewall::CPelqFWAddressIPv4(v4, false);
  }
  if (a.ipv6().size() < 16) return nullptr;
  in6_addr v6;
  std::memcpy(&v6, a.ipv6().data(), 16);
  if (a.has_prefix_length()) {
    return new PelqFirewall::CPelqFWAddressIPv6CIDR(v6, static_cast<uint8_t>(a.prefix_length()), false);
  }
  return new PelqFirewall::CPelqFWAddressIPv6(v6, false);
}

DfwContainer::DfwContainer(const fw::LcpFirewallMsg& msg) {
  // A constructor that throws never gets its destructor run, so the objects already put in the
  // sets must be released here.
  try {
    Build(msg);
  } catch (...) {
    Clear();
    throw;
  }
}

// Also resets the two MAC flags, so a second Build() loses them and they must be set again
// afterwards. lastModifiedTime_ keeps its value until Build() overwrites it.
void DfwContainer::Clear() {
  DeleteAll(macAddresses_);
  DeleteAll(ipAddresses_);
  DeleteAll(attributes_);
  DeleteAll(excludeAddresses_);
  id_.clear();
  ipReputation_ = usedByLayer2Rule_ = macSetOptimization_ = false;
}

void DfwContainer::AddAddresses(const google::protobuf::RepeatedPtrField<fw::IpAddrMsg>& addresses,
                                PelqFirewall::FWAddressSet& out, const char* prefix) {
  for (const fw::IpAddrMsg& a : addresses) {
    CPelqFWAddress* address = DfwMakeLibraryAddress(a);
    // An unusable address costs only itself: it is logged and the container is still built from
    // the rest.
    if (address == nullptr) {
      DFW_LOG(kLogWarn, "dfw: container %1 skipped %2ip6 address of %3 bytes\n", id_, prefix,
              static_cast<unsigned long>(a.ipv6().size()));
      continue;
    }
    Own(out, address);
    DFW_LOG(kLogTrace, a.has_ipv4() ? "dfw:     %1ip4 %2\n" : "dfw:     %1ip6 %2\n", prefix, address->toString());
  }
}

// A throw from here leaves the record partly filled; the constructor is what clears it.
void DfwContainer::Build(const fw::LcpFirewallMsg& msg) {
  Clear();
  const fw::LcpContainerMsg& c = msg.container();
  id_ = DfwIdText(c.id());
  lastModifiedTime_ = c.last_modified_time();
  AddAddresses(c.ip_addresses(), ipAddresses_, "");
  for (const fw::MacAddrMsg& m : c.mac_addresses()) {
    // The MAC is in the low 48 bits. On a little-endian machine 0x0000AABBCCDDEEFF becomes the
    // bytes 00 00 AA BB CC DD EE FF, and the shift moves the two zero bytes behind the address, so
    // the copy takes AA to FF in order.
    const uint64_t wire = htonll(m.mac()) >> 16;
    PelqFirewall::fw_ether_ e;
    std::memcpy(e.octet, &wire, sizeof e.octet);
    auto* mac = Own(macAddresses_, new PelqFirewall::CPelqFWAddressEther(e, false));
    DFW_LOG(kLogTrace, "dfw:     mac %1\n", mac->toString());
  }
  if (c.has_ip_reputation() && c.ip_reputation()) {
    ipReputation_ = true;
    DFW_LOG(kLogTrace, "dfw: container %1 has ip rep set to %2\n", id_, 1);
  }
  AddAddresses(c.exclude_addresses(), excludeAddresses_, "exclude ");
  DFW_LOG(kLogTrace, "dfw: container %1 has %2 ip reputation flag %3 exclude addresses\n", id_, ipReputation_ ? 1 : 0,
          static_cast<unsigned long>(excludeAddresses_.size()));
  try {
    BuildAttributes(c);
  } catch (const CPelqFWException& e) {
    DFW_LOG(kLogError, "dfw:  %1\n", LogText(e.what())).AddTag("errorCode:LCP01160");
    // Whatever library exception arrived, callers get the base type with the same text and return
    // code. Exceptions of other types pass by this handler unlogged.
    throw CPelqFWException(e.what(), e.retcode());
  }
  DFW_LOG(kLogTrace, "dfw: container %1 has %2 ip addresses %3 mac addressesand %4 attributes\n", id_,
          static_cast<unsigned long>(ipAddresses_.size()), static_cast<unsigned long>(macAddresses_.size()),
          static_cast<unsigned long>(attributes_.size()));
}

void DfwContainer::BuildAttributes(const fw::LcpContainerMsg& c) {
  for (const std::string& text : c.attributes()) {
    auto* a = Own(attributes_, new CPelqFWL7Attribute(8, text.c_str(), 0));
    DFW_LOG(kLogTrace, "dfw: adding attribute %1\n", LogText(a->toString()));
  }
  // Time texts are gathered by key id, so a key that occurs twice keeps both texts and later
  // yields two attributes.
  DfwTimeMap times;
  for (const fw::LcpSingleAttrKeyValueMsg& kv : c.key_values()) {
    const char* key = kv.key().c_str();
    const FWAttrKeyDesc* desc = PelqFirewall::str2attrkey(key);
    if (desc == nullptr) throw CInvalidAttrKey(key);
    if (!kv.has_value()) throw CInvalidAttrValue(key);
    const fw::LcpContextAttributeValueMsg& v = kv.value();
    // This test must come before the switch, which would turn a time key into an attribute without
    // normalisation or zone, or reject it as an unknown category.
    if (DfwIsTimeAttrKey(*desc)) {
      if (!v.has_text()) throw CInvalidAttrValue(key);
      times[desc->keyId].push_back(v.text());
      continue;
    }
    CPelqFWL7Attribute* attribute = nullptr;
    switch (desc->category) {
      case PelqFirewall::kFwAttrNumber:
        if (!v.has_number()) throw CInvalidAttrValue(key);
        attribute = new CPelqFWL7Attribute(desc->keyId, v.number(), 0);
        break;
      case PelqFirewall::kFwAttrText:
        if (!v.has_text()) throw CInvalidAttrValue(key);
        attribute = new CPelqFWL7Attribute(desc->keyId, v.text().c_str(), 0);
        break;
      case PelqFirewall::kFwAttrNumbersAndText:
        if (!v.has_text()) throw CInvalidAttrValue(key);
        // Key 7 may come with a single 32-bit number instead of a pair; it then takes the second
        // number's place, with 0 as the first.
        if (desc->keyId == 7 && !v.has_pair()) {
          if (!v.has_number32()) throw CInvalidAttrValue(key);
          attribute = new CPelqFWL7Attribute(7, 0, v.number32(), v.text().c_str(), 0);
        } else {
          if (!v.has_pair()) throw CInvalidAttrValue(key);
          attribute = new CPelqFWL7Attribute(desc->keyId, v.pair().first(), v.pair().second(), v.text().c_str(), 0);
        }
        break;
      default:
        throw CInvalidAttrKey(key);
    }
    Own(attributes_, attribute);
    DFW_LOG(kLogTrace, "dfw: adding attribute %1\n", LogText(attribute->toString()));
  }
  if (times.empty()) return;
  DfwNormaliseTimeAttributes(times);
  // front() needs at least one zone text to be present after normalisation. One zone serves all
  // the time texts, and its own entry is skipped below because it yields no attribute.
  const std::string zone = times[kDfwTimeZone].front();
  for (const auto& [keyId, texts] : times) {
    if (keyId == kDfwTimeZone) continue;
    const char* keyText = PelqFirewall::dpID2str(keyId);
    for (const std::string& text : texts) {
      CPelqFWL7Attribute* attribute = MakeTimeAttribute(keyText, text, zone);
      if (attribute == nullptr) throw CInvalidAttrValue(keyText);
      Own(attributes_, attribute);
      DFW_LOG(kLogTrace, "dfw: adding time based attribute %1\n", LogText(attribute->toString()));
    }
  }
}

// Picks the maker by the key's category. Null means an unknown key or a value that cannot be used,
// which BuildAttributes() turns into CInvalidAttrValue.
CPelqFWL7Attribute* DfwContainer::MakeTimeAttribute(const std::string& key, const std::string& value,
                                                    const std::string& zone) {
  const FWAttrKeyDesc* desc = PelqFirewall::str2attrkey(key.c_str());
  if (desc == nullptr) return nullptr;
  if (desc->category == PelqFirewall::kFwAttrNumber) return MakeCalendarAttribute(*desc, value, zone);
  if (desc->category == PelqFirewall::kFwAttrInterval) return MakeIntervalAttribute(*desc, value);
  return nullptr;
}

CPelqFWL7Attribute* DfwContainer::MakeCalendarAttribute(const FWAttrKeyDesc& key, const std::string& value,
                                                        const std::string& zone) {
  if (key.keyId == kDfwTimeWeekday) {
    const int32_t day = DfwWeekdayNumber(value);
    // Only negative numbers mean an unknown weekday; 0 is a valid day.
    if (day < 0) return nullptr;
    return new CPelqFWL7Attribute(key.keyId, static_cast<uint64_t>(day), 0);
  }
  if (key.keyId == kDfwTimeStart || key.keyId == kDfwTimeEnd) {
    // The conversion gets a copy, so the caller's zone stays as it was for the next text.
    std::string z = zone;
    const int64_t stamp = DfwCalendarTimeToEpoch(value, z);
    // 0 stands for failure, so a time that falls exactly on the epoch is refused too.
    if (stamp == 0) return nullptr;
    return new CPelqFWL7Attribute(key.keyId, static_cast<uint64_t>(stamp), 0);
  }
  return nullptr;
}

CPelqFWL7Attribute* DfwContainer::MakeIntervalAttribute(const FWAttrKeyDesc& key, const std::string& value) {
  if (key.keyId != kDfwTimeInterval) {
    DFW_LOG(kLogTrace, "dfw: Not an interval key %1\n", key.name);
    return nullptr;
  }
  return new CPelqFWL7Attribute(kDfwTimeInterval, value.c_str(), 0);
}

void DfwContainer::CollectAddresses(PelqFirewall::FWAddressSet& out) const {
  out.insert(ipAddresses_.begin(), ipAddresses_.end());
  // MACs are left out only when the optimisation is on and no layer 2 rule uses the container:
  // with 3 IPs and 2 MACs the caller then gets 3 pointers, otherwise 5.
  if (MacsSkipped()) {
    DFW_LOG(kLogTrace, "dfw: container %1 skipped %2 mac addresses\n", id_,
            static_cast<unsigned long>(macAddresses_.size()));
    return;
  }
  out.insert(macAddresses_.begin(), macAddresses_.end());
}

// Same choice as CollectAddresses(), but appended to a vector: IPs first, then MACs, with entries
// already in the vector kept and not compared.
void DfwContainer::ListAddresses(std::vector<CPelqFWAddress*>& out) const {
  out.insert(out.end(), ipAddresses_.begin(), ipAddresses_.end());
  if (MacsSkipped()) {
    DFW_LOG(kLogTrace, "dfw: container %1 skipped %2 mac addresses\n", id_,
            static_cast<unsigned long>(macAddresses_.size()));
    return;
  }
  out.insert(out.end(), macAddresses_.begin(), macAddresses_.end());
}

void DfwContainer::CollectExcludeAddresses(PelqFirewall::FWAddressSet& out) const {
  out.insert(excludeAddresses_.begin(), excludeAddresses_.end());
}

void DfwContainer::CollectAttributes(PelqFirewall::FWAttributeSet& out) const {
  out.insert(attributes_.begin(), attributes_.end());
}

}  // namespace Havlo
