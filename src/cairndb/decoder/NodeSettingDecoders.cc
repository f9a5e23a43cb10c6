// The decoders of node-wide settings: the cluster-host configuration, the security feature
// toggles, the SmartNIC backing of a host switch and the BFD settings.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/ObjectDecoding.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The receipt has three placeholders, so it needs one of the ReceiptArgs kinds that pass both
// messages. The delete text comes before the update text; both are plain strings, so swapping them
// would still compile.
const WholeObjectMember kClusterHost{ObjType::QM_CLUSTER_HOST_CONFIG,
                                     0,
                                     "Decoder: Received QM_CLUSTER_HOST_CONFIG msg (Operation %1): %2 : %3",
                                     ReceiptArgs::kOpAndObjectDebug,
                                     "Decoder: Received QM_CLUSTER_HOST_CONFIG msg DELETE",
                                     "Decoder: Received QM_CLUSTER_HOST_CONFIG msg UPDATE"};
const WholeObjectMember kFeatureToggle{ObjType::SECURITY_FEATURE_TOGGLE,
                                       0,
                                       "Decoder: Received SECURITY_FEATURE_TOGGLE msg (Operation %1): %2 : %3",
                                       ReceiptArgs::kOpAndObjectDebug,
                                       "Decoder: Received SECURITY_FEATURE_TOGGLE msg DELETE",
                                       "Decoder: Received SECURITY_FEATURE_TOGGLE msg UPDATE"};

// The op message fills %2 and the object %3, the order kOpAndObjectDebug uses as well. It serves
// the two decoders below that build their records without a WholeObjectMember.
void LogOpAndObjectReceipt(const char* format, uint32_t dbOperation, const google::protobuf::Message& op,
                           const google::protobuf::Message& object) {
  HAVLO_LOG(kLogInfo, format, PBOpTypeToString(dbOperation), MessageLogText(op), MessageLogText(object));
}

}  // namespace

void Decoder::DecodeQmClusterHostConfig(const Update& update, db::QmClusterHostConfigOpMsg& op, std::string& objectId,
                                        Records& out) {
  // Local, because only its serialised id and value leave this method; op and objectId go back to
  // the caller.
  db::QmClusterHostConfigMsg config;
  // No contexts and no span are given, so the record carries empty contexts and no operation is
  // tagged. The id is returned even for an operation that emits no record.
  objectId = DecodeWholeObject(kClusterHost, update, config, op, {}, nullptr, out);
}

void Decoder::DecodeSecurityFeatureToggle(const Update& update, db::SecurityFeatureToggleOpMsg& op,
                                          std::string& objectId, Records& out) {
  db::SecurityFeatureToggleMsg toggle;
  // Keyed by toggle.id() through the default key argument of DecodeWholeObject. A SET carries the
  // whole re-serialised toggle, a CLEAR an empty value.
  objectId = DecodeWholeObject(kFeatureToggle, update, toggle, op, {}, nullptr, out);
}

// Keyed by the host switch id text. SET gives the object record and the backing property,
// whose value holds the host switch id alone.
void Decoder::DecodeHostSwitchSmartnicBacking(const Update& update, Records& out) {
  db::HostSwitchSmartnicBackingMsg backing;
  db::HostSwitchSmartnicBackingOpMsg op;
  // Must come first: the operation, the receipt and the key are all read from the two messages
  // filled here.
  ParseUpdateBodies(update, backing, op);
  const uint32_t dbOperation = DatabaseOperation(op);
  LogOpAndObjectReceipt("Decoder: Received HOST_SWITCH_SMARTNIC_BACKING msg (Operation %1): %2 : %3", dbOperation, op,
                        backing);
  // Used as plain text, not through SerializedId as the ids of the other decoders here are.
  const std::string hostSwitch = backing.host_switch_id();
  if (dbOperation == PB_OP_CLEAR) {
    // One delete with property type 0 stands for the whole object; no separate delete is written
    // for the backing property.
    out.emplace_back(ObjType::HOST_SWITCH_SMARTNIC_BACKING, hostSwitch, OPERATION_DELETE, 0, std::string());
  } else if (dbOperation == PB_OP_SET) {
    out.emplace_back(ObjType::HOST_SWITCH_SMARTNIC_BACKING, hostSwitch, OPERATION_UPDATE, 0, std::string());
    // Built afresh rather than re-serialising the received body, so other fields of that body do
    // not reach the property's value.
    db::HostSwitchSmartnicBackingMsg value;
    value.set_host_switch_id(hostSwitch);
    out.emplace_back(ObjType::HOST_SWITCH_SMARTNIC_BACKING, hostSwitch, OPERATION_UPDATE, Prop::HOST_SWITCH_BACKING, value.SerializeAsString());
  }
}

// SET: the body as received. CLEAR: a delete without a value, so that the BFD app stops giving
// the module the settings of the object.
void Decoder::DecodeBfdGlobalConfig(const Update& update, db::BfdGlobalConfigOpMsg& op, std::string& objectId,
                                    Records& out) {
  db::BfdGlobalConfigMsg config;
  ParseUpdateBodies(update, config, op);
  const uint32_t dbOperation = DatabaseOperation(op);
  LogOpAndObjectReceipt("Decoder: Received BFD_GLOBAL_CONFIG msg (Operation %1): %2 : %3", dbOperation, op, config);
  // Set before the operation is examined, so the caller has the id even when no record follows.
  objectId = SerializedId(config.id());
  if (dbOperation == PB_OP_SET) {
    // The value comes from the update itself; config was parsed only for the id and the receipt.
    EmitBodyAsReceived(ObjType::BFD_GLOBAL_CONFIG, objectId, update, "BfdGlobalConfigMsg", dbOperation, {}, out);
  } else if (dbOperation == PB_OP_CLEAR) {
    // Written directly instead of through EmitBodyAsReceived, so the delete does not depend on an
    // old object body.
    out.emplace_back(ObjType::BFD_GLOBAL_CONFIG, objectId, OPERATION_DELETE, 0, std::string());
  }
}

}  // namespace Havlo
