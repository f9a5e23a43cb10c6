/*
 * Turns the profiles of logical switch ports into flood, timeout and DNS settings on the filters
 * of their vifs. One template does the bookkeeping for the three features: MonitorCallback records
 * a configuration per port, and processConfig later takes those records and applies them through
 * the library. What differs sits in the traits, which supply the default, the parsing of a
 * profile, the library call and the log texts. The mutex covers just the recorded map and the
 * full-sync flag and is released before filters are read or configured.
 */
#include "dfw/realize/DfwFilterFeatures.h"

#include <cstring>
#include <exception>
#include <google/protobuf/descriptor.h>
#include <set>

#include "dfw/DfwLibrary.h"
#include "dfw/DfwLog.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "dfw/realize/DfwTenancyScope.h"
#include "platform/pelqfw/FwApi.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr const char* kProfileTag = "errorCode:LCP01153";
constexpr const char* kLibraryTag = "errorCode:LCP01106";

std::string DebugText(const db::ProfileMsg& profile) { return profile.ShortDebugString(); }

// The update carries the port's id as a serialized message; its text form is the key that
// processConfig looks up with the lspId of a filter record.
std::string LspIdOf(const xal::upm::ProfileUpdate& update) {
  db::UuidMsg id;
  (void)id.ParseFromString(update.entityId);
  return Uuid(id).ToString();
}

// Logs a library failure; true for statuses 0 and 21.
bool LibraryOk(FWStatus_t status, const char* failure, const DfwFilterRecord& record, const std::string& vif) {
  if (status == FW_STATUS_OK || status == FW_STATUS_ALREADY_SET) return true;
  // The failure text is a format and needs three placeholders, in this order: filter name, vif,
  // status.
  DFW_LOG(kLogError, failure, Outside(DfwFieldText(record.info.filterName)), Outside(vif), FW_StatusToString(status))
      .AddTag(kLibraryTag);
  return false;
}

qvs_port_ PortOf(const DfwFilterRecord& record) {
  qvs_port_ port;
  DfwFillFilterPort(record.info, &port);
  return port;
}

FWTimeoutCfg MakeDefaultTimeouts() {
  FWTimeoutCfg c{};
  // The order follows the field numbers of the session timer message: entry i is what ParseProfile
  // replaces from field i + 1. Moving an entry would give a timeout to the wrong setting.
  const uint32_t values[11] = {120, 30, 43200, 120, 45, 20, 60, 30, 60, 20, 10};
  const uint32_t fixed[12] = {60, 30, 60, 30, 10, 200000, 270000, 0, 60, 600, 600, 120};
  std::memcpy(c.value, values, sizeof values);
  std::memcpy(c.fixed, fixed, sizeof fixed);
  std::memset(c.flags, 1, sizeof c.flags);
  return c;
}

const FWTimeoutCfg kDefaultTimeouts = MakeDefaultTimeouts();

}  // namespace

// ---- the family ----

template <class Traits>
DfwProfileFeature<Traits>::DfwProfileFeature(DfwFeatureHost* host) : _filterConfig(host) {
  DFW_LOG(kLogInfo, Traits::Texts().created);
}

template <class Traits>
DfwProfileFeature<Traits>::~DfwProfileFeature() {
  DFW_LOG(kLogInfo, Traits::Texts().destroyed);
}

template <class Traits>
void DfwProfileFeature<Traits>::Stop() {
  {
    // With the map and the flag both cleared, a later pass without added or deleted vifs returns
    // at once.
    xal::LockGuard lock(_mutex);
    _fullSync = false;
    _requestMap.clear();
  }
  DFW_LOG(kLogInfo, Traits::Texts().stopped);
}

template <class Traits>
void DfwProfileFeature<Traits>::MonitorCallback(const std::list<xal::upm::ProfileUpdate>& updates, bool fullSync) {
  const DfwFeatureTexts& t = Traits::Texts();
  DFW_LOG(kLogDebug, t.callbackEntry, fullSync, static_cast<uint64_t>(updates.size()));
  xal::LockGuard lock(_mutex);
  // A full sync replaces everything recorded before it. If port A has a record waiting and the
  // sync lists only port B, A's record goes, and the flag makes the next pass give A's filter the
  // default. The flag stays set until that pass takes it.
  if (fullSync) {
    _fullSync = true;
    _requestMap.clear();
  }
  for (const xal::upm::ProfileUpdate& update : updates) {
    const std::string lsp = LspIdOf(update);
    // A null text marks a feature that does not treat an empty profile list separately. Its
    // default is recorded up front, and with no profiles the loop below simply has nothing to do.
    if (t.emptyNewProfiles == nullptr) {
      _requestMap[lsp] = Traits::Default();
    } else if (update.profiles.empty()) {
      DFW_LOG(kLogInfo, t.emptyNewProfiles, lsp);
      _requestMap[lsp] = Traits::Default();
      continue;
    }
    bool own = false;
    for (const db::ProfileMsg& profile : update.profiles) {
      if (!profile.has_profile_type()) {
        DFW_LOG(kLogError, "dfw: no profile type specified %1\n", Outside(DebugText(profile))).AddTag(kProfileTag);
      } else if (profile.profile_type() == Traits::kProfileType) {
        DFW_LOG(kLogInfo, t.ownProfile, lsp, Outside(DebugText(profile)));
        // Overwrites on each match, so of several profiles of this type the last one counts.
        _requestMap[lsp] = Traits::ParseProfile(profile);
        own = true;
      } else {
        DFW_LOG(kLogDebug, t.otherProfile, profile.profile_type());
      }
    }
    // Recording the default, instead of leaving the port out, is what undoes an earlier
    // configuration once the port has lost its profile.
    if (!own) _requestMap[lsp] = Traits::Default();
  }
  DFW_LOG(kLogDebug, t.callbackExit, static_cast<uint64_t>(_requestMap.size()));
}

// A vif can appear long after its port's profiles were announced, when no record is waiting for
// it, so they are looked up here. A failed lookup, an empty list or no profile of this type gives
// the default; with several matches the last one wins.
template <class Traits>
typename Traits::Config DfwProfileFeature<Traits>::NewVifConfig(const std::string& lspId) {
  const DfwFeatureTexts& t = Traits::Texts();
  Config config = Traits::Default();
  std::list<db::ProfileMsg> profiles;
  if (!_filterConfig->GetLspProfiles(lspId, &profiles)) return config;
  for (const db::ProfileMsg& profile : profiles) {
    if (!profile.has_profile_type()) {
      DFW_LOG(kLogError, "dfw: no profile type specified %1\n", Outside(DebugText(profile))).AddTag(kProfileTag);
    } else if (profile.profile_type() == Traits::kProfileType) {
      DFW_LOG(kLogInfo, t.ownProfileOfNewVif, Outside(lspId), Outside(DebugText(profile)));
      config = Traits::ParseProfile(profile);
    } else {
      DFW_LOG(kLogDebug, t.otherProfileOfNewVif, profile.profile_type(), Outside(lspId));
    }
  }
  return config;
}

template <class Traits>
void DfwProfileFeature<Traits>::processConfig(const DfwFilterMap& addedVifs, const DfwFilterMap& deletedVifs) {
  const DfwFeatureTexts& t = Traits::Texts();
  std::map<std::string, Config> requests;
  bool fullSync;
  {
    xal::LockGuard lock(_mutex);
    // The swap empties the shared map while keeping its content for this pass. Callbacks that
    // arrive during the library calls below fill it anew for the next pass and do not have to
    // wait.
    requests.swap(_requestMap);
    fullSync = _fullSync;
    _fullSync = false;
  }
  // Every feature is called on every pass, even when the wake-up concerned another one.
  if (requests.empty() && !fullSync && addedVifs.empty() && deletedVifs.empty()) return;
  DFW_LOG(kLogInfo, t.passEntry, static_cast<uint64_t>(requests.size()), fullSync,
          static_cast<uint64_t>(addedVifs.size()), static_cast<uint64_t>(deletedVifs.size()));
  // Deletions come first, so if the repository still lists such a vif, a configuration applied
  // further down is the one that remains.
  for (const auto& [vif, record] : deletedVifs) {
    (void)Traits::RealizeConfig(Traits::Default(), record, vif);
    DFW_LOG(kLogInfo, t.deletedVif, Outside(vif));
  }
  // Collected here and erased from the requests only after the loops: two vifs on the same port
  // must both find the record, and erasing it at the first would leave the second without.
  std::set<std::string> applied;  // LSPs whose record reached a filter
  if (!requests.empty() || fullSync) {
    DfwFilterMap filters;
    // Records are kept by port but the library is addressed by filter, so all filters are walked
    // and matched through their lspId.
    _filterConfig->GetDfwFilters(filters);
    for (const auto& [vif, record] : filters) {
      // Caught per vif, so one failing record does not keep the remaining filters from being
      // configured.
      try {
        const std::string lsp = DfwFieldText(record.info.lspId);
        if (lsp.empty()) {
          DFW_LOG(kLogWarn, "dfw: no lsp id for vif %1\n", Outside(vif));
          continue;
        }
        // Lives until the end of the iteration and so spans both the library call and its log
        // records.
        const DfwTenancyScope tenancy(record.info);
        auto it = requests.find(lsp);
        if (it != requests.end()) {
          DFW_LOG(kLogInfo, t.applyNew, Outside(vif), Outside(lsp));
          (void)Traits::RealizeConfig(it->second, record, vif);
          // Marks the port as matched whatever the library answered; a refusal is logged by
          // LibraryOk and not repeated in this pass.
          applied.insert(lsp);
        } else if (fullSync) {
          DFW_LOG(kLogInfo, t.applyDefault, Outside(vif), Outside(lsp));
          (void)Traits::RealizeConfig(Traits::Default(), record, vif);
        } else {
          DFW_LOG(kLogDebug, t.skipped, Outside(vif), Outside(lsp));
        }
      } catch (const std::exception&) {
        DFW_LOG(kLogWarn, "dfw: Caught exception at line %1. Ignored.\n", __LINE__);
      }
    }
  }
  // On a full sync the loop above has already visited the filters the repository holds, so the
  // added vifs need no separate step. Without one, a vif that is new and also has a record is
  // configured twice, the second time from a fresh lookup.
  if (!fullSync) {
    for (const auto& [vif, record] : addedVifs) {
      try {
        const std::string lsp = DfwFieldText(record.info.lspId);
        if (lsp.empty()) {
          DFW_LOG(kLogWarn, "dfw: no lsp id for new vif %1\n", Outside(vif));
          continue;
        }
        const DfwTenancyScope tenancy(record.info);
        (void)Traits::RealizeConfig(NewVifConfig(lsp), record, vif);
        HAVLO_LOG_AT(DfwLogLevel, t.newVifConfiguredLevel, t.newVifConfigured, Outside(vif), Outside(lsp));
      } catch (const std::exception&) {
        DFW_LOG(kLogWarn, "dfw: Caught exception at line %1. Ignored.\n", __LINE__);
      }
    }
  }
  // What remains belongs to ports that had no filter in this pass. These records are dropped with
  // the local map; when such a vif is reported as added later, NewVifConfig fetches its profiles
  // again.
  for (const std::string& lsp : applied) requests.erase(lsp);
  if (!requests.empty()) {
    DFW_LOG(kLogWarn, t.requestsLeft);
  }
  DFW_LOG(kLogDebug, t.passEnd);
}

// The member functions are defined in this source file, so each traits type has to be instantiated
// here for other sources to link against it.
template class DfwProfileFeature<DfwFloodTraits>;
template class DfwProfileFeature<DfwTimeoutTraits>;
template class DfwProfileFeature<DfwDnsTraits>;

// ---- flood protection ----

const DfwFeatureTexts& DfwFloodTraits::Texts() {
  // The entries are positional and must follow the member order of DfwFeatureTexts. Each format
  // gets the arguments of its call in the template, so its placeholders have to match them in
  // number and order. The level between the texts is the one used for the line that follows a
  // newly added vif's configuration.
  static const DfwFeatureTexts texts{
      "dfw: Created DfwFloodFeature instance\n",
      "dfw: Destroyed DfwFloodFeature instance\n",
      "dfw: DfwFloodConfig stopped\n",
      "dfw: dfw flood monitor callback called, fullsync : %1, update size: %2\n",
      "dfw: received empty new profile for LSP %1\n",
      "dfw: SetConfig: received new flood profile for LSP %1: %2\n",
      "dfw: SetConfig: unhandled profile type %1\n",
      "dfw: dfw flood profile updated, request map sizes: %1\n",
      "dfw: DfwFloodFeature::processConfig invoked to process config: %1, %2, %3, %4\n",
      "dfw: cleaned up flood config for deleted vif %1\n",
      "dfw: apply flood config (new) for vif %1 (lsp id %2)\n",
      "dfw: apply flood config (default) for vif %1 (lsp id %2)\n",
      "dfw: skipping vif %1 (lsp id %2) - no new flood config\n",
      "dfw: ProcessConfig: received new flood profile for LSP %1: %2\n",
      "dfw: ProcessConfig: invalid profile type %1 for LSP %2\n",
      "dfw: configure flood for newly added vif %1 (lsp id %2)\n",
      kLogInfo,
      "dfw: some flood config didn't get applied\n",
      "dfw: process flood config done\n",
  };
  return texts;
}

// All zero stands for no flood configuration, and RealizeConfig recognises it by exactly that.
FWFloodCfg DfwFloodTraits::Default() { return FWFloodCfg{}; }

FWFloodCfg DfwFloodTraits::ParseProfile(const db::ProfileMsg& profile) {
  FWFloodCfg c{};
  // A profile of another type or without the flood part yields the same all-zero configuration as
  // Default.
  if (!profile.has_profile_type() || profile.profile_type() != kProfileType || !profile.has_flood_protection()) {
    DFW_LOG(kLogError, "dfw: bad flood profile %1\n", Outside(DebugText(profile))).AddTag(kProfileTag);
    return c;
  }
  const db::DfwFloodProtectionMsg& f = profile.flood_protection();
  // Absent fields leave their word at zero. A profile with only a udp_flow_limit of 1000 gives
  // word 1 = 1000 and zero elsewhere; switches are stored as 1 or 0.
  if (f.has_tcp_half_open_limit()) c.word[0] = f.tcp_half_open_limit();
  if (f.has_udp_flow_limit()) c.word[1] = f.udp_flow_limit();
  if (f.has_icmp_flow_limit()) c.word[2] = f.icmp_flow_limit();
  if (f.has_other_flow_limit()) c.word[3] = f.other_flow_limit();
  if (f.has_syn_cache()) c.word[4] = f.syn_cache() ? 1 : 0;
  if (f.has_rst_spoofing()) c.word[6] = f.rst_spoofing() ? 1 : 0;
  if (f.has_nat_limit()) c.word[7] = f.nat_limit() ? 1 : 0;
  return c;
}

bool DfwFloodTraits::RealizeConfig(const FWFloodCfg& config, const DfwFilterRecord& record, const std::string& vif) {
  const FWFloodCfg none{};
  // Compares bytes, so a profile whose values are all zero counts as no configuration too. The
  // vif's flood alarm entities are then deleted before the library is called, which covers deleted
  // vifs as well, since they are given the default.
  if (std::memcmp(&config, &none, sizeof none) == 0) {
    DfwAlarmReporter::GetInstance()->Flood().DeleteFloodEntities(vif);
  }
  DFW_LOG(kLogDebug, "dfw: realizing flood config on filter %1 of vif %2\n",
          Outside(DfwFieldText(record.info.filterName)), Outside(vif));
  const qvs_port_ port = PortOf(record);
  return LibraryOk(FW_SetFloodCfg(DfwLibrary::GetHandle(), &port, 0, &config),
                   "dfw: failed to apply flood config for filter %1 of vif %2: %3\n", record, vif);
}

// ---- session timeouts ----

const DfwFeatureTexts& DfwTimeoutTraits::Texts() {
  static const DfwFeatureTexts texts{
      "dfw: Created DfwTimeoutFeature instance\n",
      "dfw: Destroyed DfwTimeoutFeature instance\n",
      "dfw: DfwTimeoutFeature stopped\n",
      "dfw: dfw timeout monitor callback called, fullsync : %1, update size: %2\n",
      "dfw: reveiced empty new profile for LSP %1\n",
      "dfw: SetConfig: received new timeout profile for LSP %1: %2\n",
      "dfw: SetConfig: unhandled profile type %1\n",
      "dfw: dfw timer profile updated, request map sizes: %1\n",
      "dfw: DfwTimeoutFeature::processConfig invoked to process config: %1, %2, %3, %4\n",
      "dfw: cleaned up timeout config for deleted vif %1\n",
      "dfw: apply timeout config (new) for vif %1 (lsp id %2)\n",
      "dfw: apply timeout config (default) for vif %1 (lsp id %2)\n",
      "dfw: skip vif %1 (lsp id %2) for no new timeout config\n",
      "dfw: ProcessConfig: received new timeout profile for LSP %1: %2\n",
      "dfw: ProcessConfig: invalid profile type %1\n",
      "dfw: configured timeout for newly added vif %1\n",
      kLogTrace,
      "dfw: some timeout config didn't get applied\n",
      "dfw: process timeout config done\n",
  };
  return texts;
}

FWTimeoutCfg DfwTimeoutTraits::Default() { return kDefaultTimeouts; }

FWTimeoutCfg DfwTimeoutTraits::ParseProfile(const db::ProfileMsg& profile) {
  // Starts from the defaults, so a profile changes only the timeouts it sets, and a malformed one
  // changes none.
  FWTimeoutCfg c = kDefaultTimeouts;
  if (!profile.has_profile_type() || profile.profile_type() != kProfileType || !profile.has_session_timer()) {
    DFW_LOG(kLogError, "dfw: bad session timeout profile %1\n", Outside(DebugText(profile))).AddTag(kProfileTag);
    return c;
  }
  const db::DfwSessionTimerMsg& s = profile.session_timer();
  const auto* descriptor = s.GetDescriptor();
  const auto* reflection = s.GetReflection();
  for (int i = 0; i < 11; ++i) {
    // Field numbers drive the mapping: field 3 set to 600 replaces value[2], 43200 by default. A
    // number the message does not define is skipped. GetUInt32 requires each of these fields to be
    // declared uint32, so a new field among numbers 1 to 11 must keep to that.
    const auto* field = descriptor->FindFieldByNumber(i + 1);
    if (field != nullptr && reflection->HasField(s, field)) c.value[i] = reflection->GetUInt32(s, field);
  }
  return c;
}

bool DfwTimeoutTraits::RealizeConfig(const FWTimeoutCfg& config, const DfwFilterRecord& record,
                                     const std::string& vif) {
  DFW_LOG(kLogDebug, "dfw: realizing timeout config on filter %1 of vif %2\n",
          Outside(DfwFieldText(record.info.filterName)), Outside(vif));
  const qvs_port_ port = PortOf(record);
  return LibraryOk(FW_SetTimeout(DfwLibrary::GetHandle(), &port, 0, &config),
                   "dfw: failed to apply timeout config to filter %1 of vif %2: %3\n", record, vif);
}

// ---- DNS TTL handling ----

const DfwFeatureTexts& DfwDnsTraits::Texts() {
  // The null entry is the emptyNewProfiles text; it makes MonitorCallback record the default first
  // and skip the separate handling of an empty list.
  static const DfwFeatureTexts texts{
      "dfw: Created DfwDnsProfileConfigFeature instance\n",
      "dfw: Destroyed DfwDnsProfileConfigFeature instance\n",
      "dfw: DfwDnsProfileConfigFeature stopped\n",
      "dfw: dfw dns profile callback called, fullsync : %1, update size: %2\n",
      nullptr,
      "dfw: received dns profile for LSP %1: %2\n",
      "dfw: unhandled profile type %1\n",
      "dfw: dfw dns profile updated, request map sizes: %1\n",
      "dfw: DfwDnsProfileConfigFeature::processConfig invoked to process config: %1, %2, %3, %4\n",
      "dfw: cleaned up dns profile for deleted vif %1\n",
      "dfw: apply dns profile for vif %1 (lsp id %2)\n",
      "dfw: apply default dns profile for vif %1 (lsp id %2)\n",
      "dfw: skip vif %1 (lsp id %2)\n",
      "dfw: received dns profile for LSP %1: %2\n",
      "dfw: invalid profile type %1\n",
      "dfw: configured dns profile for newly added vif %1\n",
      kLogTrace,
      "dfw: failed to apply dns profile on some vifs\n",
      "dfw: process dns profile config done\n",
  };
  return texts;
}

DfwDnsTtlConfig DfwDnsTraits::ParseProfile(const db::ProfileMsg& profile) {
  DfwDnsTtlConfig c;
  // Each level is tested before the one inside it, so mode() below is read only when the profile
  // really carries it. Anything less returns the default-constructed configuration.
  if (!profile.has_profile_type() || profile.profile_type() != kProfileType || !profile.has_dns_profile() ||
      !profile.dns_profile().has_ttl_config() || !profile.dns_profile().ttl_config().has_mode()) {
    DFW_LOG(kLogError, "dfw: bad dns profile %1\n", Outside(DebugText(profile))).AddTag(kProfileTag);
    return c;
  }
  const db::DfwDnsTtlMsg& ttl = profile.dns_profile().ttl_config();
  // The pair is the flag and the TTL handed to the library. A fixed mode with a TTL of 300 gives
  // {0, 300}, the response mode {1, 0} and the default mode {2, 0}.
  switch (ttl.mode()) {
    case db::DfwDnsTtlMsg::TTL_MODE_FIXED:
      // A fixed mode without a TTL leaves the default-constructed configuration in place, as does
      // a mode not listed here.
      if (ttl.has_ttl()) c = {0, ttl.ttl()};
      break;
    case db::DfwDnsTtlMsg::TTL_MODE_DEFAULT:
      c = {2, 0};
      break;
    case db::DfwDnsTtlMsg::TTL_MODE_RESPONSE:
      c = {1, 0};
      break;
    default:
      break;
  }
  DFW_LOG(kLogDebug, "dfw: successfully parsed ttl config flag : %1 ttl : %2\n", uint32_t{c.ttlConfigFlag}, c.ttl);
  return c;
}

bool DfwDnsTraits::RealizeConfig(const DfwDnsTtlConfig& config, const DfwFilterRecord& record, const std::string& vif) {
  DFW_LOG(kLogDebug, "dfw: realizing dns profile on filter %1 of vif %2\n",
          Outside(DfwFieldText(record.info.filterName)), Outside(vif));
  const qvs_port_ port = PortOf(record);
  (void)LibraryOk(FW_SetDnsConfigProfile(DfwLibrary::GetHandle(), &port, config.ttlConfigFlag, config.ttl),
                  "dfw: failed to apply dns profile to filter %1 of vif %2: %3\n", record, vif);
  return true;
}

}  // namespace Havlo
