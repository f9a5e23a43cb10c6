// Logical switches (type 1): one record per switch property.
#include "cairndb/decoder/ConfigDecoding.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// Supplies only what is particular to a logical switch and leaves parsing and record building to
// DecodeTenantObject. A switch property without a row in the table below is not named to that
// helper, so a new field needs its Prop constant and its row here.
void Decoder::DecodeLogSwitchConfig(const Update& update, db::LogSwitchConfigMsg& object, db::LogSwitchConfigOpMsg& op,
                                    Records& out) {
  using M = db::LogSwitchConfigMsg;
  // Built once, on the first call, and shared by later ones, so it must hold nothing that belongs
  // to a single update.
  static const TenantObjectKind kind{"DecodeLogSwitchConfig", "LOG_SWITCH_CONFIG", ObjType::LOG_SWITCH_CONFIG,
                                     LogFieldKey::kLsId};
  // The first callback turns a VNI of 5001 into "(VNI: 5001)" and an unset one into an empty
  // string; presence decides, so a VNI set to 0 still prints. The second does nothing, as this
  // type adds no step of its own there.
  DecodeTenantObject(
      kind, update, object, op,
      {
          {Prop::LS_VNI, M::kVniFieldNumber},
          {Prop::LS_REPLICATION_MODE, M::kReplicationModeFieldNumber},
          {Prop::LS_TRANSPORT_BINDING, M::kTransportBindingFieldNumber},
          {Prop::LS_VLAN, M::kVlanFieldNumber},
          {Prop::LS_ADMIN_STATE_UP, M::kAdminStateUpFieldNumber},
          {Prop::LS_TRANSPORT_ZONE_ID, M::kTransportZoneIdFieldNumber},
          {Prop::LS_ROUTING_DOMAIN_ID, M::kRoutingDomainIdFieldNumber},
          {Prop::LS_VLAN_TRUNK, M::kVlanTrunkFieldNumber},
          {Prop::LS_UPLINK_TEAMING_POLICY, M::kUplinkTeamingPolicyFieldNumber},
          {Prop::LS_TYPE, M::kTypeFieldNumber},
          {Prop::LS_SP_SUBTYPE, M::kSpSubtypeFieldNumber},
          {Prop::LS_MAC_MANAGEMENT, M::kMacManagementFieldNumber},
          {Prop::LS_SWITCH_NAME, M::kSwitchNameFieldNumber},
          {Prop::LS_EXTRA_CONFIGS, M::kExtraConfigsFieldNumber},
          {Prop::LS_TENANT_CONTEXT, M::kTenantContextFieldNumber},
          {Prop::LS_SUBNET_ACCESS_MODE, M::kSubnetAccessModeFieldNumber},
          {Prop::LS_SEGMENT_PATH, M::kSegmentPathFieldNumber},
          {Prop::LS_DDHCP_CONFIG, M::kDdhcpConfigFieldNumber},
          {Prop::LS_ATTACHMENT, M::kAttachmentFieldNumber},
      },
      [](const M& ls) { return ls.has_vni() ? "(VNI: " + std::to_string(ls.vni()) + ")" : std::string(); },
      [](uint32_t) {}, out);
}

}  // namespace Havlo
