// The checks of the message cache's objects before a cache build.
#include <cctype>

#include "dfw/DfwCache.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwOwner.h"
#include "dfw/DfwText.h"
#include "dfw/DfwTimeAttributes.h"
#include "link/MessageLogText.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

namespace {

constexpr uint32_t kValidationFailed = 1000;

// The result is false in every case, so a check can log and refuse in one return statement.
bool Fail(const char* text, const char* code) {
  DFW_LOG(kLogError, text).AddTag(code);
  return false;
}

}  // namespace

// Without an owner the report is dropped, and the caller's false result is the only sign left.
// Only rule failures pass ids; the other objects are named in the text alone.
void DfwCache::ReportInvalid(const std::string& text, const std::list<Uuid>& ids) {
  if (owner != nullptr) owner->UpdateRuntimeStatus(kValidationFailed, text, ids);
}

// Stops at the first bad object, so one run reports one failure at most, and a single bad object
// refuses the whole build.
bool DfwCache::ValidateMsgCache(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
                                const DfwChunkTable& ipRepChunks) {
  for (const auto& [key, msg] : containers) {
    if (ValidateContainer(msg->container()) != 0) {
      ReportInvalid(" Bad container: " + DfwIdText(msg->container().id()), {});
      return false;
    }
  }
  for (const auto& [key, msg] : sections) {
    if (!ValidateSection(msg->section())) {
      ReportInvalid(" Bad section: " + DfwIdText(msg->section().id()), {});
      return false;
    }
  }
  for (const auto& [key, msg] : rules) {
    const fw::LcpRuleMsg& rule = msg->rule();
    // The id is taken before the checks because both rule reports below need it. ValidateRule does
    // not demand a uuid.
    const std::list<Uuid> ids{Uuid(rule.uuid().hi(), rule.uuid().lo())};
    if (!ValidateRule(rule)) {
      ReportInvalid(" Bad rule: " + std::to_string(rule.id()), ids);
      return false;
    }
    // This must follow ValidateRule, which has made sure that both halves of the section id are
    // present. The text form is the key of the section table, so the lookup depends on both sides
    // using DfwIdText's format.
    const std::string section = DfwIdText(rule.section_id());
    if (sections.count(section) == 0) {
      ReportInvalid(" Bad rule (no existing section): " + std::to_string(rule.id()), ids);
      DFW_LOG(kLogError, "dfw:     bad dfw rule: no existing section (%1, %2)\n", rule.id(), section)
          .AddTag("errorCode:LCP01111");
      return false;
    }
  }
  for (const auto& [key, entry] : ipRepChunks) {
    DFW_LOG(kLogDebug, "dfw: validate msg cache: validating chunk\n");
    // Only entries marked 1 are checked; a chunk with another mark cannot fail the validation.
    if (entry.mark != 1) continue;
    const fw::LcpIpReputationConfigMsg empty;
    // A marked entry without a message is checked as an empty one, which has neither id nor data
    // and so is reported as bad; no null pointer is followed.
    const fw::LcpIpReputationConfigMsg& chunk = entry.msg ? entry.msg->ip_reputation_config() : empty;
    if (!ValidateIpRepChunk(chunk)) {
      ReportInvalid("Bad ip reputation chunk: " + key, {});
      return false;
    }
  }
  return true;
}

// Judges the message by itself, in a fixed order, and logs the first defect only. Whether the
// section exists is left to ValidateMsgCache, which has the table.
bool DfwCache::ValidateRule(const fw::LcpRuleMsg& rule) {
  DFW_LOG(kLogTrace, "dfw:   validating rule message\n");
  if (!rule.has_id()) return Fail("dfw:     bad dfw rule: no rule id\n", "errorCode:LCP01110");
  if (!rule.has_section_id() || !rule.section_id().has_hi() || !rule.section_id().has_lo()) {
    return Fail("dfw:     bad dfw rule: no section id\n", "errorCode:LCP01111");
  }
  if (!rule.has_direction()) return Fail("dfw:     bad dfw rule: no direction\n", "errorCode:LCP01112");
  // The cast to unsigned lets one comparison cover both ends: 0 to 2 pass, and -1 becomes
  // 4294967295 and is refused.
  const uint32_t direction = static_cast<uint32_t>(rule.direction());
  if (direction > 2) {
    DFW_LOG(kLogError, "dfw:     bad dfw rule: bad direction %1\n", direction).AddTag("errorCode:LCP01113");
    return false;
  }
  if (!rule.has_action()) return Fail("dfw:     bad dfw rule: no action\n", "errorCode:LCP01114");
  const int32_t action = rule.action();
  // Two separate ranges are valid, so 11 and 20 pass while 12 to 19 are refused. The value stays
  // signed, hence the explicit lower bound.
  if (!((action >= 0 && action <= 11) || (action >= 20 && action <= 23))) {
    DFW_LOG(kLogError, "dfw:     bad dfw rule: bad action %1\n", action).AddTag("errorCode:LCP01115");
    return false;
  }
  if (!rule.has_priority()) return Fail("dfw:     bad dfw rule: no priority\n", "errorCode:LCP01116");
  if (!rule.has_type()) return Fail("dfw:     bad dfw rule: no type\n", "errorCode:LCP01117");
  const uint32_t type = static_cast<uint32_t>(rule.type());
  // The accepted types are 0 to 3 and 5; the gap at 4 needs its own test.
  if (type > 5 || type == 4) {
    DFW_LOG(kLogError, "dfw:     bad dfw rule: bad type %1\n", type).AddTag("errorCode:LCP01118");
    return false;
  }
  DFW_LOG(kLogTrace, "dfw:   validated message of rule %1 of section %2\n", rule.id(), DfwIdText(rule.section_id()));
  return true;
}

bool DfwCache::ValidateSection(const fw::LcpRuleSectionMsg& section) {
  DFW_LOG(kLogTrace, "dfw:   validating section message\n");
  // The type is optional: a section without one passes, but one that is present must be 0, 4, 5 or
  // 6.
  if (section.has_type()) {
    const int32_t t = section.type();
    if (t != 0 && t != 4 && t != 5 && t != 6) {
      return Fail("dfw:     bad dfw section: bad component name\n", "errorCode:LCP01149");
    }
  }
  if (!section.has_version()) return Fail("dfw:     bad dfw section: no version\n", "errorCode:LCP01120");
  if (!section.has_priority()) return Fail("dfw:     bad dfw section: no priority\n", "errorCode:LCP01121");
  DFW_LOG(kLogTrace, "dfw:   validated message of section %1\n", DfwIdText(section.id()));
  return true;
}

// The time attributes alone decide the result; the member counts are only logged, so a container
// without members is good. Note the int result, where 0 means good, unlike the bool checks around
// it.
int DfwCache::ValidateContainer(const fw::LcpContainerMsg& container) {
  DFW_LOG(kLogTrace, "dfw:   validating container message\n");
  DFW_LOG(kLogTrace, "dfw:   validated message of container %1 (%2:%3:%4:%5 members)\n", DfwIdText(container.id()),
          container.ip_addresses_size(), container.mac_addresses_size(), container.vif_ids_size(),
          container.key_values_size());
  return ValidateTimeAttributes(container);
}

int DfwCache::ValidateTimeAttributes(const fw::LcpContainerMsg& container) {
  DFW_LOG(kLogTrace, "dfw:   validating time based attribute inside container %1\n", DfwIdText(container.id()));
  for (const fw::LcpSingleAttrKeyValueMsg& kv : container.key_values()) {
    // These two keys are accepted before the library is asked, so they pass whether or not it
    // knows them. Any other key it does not know makes the container bad.
    if (kv.key() == "IDS" || kv.key() == "KRV") continue;
    const PelqFirewall::FWAttrKeyDesc* desc = PelqFirewall::str2attrkey(kv.key().c_str());
    if (desc == nullptr) return 1;
    // Known keys that are not time attributes pass without a look at their value.
    if (!DfwIsTimeAttrKey(*desc)) continue;
    if (!kv.has_value() || !kv.value().has_text()) return 1;
    if (!ValidateTimeValue(desc->keyId, kv.key(), kv.value().text())) return 1;
  }
  return 0;
}

// Picks the check by the library's key id. An id outside the five cases is refused, so a new time
// attribute needs a case here before containers using it can pass.
bool DfwCache::ValidateTimeValue(uint16_t keyId, const std::string& key, const std::string& value) {
  bool ok;
  switch (keyId) {
    case kDfwTimeWeekday: ok = ValidateWeekdayValue(key, value); break;
    case kDfwTimeStart:
    case kDfwTimeEnd: ok = ValidateDateTimeValue(key, value); break;
    case kDfwTimeInterval: ok = ValidateIntervalValue(key, value); break;
    case kDfwTimeZone: ok = ValidateTimeZoneValue(key, value); break;
    default: return false;
  }
  if (!ok) {
    DFW_LOG(kLogTrace, "dfw:  validation failed for key %1 value %2\n", LogText(key), LogText(value));
  }
  return ok;
}

bool DfwCache::ValidateWeekdayValue(const std::string&, const std::string& value) {
  return DfwWeekdayNumber(value) != -1;
}

bool DfwCache::ValidateDateTimeValue(const std::string&, const std::string& value) { return DfwIsValidDateTime(value); }

// Expects two times of day as hour, minute, hour, minute. The times are not compared with each
// other: 22, 0, 6, 30 passes although the second is earlier. An hour of 24 is refused.
bool DfwCache::ValidateIntervalValue(const std::string&, const std::string& value) {
  int v[4];
  if (!DfwReadNumbers(value, ":,", 4, v)) return false;
  return v[0] >= 0 && v[0] <= 23 && v[1] >= 0 && v[1] <= 59 && v[2] >= 0 && v[2] <= 23 && v[3] >= 0 && v[3] <= 59;
}

bool DfwCache::ValidateTimeZoneValue(const std::string&, const std::string& value) {
  std::string upper = value;
  // Makes the comparison ignore case, so "utc" and "Local" pass. The cast matters because toupper
  // is undefined for negative char values, which bytes above 127 can be.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "UTC" || upper == "LOCAL";
}

bool DfwCache::ValidateIpRepChunk(const fw::LcpIpReputationConfigMsg& chunk) {
  DFW_LOG(kLogDebug, "dfw: validating ip reputation chunk config\n");
  // Tests presence only: a data field that is set but empty passes.
  return chunk.has_id() && chunk.has_data();
}

}  // namespace Havlo
