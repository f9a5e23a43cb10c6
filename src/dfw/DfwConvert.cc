// Database firewall objects to firewall messages (DfwMsgCache::cairndb2dfw, ConvertRule) and
// the span context a stored object carries.
#include <optional>

#include "dfw/DfwLog.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/DfwText.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace fw = ostrad::xal::firewall;

namespace {

// The firewall's numbers are one lower than the database's: 6 becomes 5. Values without a case, 5
// among them, become 0, the same result as for 1.
int32_t MapRuleType(int32_t v) {
  switch (v) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 6: return 5;
    default: return 0;
  }
}

// Same shift by one, but only for the listed actions: 12 becomes 11, while 11 has no case and
// becomes 0.
int32_t MapAction(int32_t v) {
  switch (v) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: return v - 1;
    case 12: case 21: case 23: case 24: return v - 1;
    default: return 0;
  }
}

// Only IPv4 (0x0800) and IPv6 (0x86DD) pass through; any other value becomes 0.
uint32_t MapEtherType(int32_t v) { return v == 0x0800 || v == 0x86DD ? static_cast<uint32_t>(v) : 0; }

// 1, 2 and 3 become 0, 1 and 2; a value outside that range becomes 0 as well.
int32_t MapDirection(int32_t v) { return v >= 1 && v <= 3 ? v - 1 : 0; }

// The text is used as the log format itself, so it must hold no %1 style placeholders.
void ParseFailed(const char* text) { DFW_LOG(kLogError, text).AddTag("errorCode:LCP01153"); }

// Parses value into the part; logs its content or the failure.
template <class Part>
int32_t ParsePart(const std::string& value, Part* part, const char* failure, const char* content) {
  // A failed parse may leave the part half filled; cairndb2dfw() drops the whole message on this
  // status.
  if (!part->ParseFromString(value)) {
    ParseFailed(failure);
    return kDfwConvertFailed;
  }
  DFW_LOG(kLogDebug, content, MessageLogText(*part));
  return kDfwConverted;
}

// The context profile rebuilt as a container part.
int32_t ConvertContextProfile(const std::string& value, fw::LcpContainerMsg* container) {
  db::ContextProfileMsg profile;
  (void)profile.ParseFromString(value);
  container->mutable_id()->set_hi(profile.id().hi());
  container->mutable_id()->set_lo(profile.id().lo());
  container->set_last_modified_time(profile.last_modified_time());
  for (const db::ContextProfileAttributeMsg& attribute : profile.attributes()) {
    // Attributes are checked in list order and the first bad or skipped one ends the conversion.
    // Entries added before it stay in the container, which is harmless only because the caller
    // discards the message.
    if (!attribute.has_key()) {
      DFW_LOG(kLogTrace, "dfw: attribute key is empty\n");
      ParseFailed("dfw: Unable to parse context profile\n");
      return kDfwConvertFailed;
    }
    if (attribute.values_size() == 0) {
      DFW_LOG(kLogTrace, "dfw: attribute key %1 value is empty\n", LogText(attribute.key()));
      ParseFailed("dfw: Unable to parse context profile\n");
      return kDfwConvertFailed;
    }
    // One such key takes the whole profile out of the firewall, not just this attribute; the
    // status tells it apart from a failure.
    if (attribute.key() == "IDS" || attribute.key() == "KRV") {
      DFW_LOG(kLogTrace, "dfw: skipping context profile (%1, %2) with IDS/KRV attribute key\n",
              static_cast<unsigned long long>(profile.id().hi()), static_cast<unsigned long long>(profile.id().lo()));
      return kDfwNotForFirewall;
    }
    // Each value becomes its own entry under the same key, so a key with 3 values gives 3 entries,
    // the form DfwContainer::BuildAttributes() reads. The value crosses by its serialised bytes,
    // so both message types must agree on field numbers.
    for (const db::ContextAttributeValueMsg& v : attribute.values()) {
      fw::LcpSingleAttrKeyValueMsg* entry = container->add_key_values();
      entry->set_key(attribute.key());
      (void)entry->mutable_value()->ParseFromString(v.SerializeAsString());
    }
  }
  DFW_LOG(kLogDebug, "dfw: content of dfw context profile: %1\n", MessageLogText(*container));
  return kDfwConverted;
}

}  // namespace

// Copies the rule by serialising it and parsing the bytes as the firewall type. Enum fields are
// numbered differently on the two sides, so they are taken out first and set again after mapping.
// The caller's rule is changed on the way, and status is written only for a rule that is not for
// the firewall.
std::unique_ptr<fw::LcpRuleMsg> DfwMsgCache::ConvertRule(db::RuleMsg& rule, int32_t& status) {
  auto converted = std::make_unique<fw::LcpRuleMsg>();
  std::optional<int32_t> type, action, etherType, direction, lbKind;
  if (rule.has_type()) type = rule.type(), rule.set_type(db::RULE_TYPE_UNSET);
  if (rule.has_action()) action = rule.action(), rule.set_action(db::RULE_ACTION_UNSET);
  if (rule.has_ether_type()) etherType = rule.ether_type(), rule.set_ether_type(db::RULE_ETHER_TYPE_UNSET);
  if (rule.has_direction()) direction = rule.direction(), rule.set_direction(db::RULE_DIRECTION_UNSET);
  // The whole chain is tested first because the mutable_ calls below would otherwise create empty
  // sub-messages in a rule that has none.
  if (rule.has_action_params() && rule.action_params().has_nat() && rule.action_params().nat().has_lb_spec() &&
      rule.action_params().nat().lb_spec().has_kind()) {
    lbKind = rule.action_params().nat().lb_spec().kind();
    rule.mutable_action_params()->mutable_nat()->mutable_lb_spec()->clear_kind();
  }
  // An empty optional never equals 6, so a rule without a type is not caught here. Conversion goes
  // on, since the caller still hands out such a rule.
  if (type == 6 && rule.ids_profiles_size() == 0) status = kDfwNotForFirewall;
  if (!converted->ParseFromString(rule.SerializeAsString())) {
    ParseFailed("dfw: Unable to convert the cairndb rule to dfw Rule\n");
    return nullptr;
  }
  // Fields that were absent in the database rule are not set here, so a missing action is not
  // turned into action 0.
  if (type) converted->set_type(MapRuleType(*type));
  if (action) converted->set_action(MapAction(*action));
  if (etherType) converted->set_ether_type(MapEtherType(*etherType));
  if (direction) converted->set_direction(MapDirection(*direction));
  // Kinds 1 and 2 become 0 and 1; for any other value the field stays cleared instead of falling
  // back to 0.
  if (lbKind && (*lbKind == 1 || *lbKind == 2)) {
    converted->mutable_action_params()->mutable_nat()->mutable_lb_spec()->set_kind(static_cast<uint32_t>(*lbKind - 1));
  }
  return converted;
}

int32_t DfwMsgCache::cairndb2dfw(uint32_t objectType, const std::string& value,
                                 std::unique_ptr<fw::LcpFirewallMsg>* out) {
  auto msg = std::make_unique<fw::LcpFirewallMsg>();
  // Starts as failed, so the early breaks and the unexpected type in the default case need not set
  // it.
  int32_t status = kDfwConvertFailed;
  switch (objectType) {
    case ObjType::RULE: {
      db::RuleMsg rule;
      if (!rule.ParseFromString(value)) {
        ParseFailed("dfw: Unable to parse the cairndb rule\n");
        break;
      }
      // Logged before ConvertRule(), which overwrites the enum fields of this rule.
      DFW_LOG(kLogDebug, "dfw: Content of cairndb rule: %1\n", MessageLogText(rule));
      std::unique_ptr<fw::LcpRuleMsg> converted = ConvertRule(rule, status);
      if (!converted) break;
      if (!converted->has_id() || !converted->has_section_id()) {
        ParseFailed("dfw: bad rule with no id or section id\n");
        // Must be set again here, because ConvertRule() may already have marked the rule as not
        // for the firewall.
        status = kDfwConvertFailed;
        break;
      }
      // The message takes ownership of the released pointer.
      msg->set_allocated_rule(converted.release());
      if (status != kDfwNotForFirewall) status = kDfwConverted;
      break;
    }
    case ObjType::RULE_SECTION:
      status = ParsePart(value, msg->mutable_section(), "dfw: Unable to parse the section\n",
                         "dfw: content of dfw sect: %1\n");
      break;
    case ObjType::CONTAINER:
      status = ParsePart(value, msg->mutable_container(), "dfw: Unable to parse the container\n",
                         "dfw: content of dfw cont: %1\n");
      break;
    case ObjType::CONFIG_SPAN:
      status = ParsePart(value, msg->mutable_config_span(), "dfw: Unable to parse config span\n",
                         "dfw: content of dfw config span: %1\n");
      break;
    case ObjType::IP_REPUTATION_CONFIG:
      DFW_LOG(kLogDebug, "dfw: cairndb2dfw: ip reputation chunk config\n");
      status = ParsePart(value, msg->mutable_ip_reputation_config(), "dfw: Unable to parse ip reputation config\n",
                         "dfw: content of dfw ip reputation config: %1\n");
      break;
    // A context profile lands in the container part, like a CONTAINER object, so a DfwContainer
    // can be built from either.
    case ObjType::CONTEXT_PROFILE:
      status = ConvertContextProfile(value, msg->mutable_container());
      break;
    default:
      DFW_LOG(kLogError, "dfw: unexpected cairndb object type %1\n", objectType).AddTag("errorCode:LCP01154");
  }
  // A rule that is not for the firewall is still handed out along with its status; a context
  // profile with the same status is not, and *out is reset.
  if (status == kDfwConverted || (status == kDfwNotForFirewall && objectType == ObjType::RULE)) {
    *out = std::move(msg);
  } else {
    out->reset();
  }
  return status;
}

// Gives an empty string when there is no tracer, no input or no current trace info, so callers
// must accept an empty context.
std::string DfwDeriveSpanContext(const std::string& spanContext) {
  if (!xal::wft::WorkflowUtil::HasTracer() || spanContext.empty()) return std::string();
  db::SpanContextMsg parentMsg;
  (void)parentMsg.ParseFromString(spanContext);
  const xal::wft::TraceInfo parent = xal::wft::WorkflowUtil::GetTraceInfoFromString(parentMsg);
  xal::wft::TraceInfo current;
  if (!xal::wft::WorkflowUtil::GetCurTraceInfo(parent, &current)) return std::string();
  // The current span continues the trace under the input's span, and the trace's baggage goes
  // with it (the library's trace info holds neither).
  db::SpanContextMsg derived;
  derived.set_trace_id_high(current.traceIdHigh);
  derived.set_trace_id_low(current.traceIdLow);
  derived.set_span_id(current.spanId);
  // The input's span becomes the parent: with input span 5 and current span 9, the result has span
  // 9 under parent 5.
  derived.set_parent_span_id(parentMsg.span_id());
  derived.set_flags(current.flags);
  *derived.mutable_baggage() = parentMsg.baggage();
  return derived.SerializeAsString();
}

}  // namespace Havlo
