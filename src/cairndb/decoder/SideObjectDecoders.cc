// Objects around the switch ports: bridge clusters (type 6), port-mirror sessions (22), the
// switch's IPFIX configuration (23) and IPFIX profiles (105), one record per property.
#include "cairndb/decoder/ConfigDecoding.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Log field under which OpenConfigObject reports the id of the objects decoded here; the port
// binding decoder passes its own key in the same place.
const std::string kIdTag = "ID";

}  // namespace

void Decoder::DecodeBridgeClusterConfig(const Update& update, db::BridgeClusterConfigOpMsg& op, std::string& objectId,
                                        Records& out) {
  using M = db::BridgeClusterConfigMsg;
  DecoderSpan span("DecodeBridgeClusterConfig", DecoderTrace::kSpanContext);
  M object;
  // Fills object, op and objectId and returns the database operation, so it precedes everything
  // that reads them.
  const uint32_t dbOperation = OpenConfigObject("BRIDGE_CLUSTER_CONFIG", span, kIdTag, update, object, op, objectId);
  // Each pair ties a property of the record to the message field that holds its value. A new
  // property of the cluster needs its pair here, or its field is not passed on.
  EmitPropertySplit(ObjType::BRIDGE_CLUSTER_CONFIG, objectId, object, dbOperation,
                    {{Prop::BRIDGE_NODES, M::kBridgeNodesFieldNumber}, {Prop::BFD_HA, M::kBfdHaFieldNumber}},
                    {span.SpanContextOf(update), {}}, out);
}

// Builds its records by hand because a property's value joins two fields, the sessions of one kind
// and the filters, where a plain split takes one field for each property. A SET whose only
// sessions are logical-port ones gives six records: the object's own update, one property update
// and four property deletes. A CLEAR gives one.
void Decoder::DecodePortMirrorSession(const Update& update, db::PortMirrorSessionOpMsg& op, std::string& objectId,
                                      Records& out) {
  using M = db::PortMirrorSessionMsg;
  DecoderSpan span("DecodePortMirrorSession", DecoderTrace::kSpanContext);
  M object;
  const uint32_t dbOperation = OpenConfigObject("PORT_MIRROR_SESSION", span, kIdTag, update, object, op, objectId);
  const std::string spanContext = span.SpanContextOf(update);
  const uint32_t type = ObjType::PORT_MIRROR_SESSION;
  if (dbOperation == PB_OP_CLEAR) {
    out.emplace_back(type, objectId, OPERATION_DELETE, Prop::INVALID_PROPERTY, std::string(), spanContext);
    return;
  }
  // Other operations, PB_OP_UPDATE among them, leave out unchanged although objectId is already
  // filled.
  if (dbOperation != PB_OP_SET) return;
  // The record of the object itself, marked by INVALID_PROPERTY and an empty value, goes ahead of
  // those of its properties.
  out.emplace_back(type, objectId, OPERATION_UPDATE, Prop::INVALID_PROPERTY, std::string(), spanContext);
  // Each kind of session with every filter of the object; the filters alone are no property.
  static const DecoderProperty kSessions[] = {
      {Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, M::kLogicalPortSessionsFieldNumber},
      {Prop::PMS_UPLINK_PORT_MIRROR_SESSION, M::kUplinkPortSessionsFieldNumber},
      {Prop::PMS_RSPAN_SRC_MIRROR_SESSION, M::kRspanSrcSessionsFieldNumber},
      {Prop::PMS_RSPAN_DST_MIRROR_SESSION, M::kRspanDstSessionsFieldNumber},
      {Prop::PMS_L3SPAN_MIRROR_SESSION, M::kL3SpanSessionsFieldNumber},
  };
  for (const DecoderProperty& session : kSessions) {
    if (PropertyPresent(object, session.fieldNumber)) {
      out.emplace_back(type, objectId, OPERATION_UPDATE, session.propertyType,
                       FieldsValue(object, {session.fieldNumber, M::kFiltersFieldNumber}), spanContext);
    } else {
      // An absent kind is reported as deleted, not skipped, so that sessions passed on by an
      // earlier update do not linger.
      out.emplace_back(type, objectId, OPERATION_DELETE, session.propertyType, std::string(), spanContext);
    }
  }
}

void Decoder::DecodeIpfixConfiguration(const Update& update, db::IpfixConfigurationOpMsg& op, std::string& objectId,
                                       Records& out) {
  using M = db::IpfixConfigurationMsg;
  DecoderSpan span("DecodeIpfixConfiguration", DecoderTrace::kNone);
  M object;
  const uint32_t dbOperation = OpenConfigObject("IPFIX_CONFIGURATION", span, kIdTag, update, object, op, objectId);
  // Takes no span context, in keeping with the kNone span above, so the empty braces stand where
  // the bridge cluster passes its context.
  EmitPropertySplit(ObjType::IPFIX_CONFIGURATION, objectId, object, dbOperation,
                    {{Prop::IPFIX_SWITCH_CONFIG_LEGACY, M::kSwitchConfigLegacyFieldNumber},
                     {Prop::IPFIX_SWITCH_GLOBAL_CONFIG, M::kSwitchGlobalConfigFieldNumber}},
                    {}, out);
}

// The field to read depends on profile_type, so at most one property record follows the object's
// own.
void Decoder::DecodeProfile(const Update& update, db::ProfileOpMsg& op, std::string& objectId, Records& out) {
  using M = db::ProfileMsg;
  constexpr uint32_t kIpfixSwitchProfile = 1;
  constexpr uint32_t kIpfixCollectorProfile = 2;
  const DecoderSpan span("DecodeProfile", DecoderTrace::kNone);
  M object;
  const uint32_t dbOperation = OpenConfigObject("PROFILE", span, kIdTag, update, object, op, objectId);
  const uint32_t type = ObjType::PROFILE;
  if (dbOperation == PB_OP_CLEAR) {
    // Only a profile of a known kind was cached; without the old body its kind is unknown.
    M old;
    // When the old body cannot be had, the delete is dropped without a record.
    if (!ParseOldObjectBody(update, old)) return;
    // With an old type of 2 one delete goes out for the whole object; with 3, or no type, none
    // does.
    if (old.has_profile_type() &&
        (old.profile_type() == kIpfixSwitchProfile || old.profile_type() == kIpfixCollectorProfile))
      out.emplace_back(type, objectId, OPERATION_DELETE, Prop::INVALID_PROPERTY, std::string());
    return;
  }
  if (dbOperation != PB_OP_SET) return;
  // Sent before the kind is looked at, so a SET without a type, or of a kind not handled below,
  // still yields this one record.
  out.emplace_back(type, objectId, OPERATION_UPDATE, Prop::INVALID_PROPERTY, std::string());
  if (!object.has_profile_type()) {
    HAVLO_LOG(kLogError, "Decoder: Received PROFILE msg without profile_type!").AddTag("errorCode:LCP00028");
    return;
  }
  DecoderProperty property{};
  if (object.profile_type() == kIpfixSwitchProfile) {
    property = {Prop::IPFIX_SWITCH_PROFILE, M::kIpfixSwitchProfileFieldNumber};
  } else if (object.profile_type() == kIpfixCollectorProfile) {
    property = {Prop::IPFIX_COLLECTOR_PROFILE, M::kIpfixCollectorProfileFieldNumber};
  } else {
    // A kind other than the two above is left without a property record and without a log line.
    return;
  }
  // The type says which field should be there, not that it is: a switch profile whose own field is
  // missing becomes a delete of that property.
  if (PropertyPresent(object, property.fieldNumber)) {
    out.emplace_back(type, objectId, OPERATION_UPDATE, property.propertyType,
                     SinglePropertyValue(object, property.fieldNumber));
  } else {
    out.emplace_back(type, objectId, OPERATION_DELETE, property.propertyType, std::string());
  }
}

}  // namespace Havlo
