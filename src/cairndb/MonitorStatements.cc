#include "cairndb/MonitorStatements.h"

#include "tables/NodePersona.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

template <class OpHolder>
void Select(OpHolder* holder) {
  holder->mutable_op()->set_op(db::OpMsg::SELECT);
}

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
  op.add_vtep_group_labels()->set_op(db::OpMsg::SELECT);
  return WithSelectBody(27, true, op);
}

db::MonitorStatementMsg RoutingDomainFibSelect() {
  db::RoutingDomainFibOpMsg op;
  Select(op.mutable_id());
  Select(op.add_vtep_entries());
  op.add_vtep_group_labels()->set_op(db::OpMsg::SELECT);
  return WithSelectBody(28, true, op);
}

db::MonitorStatementMsg FibSelect() {
  db::FibOpMsg op;
  Select(op.mutable_id());
  Select(op.mutable_router_id());
  Select(op.mutable_prefix());
  Select(op.mutable_route_scope());
  Select(op.add_next_hops());
  return WithSelectBody(49, true, op);
}

db::MonitorStatementMsg ArpTableConfigSelect() {
  db::ArpTableConfigOpMsg op;
  Select(op.mutable_id());
  Select(op.mutable_router_port_id());
  Select(op.add_entries());
  return WithSelectBody(82, true, op);
}

// The service-insertion bodies select the whole object through their own header.
template <class OpMsg>
db::MonitorStatementMsg HeaderSelect(uint32_t objectType) {
  OpMsg op;
  Select(&op);
  return WithSelectBody(objectType, false, op);
}

// One row of the main monitor's table.
struct MainRow {
  enum Kind { kWhole, kSelect, kGroup } kind;
  uint32_t type;  // the object type, or the MonitorGroup for kGroup
  bool oldBody;   // kWhole only
  int32_t persona = 0;  // 0: every persona; otherwise that persona only
};

constexpr uint32_t Group(MonitorGroup g) { return static_cast<uint32_t>(g); }

const MainRow kMainRows[] = {
    {MainRow::kWhole, 1, true},
    {MainRow::kWhole, 2, true},
    {MainRow::kWhole, 241, true},
    {MainRow::kWhole, 5, true},
    {MainRow::kWhole, 6, false},
    {MainRow::kWhole, 22, false},
    {MainRow::kWhole, 23, false},
    {MainRow::kWhole, 105, true},
    {MainRow::kWhole, 31, true},
    {MainRow::kWhole, 130, true},
    {MainRow::kWhole, 129, true},
    {MainRow::kWhole, 174, true},
    {MainRow::kWhole, 162, true},
    {MainRow::kSelect, 27, true},
    {MainRow::kSelect, 28, true},
    {MainRow::kWhole, 3, false},
    {MainRow::kWhole, 4, false},
    {MainRow::kSelect, 49, true},
    {MainRow::kSelect, 82, true},
    {MainRow::kWhole, 12, false},
    {MainRow::kWhole, 56, false},
    {MainRow::kWhole, 136, true},
    {MainRow::kWhole, 176, true},
    {MainRow::kWhole, 150, false},
    {MainRow::kWhole, 151, false},
    {MainRow::kWhole, 154, false},
    {MainRow::kWhole, 200, false},
    {MainRow::kWhole, 179, false},
    {MainRow::kWhole, 189, false},
    {MainRow::kWhole, 219, false, kPersonaSmartnicHost},
    {MainRow::kWhole, 236, false, kPersonaSmartnic},
    {MainRow::kGroup, Group(MonitorGroup::kFirewall), true},
    {MainRow::kWhole, 53, false},
    {MainRow::kWhole, 108, false},
    {MainRow::kSelect, 140, false},
    {MainRow::kSelect, 141, false},
    {MainRow::kSelect, 109, false},
    {MainRow::kGroup, Group(MonitorGroup::kLoadBalancer), true},
    {MainRow::kGroup, Group(MonitorGroup::kIds), true},
    {MainRow::kWhole, 110, false},
    {MainRow::kWhole, 214, false},
};

}  // namespace

db::MonitorStatementMsg BuildMonitorStatement(uint32_t objectType, bool withOldObject) {
  db::MonitorStatementMsg m;
  m.mutable_statement()->set_object_type(objectType);
  m.set_with_old_object(withOldObject);
  return m;
}

std::optional<db::MonitorStatementMsg> BuildSelectMonitorStatement(uint32_t objectType) {
  switch (objectType) {
    case 27: return LogSwitchFibSelect();
    case 28: return RoutingDomainFibSelect();
    case 49: return FibSelect();
    case 82: return ArpTableConfigSelect();
    case 140: return HeaderSelect<db::SiServiceChainOpMsg>(140);
    case 141: return HeaderSelect<db::SiServicePathOpMsg>(141);
    case 109: return HeaderSelect<db::SiRedirectionPolicyOpMsg>(109);
    default: return std::nullopt;
  }
}

MonitorStatementList BuildMultiTypeMonitorStatements(MonitorGroup group) {
  static const std::list<uint32_t> kFirewall = {29, 30, 32, 221};
  static const std::list<uint32_t> kLoadBalancer = {72, 63, 69, 64, 68};
  static const std::list<uint32_t> kIds = {128, 195, 239};
  const std::list<uint32_t>& types =
      group == MonitorGroup::kFirewall ? kFirewall : group == MonitorGroup::kLoadBalancer ? kLoadBalancer : kIds;
  MonitorStatementList out;
  for (uint32_t t : types) out.push_back(BuildMonitorStatement(t, true));
  return out;
}

db::MonitorStatementMsg BuildVifStateMonitorStatement() { return BuildMonitorStatement(24, false); }
db::MonitorStatementMsg BuildTravantStatusMonitorStatement() { return BuildMonitorStatement(225, false); }
db::MonitorStatementMsg BuildLogSwitchStateMonitorStatement() { return BuildMonitorStatement(25, false); }
db::MonitorStatementMsg BuildRoutingDomainVtepMonitorStatement() { return BuildMonitorStatement(26, false); }
db::MonitorStatementMsg BuildSiServiceVmStatusMonitorStatement() { return BuildMonitorStatement(142, false); }
db::MonitorStatementMsg BuildProcessedBarrierMonitorStatement() { return BuildMonitorStatement(112, false); }
db::MonitorStatementMsg BuildRuntimeStatusMonitorStatement() { return BuildMonitorStatement(125, false); }
db::MonitorStatementMsg BuildSmartnicBackingMonitorStatement() { return BuildMonitorStatement(219, false); }
db::MonitorStatementMsg BuildLattixVifMonitorStatement() { return BuildMonitorStatement(52, false); }

MonitorStatementList BuildMainMonitorStatements(int32_t persona) {
  MonitorStatementList out;
  for (const MainRow& row : kMainRows) {
    if (row.persona != 0 && row.persona != persona) continue;
    switch (row.kind) {
      case MainRow::kWhole:
        out.push_back(BuildMonitorStatement(row.type, row.oldBody));
        break;
      case MainRow::kSelect:
        out.push_back(*BuildSelectMonitorStatement(row.type));
        break;
      case MainRow::kGroup:
        out.splice(out.end(), BuildMultiTypeMonitorStatements(static_cast<MonitorGroup>(row.type)));
        break;
    }
  }
  return out;
}

}  // namespace Havlo
