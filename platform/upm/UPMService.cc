/*
 * Holds the current profiles per entity and profile type, and hands changes to subscribers from
 * one worker thread. Publish updates the table and queues a delivery for each matching
 * subscription; Loop takes deliveries off the queue and calls the callbacks. Given a database
 * client, PROFILE objects are gathered in a second table, and each barrier turns the types touched
 * since the last one into a Publish for the node. mutex_ guards both tables, the subscriptions and
 * the queue, and is free while callbacks run.
 */
#include "platform/upm/UPMService.h"

#include <algorithm>

#include "platform/cairndb/CairnDbClient.h"
#include "platform/xallog/Logger.h"

namespace xal::upm {

std::atomic<int32_t> library_log_level{4};

UPMService::UPMService(const boost::shared_ptr<xal::cairndb::CairnDbClientInterface>& client) : client_(client) {}

UPMService::~UPMService() { Stop(); }

// An empty type list matches every profile type, but the entity type must always be equal.
bool UPMService::Subscription::Wants(int32_t entity, uint32_t profile) const {
  if (entity != entityType) return false;
  return profileTypes.empty() ||
         std::find(profileTypes.begin(), profileTypes.end(), static_cast<int>(profile)) != profileTypes.end();
}

void UPMService::Start() {
  {
    xal::LockGuard lock(mutex_);
    if (running_) return;
    running_ = true;
    // Makes the next barrier count as the first one again, and so as a full sync.
    dbSynced_ = false;
    thread_ = std::thread([this]() { Loop(); });
  }
  // Called without mutex_. A database callback locks the target's mutex and then mutex_, while
  // WatchProfiles locks the target's; holding mutex_ here would reverse that order and could
  // deadlock.
  WatchProfiles(true);
}

void UPMService::Stop() {
  {
    xal::LockGuard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  // With a watch on, this waits for a database callback in progress, since the callback holds the
  // target's mutex while it uses the service.
  WatchProfiles(false);
  wake_.notify_all();
  // Joined without mutex_, which Loop needs in order to return. A subscriber's callback must not
  // call Stop, because the worker cannot join itself.
  if (thread_.joinable()) thread_.join();
  // The callbacks often hold references to their owners, which hold the service: let go.
  std::vector<Subscription> subscriptions;
  // Both locals outlive the locked block below, so the callbacks, and whatever they own, are
  // destroyed after mutex_ is released.
  std::deque<Delivery> queue;
  {
    xal::LockGuard lock(mutex_);
    subscriptions.swap(subscriptions_);
    queue.swap(queue_);
  }
}

bool UPMService::Running() const {
  xal::LockGuard lock(mutex_);
  return running_;
}

void UPMService::QueueLocked(Delivery delivery) {
  // An empty full sync is kept: a subscriber asking for the current state of an empty table still
  // learns that there is nothing.
  if (delivery.updates.empty() && !delivery.fullSync) return;
  queue_.push_back(std::move(delivery));
  wake_.notify_all();
}

void UPMService::Subscribe(ProfileUpdateCallback callback, int32_t entityType, const std::list<int>& profileTypes,
                           bool deliverCurrent) {
  if (!callback) return;
  // One lock covers the snapshot and the new subscription. A Publish therefore comes wholly
  // before, and is in the snapshot, or wholly after, and is delivered as a change; none is lost or
  // repeated.
  xal::LockGuard lock(mutex_);
  Subscription sub{callback, entityType, std::vector<int>(profileTypes.begin(), profileTypes.end())};
  if (deliverCurrent) {
    Delivery current{callback, {}, true};
    for (auto& [key, entities] : profiles_) {
      if (!sub.Wants(key.first, key.second)) continue;
      for (auto& [id, list] : entities) {
        // oldProfiles stays empty in a snapshot, since nothing is being replaced.
        ProfileUpdate u;
        u.entityType = key.first;
        u.entityId = id;
        u.profileType = key.second;
        u.profiles = list;
        current.updates.push_back(std::move(u));
      }
    }
    QueueLocked(std::move(current));
  }
  subscriptions_.push_back(std::move(sub));
}

void UPMService::Publish(std::list<ProfileUpdate> updates, bool fullSync) {
  // The table and the queue change under one lock, so deliveries are queued in the same order as
  // the table changes, whichever threads publish.
  xal::LockGuard lock(mutex_);
  for (auto& u : updates) {
    auto& entities = profiles_[{u.entityType, u.profileType}];
    auto it = entities.find(u.entityId);
    // Taken from the table, replacing whatever the caller put there. If one list names an entity
    // and type twice, the second update sees the first one's profiles as old.
    u.oldProfiles = it == entities.end() ? std::list<ostrad::xal::cairndb::ProfileMsg>() : it->second;
    if (u.profiles.empty()) {
      if (it != entities.end()) entities.erase(it);
    } else {
      entities[u.entityId] = u.profiles;
    }
  }
  for (const auto& sub : subscriptions_) {
    // Each subscription gets its own delivery, holding only the updates it wants, in the order
    // given.
    Delivery d{sub.callback, {}, fullSync};
    for (const auto& u : updates)
      if (sub.Wants(u.entityType, u.profileType)) d.updates.push_back(u);
    if (!d.updates.empty()) QueueLocked(std::move(d));
  }
}

bool UPMService::GetEffectiveProfile(int32_t entityType, const std::string& entityId, uint32_t profileType,
                                     ostrad::xal::cairndb::ProfileMsg* out) const {
  xal::LockGuard lock(mutex_);
  auto key = profiles_.find({entityType, profileType});
  if (key == profiles_.end()) return false;
  auto it = key->second.find(entityId);
  if (it == key->second.end() || it->second.empty()) return false;
  // out may be null when only the answer matters; it is left alone when the result is false.
  if (out != nullptr) *out = it->second.front();
  return true;
}

bool UPMService::GetEntityProfiles(int32_t entityType, const std::string& entityId,
                                   std::list<ostrad::xal::cairndb::ProfileMsg>* out) const {
  xal::LockGuard lock(mutex_);
  bool found = false;
  for (const auto& [key, entities] : profiles_) {
    // The map is keyed by entity type and then profile type, so the matches come in ascending
    // profile type. They are appended to out, which is not cleared.
    if (key.first != entityType) continue;
    auto it = entities.find(entityId);
    if (it == entities.end() || it->second.empty()) continue;
    found = true;
    if (out != nullptr) out->insert(out->end(), it->second.begin(), it->second.end());
  }
  return found;
}

std::list<ostrad::xal::cairndb::ProfileMsg> UPMService::GetProfiles(int32_t entityType, uint32_t profileType) const {
  xal::LockGuard lock(mutex_);
  std::list<ostrad::xal::cairndb::ProfileMsg> out;
  auto key = profiles_.find({entityType, profileType});
  if (key == profiles_.end()) return out;
  for (auto& [id, list] : key->second)
    if (!list.empty()) out.push_back(list.front());
  return out;
}

void UPMService::GetEffectiveProfiles(int32_t entityType, uint32_t profileType, std::list<ProfileUpdate>* out) const {
  xal::LockGuard lock(mutex_);
  auto key = profiles_.find({entityType, profileType});
  if (key == profiles_.end()) return;
  for (auto& [id, list] : key->second) {
    if (list.empty()) continue;
    // oldProfiles is left empty, and unlike the queries above that return bool, this one needs a
    // non-null out.
    ProfileUpdate record;
    record.entityType = entityType;
    record.entityId = id;
    record.profiles = list;
    record.profileType = profileType;
    out->push_back(std::move(record));
  }
}

void UPMService::WatchProfiles(bool watch) {
  // Without a client there is nothing to watch, and profiles arrive through Publish alone.
  if (!client_ || watching_ == watch) return;
  ostrad::xal::cairndb::MonitorStatementMsg statement;
  statement.mutable_statement()->set_object_type(kProfileObjectType);
  if (!watch) {
    {
      xal::LockGuard lock(target_->mutex);
      // The callbacks test this pointer under the same mutex, so a later one does nothing.
      target_->service = nullptr;
    }
    client_->ConfigureMonitor({}, {statement}, kProfileMonitorId, 1);
    watching_ = false;
    return;
  }
  {
    xal::LockGuard lock(target_->mutex);
    // Set before the callbacks are registered, so that the first update already finds the service.
    target_->service = this;
  }
  // The callbacks hold this shared pointer rather than the service, so the target outlives the
  // service for as long as the client keeps them.
  std::shared_ptr<CallbackTarget> target = target_;
  client_->RegisterMonitorCallbacks(
      kProfileMonitorId,
      [target](const ostrad::xal::cairndb::MonitorUpdateMsg& u) {
        xal::LockGuard lock(target->mutex);
        if (target->service) target->service->OnProfileObject(u);
      },
      [target] {
        xal::LockGuard lock(target->mutex);
        if (target->service) target->service->OnProfileBarrier();
      },
      1);
  watching_ = client_->ConfigureMonitor({statement}, {}, kProfileMonitorId, 1);
}

// Only records the change; nothing is published until the barrier, so subscribers do not see half
// a transaction.
void UPMService::OnProfileObject(const ostrad::xal::cairndb::MonitorUpdateMsg& update) {
  if (update.object_type() != kProfileObjectType) return;
  ostrad::xal::cairndb::ProfileMsg profile;
  ostrad::xal::cairndb::ProfileOpMsg op;
  if (!profile.ParseFromString(update.object_body()) || !op.ParseFromString(update.op_body())) {
    if (library_log_level >= 2 && xal::Logger::logLevel >= 2)
      xal::Logger(2).s2comp("xal-upm").put("PROFILE object that does not parse dropped");
    return;
  }
  const std::string key = profile.id().SerializeAsString();
  xal::LockGuard lock(mutex_);
  auto it = dbProfiles_.find(key);
  // The stored type is marked as well as the new one. If an object moves from type 4 to type 9,
  // both are published again, and type 4 no longer lists it.
  if (it != dbProfiles_.end()) changedTypes_.insert(it->second.profile_type());
  // A removal relies on the stored copy for its type, so clearing an unknown id marks nothing.
  if (op.op().op() == ostrad::xal::cairndb::OpMsg::CLEAR) {
    if (it != dbProfiles_.end()) dbProfiles_.erase(it);
    return;
  }
  changedTypes_.insert(profile.profile_type());
  dbProfiles_[key] = profile;
}

void UPMService::OnProfileBarrier() {
  std::list<ProfileUpdate> updates;
  bool fullSync = false;
  {
    xal::LockGuard lock(mutex_);
    fullSync = !dbSynced_;
    dbSynced_ = true;
    for (uint32_t type : changedTypes_) {
      // The entity id stays empty, as the node is the one entity of its type here.
      ProfileUpdate u;
      u.entityType = kEntityTransportNode;
      u.profileType = type;
      // The whole list is rebuilt, not just the difference. If the last object of a type was
      // cleared, the list is empty and Publish removes the node's entry for that type.
      for (const auto& [id, p] : dbProfiles_)
        if (p.profile_type() == type) u.profiles.push_back(p);
      updates.push_back(std::move(u));
    }
    changedTypes_.clear();
  }
  // Publish locks mutex_ itself, so it is called after the block above has released it.
  if (!updates.empty() || fullSync) Publish(std::move(updates), fullSync);
}

void UPMService::Loop() {
  xal::UniqueLock lock(mutex_);
  while (true) {
    lock.Wait(wake_, [this]() XAL_REQUIRES(mutex_) { return !running_ || !queue_.empty(); });
    // Tested before the queue, so a stop drops waiting deliveries instead of working through them.
    if (!running_) return;
    Delivery d = std::move(queue_.front());
    queue_.pop_front();
    // Released for the callback, which may then call the queries or Publish; a slow one delays
    // later deliveries but not the publishers.
    lock.unlock();
    try {
      // A std::exception from one callback is logged and the loop goes on to the next delivery;
      // the failed one is not retried.
      d.callback(d.updates, d.fullSync);
    } catch (const std::exception& e) {
      if (library_log_level >= 2 && xal::Logger::logLevel >= 2)
        xal::Logger(2).s2comp("xal-upm").put("Profile update callback failed: %s", e.what());
    }
    lock.lock();
  }
}

}  // namespace xal::upm
