/*
 * Builds firewall rules from a series of setter calls and renders, lists and merges the finished
 * rules. Each builder setter passes a text of the call to Record, checks its arguments against
 * what is already in spec_, and stores them there; buildRule then copies spec_ into a new rule.
 * Order matters: the layer must be set before the protocol, and the protocol before ports, ICMP
 * types or TCP flags. The rule's text is more than output, since combineRule compares it to decide
 * whether two rules differ only in destination ports.
 */
#include "platform/pelqfw/PelqRule.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/PelqException.h"

namespace PelqFirewall {

namespace {

// Being noreturn, it lets callers go on to use a value right after the check that guards it.
[[noreturn]] void Invalid(const std::string& what) { throw CPelqFWException(what, FW_STATUS_INVALID_ARG); }

// Keeps a null pointer (null) apart from an empty string (two quotes) in the recorded calls.
// Quotes inside the text are not escaped.
std::string Quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : std::string("null"); }
std::string Bool(bool b) { return b ? "true" : "false"; }

// Values 5 to 10 lie between the two ranges and are refused. A new action needs an entry here and
// in ActionName, and in TakesTarget if it has a target.
bool IsAction(FWRuleAction_t a) { return (a >= 1 && a <= 4) || (a >= 11 && a <= 17); }
bool TakesTarget(FWRuleAction_t a) { return a == 1 || a == 11 || a == 13; }

const char* ActionName(FWRuleAction_t a) {
  switch (a) {
    case 1: return "redirect";
    case 2: return "allow";
    case 3: return "drop";
    case 4: return "reject";
    case 11: return "punt";
    case 12: return "skip-redirect";
    case 13: return "copy";
    case 14: return "log-only";
    case 15: return "detect";
    case 16: return "detect-prevent";
    case 17: return "allow-inspect";
    default: return "?";
  }
}

// Everything except 1 and 2 reads as "inout"; setDirection lets only 0 in besides those.
const char* DirectionName(FWRuleDirection_t d) { return d == 1 ? "in" : d == 2 ? "out" : "inout"; }

// Ranges keep the order in which they were added. A negated list of 80-80 and 8000-8080 gives
// "!80,8000-8080", as a range with equal ends prints as a single port.
std::string PortsText(const FWPortSpec& p) {
  std::string out = p.negate ? "!" : "";
  for (size_t i = 0; i < p.ranges.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(p.ranges[i].start);
    if (p.ranges[i].end != p.ranges[i].start) {
      out += '-';
      out += std::to_string(p.ranges[i].end);
    }
  }
  return out;
}

// The parts are joined by single spaces. A field with only the exclude container "lab" and IP
// reputation gives "except lab iprep"; one with no part at all gives "any", or "!any" when
// negated.
std::string FieldText(const FWRuleFieldAddress& f) {
  std::string out = f.negate ? "!" : "";
  if (f.address) out += f.address->toString();
  if (f.exclude) out += (f.address ? " " : "") + std::string("except ") + f.exclude->getName();
  if (f.ipReputation) out += (f.address || f.exclude ? " " : "") + std::string("iprep");
  if (!f.address && !f.exclude && !f.ipReputation) out += "any";
  return out;
}

// IP protocol numbers of TCP, UDP and SCTP.
bool HasPorts(uint16_t protocol) { return protocol == 6 || protocol == 17 || protocol == 132; }

}  // namespace

// Returns a reference, so an absent profile cannot be reported as null and throws instead. The
// reference lives only as long as the rule keeps this profile. The two getters below work the same
// way.
const CPelqFWContainerID& CPelqFWRule::getExtSrcProfile() const {
  if (!spec_.extendedSource) Invalid("rule has no extended source");
  return *spec_.extendedSource.get();
}

const CPelqFWContainerID& CPelqFWRule::getAttributeProfile() const {
  if (!spec_.attributeProfile) Invalid("rule has no attribute profile");
  return *spec_.attributeProfile.get();
}

const CPelqFWContainerID& CPelqFWRule::getTimeAttributeProfile() const {
  if (!spec_.timeAttributeProfile) Invalid("rule has no time attribute profile");
  return *spec_.timeAttributeProfile.get();
}

// Serves as the first part of toString and as the comparison key of combineRule. A new field of
// the spec has to be printed here, or rules that differ in it would count as equal and be merged.
std::string CPelqFWRule::textWithoutDestinationPorts() const {
  const FWRuleSpec& s = spec_;
  std::string out = "rule " + std::to_string(getId()) + (s.layer3 ? " l3" : " l2");
  if (s.direction) out += std::string(" ") + DirectionName(*s.direction);
  // A rule has either a NAT action or a plain one, as each setAction overload clears the other.
  if (s.nat) {
    out += " nat(" + std::to_string(s.nat->kind) + "," + std::to_string(s.nat->value1) + "," +
           std::to_string(s.nat->value2) + "," + s.nat->text + ")";
  } else if (s.action) {
    out += std::string(" ") + ActionName(*s.action);
    if (!s.actionTarget.empty()) out += "->" + s.actionTarget;
  }
  // Three states: unset prints nothing, so a rule for both families differs from an inet4 one.
  if (s.inet6) out += *s.inet6 ? " inet6" : " inet4";
  if (s.protocol) out += std::string(" proto ") + (s.protocolNegate ? "!" : "") + std::to_string(*s.protocol);
  if (!s.icmp.empty()) {
    out += std::string(" icmp ") + (s.icmpNegate ? "!" : "");
    for (size_t i = 0; i < s.icmp.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(s.icmp[i].first);
      // A type without a code prints alone, so 3 means any code of type 3 and 3/1 only code 1.
      if (s.icmp[i].second) out += "/" + std::to_string(*s.icmp[i].second);
    }
  }
  if (s.tcpFlags) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", s.tcpFlags->first);
    out += std::string(" tcpflags ") + buf + (s.tcpFlags->second ? " opt" : "");
  }
  // A negation without ranges is printed too, to keep such a rule distinct from one with no port
  // condition.
  if (!s.sourcePorts.ranges.empty() || s.sourcePorts.negate) out += " sport " + PortsText(s.sourcePorts);
  if (s.alg) out += " alg " + std::to_string(s.alg->first) + (s.alg->second ? "/tcp" : "/udp");
  // The names are in the order of the field numbers that index spec_.fields.
  static const char* const kFieldNames[] = {"src", "dst", "extsrcip"};
  for (int i = 0; i < 3; ++i) {
    if (s.fields[i].set) out += std::string(" ") + kFieldNames[i] + " " + FieldText(s.fields[i]);
  }
  if (s.extendedSource) out += " extsrc " + s.extendedSource->getName();
  if (s.attributeProfile) out += " profile " + s.attributeProfile->getName();
  if (s.timeAttributeProfile) out += " timeprofile " + s.timeAttributeProfile->getName();
  if (s.idsProfile) {
    // Two 64-bit halves take 32 hex digits and a terminator; the zero padding keeps the boundary
    // between them fixed.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(s.idsProfile->first),
                  static_cast<unsigned long long>(s.idsProfile->second));
    out += std::string(" ids ") + buf;
  }
  if (s.log) out += " log";
  if (s.lbRule) out += " lb";
  if (s.noFlowRecord) out += " noflow";
  if (s.stateless) out += " stateless";
  if (s.tcpStrict) out += " strict";
  out += " cat " + std::to_string(s.categoryId) + " bucket " + std::to_string(s.bucketId);
  if (s.oversubscription) out += " oversub " + std::to_string(s.oversubscription);
  if (s.tag) out += " tag " + *s.tag;
  // One non-empty part is enough to print all three, so a missing part shows as nothing between
  // the slashes.
  if (s.tenancy && (s.tenancy->org[0] || s.tenancy->proj[0] || s.tenancy->vpc[0])) {
    // strnlen stops after nine bytes, so a part without a terminator is not read further.
    out += " tenant " + std::string(s.tenancy->org, strnlen(s.tenancy->org, 9)) + "/" +
           std::string(s.tenancy->proj, strnlen(s.tenancy->proj, 9)) + "/" +
           std::string(s.tenancy->vpc, strnlen(s.tenancy->vpc, 9));
  }
  return out;
}

// Destination ports come last because the text before them is shared with combineRule.
std::string CPelqFWRule::toString() const {
  std::string out = textWithoutDestinationPorts();
  if (!spec_.destinationPorts.ranges.empty() || spec_.destinationPorts.negate) {
    out += " dport " + PortsText(spec_.destinationPorts);
  }
  return out;
}

// Names come in field order, address before exclude, then the extended source and the two
// profiles. A name used twice is listed twice.
std::vector<std::string> CPelqFWRule::referencedNames() const {
  std::vector<std::string> names;
  // Skips absent parts and addresses with an empty name.
  auto add = [&names](const CPelqFWAddress* a) {
    if (a && !a->getName().empty()) names.push_back(a->getName());
  };
  for (const FWRuleFieldAddress& f : spec_.fields) {
    add(f.address.get());
    add(f.exclude.get());
  }
  add(spec_.extendedSource.get());
  add(spec_.attributeProfile.get());
  add(spec_.timeAttributeProfile.get());
  return names;
}

// Merges the other rule's destination ports into this one and leaves the other unchanged. With the
// same id and otherwise equal text, "dport 80" and "dport 443" become "dport 80,443". Ranges are
// appended as they are, neither sorted nor joined. False means that this rule was not changed.
bool CPelqFWRule::combineRule(const CPelqFWRule* other) {
  if (other == nullptr || !spec_.protocol || !other->spec_.protocol) return false;
  const uint16_t p = *spec_.protocol;
  // SCTP rules can have ports but are not merged.
  if ((p != 6 && p != 17) || *other->spec_.protocol != p) return false;
  const FWPortSpec& mine = spec_.destinationPorts;
  const FWPortSpec& theirs = other->spec_.destinationPorts;
  // Appending is a union only for plain lists. "!80" and "!443" together match every port, whereas
  // "!80,443" matches fewer; an empty list sets no port condition, and adding ranges to it would
  // narrow the rule.
  if (mine.negate || theirs.negate || mine.ranges.empty() || theirs.ranges.empty()) return false;
  // The text begins with the rule id, so rules with different ids never merge.
  if (textWithoutDestinationPorts() != other->textWithoutDestinationPorts()) return false;
  spec_.destinationPorts.ranges.insert(spec_.destinationPorts.ranges.end(), theirs.ranges.begin(),
                                       theirs.ranges.end());
  return true;
}

// ---- builder ----

void CPelqFWRuleBuilder::setId(uint32_t id) {
  Record("setId(" + std::to_string(id) + ")");
  spec_.id = id;
}

void CPelqFWRuleBuilder::setDirection(FWRuleDirection_t direction) {
  Record("setDirection(" + std::to_string(direction) + ")");
  if (direction > 2) Invalid("bad rule direction " + std::to_string(direction));
  spec_.direction = direction;
}

// The last setAction call of either overload wins. A target given with an action that takes none
// is dropped without an error, so setAction(3, "x") stores a drop with an empty target.
void CPelqFWRuleBuilder::setAction(FWRuleAction_t action, const char* target) {
  Record("setAction(" + std::to_string(action) + ", " + Quoted(target) + ")");
  if (!IsAction(action)) Invalid("bad rule action " + std::to_string(action));
  spec_.action = action;
  spec_.actionTarget = TakesTarget(action) && target ? target : "";
  spec_.nat.reset();
}

// The NAT form: the kind and both values are stored without a range check, and a null text becomes
// an empty one.
void CPelqFWRuleBuilder::setAction(uint16_t natKind, uint16_t natValue1, uint16_t natValue2, const char* natText) {
  Record("setAction(" + std::to_string(natKind) + ", " + std::to_string(natValue1) + ", " +
         std::to_string(natValue2) + ", " + Quoted(natText) + ")");
  spec_.nat = FWRuleSpec::Nat{natKind, natValue1, natValue2, natText ? natText : ""};
  spec_.action.reset();
}

void CPelqFWRuleBuilder::setType(bool layer3) {
  Record("setType(" + Bool(layer3) + ")");
  spec_.layer3 = layer3;
}

// The limit of 255 holds only for layer 3. After setType(false) a value such as 2048 is accepted,
// so setType has to come first.
void CPelqFWRuleBuilder::setProtocol(uint16_t protocol, bool negate) {
  Record("setProtocol(" + std::to_string(protocol) + ", " + Bool(negate) + ")");
  if (spec_.layer3 && protocol > 255) Invalid("bad IP protocol " + std::to_string(protocol));
  spec_.protocol = protocol;
  spec_.protocolNegate = negate;
}

// Needs protocol 1 (ICMP) or 58 (ICMPv6) set beforehand. The missing code stands for any code.
// Types add up over calls, but there is one negation for the whole list and the latest call
// decides it.
void CPelqFWRuleBuilder::addICMPType(uint8_t type, bool negate) {
  Record("addICMPType(" + std::to_string(type) + ", " + Bool(negate) + ")");
  if (!spec_.protocol || (*spec_.protocol != 1 && *spec_.protocol != 58)) Invalid("ICMP type without ICMP");
  spec_.icmp.emplace_back(type, std::nullopt);
  spec_.icmpNegate = negate;
}

void CPelqFWRuleBuilder::addICMPTypeCode(uint8_t type, uint8_t code, bool negate) {
  Record("addICMPTypeCode(" + std::to_string(type) + ", " + std::to_string(code) + ", " + Bool(negate) + ")");
  if (!spec_.protocol || (*spec_.protocol != 1 && *spec_.protocol != 58)) Invalid("ICMP type without ICMP");
  spec_.icmp.emplace_back(type, code);
  spec_.icmpNegate = negate;
}

// Despite the name, a second call replaces the flags of the first.
void CPelqFWRuleBuilder::addTCPFlags(uint8_t flags, bool option) {
  Record("addTCPFlags(" + std::to_string(flags) + ", " + Bool(option) + ")");
  if (!spec_.protocol || *spec_.protocol != 6) Invalid("TCP flags without TCP");
  spec_.tcpFlags = std::make_pair(flags, option);
}

// The common check of all port setters; call names the public method in the error text. Ports need
// a layer 3 rule whose protocol is already set to TCP, UDP or SCTP. Equal start and end are a
// valid range of one port.
void CPelqFWRuleBuilder::AddPort(FWPortSpec& spec, uint16_t start, uint16_t end, const char* call) {
  if (!spec_.layer3 || !spec_.protocol || !HasPorts(*spec_.protocol)) Invalid(std::string(call) + " without TCP or UDP");
  if (start > end) Invalid(std::string(call) + ": range " + std::to_string(start) + "-" + std::to_string(end));
  spec.ranges.push_back({start, end});
}

// single changes only the recorded text, so it shows the overload that was called:
// "setSourcePort(80, false)" rather than "setSourcePort(80, 80, false)".
void CPelqFWRuleBuilder::SetPorts(FWPortSpec& spec, const char* call, uint16_t start, uint16_t end, bool single,
                                  bool negate) {
  Record(std::string(call) + "(" + std::to_string(start) + (single ? "" : ", " + std::to_string(end)) + ", " +
         Bool(negate) + ")");
  // Starting from an empty spec makes a set call replace ranges and negation, where an add call
  // extends them.
  spec = FWPortSpec{};
  AddPort(spec, start, end, call);
  spec.negate = negate;
}

// Leaves the negation alone, so a port added to a negated list is excluded as well.
void CPelqFWRuleBuilder::AddPorts(FWPortSpec& spec, const char* call, uint16_t start, uint16_t end, bool single) {
  Record(std::string(call) + "(" + std::to_string(start) + (single ? "" : ", " + std::to_string(end)) + ")");
  AddPort(spec, start, end, call);
}

void CPelqFWRuleBuilder::setSourcePort(uint16_t port, bool negate) {
  SetPorts(spec_.sourcePorts, "setSourcePort", port, port, true, negate);
}
void CPelqFWRuleBuilder::setSourcePort(uint16_t start, uint16_t end, bool negate) {
  SetPorts(spec_.sourcePorts, "setSourcePort", start, end, false, negate);
}
void CPelqFWRuleBuilder::addSourcePort(uint16_t port) { AddPorts(spec_.sourcePorts, "addSourcePort", port, port, true); }
void CPelqFWRuleBuilder::addSourcePort(uint16_t start, uint16_t end) {
  AddPorts(spec_.sourcePorts, "addSourcePort", start, end, false);
}
// Only sets the flag and needs no ports yet. A later setSourcePort overwrites it with its own
// negate argument, so negation belongs after it.
void CPelqFWRuleBuilder::negateSourcePort() {
  Record("negateSourcePort()");
  spec_.sourcePorts.negate = true;
}

void CPelqFWRuleBuilder::setDestinationPort(uint16_t port, bool negate) {
  SetPorts(spec_.destinationPorts, "setDestinationPort", port, port, true, negate);
}
void CPelqFWRuleBuilder::setDestinationPort(uint16_t start, uint16_t end, bool negate) {
  SetPorts(spec_.destinationPorts, "setDestinationPort", start, end, false, negate);
}
void CPelqFWRuleBuilder::addDestinationPort(uint16_t port) {
  AddPorts(spec_.destinationPorts, "addDestinationPort", port, port, true);
}
void CPelqFWRuleBuilder::addDestinationPort(uint16_t start, uint16_t end) {
  AddPorts(spec_.destinationPorts, "addDestinationPort", start, end, false);
}
// Also keeps the rule from being merged, as combineRule refuses negated ports.
void CPelqFWRuleBuilder::negateDestinationPort() {
  Record("negateDestinationPort()");
  spec_.destinationPorts.negate = true;
}

// Applications 1 to 5 are accepted; tcp chooses between "/tcp" and "/udp" in the rule text.
void CPelqFWRuleBuilder::setALG(FWDynamicApp_t app, bool tcp) {
  Record("setALG(" + std::to_string(app) + ", " + Bool(tcp) + ")");
  if (app < 1 || app > 5) Invalid("bad dynamic application " + std::to_string(app));
  spec_.alg = std::make_pair(app, tcp);
}

void CPelqFWRuleBuilder::setInetAF(bool inet6) {
  Record("setInetAF(" + Bool(inet6) + ")");
  spec_.inet6 = inet6;
}

// Reads exactly 16 bytes without a null check, so profile must point to that many. Each half is
// taken in host byte order, which is the number printed in the rule text.
void CPelqFWRuleBuilder::setIDSProfile(const uint8_t profile[16]) {
  uint64_t hi = 0, lo = 0;
  std::memcpy(&hi, profile, 8);
  std::memcpy(&lo, profile + 8, 8);
  Record("setIDSProfile(" + std::to_string(hi) + ", " + std::to_string(lo) + ")");
  spec_.idsProfile = std::make_pair(hi, lo);
}

// This switch and the three after it can only be turned on; the builder has no call that clears
// them.
void CPelqFWRuleBuilder::setEnableLog() {
  Record("setEnableLog()");
  spec_.log = true;
}

void CPelqFWRuleBuilder::setEnableLBRule() {
  Record("setEnableLBRule()");
  spec_.lbRule = true;
}

void CPelqFWRuleBuilder::setDisableFlowRecord() {
  Record("setDisableFlowRecord()");
  spec_.noFlowRecord = true;
}

void CPelqFWRuleBuilder::setStateless() {
  Record("setStateless()");
  spec_.stateless = true;
}

void CPelqFWRuleBuilder::setAttributeProfile(CPelqFWContainerID* profile) {
  // The pointer is wrapped before anything can throw, so a refused profile is still held by the
  // wrapper. The caller hands the object over by calling, whether or not it is accepted. The next
  // two setters follow the same pattern.
  FwClonePtr<CPelqFWContainerID> owned(profile);
  Record("setAttributeProfile(" + (profile ? Quoted(profile->getName().c_str()) : std::string("null")) + ")");
  if (!profile || profile->getName().empty()) Invalid("attribute profile without a name");
  spec_.attributeProfile = std::move(owned);
}

void CPelqFWRuleBuilder::setTimeAttributeProfile(CPelqFWContainerID* profile) {
  FwClonePtr<CPelqFWContainerID> owned(profile);
  Record("setTimeAttributeProfile(" + (profile ? Quoted(profile->getName().c_str()) : std::string("null")) + ")");
  if (!profile || profile->getName().empty()) Invalid("time attribute profile without a name");
  spec_.timeAttributeProfile = std::move(owned);
}

void CPelqFWRuleBuilder::setExtendedSource(CPelqFWContainerID* source) {
  FwClonePtr<CPelqFWContainerID> owned(source);
  Record("setExtendedSource(" + (source ? Quoted(source->getName().c_str()) : std::string("null")) + ")");
  if (!source || source->getName().empty()) Invalid("extended source without a name");
  spec_.extendedSource = std::move(owned);
}

void CPelqFWRuleBuilder::setCategoryId(uint8_t category) {
  Record("setCategoryId(" + std::to_string(category) + ")");
  spec_.categoryId = category;
}

void CPelqFWRuleBuilder::setBucketId(uint8_t bucket) {
  Record("setBucketId(" + std::to_string(bucket) + ")");
  spec_.bucketId = bucket;
}

// Zero is the value the rule text leaves out, so it reads the same as never calling this.
void CPelqFWRuleBuilder::setOversubscription(uint8_t value) {
  Record("setOversubscription(" + std::to_string(value) + ")");
  spec_.oversubscription = value;
}

void CPelqFWRuleBuilder::setTag(const std::string& tag) {
  Record("setTag(" + Quoted(tag.c_str()) + ")");
  // Counts bytes: 32 are accepted, 33 are refused.
  if (tag.size() > 32) Invalid("rule tag longer than 32 characters");
  spec_.tag = tag;
}

// Checks the number before it indexes the array. The reference points into spec_, so what the
// callers write through it goes straight into the rule being built.
FWRuleFieldAddress& CPelqFWRuleBuilder::Field(uint32_t field, const char* call) {
  if (field > kFwFieldExtSrcIp) Invalid(std::string(call) + ": bad rule field " + std::to_string(field));
  return spec_.fields[field];
}

// Replaces only the address; a negation, exclude container or reputation flag set on the field
// earlier stays.
void CPelqFWRuleBuilder::setRuleAddress(uint32_t field, const char* name) {
  Record("setRuleAddress(" + std::to_string(field) + ", " + Quoted(name) + ")");
  FWRuleFieldAddress& f = Field(field, "setRuleAddress");
  if (name == nullptr || *name == '\0') Invalid("setRuleAddress: empty container name");
  f.address.reset(new CPelqFWContainerID(name));
  // Without this mark the rule text skips the field.
  f.set = true;
}

void CPelqFWRuleBuilder::setRuleAddress(uint32_t field, const char* name, bool ipReputation) {
  Record("setRuleAddress(" + std::to_string(field) + ", " + Quoted(name) + ", " + Bool(ipReputation) + ")");
  FWRuleFieldAddress& f = Field(field, "setRuleAddress");
  if (name == nullptr || *name == '\0') Invalid("setRuleAddress: empty container name");
  f.address.reset(new CPelqFWContainerID(name));
  f.ipReputation = ipReputation;
  f.set = true;
}

// Excludes a container instead of matching one. The name parameter must be null; a rule that is to
// match a container uses the other overloads.
void CPelqFWRuleBuilder::setRuleAddress(uint32_t field, const char* name, const char* excludeName,
                                        bool ipReputation) {
  Record("setRuleAddress(" + std::to_string(field) + ", " + Quoted(name) + ", " + Quoted(excludeName) + ", " +
         Bool(ipReputation) + ")");
  FWRuleFieldAddress& f = Field(field, "setRuleAddress");
  if (name != nullptr) Invalid("setRuleAddress: a name beside an exclude container");
  if (excludeName == nullptr || *excludeName == '\0') Invalid("setRuleAddress: empty exclude container name");
  f.exclude.reset(new CPelqFWContainerID(excludeName));
  f.ipReputation = ipReputation;
  f.set = true;
}

// Sets a field without an address. With true its text is "iprep" if nothing else is set, with
// false it is "any".
void CPelqFWRuleBuilder::setRuleAddress(uint32_t field, bool ipReputation) {
  Record("setRuleAddress(" + std::to_string(field) + ", " + Bool(ipReputation) + ")");
  FWRuleFieldAddress& f = Field(field, "setRuleAddress");
  f.ipReputation = ipReputation;
  f.set = true;
}

void CPelqFWRuleBuilder::setRuleAddress(uint32_t field, unsigned int address, unsigned char prefix) {
  in_addr a;
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a, text, sizeof text);
  Record("setRuleAddress(" + std::to_string(field) + ", ipv4 " + text + ", " + std::to_string(prefix) + ")");
  FWRuleFieldAddress& f = Field(field, "setRuleAddress");
  f.address.reset(new CPelqFWAddressIPv4CIDR(a, prefix, false));
  f.set = true;
}

void CPelqFWRuleBuilder::setRuleAddress(uint32_t field, unsigned int* address, unsigned char prefix) {
  // Checked before Record, unlike in the other setters, because the recorded text already needs
  // the address.
  if (address == nullptr) Invalid("setRuleAddress: null IPv6 address");
  in6_addr a;
  // Copies 16 bytes, so address must point to four 32-bit words in network byte order.
  std::memcpy(&a, address, sizeof a);
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET6, &a, text, sizeof text);
  Record("setRuleAddress(" + std::to_string(field) + ", ipv6 " + text + ", " + std::to_string(prefix) + ")");
  FWRuleFieldAddress& f = Field(field, "setRuleAddress");
  f.address.reset(new CPelqFWAddressIPv6CIDR(a, prefix, false));
  f.set = true;
}

void CPelqFWRuleBuilder::setRuleAddress(uint32_t field, unsigned long mac) {
  fw_ether_ e;
  // Takes the octets in memory order. On a little-endian machine the lowest byte comes first, so
  // 0x060504030201 begins with the octets 01, 02, 03.
  std::memcpy(e.octet, &mac, sizeof e.octet);
  CPelqFWAddressEther address(e, false);
  Record("setRuleAddress(" + std::to_string(field) + ", mac " + address.toString() + ")");
  FWRuleFieldAddress& f = Field(field, "setRuleAddress");
  // The extended-source field holds an IP address, so a MAC is accepted only for source and
  // destination.
  if (field == kFwFieldExtSrcIp) Invalid("setRuleAddress: a MAC address as extended-source IP");
  // The local object was needed for the recorded text and ends with this call, so the field gets a
  // copy of its own.
  f.address.reset(address.clone());
  f.set = true;
}

// Sets rather than toggles, so a second call changes nothing. A field with no address yet becomes
// "!any".
void CPelqFWRuleBuilder::negateRuleAddress(uint32_t field) {
  Record("negateRuleAddress(" + std::to_string(field) + ")");
  FWRuleFieldAddress& f = Field(field, "negateRuleAddress");
  f.negate = true;
  f.set = true;
}

// Returns null, without throwing, until a direction and either an action or a NAT action are set;
// everything else is optional. The caller owns the new rule. The builder keeps its spec, so
// further setters and another buildRule can make a variant.
CPelqFWRule* CPelqFWRuleBuilder::buildRule() const {
  if (!spec_.direction || (!spec_.action && !spec_.nat)) return nullptr;
  return new CPelqFWRule(spec_);
}

}  // namespace PelqFirewall
