// Havlo::StateCacheObserver: the write-back of the node's runtime state into the configuration
// database. It observes the config cache's runtime half for VIF_STATE (24) and TRAVANT_STATUS
// (225) and the L2 cache's runtime half (LOG_SWITCH_STATE 25, ROUTING_DOMAIN_VTEP 26), turns
// every change record into one modify request (put, delete, or a patch that sets, clears,
// appends or removes one part) on the node's main vdb, and hands the requests of one
// notification to the database client, which queues them for its writer. The first full sync
// of a half first flushes that half's two object types and tells the client the half is
// complete.
//
// Contract:
// - The process start-up builds it after the caches and the client, registers it before the
//   dispatcher and the apps start (RegisterRuntimeCaches) and unregisters it after the apps
//   stopped. It holds counted references to the client and the two caches; it is not counted.
// - The callbacks run inside the caches' runtime notifications, under the process-wide
//   recursive mutex, on the thread that updated the cache. They read no cache; they build the
//   requests and hand them over (the client's runtime writes take only its leaf locks).
// - Without a main vdb (0) nothing is written and nothing is kept for later.
// - Records that fit no request shape are logged and dropped; the rest of the list is written.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <list>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/SCL2TableObserver.h"

namespace Havlo {

class CairndbClient;
class StateCacheConfigTable;
class StateCacheL2Table;

class StateCacheObserver : public SCConfigTableObserver, public SCL2TableObserver {
 public:
  using Records = std::list<CairnDBUpdateMsg>;

  StateCacheObserver(const boost::intrusive_ptr<CairndbClient>& client,
                     const boost::intrusive_ptr<StateCacheConfigTable>& configTable,
                     const boost::intrusive_ptr<StateCacheL2Table>& l2Table);
  // From the owner of the caches (anything with GetConfigTable and GetL2Table).
  template <class StateCaches>
  StateCacheObserver(const boost::intrusive_ptr<CairndbClient>& client,
                     const boost::intrusive_ptr<StateCaches>& caches)
      : StateCacheObserver(client, caches->GetConfigTable(), caches->GetL2Table()) {}
  ~StateCacheObserver() override;
  StateCacheObserver(const StateCacheObserver&) = delete;
  StateCacheObserver& operator=(const StateCacheObserver&) = delete;

  // Config runtime observer for 24, then 225, then L2 runtime observer; false at the first
  // refusal (what succeeded before stays registered).
  bool RegisterRuntimeCaches();
  bool UnregisterRuntimeCaches();

  void ProcessConfigDesiredStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  bool ReadsRecordsOnly() const override { return true; }
  int ProcessL2DesiredStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  int ProcessL2RuntimeStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);

  // "StateCacheObserver: dump %1" at debug level.
  static void Dump(const ostrad::xal::cairndb::ModifyRequestMsg& request);

 private:
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<StateCacheConfigTable> configTable_;
  boost::intrusive_ptr<StateCacheL2Table> l2Table_;
};

}  // namespace Havlo
