// The profile-update service: the profiles that apply to each entity (logical switch ports,
// the transport node), and the subscribers told when they change.
//
// Contract:
// - Subscribe, Publish and the queries may be called from any thread. Callbacks run on the
//   service's own thread, one at a time, in the order the changes were published, while the
//   service runs (Start to Stop); what is published or subscribed before Start, or while it
//   is stopped, waits and is delivered once it runs. A callback may call the queries.
// - Stop ends the deliveries and forgets the subscriptions and what was still to deliver
//   (callbacks often hold references to their owners); profiles stay for the queries.
// - A subscription names an entity type and the profile types it wants (empty: all). With
//   `deliverCurrent` it first receives every current entity of that type as one full sync.
// - With a database client given at construction, Start watches the PROFILE objects of the
//   main vdb (a monitor of its own) and publishes, after each transaction, the node's profiles
//   (entity type 2, entity id empty) of every profile type the transaction touched: every
//   PROFILE object of that type, in id order. The first transaction is a full sync. Profiles
//   of switch ports enter through Publish.
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::cairndb {
class CairnDbClientInterface;
}

namespace xal::upm {

// Level gate of the service's log records (1 fatal .. 6 trace).
extern std::atomic<int32_t> library_log_level;

enum EntityType : int32_t {
  kEntityLogicalSwitchPort = 1,
  kEntityTransportNode = 2,
};

// One entity's change of the profiles of one profile type.
struct ProfileUpdate {
  int32_t entityType = 0;
  std::string entityId;                                       // serialised ostrad::xal::cairndb::UuidMsg
  std::list<ostrad::xal::cairndb::ProfileMsg> oldProfiles;    // what the entity had before
  std::list<ostrad::xal::cairndb::ProfileMsg> profiles;       // what it has now; the first is effective
  uint32_t profileType = 0;
};

using ProfileUpdateCallback = boost::function<void(const std::list<ProfileUpdate>& updates, bool fullSync)>;

class UPMService {
 public:
  explicit UPMService(const boost::shared_ptr<xal::cairndb::CairnDbClientInterface>& client);
  ~UPMService();
  UPMService(const UPMService&) = delete;
  UPMService& operator=(const UPMService&) = delete;

  void Start();
  void Stop();
  bool Running() const;

  void Subscribe(ProfileUpdateCallback callback, int32_t entityType, const std::list<int>& profileTypes,
                 bool deliverCurrent);

  // Sets the profiles of the given entities (oldProfiles is filled in here) and tells the
  // subscribers whose entity and profile types match. An empty profile list removes them.
  void Publish(std::list<ProfileUpdate> updates, bool fullSync);

  // The effective (first) profile of one entity; false when it has none of that type.
  bool GetEffectiveProfile(int32_t entityType, const std::string& entityId, uint32_t profileType,
                           ostrad::xal::cairndb::ProfileMsg* out) const;
  // Every profile one entity has now, of every profile type (types in ascending order, each
  // type's list as published); false when it has none.
  bool GetEntityProfiles(int32_t entityType, const std::string& entityId,
                         std::list<ostrad::xal::cairndb::ProfileMsg>* out) const;
  // The effective profile of every entity of the type that has one, in entity id order.
  std::list<ostrad::xal::cairndb::ProfileMsg> GetProfiles(int32_t entityType, uint32_t profileType) const;
  // One record per entity of the type that has profiles of that type (entity id, its profiles,
  // the first effective), in entity id order, appended to out.
  void GetEffectiveProfiles(int32_t entityType, uint32_t profileType, std::list<ProfileUpdate>* out) const;

  const boost::shared_ptr<xal::cairndb::CairnDbClientInterface>& client() const { return client_; }

  // The database monitor of PROFILE objects (its id at the client) and what it delivers;
  // public for the client library's callbacks and for tests.
  static constexpr uint32_t kProfileMonitorId = 105;
  static constexpr uint32_t kProfileObjectType = 105;
  void OnProfileObject(const ostrad::xal::cairndb::MonitorUpdateMsg& update);
  void OnProfileBarrier();

 private:
  struct Subscription {
    ProfileUpdateCallback callback;
    int32_t entityType;
    std::vector<int> profileTypes;
    bool Wants(int32_t entity, uint32_t profile) const;
  };
  struct Delivery {
    ProfileUpdateCallback callback;
    std::list<ProfileUpdate> updates;
    bool fullSync;
  };
  using Key = std::pair<int32_t, uint32_t>;  // entity type, profile type

  void Loop();
  void QueueLocked(Delivery delivery) XAL_REQUIRES(mutex_);
  void WatchProfiles(bool watch);

  boost::shared_ptr<xal::cairndb::CairnDbClientInterface> client_;
  mutable xal::Mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool running_ XAL_GUARDED_BY(mutex_) = false;
  std::vector<Subscription> subscriptions_ XAL_GUARDED_BY(mutex_);
  std::map<Key, std::map<std::string, std::list<ostrad::xal::cairndb::ProfileMsg>>> profiles_ XAL_GUARDED_BY(mutex_);
  std::deque<Delivery> queue_ XAL_GUARDED_BY(mutex_);
  // PROFILE objects of the database by serialised id, the profile types changed since the last
  // barrier, and whether a barrier was seen since Start.
  std::map<std::string, ostrad::xal::cairndb::ProfileMsg> dbProfiles_ XAL_GUARDED_BY(mutex_);
  std::set<uint32_t> changedTypes_ XAL_GUARDED_BY(mutex_);
  bool dbSynced_ XAL_GUARDED_BY(mutex_) = false;
  bool watching_ = false;  // Start and Stop only
  // What the client library's callbacks reach the service through; cleared by Stop, so that a
  // callback still under way at the library after that finds nothing.
  struct CallbackTarget {
    xal::Mutex mutex;
    UPMService* service XAL_GUARDED_BY(mutex) = nullptr;
  };
  std::shared_ptr<CallbackTarget> target_ = std::make_shared<CallbackTarget>();
};

}  // namespace xal::upm
