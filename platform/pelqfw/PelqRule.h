// Rules of the firewall library and the builder that makes them.
//
// Contract: a builder is used by one thread: its setters check their arguments (throwing
// CPelqFWException with FW_STATUS_INVALID_ARG for a value the library does not accept) and
// record every call, in order, as text (calls()), so that a conversion can be checked call by
// call. buildRule() returns a new rule owned by the caller, or null when the rule lacks its
// direction or its action. A rule is a plain value: copies are deep, and the objects handed
// to the builder (container ids) are owned by the builder until a rule is built and by each
// rule from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pelqfw/PelqAddress.h"

namespace PelqFirewall {

// Direction: 0 both ways, 1 in, 2 out.
using FWRuleDirection_t = uint32_t;
// Action: 1 redirect, 2 allow, 3 drop, 4 reject, 11 punt, 12 skip redirect, 13 copy, 14 log
// only, 15 detect, 16 detect and prevent, 17 allow and inspect. 1, 11 and 13 take a target.
using FWRuleAction_t = uint32_t;
// Dynamic application (ALG): 1 FTP, 2 TFTP, 3 DCE RPC, 4 ONC RPC, 5 SIP; the bool says TCP.
using FWDynamicApp_t = uint32_t;

// Rule fields of setRuleAddress and negateRuleAddress.
enum CPelqFWRuleField : uint32_t { kFwFieldSource = 0, kFwFieldDestination = 1, kFwFieldExtSrcIp = 2 };

struct FWRuleTenancyInfo_ {
  char org[9];
  char proj[9];
  char vpc[9];
};
static_assert(sizeof(FWRuleTenancyInfo_) == 27);

// A pointer that copies its object with clone().
template <class T>
class FwClonePtr {
 public:
  FwClonePtr() = default;
  explicit FwClonePtr(T* p) : p_(p) {}
  FwClonePtr(const FwClonePtr& o) : p_(o.p_ ? static_cast<T*>(o.p_->clone()) : nullptr) {}
  FwClonePtr& operator=(const FwClonePtr& o) {
    if (this != &o) p_.reset(o.p_ ? static_cast<T*>(o.p_->clone()) : nullptr);
    return *this;
  }
  FwClonePtr(FwClonePtr&&) = default;
  FwClonePtr& operator=(FwClonePtr&&) = default;
  T* get() const { return p_.get(); }
  T* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(T* p = nullptr) { p_.reset(p); }

 private:
  std::unique_ptr<T> p_;
};

struct FWPortRange {
  uint16_t start;
  uint16_t end;
  bool operator==(const FWPortRange&) const = default;
};

struct FWPortSpec {
  std::vector<FWPortRange> ranges;
  bool negate = false;
  bool operator==(const FWPortSpec&) const = default;
};

// What one rule field holds.
struct FWRuleFieldAddress {
  FwClonePtr<CPelqFWAddress> address;  // a container reference or a single address
  FwClonePtr<CPelqFWAddress> exclude;  // an exclude container reference
  bool ipReputation = false;           // the side matches IP-reputation groups
  bool negate = false;
  bool set = false;
};

struct FWRuleSpec {
  std::optional<uint32_t> id;
  std::optional<FWRuleDirection_t> direction;
  std::optional<FWRuleAction_t> action;
  std::string actionTarget;
  struct Nat {
    uint16_t kind, value1, value2;
    std::string text;
  };
  std::optional<Nat> nat;
  bool layer3 = true;
  std::optional<uint16_t> protocol;
  bool protocolNegate = false;
  std::vector<std::pair<uint8_t, std::optional<uint8_t>>> icmp;  // type, code
  bool icmpNegate = false;
  std::optional<std::pair<uint8_t, bool>> tcpFlags;
  FWPortSpec sourcePorts, destinationPorts;
  std::optional<std::pair<FWDynamicApp_t, bool>> alg;
  std::optional<bool> inet6;
  std::optional<std::pair<uint64_t, uint64_t>> idsProfile;
  bool log = false, lbRule = false, noFlowRecord = false, stateless = false;
  FwClonePtr<CPelqFWContainerID> attributeProfile, timeAttributeProfile, extendedSource;
  uint8_t categoryId = 0, bucketId = 0, oversubscription = 0;
  std::optional<std::string> tag;
  FWRuleFieldAddress fields[3];
  bool tcpStrict = false;
  std::optional<FWRuleTenancyInfo_> tenancy;
};

class CPelqFWRule {
 public:
  explicit CPelqFWRule(FWRuleSpec spec) : spec_(std::move(spec)) {}
  CPelqFWRule(const CPelqFWRule&) = default;
  virtual ~CPelqFWRule() = default;
  CPelqFWRule* clone() const { return new CPelqFWRule(*this); }

  uint32_t getId() const { return spec_.id.value_or(0); }
  bool isLayer3() const { return spec_.layer3; }
  bool hasIDSProfile() const { return spec_.idsProfile.has_value(); }
  bool hasExtSrcProfile() const { return bool(spec_.extendedSource); }
  const CPelqFWContainerID& getExtSrcProfile() const;
  bool hasAttributeProfile() const { return bool(spec_.attributeProfile); }
  const CPelqFWContainerID& getAttributeProfile() const;
  bool hasTimeAttributeProfile() const { return bool(spec_.timeAttributeProfile); }
  const CPelqFWContainerID& getTimeAttributeProfile() const;
  // The address objects of the fields (null when the field holds none).
  const CPelqFWAddress* getSourceAddress() const { return spec_.fields[kFwFieldSource].address.get(); }
  const CPelqFWAddress* getDestinationAddress() const { return spec_.fields[kFwFieldDestination].address.get(); }
  const CPelqFWAddress* getExcludeSourceAddress() const { return spec_.fields[kFwFieldSource].exclude.get(); }
  const CPelqFWAddress* getExcludeDestinationAddress() const {
    return spec_.fields[kFwFieldDestination].exclude.get();
  }
  const CPelqFWAddress* getExtSrcIpAddress() const { return spec_.fields[kFwFieldExtSrcIp].address.get(); }

  void setTCPStrict(bool strict) { spec_.tcpStrict = strict; }
  void setTenantCtx(const FWRuleTenancyInfo_& tenancy) { spec_.tenancy = tenancy; }
  // True when `other` differs from this rule only in its destination ports (both TCP or both
  // UDP, neither list negated); this rule then also matches other's destination ports.
  bool combineRule(const CPelqFWRule* other);

  const FWRuleSpec& spec() const { return spec_; }
  // The library's one-line text of the rule.
  std::string toString() const;
  // Names of the containers and address sets the rule refers to.
  std::vector<std::string> referencedNames() const;

 private:
  std::string textWithoutDestinationPorts() const;
  FWRuleSpec spec_;
};

class CPelqFWRuleBuilder {
 public:
  CPelqFWRuleBuilder() = default;
  virtual ~CPelqFWRuleBuilder() = default;
  CPelqFWRuleBuilder(const CPelqFWRuleBuilder&) = delete;
  CPelqFWRuleBuilder& operator=(const CPelqFWRuleBuilder&) = delete;

  void setId(uint32_t id);
  void setDirection(FWRuleDirection_t direction);
  void setAction(FWRuleAction_t action, const char* target);
  void setAction(uint16_t natKind, uint16_t natValue1, uint16_t natValue2, const char* natText);
  // true: a layer-3 rule.
  void setType(bool layer3);
  bool isLayer3() const { return spec_.layer3; }
  void setProtocol(uint16_t protocol, bool negate);
  void addICMPType(uint8_t type, bool negate);
  void addICMPTypeCode(uint8_t type, uint8_t code, bool negate);
  void addTCPFlags(uint8_t flags, bool option);
  void setSourcePort(uint16_t port, bool negate);
  void setSourcePort(uint16_t start, uint16_t end, bool negate);
  void addSourcePort(uint16_t port);
  void addSourcePort(uint16_t start, uint16_t end);
  void negateSourcePort();
  void setDestinationPort(uint16_t port, bool negate);
  void setDestinationPort(uint16_t start, uint16_t end, bool negate);
  void addDestinationPort(uint16_t port);
  void addDestinationPort(uint16_t start, uint16_t end);
  void negateDestinationPort();
  void setALG(FWDynamicApp_t app, bool tcp);
  // true: IPv6 only; false: IPv4 only; never called: both.
  void setInetAF(bool inet6);
  void setIDSProfile(const uint8_t profile[16]);
  void setEnableLog();
  void setEnableLBRule();
  void setDisableFlowRecord();
  void setStateless();
  // The builder owns the container id from the call on.
  void setAttributeProfile(CPelqFWContainerID* profile);
  void setTimeAttributeProfile(CPelqFWContainerID* profile);
  void setExtendedSource(CPelqFWContainerID* source);
  void setCategoryId(uint8_t category);
  void setBucketId(uint8_t bucket);
  void setOversubscription(uint8_t value);
  // At most 32 characters.
  void setTag(const std::string& tag);

  void setRuleAddress(uint32_t field, const char* name);
  void setRuleAddress(uint32_t field, const char* name, bool ipReputation);
  // name must be null: the field matches everything but the exclude container.
  void setRuleAddress(uint32_t field, const char* name, const char* excludeName, bool ipReputation);
  void setRuleAddress(uint32_t field, bool ipReputation);
  void setRuleAddress(uint32_t field, unsigned int address, unsigned char prefix);    // IPv4, network order
  void setRuleAddress(uint32_t field, unsigned int* address, unsigned char prefix);   // IPv6, 16 bytes
  void setRuleAddress(uint32_t field, unsigned long mac);                             // fw_ether_ in its first 6 bytes
  void negateRuleAddress(uint32_t field);

  CPelqFWRule* buildRule() const;

  const std::vector<std::string>& calls() const { return calls_; }

 private:
  void Record(std::string call) { calls_.push_back(std::move(call)); }
  FWRuleFieldAddress& Field(uint32_t field, const char* call);
  void AddPort(FWPortSpec& spec, uint16_t start, uint16_t end, const char* call);
  void SetPorts(FWPortSpec& spec, const char* call, uint16_t start, uint16_t end, bool single, bool negate);
  void AddPorts(FWPortSpec& spec, const char* call, uint16_t start, uint16_t end, bool single);

  FWRuleSpec spec_;
  std::vector<std::string> calls_;
};

}  // namespace PelqFirewall
