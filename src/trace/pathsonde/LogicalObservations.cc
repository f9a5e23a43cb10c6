// The deliver, logical forward, logical receive and logical drop builders.
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "trace/pathsonde/ObservationBuilder.h"
#include "trace/pathsonde/RecordFields.h"

namespace Havlo {

using namespace record;

namespace {

constexpr size_t kPortTextWidth = 48;
constexpr size_t kComponentNameWidth = 16;

// Component codes of the common header.
enum : uint16_t {
  kLogicalSwitch = 1,
  kLogicalRouter = 2,
  kFirewall = 3,
  kPhysical = 4,
  kBridge = 5,
  kServiceInsertion = 6,
  kLurewatch = 7,
  kDlb = 8,
  kHostSwitch = 9,
  kParentLogicalSwitch = 10,
  kChildLogicalSwitch = 11,
  kNat = 12,
  kDhcp = 13,
};

// A child logical switch text as a UUID; the all-zero UUID when it does not parse.
void SetChildSwitch(const std::string& text, ostrad::xal::UuidMsg* out) {
  Uuid id;
  id.FromString(text);
  out->set_hi(id.high);
  out->set_lo(id.low);
}

}  // namespace

template <class M>
bool ObservationBuilder::PortByVif(const unsigned char* body, size_t vifAt, size_t formAt, size_t uuidAt,
                                   bool formIsBit0, M* out) const {
  out->mutable_logical_port_id();
  const bool uuidForm = formIsBit0 ? (body[formAt] & 1) == 0 : body[formAt] == 0;
  if (body[vifAt] != 0) {
    if (!FindLogSwitchPortUuidByVif(body + vifAt, out->mutable_logical_port_id())) {
      out->clear_logical_port_id();
      return false;
    }
  } else if (uuidForm) {
    SetUuid(body, uuidAt, out->mutable_logical_port_id());
  }
  return true;
}

void ObservationBuilder::BuildDeliverObservation(const unsigned char* body,
                                                 ps::PathsondeObservationDeliveredMsg* out) const {
  const uint16_t to = U16(body, 26);
  switch (to) {
    case 1: SetDeliverQVPort(body, out); break;
    case 2:
      out->set_vlan_id(U32(body, 140));
      HAVLO_LOG(kLogDebug, "%1: set deliver vlan %2", name_, out->vlan_id());
      break;
    case 3:
    case 4:
      SetArpResolutionType(Raw16(body, 144), out);
      SetMac(body, 146, out->mutable_target_mac());
      if (U16(body, 144) == 5) {
        SetDeliverLif(body, out);
      } else {
        SetDeliverQVPort(body, out);
      }
      HAVLO_LOG(kLogDebug, "%1: set deliver resolution type %2, mac %3", name_, GetArpResolveTypeName(Raw16(body, 144)),
                MacToString(Mac48(body, 146)));
      break;
    case 5: SetDeliverLif(body, out); break;
    case 6: HAVLO_LOG(kLogDebug, "%1: deliver to DHCP", name_); break;
    default: HAVLO_LOG(kLogError, "%1: unknown pathsonde deliver to type %2", name_, to);
  }
}

void ObservationBuilder::SetDeliverLif(const unsigned char* body, ps::PathsondeObservationDeliveredMsg* out) const {
  const std::string lif = Text(body, 44, kPortTextWidth);
  if (!lif.empty()) {
    out->set_component_name(lif);
    HAVLO_LOG(kLogDebug, "%1: set deliver LIF name %2", name_, Outside(lif));
  } else {
    SetUuid(body, 28, out->mutable_component_id());
    HAVLO_LOG(kLogDebug, "%1: set deliver LIF UUID %2", name_, UuidTextOf(out->component_id()));
  }
}

void ObservationBuilder::SetDeliverQVPort(const unsigned char* body, ps::PathsondeObservationDeliveredMsg* out) const {
  const std::string port = Text(body, 44, kPortTextWidth);
  if (body[92] == 0) {
    if (!port.empty()) {
      ostrad::xal::UuidMsg id;
      if (!FindLogSwitchPortUuidByVif(body + 44, &id)) return;
      *out->mutable_component_id() = id;
    } else {
      SetUuid(body, 28, out->mutable_component_id());
    }
    HAVLO_LOG(kLogDebug, "%1: set deliver QVPort uuid %2", name_, UuidTextOf(out->component_id()));
    return;
  }
  if (port.empty()) {
    HAVLO_LOG(kLogError, "%1: the qvport alias for deliver observation is empty", name_);
    return;
  }
  std::string child;
  if (!ChildSegmentSwitch(port, &child)) return;
  out->set_component_name(port);
  SetChildSwitch(child, out->mutable_child_switch_id());
  ostrad::xal::UuidMsg parent;
  if (!FindLogSwitchPortUuidByVif(body + 92, &parent)) return;
  *out->mutable_parent_port_id() = parent;
  HAVLO_LOG(kLogDebug, "%1: set deliver QVPort name %2, child logical switch %3, parent port UUID %4", name_,
            Outside(port), Outside(child), UuidTextOf(parent));
}

void ObservationBuilder::BuildLogicalForwardObservation(const unsigned char* body,
                                                        ps::PathsondeObservationLogicalForwardedMsg* out) const {
  const bool resend = SetLogicalResendType(Raw16(body, 191), out);
  const uint16_t component = U16(body, 24);
  const bool portIsUuid = (body[64] & 1) == 0;
  auto sourceComponent = [&](const char* debugText) {
    if (body[30] != 0) {
      SetUuid(body, 32, out->mutable_src_component_id());
      HAVLO_LOG(kLogDebug, debugText, name_, UuidTextOf(out->src_component_id()));
    } else if (const std::string n = Text(body, 32, kComponentNameWidth); !n.empty()) {
      out->set_src_component_name(n);
      HAVLO_LOG(kLogDebug, debugText, name_, Outside(n));
    }
  };
  auto portByVif = [&](const char* debugText) {
    if (PortByVif(body, 113, 64, 65, true, out)) {
      HAVLO_LOG(kLogDebug, debugText, name_, UuidTextOf(out->logical_port_id()));
    }
  };
  switch (component) {
    case kLogicalSwitch: {
      ostrad::xal::UuidMsg id;
      if (FindLogSwitchUuid(U32(body, 26), &id)) {
        *out->mutable_src_component_id() = id;
        HAVLO_LOG(kLogDebug, "%1: set source component LS %2, vni %3", name_, UuidTextOf(id), U32(body, 26));
      }
      if (resend && portIsUuid) {
        SetUuid(body, 65, out->mutable_logical_port_id());
        HAVLO_LOG(kLogDebug, "%1: set LS logical port %2", name_, UuidTextOf(out->logical_port_id()));
      }
      break;
    }
    case kLogicalRouter:
    case kBridge: {
      sourceComponent("%1: set source component LR/BR %2");
      if (const std::string n = Text(body, 113, kPortTextWidth); !n.empty()) {
        out->set_logical_port_name(n);
        HAVLO_LOG(kLogDebug, "%1: set LR/BR logical port %2", name_, Outside(n));
      } else if (portIsUuid) {
        SetUuid(body, 65, out->mutable_logical_port_id());
        HAVLO_LOG(kLogDebug, "%1: set LR/BR logical port %2", name_, UuidTextOf(out->logical_port_id()));
      }
      ostrad::xal::UuidMsg id;
      if (FindLogSwitchUuid(U32(body, 26), &id)) {
        *out->mutable_dst_component_id() = id;
        HAVLO_LOG(kLogDebug,
                  component == kLogicalRouter ? "%1: set destination component LS %2, vni %3"
                                              : "%1: set destination component LS %2, vlan %3",
                  name_, UuidTextOf(id), U32(body, 26));
      }
      if (component == kLogicalRouter && body[221] != 0) {
        auto* prefix = out->mutable_route_prefix();
        auto* hop = out->mutable_route_next_hop();
        if (body[221] == 1) {
          prefix->set_ipv4(U32(body, 223));
          hop->set_ipv4(U32(body, 239));
          HAVLO_LOG(kLogDebug, "%1: set route Prefix Ipv4 %2, nexthop %3", name_, prefix->ipv4(), hop->ipv4());
        } else {
          prefix->set_ipv6(std::string(reinterpret_cast<const char*>(body + 223), 16));
          SetIpv6(body, 239, hop);
          HAVLO_LOG(kLogDebug, "%1: set route Prefix Ipv6 %2, nexthop %3", name_, Hex16(body, 223), Hex16(body, 239));
        }
        prefix->set_prefix_length(body[222]);
      }
      break;
    }
    case kFirewall:
      portByVif("%1: set LS logical port %2");
      if (const uint32_t v = U32(body, 161)) {
        out->set_rule_id(v);
        HAVLO_LOG(kLogDebug, "%1: set acl rule id %2", name_, v);
      }
      if (const uint32_t v = U32(body, 165)) {
        out->set_jump_to_rule_id(v);
        HAVLO_LOG(kLogDebug, "%1: set jump-to rule id %2", name_, v);
      }
      if (const uint32_t v = U32(body, 169)) {
        out->set_l2_rule_id(v);
        HAVLO_LOG(kLogDebug, "%1: set l2 rule id %2", name_, v);
      }
      break;
    case kServiceInsertion: {
      const uint16_t subtype = U16(body, 181);
      if (subtype <= 2) {
        out->set_service_insertion_subtype(static_cast<ps::PathsondeServiceInsertionSubtype>(subtype));
      } else {
        HAVLO_LOG(kLogError, "%1: incorrect service insertion component %2", name_, subtype);
      }
      out->set_rule_id(U32(body, 177));
      out->set_service_index(body[183]);
      out->set_service_path_index(U32(body, 173));
      out->set_service_ttl(body[184]);
      SetMac(body, 185, out->mutable_service_next_hop_mac());
      HAVLO_LOG(kLogDebug, "set serviceIndex %1, servicePathIndex %2, serviceTTL %3,ruleid %4, subtype %5, nexthop MAC: %6",
                out->service_index(), out->service_path_index(), out->service_ttl(), out->rule_id(), subtype,
                MacToString(Mac48(body, 185)));
      break;
    }
    case kLurewatch: {
      portByVif("%1: set LS logical port %2");
      const unsigned flags = body[193];
      auto* guard = out->mutable_lurewatch();
      if (flags & 1) {
        uint32_t vlan;
        __builtin_memcpy(&vlan, body + 194, 4);
        guard->set_vlan_id(vlan);
      }
      if (flags & 2) SetMac(body, 198, guard->mutable_mac());
      const bool ipv4 = (flags & 8) != 0;
      if (flags & 4) {
        auto* prefix = guard->mutable_ip_prefix();
        if (ipv4) {
          prefix->set_ipv4(U32(body, 204));
        } else {
          prefix->set_ipv6(std::string(reinterpret_cast<const char*>(body + 204), 16));
        }
        prefix->set_prefix_length(body[220]);
      }
      uint32_t vlan;
      __builtin_memcpy(&vlan, body + 194, 4);
      HAVLO_LOG(kLogDebug,
                ipv4 ? "Pathsonde Lurewatch Sub Forward Observation - flags: %1, VLAN: %2, MAC: %3, IPv4: %4/%5"
                     : "Pathsonde Lurewatch Sub Forward Observation - flags: %1, VLAN: %2, MAC: %3, IPv6: %4/%5",
                flags, vlan, MacToString(Mac48(body, 198)),
                ipv4 ? std::to_string(U32(body, 204)) : Hex16(body, 204),  // as the other debug records
                unsigned(body[220]));
      break;
    }
    case kDlb:
      SetUuid(body, 32, out->mutable_src_component_id());
      HAVLO_LOG(kLogDebug, "%1: set source component DLB %2 for FWD", name_, UuidTextOf(out->src_component_id()));
      if (portIsUuid) {
        SetUuid(body, 65, out->mutable_logical_port_id());
        HAVLO_LOG(kLogDebug, "%1: set LS logical port %2", name_, UuidTextOf(out->logical_port_id()));
      }
      break;
    case kParentLogicalSwitch:
      if (portIsUuid) SetUuid(body, 65, out->mutable_logical_port_id());
      break;
    case kNat:
      sourceComponent("%1: set source component %2 for NAT observation");
      portByVif("%1: set logical port %2 for NAT observation");
      if (body[64] & 2) {
        out->mutable_nat_addr_1a()->set_ipv4(U32(body, 255));
        out->mutable_nat_addr_1b()->set_ipv4(U32(body, 259));
      }
      if (body[64] & 4) {
        out->mutable_nat_addr_2a()->set_ipv4(U32(body, 263));
        out->mutable_nat_addr_2b()->set_ipv4(U32(body, 267));
      }
      break;
    default: break;
  }
}

bool ObservationBuilder::BuildLogicalReceiveObservation(const unsigned char* body,
                                                        ps::PathsondeObservationLogicalReceivedMsg* out) const {
  const uint16_t component = U16(body, 24);
  auto destination = [&](const char* debugText) {
    if (body[31] != 0) {
      SetUuid(body, 48, out->mutable_dst_component_id());
      HAVLO_LOG(kLogDebug, debugText, name_, UuidTextOf(out->dst_component_id()));
    } else if (const std::string n = Text(body, 48, kComponentNameWidth); !n.empty()) {
      out->set_dst_component_name(n);
      HAVLO_LOG(kLogDebug, debugText, name_, Outside(n));
    }
  };
  auto portByVif = [&](const char* debugText) {
    if (PortByVif(body, 113, 64, 65, false, out)) {
      HAVLO_LOG(kLogDebug, debugText, name_, UuidTextOf(out->logical_port_id()));
    }
  };
  switch (component) {
    case kLogicalRouter:
    case kBridge: {
      destination("%1: set destination component LR/BR %2");
      if (component == kLogicalRouter) {
        if (const std::string n = Text(body, 113, kPortTextWidth); !n.empty()) {
          out->set_logical_port_name(n);
          HAVLO_LOG(kLogDebug, "%1: set LR logical port %2", name_, Outside(n));
        } else if (body[64] == 0) {
          SetUuid(body, 65, out->mutable_logical_port_id());
          HAVLO_LOG(kLogDebug, "%1: set LR logical port %2", name_, UuidTextOf(out->logical_port_id()));
        }
      }
      ostrad::xal::UuidMsg id;
      if (!FindLogSwitchUuid(U32(body, 26), &id)) return component == kLogicalRouter;
      *out->mutable_src_component_id() = id;
      HAVLO_LOG(kLogDebug, "%1: set source component LS %2, vni %3", name_, UuidTextOf(id), U32(body, 26));
      return true;
    }
    case kLogicalSwitch: {
      ostrad::xal::UuidMsg id;
      if (!FindLogSwitchUuid(U32(body, 26), &id)) return false;
      *out->mutable_dst_component_id() = id;
      HAVLO_LOG(kLogDebug, "%1: set destination component LS %2, vni %3", name_, UuidTextOf(id), U32(body, 26));
      return true;
    }
    case kFirewall:
    case kLurewatch: portByVif("%1: set LS logical port %2"); return true;
    case kDhcp: portByVif("%1: set LS logical port %2 for DHCP logical received observation"); return true;
    case kServiceInsertion: {
      const uint16_t subtype = U16(body, 161);
      if (subtype > 2) {
        HAVLO_LOG(kLogError, "%1: incorrect service insertion component %2", name_, subtype);
        return false;
      }
      out->set_service_insertion_subtype(static_cast<ps::PathsondeServiceInsertionSubtype>(subtype));
      if (subtype == 2) SetMac(body, 163, out->mutable_service_next_hop_mac());
      HAVLO_LOG(kLogDebug, "set subtype %1", subtype);
      return true;
    }
    case kDlb:
      SetUuid(body, 32, out->mutable_dst_component_id());
      HAVLO_LOG(kLogDebug, "%1: set destination component DLB %2 for RCV", name_, UuidTextOf(out->dst_component_id()));
      if (body[64] == 0) {
        SetUuid(body, 65, out->mutable_logical_port_id());
        HAVLO_LOG(kLogDebug, "%1: set LS logical port %2", name_, UuidTextOf(out->logical_port_id()));
      }
      return true;
    case kChildLogicalSwitch: {
      if (body[64] == 0) return true;
      const std::string alias = Text(body, 65, kPortTextWidth);
      if (alias.empty()) {
        HAVLO_LOG(kLogError, "%1: the qvport alias for logi receive obsv is empty", name_);
        return false;
      }
      std::string child;
      if (!ChildSegmentSwitch(alias, &child)) return false;
      out->set_logical_port_name(alias);
      SetChildSwitch(child, out->mutable_child_switch_id());
      HAVLO_LOG(kLogDebug, "%1: set QVPort name %2, child logical switch %3", name_, Outside(alias), Outside(child));
      return true;
    }
    case kNat:
      destination("%1: set destination component %2 for NAT observation");
      portByVif("%1: set logical port %2 for NAT observation");
      return true;
    default: return true;
  }
}

void ObservationBuilder::BuildLogicalDropObservation(const unsigned char* body,
                                                     ps::PathsondeObservationLogicalDroppedMsg* out) const {
  SetLogicalDropReason(Raw16(body, 26), out);
  const uint16_t reason = U16(body, 26);
  switch (U16(body, 24)) {
    case kLogicalRouter:
      if (body[30] != 0) {
        SetUuid(body, 31, out->mutable_drop_component_id());
        HAVLO_LOG(kLogDebug, "%1: set drop component LR %2", name_, UuidTextOf(out->drop_component_id()));
      } else if (const std::string n = Text(body, 31, kComponentNameWidth); !n.empty()) {
        out->set_drop_component_name(n);
        HAVLO_LOG(kLogDebug, "%1: set drop component LR %2", name_, Outside(n));
      }
      break;
    case kFirewall:
      if (const uint32_t v = U32(body, 47)) {
        out->set_rule_id(v);
        HAVLO_LOG(kLogDebug, "%1: set acl rule id %2", name_, v);
      }
      if (const uint32_t v = U32(body, 51)) {
        out->set_jump_to_rule_id(v);
        HAVLO_LOG(kLogDebug, "%1: set jump-to rule id %2", name_, v);
      }
      if (const uint32_t v = U32(body, 55)) {
        out->set_l2_rule_id(v);
        HAVLO_LOG(kLogDebug, "%1: set l2 rule id %2", name_, v);
      }
      if (PortByVif(body, 108, 59, 60, false, out)) {
        HAVLO_LOG(kLogDebug, "%1: set LS logical port %2", name_, UuidTextOf(out->logical_port_id()));
      }
      break;
    case kLogicalSwitch:
      if (reason != 4 && reason != 5) break;
      SetArpFailReason(Raw16(body, 28), out);
      if (U16(body, 28) == 6) break;
      SetUuid(body, 31, out->mutable_drop_component_id());
      HAVLO_LOG(kLogDebug, "%1: set drop component LS %2", name_, UuidTextOf(out->drop_component_id()));
      if (body[59] == 0) {
        SetUuid(body, 60, out->mutable_logical_port_id());
        HAVLO_LOG(kLogDebug, "%1: set LS logical port %2", name_, UuidTextOf(out->logical_port_id()));
      }
      break;
    case kLurewatch:
    case kHostSwitch:
      if (reason == 11) break;
      if (PortByVif(body, 108, 59, 60, false, out)) {
        HAVLO_LOG(kLogDebug, "%1: set Lurewatch or Hostswitch logical port %2", name_,
                  UuidTextOf(out->logical_port_id()));
      }
      break;
    case kServiceInsertion: {
      out->set_service_path_index(U32(body, 156));
      if (const uint32_t v = U32(body, 47)) out->set_rule_id(v);
      const uint16_t subtype = U16(body, 160);
      if (subtype <= 2) {
        out->set_service_insertion_subtype(static_cast<ps::PathsondeServiceInsertionSubtype>(subtype));
      } else {
        HAVLO_LOG(kLogError, "%1: incorrect service insertion component %2", name_, subtype);
      }
      if (body[59] == 0) {
        SetUuid(body, 60, out->mutable_logical_port_id());
        HAVLO_LOG(kLogDebug,
                  "%1: set Service Insertion logical port %2 set drop service path index %3, ruleID %4, subtype %5",
                  name_, UuidTextOf(out->logical_port_id()), U32(body, 156), U32(body, 47), subtype);
      }
      break;
    }
    case kDlb:
      SetUuid(body, 31, out->mutable_drop_component_id());
      HAVLO_LOG(kLogDebug, "%1: set source component DLB %2", name_, UuidTextOf(out->drop_component_id()));
      if (body[59] == 0) {
        SetUuid(body, 60, out->mutable_logical_port_id());
        HAVLO_LOG(kLogDebug, "%1: set LS logical port %2", name_, UuidTextOf(out->logical_port_id()));
      }
      break;
    default: break;
  }
}

}  // namespace Havlo
