// The per-port firewall features set from profiles of a vif's logical switch port: their
// common interface, and what they need of the firewall app.
//
// Contract: MonitorCallback runs on the profile-update service's thread and only records;
// processConfig runs on the feature configuration's worker and configures filters; Stop on the
// app's thread. Each feature guards its records with its own mutex, never held while it calls
// out.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "dfw/DfwFilterRecord.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/upm/UPMService.h"
#include "runtime/RefCount.h"

namespace Havlo {

// What the features ask of their surroundings.
class DfwFeatureHost {
 public:
  // The dfw filters the repository holds, added to out.
  virtual void GetDfwFilters(DfwFilterMap& out) = 0;
  // The current profiles of the LSP (by id text); false or an empty list: none known.
  virtual bool GetLspProfiles(const std::string& lspId, std::list<ostrad::xal::cairndb::ProfileMsg>* profiles) = 0;

 protected:
  ~DfwFeatureHost() = default;
};

class DfwFilterFeature : public xal::RefCounted<DfwFilterFeature, xal::IRefCountable> {
 public:
  ~DfwFilterFeature() override = default;
  // Forgets everything recorded.
  virtual void Stop() = 0;
  virtual uint32_t GetProfileType() const = 0;
  // Records the configuration the updates give each LSP.
  virtual void MonitorCallback(const std::list<xal::upm::ProfileUpdate>& updates, bool fullSync) = 0;
  // Brings the filters up to date with what was recorded and the vifs added and deleted.
  virtual void processConfig(const DfwFilterMap& addedVifs, const DfwFilterMap& deletedVifs) = 0;
};

}  // namespace Havlo
