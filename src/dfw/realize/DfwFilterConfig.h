// Havlo::DfwFilterConfig: joins the profile-update service and the filter repository for the
// per-port features (flood protection, session timeouts, DNS). It subscribes to the profiles of
// logical switch ports of the features' types, hands each update to the feature of its type,
// collects the vifs the repository reports added or deleted and runs one worker that lets every
// feature bring the filters up to date.
//
// Contract: constructed, started and stopped on the firewall app's thread; the worker occupies
// one work-group worker from Start until Stop. Callbacks come on the profile-update service's
// thread, vif reports on the repository's query loop; both only record and wake the worker.
// The mutex (a leaf) guards the vif maps and the pending flag; no lock is held while a
// feature is called. The subscription is never withdrawn: it reaches the object through a
// guard that the destructor clears (waiting for a callback in progress).
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <list>
#include <memory>
#include <string>

#include "dfw/realize/DfwFilterFeature.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class CairndbClient;

class DfwFilterConfig : public xal::RefCounted<DfwFilterConfig, xal::IRefCountable>, public DfwFeatureHost {
 public:
  // What the configuration asks of the firewall app.
  class Owner {
   public:
    virtual void GetDfwFilters(DfwFilterMap& out) = 0;

   protected:
    ~Owner() = default;
  };

  DfwFilterConfig(Owner* dfwMain, const boost::shared_ptr<xal::upm::UPMService>& upmService, CairndbClient* client);
  ~DfwFilterConfig() override;

  // Posts the worker and subscribes (through the database client when there is one).
  void Start();
  void Stop();
  // The repository found (added) or lost the filter of the vif; only the last report of a vif
  // between two passes counts.
  void UpdateVifList(const std::string& vif, const DfwFilterRecord& record, bool added);
  void MonitorCallback(const std::list<xal::upm::ProfileUpdate>& updates, bool fullSync);
  void ProcessLoop();
  // One pass of the worker when there is something to do (tests drive passes); false when
  // there was nothing.
  bool ProcessOnePass();

  // ---- DfwFeatureHost ----
  void GetDfwFilters(DfwFilterMap& out) override { _dfwMain->GetDfwFilters(out); }
  bool GetLspProfiles(const std::string& lspId, std::list<ostrad::xal::cairndb::ProfileMsg>* profiles) override;

  bool Running() const { return _running.load(); }
  bool LoopActive() const { return _loopActive.load(); }

 private:
  // The subscription's way in: cleared by the destructor.
  struct Guard {
    explicit Guard(DfwFilterConfig* config) : target(config) {}
    xal::Mutex mutex;
    DfwFilterConfig* target XAL_GUARDED_BY(mutex);
  };
  void Wake();

  xal::Mutex _mutex;
  DfwFilterMap _addedVifs XAL_GUARDED_BY(_mutex);
  DfwFilterMap _deletedVifs XAL_GUARDED_BY(_mutex);
  std::list<boost::intrusive_ptr<DfwFilterFeature>> _features;
  std::atomic<bool> _running{false};
  std::atomic<bool> _loopActive{false};
  std::condition_variable _cond;
  bool _pending XAL_GUARDED_BY(_mutex) = false;
  Owner* const _dfwMain;
  boost::shared_ptr<xal::upm::UPMService> _upmService;
  boost::intrusive_ptr<CairndbClient> _cairndbClient;
  std::shared_ptr<Guard> _guard;
};

}  // namespace Havlo
