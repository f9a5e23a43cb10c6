// Builders of monitor statements: what the agent asks the configuration database to send.
//
// Contract: free functions without state; every call builds new messages. A whole-type
// statement names only the object type; a select statement also carries a select body, the
// serialised operation message of its type in which the selected members carry SELECT.
#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

using MonitorStatementList = std::list<ostrad::xal::cairndb::MonitorStatementMsg>;

// A whole-type statement; withOldObject asks for the previous body with each update.
ostrad::xal::cairndb::MonitorStatementMsg BuildMonitorStatement(uint32_t objectType, bool withOldObject);

// The select statement of 27, 28, 49, 82, 140, 141 or 109; nullopt for any other type.
std::optional<ostrad::xal::cairndb::MonitorStatementMsg> BuildSelectMonitorStatement(uint32_t objectType);

// Groups of types monitored together, each type as a whole with its old body.
enum class MonitorGroup {
  kFirewall,      // 29, 30, 32, 221
  kLoadBalancer,  // 72, 63, 69, 64, 68
  kIds,           // 128, 195, 239
};
MonitorStatementList BuildMultiTypeMonitorStatements(MonitorGroup group);

// The SmartNIC cards' runtime state, watched by the host's fan-out.
ostrad::xal::cairndb::MonitorStatementMsg BuildVifStateMonitorStatement();            // 24
ostrad::xal::cairndb::MonitorStatementMsg BuildTravantStatusMonitorStatement();       // 225
ostrad::xal::cairndb::MonitorStatementMsg BuildLogSwitchStateMonitorStatement();      // 25
ostrad::xal::cairndb::MonitorStatementMsg BuildRoutingDomainVtepMonitorStatement();   // 26
ostrad::xal::cairndb::MonitorStatementMsg BuildSiServiceVmStatusMonitorStatement();   // 142
ostrad::xal::cairndb::MonitorStatementMsg BuildProcessedBarrierMonitorStatement();    // 112
ostrad::xal::cairndb::MonitorStatementMsg BuildRuntimeStatusMonitorStatement();       // 125

// The backing objects a SmartNIC card watches on the host's vdb 1 (219).
ostrad::xal::cairndb::MonitorStatementMsg BuildSmartnicBackingMonitorStatement();
// Container-interface VIF objects (52), added once the global container config arrived.
ostrad::xal::cairndb::MonitorStatementMsg BuildLattixVifMonitorStatement();

// The main monitor's statements for a node persona (1, 2 or 3), in the order they are sent:
// 49 on a SmartNIC host (with 219) and on a card (with 236), 48 on any other host.
MonitorStatementList BuildMainMonitorStatements(int32_t persona);

}  // namespace Havlo
