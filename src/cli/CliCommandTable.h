// The command table of the control socket and the handlers it names.
//
// Contract: CliCommandTable() is the fixed list of commands in registration order; names are
// unique and told apart by family ("havlo/", "dfw/", "si/", "ids/"). A handler runs on the
// server thread as (connection, argument count, argument texts, context); argv[0] is the
// command name; the library has checked the argument count. It answers through CliReply or
// CliReplyError at most once; a handler that throws is answered with an error by the caller.
#pragma once

#include <string>
#include <vector>

struct unixctl_conn;

namespace Havlo {

class CliServerImpl;

enum class CliContext { kServer, kDfwMain, kSiApp, kIdsApp };

using CliHandler = void (*)(unixctl_conn* conn, int argc, const char* argv[], void* context);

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
void CliReply(unixctl_conn* conn, const std::string& text);
void CliReplyError(unixctl_conn* conn, const std::string& text);

// ---- Handlers (context: the server unless noted) ----
// Log and trace levels.
void HandleSetLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleGetLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleSetLibraryLevel(unixctl_conn*, int, const char*[], void*);
void HandleGetLibraryLevel(unixctl_conn*, int, const char*[], void*);
void HandleSetTraceLevel(unixctl_conn*, int, const char*[], void*);
void HandleGetTraceLevel(unixctl_conn*, int, const char*[], void*);
void HandleGetTraceStats(unixctl_conn*, int, const char*[], void*);
void HandleSimulateOutOfSync(unixctl_conn*, int, const char*[], void*);
// Cache dumps.
void HandleConfigLocal(unixctl_conn*, int, const char*[], void*);
void HandleConfigRemote(unixctl_conn*, int, const char*[], void*);
void HandleL2Local(unixctl_conn*, int, const char*[], void*);
void HandleL2Remote(unixctl_conn*, int, const char*[], void*);
void HandleL3Remote(unixctl_conn*, int, const char*[], void*);
void HandleCacheTable(unixctl_conn*, int, const char*[], void*);
// Configuration object dumps.
void HandleConfigObjects(unixctl_conn*, int, const char*[], void*);
void HandleMirrorSessions(unixctl_conn*, int, const char*[], void*);
void HandleLportStatus(unixctl_conn*, int, const char*[], void*);
// SmartNIC state.
void HandleDemuxById(unixctl_conn*, int, const char*[], void*);
void HandleDemuxByType(unixctl_conn*, int, const char*[], void*);
void HandleDemuxInfo(unixctl_conn*, int, const char*[], void*);
void HandleMuxConfig(unixctl_conn*, int, const char*[], void*);
void HandleMuxL2(unixctl_conn*, int, const char*[], void*);
void HandleMuxGlobalVtep(unixctl_conn*, int, const char*[], void*);
void HandleHostSwitchMapping(unixctl_conn*, int, const char*[], void*);
void HandleRtf(unixctl_conn*, int, const char*[], void*);
// Configuration lists.
void HandleCacheSize(unixctl_conn*, int, const char*[], void*);
void HandleUplinks(unixctl_conn*, int, const char*[], void*);
void HandleLsPortList(unixctl_conn*, int, const char*[], void*);
void HandleBfd(unixctl_conn*, int, const char*[], void*);
void HandleLspExtraConfigs(unixctl_conn*, int, const char*[], void*);
void HandleLsExtraConfigs(unixctl_conn*, int, const char*[], void*);
void HandleLsAttachments(unixctl_conn*, int, const char*[], void*);
void HandleCifList(unixctl_conn*, int, const char*[], void*);
void HandleLattixPyxnics(unixctl_conn*, int, const char*[], void*);
void HandleRoutingDomains(unixctl_conn*, int, const char*[], void*);
// Logical switches of the desired config cache.
void HandleLogicalSwitches(unixctl_conn*, int, const char*[], void*);
void HandleLogicalSwitch(unixctl_conn*, int, const char*[], void*);
// L2 tables and VTEPs of the L2 cache.
void HandleL2SwitchTable(unixctl_conn*, int, const char*[], void*);
void HandleRdVteps(unixctl_conn*, int, const char*[], void*);
void HandleRdVtepsOfUuid(unixctl_conn*, int, const char*[], void*);
void HandleDrVtep(unixctl_conn*, int, const char*[], void*);
void HandleTnTepGroup(unixctl_conn*, int, const char*[], void*);
// The firewall (context: the firewall app, empty when it is not enabled).
void HandleDfwVif(unixctl_conn*, int, const char*[], void*);
void HandleDfwExclude(unixctl_conn*, int, const char*[], void*);
void HandleDfwSwitch(unixctl_conn*, int, const char*[], void*);
void HandleDfwRules(unixctl_conn*, int, const char*[], void*);
void HandleDfwAddrSets(unixctl_conn*, int, const char*[], void*);
void HandleDfwProfiles(unixctl_conn*, int, const char*[], void*);
void HandleDfwVifContainers(unixctl_conn*, int, const char*[], void*);
void HandleDfwContainers(unixctl_conn*, int, const char*[], void*);
void HandleDfwCounters(unixctl_conn*, int, const char*[], void*);
void HandleDfwIntDbgFlag(unixctl_conn*, int, const char*[], void*);
void HandleDfwMaxRules(unixctl_conn*, int, const char*[], void*);
void HandleDfwVnicRuleCountTable(unixctl_conn*, int, const char*[], void*);
void HandleDfwVnicRuleAlarmState(unixctl_conn*, int, const char*[], void*);
void HandleDfwHostRuleAlarmState(unixctl_conn*, int, const char*[], void*);
void HandleDfwRuleAlarmConfigData(unixctl_conn*, int, const char*[], void*);
void HandleDfwTnMetrics(unixctl_conn*, int, const char*[], void*);
void HandleDfwLspMetrics(unixctl_conn*, int, const char*[], void*);
void HandleDfwGetLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleDfwSetLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleDfwGetLibLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleDfwSetLibLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleDfwGetL2MacOptFlag(unixctl_conn*, int, const char*[], void*);
void HandleDfwSetL2MacOptFlag(unixctl_conn*, int, const char*[], void*);
void HandleDfwGetFeature(unixctl_conn*, int, const char*[], void*);
void HandleDfwSetFeature(unixctl_conn*, int, const char*[], void*);
// Intrusion detection (context: the IDS app, null when it is not enabled). The level-name
// tables are filled once, when a server is constructed.
void CliFillIdsLevelTables();
void HandleIdsGetStatus(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineStatus(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetProfiles(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineProfiles(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetRules(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineRules(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleIdsSetLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleIdsSetEngineLogLevel(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineAlertLog(unixctl_conn*, int, const char*[], void*);
void HandleIdsSetEngineAlertLog(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineGlobalStats(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineProfileStatus(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineProfileStats(unixctl_conn*, int, const char*[], void*);
void HandleIdsGetEngineSignAction(unixctl_conn*, int, const char*[], void*);
void HandleIdsDumpProfile(unixctl_conn*, int, const char*[], void*);
void HandleIdsDumpSignatures(unixctl_conn*, int, const char*[], void*);
// Service-insertion paths of a chain (an empty context answers as an absent app).
void HandleGetOrderedServicePaths(unixctl_conn*, int, const char*[], void*);
void HandleGetSelectedServicePaths(unixctl_conn*, int, const char*[], void*);
// Families whose app is not in this program: their answers for an absent app.
void HandleAbsentServiceInsertion(unixctl_conn*, int, const char*[], void*);
void HandleIpfixProfileOfPort(unixctl_conn*, int, const char*[], void*);
void HandleIpfixProfiles(unixctl_conn*, int, const char*[], void*);

}  // namespace Havlo
