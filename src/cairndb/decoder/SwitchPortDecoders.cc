// Switch ports (type 2), one record per port property, and their external-address bindings
// (type 241).
#include "cairndb/decoder/ConfigDecoding.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "runtime/Logger.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// Supplies DecodeTenantObject with what is particular to switch ports: the names and type, the
// table of properties, a text for the log and a step that depends on the operation. A property
// missing from the table is not passed on, even if its field is set in the message.
void Decoder::DecodeLogSwitchPortConfig(const Update& update, db::LogSwitchPortConfigMsg& object,
                                        db::LogSwitchPortConfigOpMsg& op, Records& out) {
  using M = db::LogSwitchPortConfigMsg;
  // Built once, on the first call, and shared by later ones; the language makes that first
  // construction safe across threads.
  static const TenantObjectKind kind{"DecodeLogSwitchPortConfig", "LOG_SWITCH_PORT_CONFIG",
                                     ObjType::LOG_SWITCH_PORT_CONFIG, LogFieldKey::kLspId};
  DecodeTenantObject(
      kind, update, object, op,
      {
          {Prop::LSP_SWITCH_ID, M::kSwitchIdFieldNumber},
          {Prop::LSP_ATTACHMENT, M::kAttachmentFieldNumber},
          {Prop::LSP_IP_DISCOVERY, M::kIpDiscoveryFieldNumber},
          {Prop::LSP_SWITCH_SECURITY, M::kSwitchSecurityFieldNumber},
          {Prop::LSP_QOS, M::kQosFieldNumber},
          {Prop::LSP_MIRROR_TARGETS, M::kMirrorTargetsFieldNumber},
          {Prop::LSP_IPFIX, M::kIpfixFieldNumber},
          {Prop::LSP_ADMIN_STATE_UP, M::kAdminStateUpFieldNumber},
          {Prop::LSP_MAC_MANAGEMENT, M::kMacManagementFieldNumber},
          {Prop::LSP_ADDRESS_BINDINGS, M::kAddressBindingsFieldNumber},
          {Prop::LSP_IS_HVX_PYX, M::kIsHvxPyxFieldNumber},
          {Prop::LSP_EXTRA_CONFIGS, M::kExtraConfigsFieldNumber},
          {Prop::LSP_IGNORE_BINDINGS, M::kIgnoreBindingsFieldNumber},
          {Prop::LSP_TENANT_CONTEXT, M::kTenantContextFieldNumber},
          {Prop::LSP_DDHCP_CLIENT_IP_ADDR, M::kDdhcpClientIpAddrFieldNumber},
          {Prop::LSP_REALTIME_PROFINET, M::kRealtimeProfinetFieldNumber},
          {Prop::LSP_REALTIME_LATENCY, M::kRealtimeLatencyFieldNumber},
          {Prop::LSP_REALTIME_PRP, M::kRealtimePrpFieldNumber},
      },
      [](const M& port) {
        // The switch is optional, and without one the text is empty, so no bare label with a
        // made-up id appears.
        return port.has_switch_id() ? "(LSwitch: " + Uuid(port.switch_id()).ToString() + ")" : std::string();
      },
      [](uint32_t dbOperation) {
        // The real-time properties follow the distributed-DHCP address; their feature is on.
        if (dbOperation == PB_OP_SET) {
          HAVLO_LOG(kLogDebug, "Decoder: Feature switch ExalDpVswitchRT is enabled");
        }
      },
      out);
}

// Works with a local id, since its signature has no objectId to hand back. A CLEAR gives one
// record and a SET gives two: the object's own update, then an update or a delete of
// LSP_EIP_BINDING.
void Decoder::DecodeLogSwitchPortEipBinding(const Update& update, db::LogSwitchPortEipBindingMsg& object,
                                            db::LogSwitchPortEipBindingOpMsg& op, Records& out) {
  DecoderSpan span("DecodeLogSwitchPortEipBinding", DecoderTrace::kSpan);
  std::string id;
  const uint32_t dbOperation =
      OpenConfigObject("LOG_SWITCH_PORT_EIP_BINDING", span, LogFieldKey::kLspEipId, update, object, op, id);

  const uint32_t type = ObjType::LOG_SWITCH_PORT_EIP_BINDING;
  if (dbOperation == PB_OP_CLEAR) {
    out.emplace_back(type, id, OPERATION_DELETE, Prop::INVALID_PROPERTY, std::string());
    return;
  }
  // Any operation besides SET and CLEAR ends here without a record.
  if (dbOperation != PB_OP_SET) return;
  out.emplace_back(type, id, OPERATION_UPDATE, Prop::INVALID_PROPERTY, std::string());
  // An address counts only with its IPv4 address.
  const bool external = object.has_external_address() && object.external_address().has_ipv4();
  // An internal address alone is not enough: without an external IPv4 address the property is
  // deleted, whatever else the message holds.
  if (!external) {
    out.emplace_back(type, id, OPERATION_DELETE, Prop::LSP_EIP_BINDING, std::string());
    return;
  }
  // A fresh message, not a copy of the object, so the value holds the addresses alone and changes
  // in other fields do not alter its bytes.
  db::LogSwitchPortEipBindingMsg value;
  *value.mutable_external_address() = object.external_address();
  // Optional, unlike the external address. If the internal one is missing or has no IPv4 address,
  // the field stays unset and the binding is still sent with its external address.
  if (object.has_internal_address() && object.internal_address().has_ipv4())
    *value.mutable_internal_address() = object.internal_address();
  out.emplace_back(type, id, OPERATION_UPDATE, Prop::LSP_EIP_BINDING, value.SerializeAsString());
}

}  // namespace Havlo
