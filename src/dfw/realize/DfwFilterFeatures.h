// The three per-port features: flood protection (profile type 6, FW_SetFloodCfg), session
// timeouts (4, FW_SetTimeout) and DNS TTL handling (7, FW_SetDnsConfigProfile). Each records,
// per LSP id text, the configuration the latest profile updates give it (or its default), and in
// each worker pass sets it on the LSP's dfw filters; a vif that appears gets its LSP's current
// profiles, a vif that goes gets the default.
//
// Contract: see DfwFilterFeature.h. Only dfw filters are configured. A failing library call
// is logged (LCP01106) and not retried; status 21 counts as success.
#pragma once

#include <map>

#include "dfw/realize/DfwFilterFeature.h"
#include "platform/pelqfw/FwDeviceAbi.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

struct DfwDnsTtlConfig {
  uint8_t ttlConfigFlag = 2;
  uint32_t ttl = 0;
  bool operator==(const DfwDnsTtlConfig&) const = default;
};

// The log texts that tell the features apart.
struct DfwFeatureTexts {
  const char* created;
  const char* destroyed;
  const char* stopped;
  const char* callbackEntry;
  const char* emptyNewProfiles;  // nullptr: the default is recorded first in every case
  const char* ownProfile;
  const char* otherProfile;
  const char* callbackExit;
  const char* passEntry;
  const char* deletedVif;
  const char* applyNew;
  const char* applyDefault;
  const char* skipped;
  const char* ownProfileOfNewVif;
  const char* otherProfileOfNewVif;
  const char* newVifConfigured;
  int newVifConfiguredLevel;
  const char* requestsLeft;
  const char* passEnd;
};

// One feature: Traits gives the configuration type (Config), the profile type (kProfileType),
// the texts (Texts()), the default (Default()), ParseProfile and RealizeConfig.
template <class Traits>
class DfwProfileFeature : public DfwFilterFeature {
 public:
  using Config = typename Traits::Config;
  DfwProfileFeature(DfwFeatureHost* host);
  ~DfwProfileFeature() override;
  void Stop() override;
  uint32_t GetProfileType() const override { return Traits::kProfileType; }
  void MonitorCallback(const std::list<xal::upm::ProfileUpdate>& updates, bool fullSync) override;
  void processConfig(const DfwFilterMap& addedVifs, const DfwFilterMap& deletedVifs) override;
  static Config ParseProfile(const ostrad::xal::cairndb::ProfileMsg& profile) { return Traits::ParseProfile(profile); }
  static bool RealizeConfig(const Config& config, const DfwFilterRecord& record, const std::string& vif) {
    return Traits::RealizeConfig(config, record, vif);
  }

 private:
  // A new vif's configuration from its LSP's current profiles.
  Config NewVifConfig(const std::string& lspId);
  xal::Mutex _mutex;
  bool _fullSync XAL_GUARDED_BY(_mutex) = false;
  std::map<std::string, Config> _requestMap XAL_GUARDED_BY(_mutex);
  DfwFeatureHost* const _filterConfig;
};

struct DfwFloodTraits {
  using Config = FWFloodCfg;
  static constexpr uint32_t kProfileType = 6;
  static const DfwFeatureTexts& Texts();
  static Config Default();
  static Config ParseProfile(const ostrad::xal::cairndb::ProfileMsg& profile);
  static bool RealizeConfig(const Config& config, const DfwFilterRecord& record, const std::string& vif);
};
struct DfwTimeoutTraits {
  using Config = FWTimeoutCfg;
  static constexpr uint32_t kProfileType = 4;
  static const DfwFeatureTexts& Texts();
  static Config Default();  // the process-wide default block
  static Config ParseProfile(const ostrad::xal::cairndb::ProfileMsg& profile);
  static bool RealizeConfig(const Config& config, const DfwFilterRecord& record, const std::string& vif);
};
struct DfwDnsTraits {
  using Config = DfwDnsTtlConfig;
  static constexpr uint32_t kProfileType = 7;
  static const DfwFeatureTexts& Texts();
  static Config Default() { return {}; }
  static Config ParseProfile(const ostrad::xal::cairndb::ProfileMsg& profile);
  static bool RealizeConfig(const Config& config, const DfwFilterRecord& record, const std::string& vif);
};

using DfwFloodFeature = DfwProfileFeature<DfwFloodTraits>;
using DfwTimeoutFeature = DfwProfileFeature<DfwTimeoutTraits>;
using DfwDnsProfileConfigFeature = DfwProfileFeature<DfwDnsTraits>;

extern template class DfwProfileFeature<DfwFloodTraits>;
extern template class DfwProfileFeature<DfwTimeoutTraits>;
extern template class DfwProfileFeature<DfwDnsTraits>;

}  // namespace Havlo
