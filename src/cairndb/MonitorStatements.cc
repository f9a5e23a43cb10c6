/*
 * Builds the statements that tell the database which object types to monitor.
 * BuildMonitorStatement makes the plain form, an object type plus the old-object flag, and the
 * other builders either call it directly or add a serialized select body to its result. The main
 * list comes from walking kMainRows, where a row stands for one plain statement, one select
 * statement or a whole group. Nothing here keeps state between calls apart from constant tables,
 * so each call returns fresh messages.
 */
#include "cairndb/MonitorStatements.h"

#include "cairndb/decoder/L2Types.h"
#include "cairndb/decoder/L3Types.h"
#include "tables/NodePersona.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Works for any message with an op header of its own, whether that is a key member, an element
// just added to a repeated member or a whole op message.
template <class OpHolder>
void Select(OpHolder* holder) {
  holder->mutable_op()->set_op(db::OpMsg::SELECT);
}

// Taking op as the protobuf base class lets one helper serve every table's op type. The body
// travels as serialized bytes in op_body, so objectType has to name the table that op was built
// for.
db::MonitorStatementMsg WithSelectBody(uint32_t objectType, bool withOldObject, const google::protobuf::Message& op) {
  db::MonitorStatementMsg m = BuildMonitorStatement(objectType, withOldObject);
  op.SerializeToString(m.mutable_statement()->mutable_select()->mutable_op_body());
  return m;
}

// A select body for the list-valued tables selects the key members and one entry of each
// repeated member; the table's own header stays unset.
db::MonitorStatementMsg LogSwitchFibSelect() {
  db::LogSwitchFibOpMsg op;
  Select(op.mutable_id());
  Select(op.add_vtep_entries());
  Select(op.add_ip_entries());
  Select(op.add_mac_entries());
  // The elements here are OpMsg values themselves, with no header inside, so the operation is set
  // directly and not through Select.
  op.add_vtep_group_labels()->set_op(db::OpMsg::SELECT);
  return WithSelectBody(L2::LOG_SWITCH_FIB, true, op);
}

db::MonitorStatementMsg RoutingDomainFibSelect() {
  db::RoutingDomainFibOpMsg op;
  Select(op.mutable_id());
  Select(op.add_vtep_entries());
  op.add_vtep_group_labels()->set_op(db::OpMsg::SELECT);
  return WithSelectBody(L2::ROUTING_DOMAIN_FIB, true, op);
}

// The key here has several parts, so id, router id, prefix and route scope are each marked, and
// the single next_hops element stands for the whole repeated member.
db::MonitorStatementMsg FibSelect() {
  db::FibOpMsg op;
  Select(op.mutable_id());
  Select(op.mutable_router_id());
  Select(op.mutable_prefix());
  Select(op.mutable_route_scope());
  Select(op.add_next_hops());
  return WithSelectBody(L3::FIB, true, op);
}

db::MonitorStatementMsg ArpTableConfigSelect() {
  db::ArpTableConfigOpMsg op;
  Select(op.mutable_id());
  Select(op.mutable_router_port_id());
  Select(op.add_entries());
  return WithSelectBody(L3::ARP_TABLE_CONFIG, true, op);
}

// The service-insertion bodies select the whole object through their own header.
template <class OpMsg>
db::MonitorStatementMsg HeaderSelect(uint32_t objectType) {
  // Only the top-level header is set and no member is marked. These statements also go without the
  // old object, unlike the four list-valued tables above.
  OpMsg op;
  Select(&op);
  return WithSelectBody(objectType, false, op);
}

// One row of the main monitor's table.
struct MainRow {
  enum Kind { kWhole, kSelect, kGroup } kind;
  // Its meaning depends on kind, so kind has to be checked before the value is used; the loop in
  // BuildMainMonitorStatements casts it back for groups.
  uint32_t type;  // the object type, or the MonitorGroup for kGroup
  // For the other kinds the builders fix the flag themselves, so changing it in a kSelect or
  // kGroup row has no effect on the statement.
  bool oldBody;   // kWhole only
  int32_t persona = 0;  // 0: every persona; otherwise that persona only
};

constexpr uint32_t Group(MonitorGroup g) { return static_cast<uint32_t>(g); }

// Statements come out in the order of these rows, with a group's types filling the place of its
// row. A kSelect row needs a matching case in BuildSelectMonitorStatement, because the result is
// dereferenced without a check. To add a type with a select body, write the case first and then
// the row.
const MainRow kMainRows[] = {
    {MainRow::kWhole, ObjType::LOG_SWITCH_CONFIG, true},
    {MainRow::kWhole, ObjType::LOG_SWITCH_PORT_CONFIG, true},
    {MainRow::kWhole, ObjType::LOG_SWITCH_PORT_EIP_BINDING, true},
    {MainRow::kWhole, ObjType::TRANSPORT_NODE_CONFIG, true},
    {MainRow::kWhole, ObjType::BRIDGE_CLUSTER_CONFIG, false},
    {MainRow::kWhole, ObjType::PORT_MIRROR_SESSION, false},
    {MainRow::kWhole, ObjType::IPFIX_CONFIGURATION, false},
    {MainRow::kWhole, ObjType::PROFILE, true},
    {MainRow::kWhole, ObjType::CONTAINER, true},
    {MainRow::kWhole, ObjType::ENTITY_GROUP_RELATION, true},
    {MainRow::kWhole, ObjType::CONTEXT_PROFILE, true},
    {MainRow::kWhole, ObjType::IDS_SIGNATURES, true},
    {MainRow::kWhole, L2::L2_VTEP_GROUP_OBJECT, true},
    {MainRow::kSelect, L2::LOG_SWITCH_FIB, true},
    {MainRow::kSelect, L2::ROUTING_DOMAIN_FIB, true},
    {MainRow::kWhole, L3::LOG_ROUTER_CONFIG, false},
    {MainRow::kWhole, L3::LOG_ROUTER_PORT_CONFIG, false},
    {MainRow::kSelect, L3::FIB, true},
    {MainRow::kSelect, L3::ARP_TABLE_CONFIG, true},
    {MainRow::kWhole, L3::PREFIX_LIST, false},
    {MainRow::kWhole, ObjType::DA_VIF, false},
    {MainRow::kWhole, ObjType::GLOBAL_CONFIG, true},
    {MainRow::kWhole, L3::MULTICAST_CONFIG, true},
    {MainRow::kWhole, L3::NDRA_PROFILE_CONFIG, false},
    {MainRow::kWhole, L3::DAD_PROFILE_CONFIG, false},
    {MainRow::kWhole, L3::LOG_ROUTER_PORT_FIB_DAD_STATE, false},
    {MainRow::kWhole, L3::LOG_ROUTER_PORT_DAD_REQUEST, false},
    {MainRow::kWhole, ObjType::NSG_MEMBERSHIP_STATUS, false},
    {MainRow::kWhole, L3::MULTICAST_STATIC_ROUTE, false},
    {MainRow::kWhole, ObjType::HOST_SWITCH_SMARTNIC_BACKING, false, kPersonaSmartnicHost},
    {MainRow::kWhole, ObjType::HAVLO_FAILOVER_ACK, false, kPersonaSmartnic},
    {MainRow::kGroup, Group(MonitorGroup::kFirewall), true},
    {MainRow::kWhole, ObjType::LATTIX_CHANNEL_GLOBAL_CONFIG, false},
    {MainRow::kWhole, ObjType::CCP_SESSION, false},
    {MainRow::kSelect, ObjType::SI_SERVICE_CHAIN, false},
    {MainRow::kSelect, ObjType::SI_SERVICE_PATH, false},
    {MainRow::kSelect, ObjType::SI_REDIRECTION_POLICY, false},
    {MainRow::kGroup, Group(MonitorGroup::kLoadBalancer), true},
    {MainRow::kGroup, Group(MonitorGroup::kIds), true},
    {MainRow::kWhole, ObjType::BARRIER, false},
    {MainRow::kWhole, ObjType::BFD_GLOBAL_CONFIG, false},
};

}  // namespace

// Sets only the type and the flag and leaves the select part unset, which is what makes this the
// whole-object form; WithSelectBody starts from the same message.
db::MonitorStatementMsg BuildMonitorStatement(uint32_t objectType, bool withOldObject) {
  db::MonitorStatementMsg m;
  m.mutable_statement()->set_object_type(objectType);
  m.set_with_old_object(withOldObject);
  return m;
}

// Returns nullopt for a type that has no select body here, so a caller with an arbitrary type must
// test the result. The old-object flag comes with the body and can't be chosen by the caller.
std::optional<db::MonitorStatementMsg> BuildSelectMonitorStatement(uint32_t objectType) {
  switch (objectType) {
    case L2::LOG_SWITCH_FIB: return LogSwitchFibSelect();
    case L2::ROUTING_DOMAIN_FIB: return RoutingDomainFibSelect();
    case L3::FIB: return FibSelect();
    case L3::ARP_TABLE_CONFIG: return ArpTableConfigSelect();
    case ObjType::SI_SERVICE_CHAIN: return HeaderSelect<db::SiServiceChainOpMsg>(ObjType::SI_SERVICE_CHAIN);
    case ObjType::SI_SERVICE_PATH: return HeaderSelect<db::SiServicePathOpMsg>(ObjType::SI_SERVICE_PATH);
    case ObjType::SI_REDIRECTION_POLICY: return HeaderSelect<db::SiRedirectionPolicyOpMsg>(ObjType::SI_REDIRECTION_POLICY);
    default: return std::nullopt;
  }
}

// Each type of the group becomes its own plain statement with the old object, in the order listed:
// four for the firewall, five for the load balancer and three for the last group. A value other
// than the first two falls to kIds, so a new group needs its own branch as well as its list.
MonitorStatementList BuildMultiTypeMonitorStatements(MonitorGroup group) {
  static const std::list<uint32_t> kFirewall = {ObjType::RULE, ObjType::RULE_SECTION, ObjType::CONFIG_SPAN, ObjType::IP_REPUTATION_CONFIG};
  static const std::list<uint32_t> kLoadBalancer = {ObjType::LB_SERVICE, ObjType::LB_VIRTUAL_SERVER, ObjType::LB_POOL, ObjType::LB_APPLICATION_PROFILE, ObjType::LB_PERSISTENCE_PROFILE};
  static const std::list<uint32_t> kIds = {ObjType::QM_CLUSTER_HOST_CONFIG, ObjType::SECURITY_FEATURE_TOGGLE, ObjType::IDS_THRESHOLD_CONFIG};
  const std::list<uint32_t>& types =
      group == MonitorGroup::kFirewall ? kFirewall : group == MonitorGroup::kLoadBalancer ? kLoadBalancer : kIds;
  MonitorStatementList out;
  for (uint32_t t : types) out.push_back(BuildMonitorStatement(t, true));
  return out;
}

// The types from here to the runtime status are absent from kMainRows, so the main list does not
// cover them and each has to be requested through its own builder.
db::MonitorStatementMsg BuildVifStateMonitorStatement() { return BuildMonitorStatement(ObjType::VIF_STATE, false); }
db::MonitorStatementMsg BuildTravantStatusMonitorStatement() { return BuildMonitorStatement(ObjType::TRAVANT_STATUS, false); }
db::MonitorStatementMsg BuildLogSwitchStateMonitorStatement() { return BuildMonitorStatement(L2::LOG_SWITCH_STATE, false); }
db::MonitorStatementMsg BuildRoutingDomainVtepMonitorStatement() { return BuildMonitorStatement(L2::ROUTING_DOMAIN_VTEP, false); }
db::MonitorStatementMsg BuildSiServiceVmStatusMonitorStatement() { return BuildMonitorStatement(ObjType::SI_SERVICE_VM_STATUS, false); }
db::MonitorStatementMsg BuildProcessedBarrierMonitorStatement() { return BuildMonitorStatement(ObjType::PROCESSED_BARRIER, false); }
db::MonitorStatementMsg BuildRuntimeStatusMonitorStatement() { return BuildMonitorStatement(ObjType::RUNTIME_STATUS, false); }
// Gives the same statement as the row that kMainRows limits to kPersonaSmartnicHost, but without
// any persona check.
db::MonitorStatementMsg BuildSmartnicBackingMonitorStatement() { return BuildMonitorStatement(ObjType::HOST_SWITCH_SMARTNIC_BACKING, false); }
db::MonitorStatementMsg BuildLattixVifMonitorStatement() { return BuildMonitorStatement(ObjType::LATTIX_CHANNEL_VIF_CONFIG, false); }

// Of the 41 rows, 3 are groups that expand to 12 statements and 2 are tied to a persona. A persona
// matching neither of those two gets 36 + 12 = 48 statements, and one matching just one of them
// gets 49.
MonitorStatementList BuildMainMonitorStatements(int32_t persona) {
  MonitorStatementList out;
  for (const MainRow& row : kMainRows) {
    if (row.persona != 0 && row.persona != persona) continue;
    switch (row.kind) {
      case MainRow::kWhole:
        out.push_back(BuildMonitorStatement(row.type, row.oldBody));
        break;
      case MainRow::kSelect:
        // The dereference relies on the table listing only types that the switch handles, which
        // holds for its seven kSelect rows.
        out.push_back(*BuildSelectMonitorStatement(row.type));
        break;
      case MainRow::kGroup:
        // Undoes the cast made by Group, then moves the group's statements to the end of the list
        // without copying them.
        out.splice(out.end(), BuildMultiTypeMonitorStatements(static_cast<MonitorGroup>(row.type)));
        break;
    }
  }
  return out;
}

}  // namespace Havlo
