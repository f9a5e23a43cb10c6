// Havlo::LbAppImpl: the load-balancer app. Dispatcher component 8 for services (72), virtual
// servers (63), pools (69), application (64) and persistence (68) profiles, containers (31)
// and switch-port group relations (130); a desired-state observer of the config table for the
// switch ports (2), whose VIF attachments say which ports may join containers.
//
// Contract: both entry points run on the dispatcher thread, one transaction at a time (the
// observer under the process-wide mutex, before the app's own records of the transaction);
// no lock of its own. Every transaction ends in one send of the update list
// (LbConfigUpdateCache). A full sync rebuilds the object caches from its records; the VIF
// port set survives it. FirewallDeviceBack (any thread) notes that the device lost the
// configuration and puts an item of the app alone on the dispatcher queue; the next delivery
// (that item, or a transaction before it) sends the whole configuration (full_sync 1). Never
// stopped: released by start-up; the destructor unregisters the observer.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <list>
#include <string>

#include "cairndb/CairndbClient.h"
#include "lbapp/LbApp.h"
#include "lbapp/LbCaches.h"
#include "lbapp/LbConfigUpdateCache.h"
#include "runtime/GlobalLock.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

struct LbHandlerTexts;

class LbAppImpl : public LbApp, public SCConfigTableObserver {
 public:
  LbAppImpl(const boost::intrusive_ptr<MsgDispatcher>& dispatcher, CairndbClient* client,
            StateCacheConfigTable* configTable);
  ~LbAppImpl() override;

  void Start() override;
  void FirewallDeviceBack() override;
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);

  void HandleServiceUpdate(const std::string& value, uint32_t op);
  void HandleVirtualServerUpdate(const std::string& value, uint32_t op);
  void HandlePoolUpdate(const std::string& value, uint32_t op);
  void HandleAppProfileUpdate(const std::string& value, uint32_t op);
  void HandlePersistProfileUpdate(const std::string& value, uint32_t op);
  void HandleContainerUpdate(const std::string& value, uint32_t op);
  void HandleEntityGroupRelationUpdate(const std::string& value, uint32_t op);

  void UpdateServiceServerLink(const LbUuidKey& service, LbVirtualServerRecord& server, const LbUuidKey& serverKey,
                               bool unlink);
  void UpdateServicePoolLink(const LbUuidKey& service, const LbUuidKey& server,
                             const ostrad::xal::cairndb::UuidMsg& pool, bool unlink);
  void UpdateServerPoolLink(const LbUuidKey& server, const ostrad::xal::cairndb::UuidMsg& pool, bool unlink);
  void UpdateServerProfileLink(const LbUuidKey& server, const ostrad::xal::cairndb::UuidMsg& profile, bool unlink);
  void UpdateServerPersistLink(const LbUuidKey& server, const ostrad::xal::cairndb::UuidMsg& profile, bool unlink);
  void UpdatePoolContainerLink(const LbUuidKey& pool, const ostrad::xal::cairndb::UuidMsg& container, bool unlink);
  void UpdateContainerLspMap(const LbUuidKey& lsp, const LbKeySet& containers, bool unlink);
  // The container-to-port map is gone: every port's count goes to 0 and a port deleted while
  // linked leaves the set.
  void ResetVifLspCounts();

  static bool IsServiceChanged(const ostrad::xal::cairndb::LbServiceMsg& cached,
                               const ostrad::xal::cairndb::LbServiceMsg& received);
  static bool IsVirtualServerChanged(const ostrad::xal::cairndb::LbVirtualServerMsg& cached,
                                     const ostrad::xal::cairndb::LbVirtualServerMsg& received);
  void ClearLbCache();

  // The state, for the CLI and tests (dispatcher thread only).
  LbServiceCache _serviceCache;
  LbVirtualServerCache _virtualServerCache;
  LbPoolCache _poolCache;
  LbAppProfileCache _appProfileCache;
  LbContainerCache _containerCache;
  LbLspCache _lspCache;
  LbContainerLspMap _containerLspMap;
  LbPersistProfileCache _persistProfileCache;
  LbVifLspSet _vifLspSet;
  LbConfigUpdateCache _updateCache;

 private:
  template <class Record, class Msg>
  void HandleProfileUpdate(LbKeyMap<Record>& cache, const std::string& value, uint32_t op,
                           const LbHandlerTexts& texts);

  boost::intrusive_ptr<MsgDispatcher> dispatcher_;
  // The device came back without the configuration: the next send is a full one.
  std::atomic<bool> deviceBack_{false};
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<StateCacheConfigTable> configTable_;
};

}  // namespace Havlo
