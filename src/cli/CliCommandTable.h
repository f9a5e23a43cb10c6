// The command table of the control socket and the handlers it names.
//
// Contract: CliCommandTable() is the fixed list of commands in registration order; names are
// unique and told apart by family ("havlo/", "dfw/", "si/", "ids/"). A handler runs on the
// server thread as (connection, argument count, argument texts, context); argv[0] is the
// command name; the server has checked the argument count. It answers through CliReply or
// CliReplyError at most once; a handler that throws is answered with an error by the caller.
#pragma once

#include <string>
#include <vector>

namespace Havlo {

namespace Unixctl {
struct Connection;
}

class CliServerImpl;

enum class CliContext { kServer, kDfwMain, kSiApp, kIdsApp };

using CliHandler = void (*)(Unixctl::Connection* conn, int argc, const char* argv[], void* context);

struct CliCommand {
  const char* name;
  const char* usage;
  int minArgs;
  int maxArgs;
  CliHandler handler;
  CliContext context;
};

const std::vector<CliCommand>& CliCommandTable();

// Replies that every handler uses; each marks the request as answered.
void CliReply(Unixctl::Connection* conn, const std::string& text);
void CliReplyError(Unixctl::Connection* conn, const std::string& text);
// CliReply after a debug record of the reply (logText holds %1), which holds database values:
// it enters the record as outside text (escaped and bounded).
void CliReplyLogged(Unixctl::Connection* conn, const char* logText, const std::string& text);

// ---- Handlers (context: the server unless noted) ----
// Log and trace levels.
void HandleSetLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleGetLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleSetLibraryLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleGetLibraryLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleSetTraceLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleGetTraceLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleGetTraceStats(Unixctl::Connection*, int, const char*[], void*);
void HandleSimulateOutOfSync(Unixctl::Connection*, int, const char*[], void*);
// Cache dumps.
void HandleConfigLocal(Unixctl::Connection*, int, const char*[], void*);
void HandleConfigRemote(Unixctl::Connection*, int, const char*[], void*);
void HandleL2Local(Unixctl::Connection*, int, const char*[], void*);
void HandleL2Remote(Unixctl::Connection*, int, const char*[], void*);
void HandleL3Remote(Unixctl::Connection*, int, const char*[], void*);
void HandleCacheTable(Unixctl::Connection*, int, const char*[], void*);
// Configuration object dumps.
void HandleConfigObjects(Unixctl::Connection*, int, const char*[], void*);
void HandleMirrorSessions(Unixctl::Connection*, int, const char*[], void*);
void HandleLportStatus(Unixctl::Connection*, int, const char*[], void*);
// SmartNIC state.
void HandleDemuxById(Unixctl::Connection*, int, const char*[], void*);
void HandleDemuxByType(Unixctl::Connection*, int, const char*[], void*);
void HandleDemuxInfo(Unixctl::Connection*, int, const char*[], void*);
void HandleMuxConfig(Unixctl::Connection*, int, const char*[], void*);
void HandleMuxL2(Unixctl::Connection*, int, const char*[], void*);
void HandleMuxGlobalVtep(Unixctl::Connection*, int, const char*[], void*);
void HandleHostSwitchMapping(Unixctl::Connection*, int, const char*[], void*);
void HandleRtf(Unixctl::Connection*, int, const char*[], void*);
// Configuration lists.
void HandleCacheSize(Unixctl::Connection*, int, const char*[], void*);
void HandleUplinks(Unixctl::Connection*, int, const char*[], void*);
void HandleLsPortList(Unixctl::Connection*, int, const char*[], void*);
void HandleBfd(Unixctl::Connection*, int, const char*[], void*);
void HandleLspExtraConfigs(Unixctl::Connection*, int, const char*[], void*);
void HandleLsExtraConfigs(Unixctl::Connection*, int, const char*[], void*);
void HandleLsAttachments(Unixctl::Connection*, int, const char*[], void*);
void HandleCifList(Unixctl::Connection*, int, const char*[], void*);
void HandleLattixPyxnics(Unixctl::Connection*, int, const char*[], void*);
void HandleRoutingDomains(Unixctl::Connection*, int, const char*[], void*);
// Logical switches of the desired config cache.
void HandleLogicalSwitches(Unixctl::Connection*, int, const char*[], void*);
void HandleLogicalSwitch(Unixctl::Connection*, int, const char*[], void*);
// L2 tables and VTEPs of the L2 cache.
void HandleL2SwitchTable(Unixctl::Connection*, int, const char*[], void*);
void HandleRdVteps(Unixctl::Connection*, int, const char*[], void*);
void HandleRdVtepsOfUuid(Unixctl::Connection*, int, const char*[], void*);
void HandleDrVtep(Unixctl::Connection*, int, const char*[], void*);
void HandleTnTepGroup(Unixctl::Connection*, int, const char*[], void*);
// The firewall (context: the firewall app, empty when it is not enabled).
void HandleDfwVif(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwExclude(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwSwitch(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwRules(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwAddrSets(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwProfiles(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwVifContainers(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwContainers(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwCounters(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwIntDbgFlag(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwMaxRules(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwVnicRuleCountTable(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwVnicRuleAlarmState(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwHostRuleAlarmState(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwRuleAlarmConfigData(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwTnMetrics(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwLspMetrics(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwGetLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwSetLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwGetLibLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwSetLibLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwGetL2MacOptFlag(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwSetL2MacOptFlag(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwGetFeature(Unixctl::Connection*, int, const char*[], void*);
void HandleDfwSetFeature(Unixctl::Connection*, int, const char*[], void*);
// Intrusion detection (context: the IDS app, null when it is not enabled). The level-name
// tables are filled once, when a server is constructed.
void CliFillIdsLevelTables();
void HandleIdsGetStatus(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineStatus(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetProfiles(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineProfiles(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetRules(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineRules(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsSetLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsSetEngineLogLevel(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineAlertLog(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsSetEngineAlertLog(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineGlobalStats(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineProfileStatus(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineProfileStats(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsGetEngineSignAction(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsDumpProfile(Unixctl::Connection*, int, const char*[], void*);
void HandleIdsDumpSignatures(Unixctl::Connection*, int, const char*[], void*);
// Service-insertion paths of a chain (an empty context answers as an absent app).
void HandleGetOrderedServicePaths(Unixctl::Connection*, int, const char*[], void*);
void HandleGetSelectedServicePaths(Unixctl::Connection*, int, const char*[], void*);
// Families whose app is not in this program: their answers for an absent app.
void HandleAbsentServiceInsertion(Unixctl::Connection*, int, const char*[], void*);
void HandleIpfixProfileOfPort(Unixctl::Connection*, int, const char*[], void*);
void HandleIpfixProfiles(Unixctl::Connection*, int, const char*[], void*);

}  // namespace Havlo
