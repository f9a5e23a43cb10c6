// The IPFIX profile queries: the effective IPFIX switch profile of one switch port and the
// apply-to rows of every port's effective profile, read from the config app's IPFIX app.
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cmath>
#include <limits>
#include <vector>

#include "cli/CliCommandTable.h"
#include "cli/CliJson.h"
#include "cli/CliServerImpl.h"
#include "configapp/ConfigApp.h"
#include "configapp/propconv/Collaborators.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Dereferences at once, so context must be the CliServerImpl and not null.
CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }

// Gives null when there is no config app. The handlers keep the returned pointer in a local, which
// holds the IPFIX app alive while the builders use it as a raw pointer.
std::shared_ptr<IIpfixApp> IpfixOf(CliServerImpl& server) {
  const auto& app = server.GetConfigApp();
  return app ? app->GetIpfixApp() : nullptr;
}

std::string IdText(const db::UuidMsg& id) { return Uuid(id).ToString(); }

// "Uplink,Vnic" needs both 1 and 2 among the locations, in any order. Either one alone, or an
// empty list, gives "Vnic".
const char* SampleLocationText(const db::IpfixSwitchProfileMsg& profile) {
  bool one = false;
  bool two = false;
  for (uint32_t v : profile.sampling_locations()) {
    one = one || v == 1;
    two = two || v == 2;
  }
  return one && two ? "Uplink,Vnic" : "Vnic";
}

// The sampling probability cut toward zero; beyond the integer range its nearest end, and 0 for
// a value that is not a number (the conversion alone is undefined for both).
long long ProbabilityInteger(double probability) {
  if (std::isnan(probability)) return 0;
  // 0x1p63 is exact as a double and one above the largest long long, so everything that passes
  // both range tests can be converted. A probability of 0.75 passes them and becomes 0.
  if (probability >= 0x1p63) return std::numeric_limits<long long>::max();
  if (probability <= -0x1p63) return std::numeric_limits<long long>::min();
  return static_cast<long long>(probability);
}

Json BuildIpfixProfileOfPortJson(IIpfixApp* app, uint32_t entityKind, const std::string& portIdText) {
  std::vector<db::ProfileMsg> profiles;
  {
    // The lock covers only the query; the JSON is built afterwards from the local vector.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    db::UuidMsg id;
    StringToUuidMsg(portIdText, id);
    if (app != nullptr) app->GetEffectiveProfileByEntity(entityKind, id.SerializeAsString(), profiles);
  }
  // A missing app and a port without a profile end up here alike, as [{"ProfileUuid":"N/A"}].
  if (profiles.empty()) {
    Json out = Json::Array();
    // Put returns an lvalue reference to the temporary object, so std::move is needed to bind it
    // to Add, which takes over the value before the temporary ends.
    out.Add(std::move(Json::Object().Put("ProfileUuid", "N/A")));
    return out;
  }
  return ObjectArray(profiles, [](Json& row, const db::ProfileMsg& profile) {
    const std::string profileText = IdText(profile.id());
    HAVLO_LOG(kLogInfo, "CLIserver LSP %1", profileText);
    const db::IpfixSwitchProfileMsg& sw = profile.ipfix_switch_profile();
    row.Put("ProfileUuid", profileText)
        .PutInt("ActiveFlowTimeout", sw.active_timeout())
        .PutInt("IdleTimeout", sw.idle_timeout())
        .PutInt("MaxFlows", static_cast<long long>(sw.max_flows()))
        .PutInt("ObservationDomainId", static_cast<long long>(sw.observation_domain_id()))
        .PutInt("Priority", sw.priority())
        .PutInt("Probability", ProbabilityInteger(sw.sampling_probability()))
        .Put("CollectorUuid", IdText(sw.collector_profile_id()))
        .Put("SampleLocation", SampleLocationText(sw));
  });
}

Json BuildIpfixProfilesJson(IIpfixApp* app) {
  std::vector<xal::upm::ProfileUpdate> rows;
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    if (app != nullptr) app->GetIpfixEffectiveProfiles(rows);
  }
  Json out = Json::Array();
  for (const auto& row : rows) {
    if (row.profiles.empty()) continue;
    // Only the first profile of a port is used; any further ones are neither logged nor listed.
    const db::ProfileMsg& profile = row.profiles.front();
    const std::string profileText = IdText(profile.id());
    const std::string portText = UuidBytesToString(row.entityId);
    HAVLO_LOG(kLogInfo, "CLIserver ProfileUuid %1 on %2", profileText, portText);
    // Comes after the log line, so a profile without apply-to data is still logged although it
    // gives no row.
    if (!profile.has_ipfix_switch_profile() || !profile.ipfix_switch_profile().has_applied_to()) continue;
    const db::IpfixAppliedToMsg& targets = profile.ipfix_switch_profile().applied_to();
    // One row per target, switches first, then ports, then groups: two switches and one group give
    // three rows with the same profile and port. The rows do not say which kind a target is.
    for (const auto* list : {&targets.logical_switch_ids(), &targets.logical_port_ids(), &targets.group_ids()}) {
      for (const db::UuidMsg& target : *list) {
        Json o = Json::Object();
        o.Put("ProfileUuid", profileText).Put("ApplyTo", IdText(target)).Put("CalculatedLSP", portText);
        out.Add(std::move(o));
      }
    }
  }
  return out;
}

}  // namespace

void HandleIpfixProfileOfPort(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  HAVLO_LOG(kLogInfo, "CliServer: getting profile from LSP ID %1", Outside(argv[1]));
  const auto app = IpfixOf(Server(context));
  // The JSON text is complete before Reply is called, so the global lock taken inside the builder
  // is already released.
  Server(context).Reply(conn, BuildIpfixProfileOfPortJson(app.get(), 1, argv[1]).Text());
}

void HandleIpfixProfiles(Unixctl::Connection* conn, int, const char*[], void* context) {
  const auto app = IpfixOf(Server(context));
  Server(context).Reply(conn, BuildIpfixProfilesJson(app.get()).Text());
}

}  // namespace Havlo
