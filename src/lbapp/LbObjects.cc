// Services, virtual servers, pools and profiles: their handlers, the links between them and
// the tests that tell a changed object from an unchanged one.
#include <algorithm>

#include "lbapp/LbAppImpl.h"
#include "lbapp/LbHandlerShape.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The texts are matched to the fields of LbHandlerTexts by position alone, so the order must be
// the same in each table. A swapped pair would compile and log the wrong event.
const LbHandlerTexts kServiceTexts{"LB: Get a service update",
                                   "LB: Unable to parse cairndb service",
                                   "LB: Content of cairndb service: %1",
                                   "LB: Received Cairndb update - LBS UPDATE",
                                   "LB: Received Cairndb update - LBS DELETE",
                                   "LB: LBS NEW",
                                   "LB: Save service: %1 in cache",
                                   "LB: Found old service: %1 in cache, update it",
                                   "LB: Delete service :%1 from cache"};
const LbHandlerTexts kServerTexts{"LB: Get a virtual server update",
                                  "LB: Unable to parse cairndb virtual server",
                                  "LB: Content of cairndb virtual server: %1",
                                  "LB: Received Cairndb update - VS UPDATE",
                                  "LB: Received Cairndb update - VS DELETE",
                                  "LB: VS NEW",
                                  "LB: Save server: %1 in cache",
                                  "LB: Found old server :%1 in cache, update it",
                                  "LB: Delete server: %1 from cache"};
const LbHandlerTexts kPoolTexts{"LB: Get a pool update",
                                "LB: Unable to parse cairndb pool",
                                "LB: Content of cairndb pool: %1",
                                "LB: Received Cairndb update - Pool UPDATE",
                                "LB: Received Cairndb update - Pool DELETE",
                                "LB: Pool NEW",
                                "LB: Save pool: %1 in cache",
                                "LB: Found old pool: %1 in cache, update it",
                                "LB: Delete pool :%1 from cache"};
// The profile tables have a tenth text, which HandleProfileUpdate logs when it refuses to delete a
// profile in use. The tables above do without it: services and servers have no such refusal, and
// the pool handler has its own text in place.
const LbHandlerTexts kAppProfileTexts{"LB: Get a application profile update",
                                      "LB: Unable to parse cairndb application profile",
                                      "LB: Content of cairndb app profile: %1",
                                      "LB: Received Cairndb update - App Profile UPDATE",
                                      "LB: Received Cairndb update - App Profile DELETE",
                                      "LB: App Profile NEW",
                                      "LB: Save app profile: %1 in cache",
                                      "LB: Found old app profile: %1 in cache, update it",
                                      "LB: Delete app profile: %1 from cache",
                                      "LB: App Profile %1 is still linked with %2 virtual servers"};
const LbHandlerTexts kPersistProfileTexts{"LB: Get a persistence profile update",
                                          "LB: Unable to parse cairndb persistence profile",
                                          "LB: Content of cairndb persist profile: %1",
                                          "LB: Received Cairndb update - Persist Profile UPDATE",
                                          "LB: Received Cairndb update - Persist Profile DELETE",
                                          "LB: Persist Profile NEW",
                                          "LB: Save persist profile: %1 in cache",
                                          "LB: Found old persist profile: %1 in cache, update it",
                                          "LB: Delete persist profile: %1 from cache",
                                          "LB: Persist Profile %1 is still linked with %2 virtual servers"};

// The set drops repeated ids and sorts the rest, which Minus depends on.
LbKeySet KeysOf(const google::protobuf::RepeatedPtrField<db::UuidMsg>& ids) {
  LbKeySet out;
  for (const db::UuidMsg& id : ids) out.insert(ToUuidKey(id));
  return out;
}

// Keys of a that are not in b: {1, 2, 3} minus {2, 4} gives {1, 3}. Both sets must be ordered by
// LbKeyLess, since std::set_difference walks them side by side.
LbKeySet Minus(const LbKeySet& a, const LbKeySet& b) {
  LbKeySet out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()), LbKeyLess());
  return out;
}

// The address the writer puts: IPv4 whenever there is one, else the IPv6 bytes.
bool SameWrittenAddress(const db::IpAddressMsg& a, const db::IpAddressMsg& b) {
  // With IPv4 on both sides a change of the IPv6 bytes does not count, as it would not reach the
  // message. Two messages without any address compare as different, so such an update is not taken
  // for unchanged.
  if (a.has_ipv4() != b.has_ipv4()) return false;
  if (a.has_ipv4()) return a.ipv4() == b.ipv4();
  return a.has_ipv6() && b.has_ipv6() && a.ipv6() == b.ipv6();
}

// Two absent ids are equal, an absent and a present one are not. The ids are compared only when
// both are there.
bool SameOptionalId(bool hasA, const db::UuidMsg& a, bool hasB, const db::UuidMsg& b) {
  return hasA == hasB && (!hasA || SameId(a, b));
}

// A reference from one object to another as an update changes it: link the new target, then
// unlink the old one.
template <class Link>
void RelinkReference(bool hadOld, const db::UuidMsg& oldId, bool hasNew, const db::UuidMsg& newId, Link link) {
  if (hadOld && hasNew) {
    // An unchanged target causes no call at all, so the link sets stay as they are and no entry is
    // queued for it.
    if (SameId(oldId, newId)) return;
    link(newId, false);
    link(oldId, true);
  } else if (hasNew) {
    link(newId, false);
  } else if (hadOld) {
    link(oldId, true);
  }
}

}  // namespace

// The list of virtual servers is left out on purpose of this test: HandleServiceUpdate turns a
// change there into link and unlink calls, which queue entries of their own.
bool LbAppImpl::IsServiceChanged(const db::LbServiceMsg& cached, const db::LbServiceMsg& received) {
  if (cached.enabled() != received.enabled() || cached.log_level() != received.log_level()) return true;
  if (cached.has_display_name() != received.has_display_name() ||
      (cached.has_display_name() && cached.display_name() != received.display_name()))
    return true;
  if (cached.has_attachment() != received.has_attachment() ||
      (cached.has_attachment() && !SameId(cached.attachment().target_id(), received.attachment().target_id())))
    return true;
  return cached.size() != received.size();
}

bool LbAppImpl::IsVirtualServerChanged(const db::LbVirtualServerMsg& cached, const db::LbVirtualServerMsg& received) {
  if (cached.access_log_enabled() != received.access_log_enabled() ||
      cached.log_significant_event_only() != received.log_significant_event_only() ||
      cached.enabled() != received.enabled())
    return true;
  // Addresses are compared in the form the writer uses, while port and protocol are compared as
  // received. "80" and "080" would count as a change although both are written as the same port.
  if (!SameWrittenAddress(cached.ip_address(), received.ip_address())) return true;
  if (cached.port() != received.port() || cached.ip_protocol() != received.ip_protocol()) return true;
  if (!SameOptionalId(cached.has_pool_id(), cached.pool_id(), received.has_pool_id(), received.pool_id())) return true;
  if (cached.has_display_name() != received.has_display_name() ||
      (cached.has_display_name() && cached.display_name() != received.display_name()))
    return true;
  // Only the profile ids matter here. New contents under the same id are passed on by
  // HandleProfileUpdate, which queues the linked servers itself.
  if (!SameOptionalId(cached.has_application_profile_id(), cached.application_profile_id(),
                      received.has_application_profile_id(), received.application_profile_id()))
    return true;
  return !SameOptionalId(cached.has_persistence_profile_id(), cached.persistence_profile_id(),
                         received.has_persistence_profile_id(), received.persistence_profile_id());
}

// Brings a received service into the cache, adjusts its links to servers and queues the matching
// entry. A message that cannot be parsed changes nothing.
void LbAppImpl::HandleServiceUpdate(const std::string& value, uint32_t op) {
  auto msg = ParseForHandler<db::LbServiceMsg>(value, kServiceTexts);
  if (!msg) return;
  const LbUuidKey key = ToUuidKey(msg->id());
  auto it = _serviceCache.find(key);
  // A server missing from the cache is an error only when linking, because that link is then not
  // made. When unlinking there is no record left to clear.
  auto linkServer = [&](const LbUuidKey& server, bool unlink) {
    auto s = _virtualServerCache.find(server);
    if (s != _virtualServerCache.end()) {
      UpdateServiceServerLink(key, s->second, server, unlink);
    } else if (!unlink) {
      HAVLO_LOG(kLogError, "LB: NOT found server: %1 in cache, lost linking with service: %2", LbKeyText(server),
                LbKeyText(key));
    }
  };
  if (op == OPERATION_UPDATE) {
    HAVLO_LOG(kLogDebug, kServiceTexts.update);
    if (it == _serviceCache.end()) {
      HAVLO_LOG(kLogDebug, kServiceTexts.created);
      // The reference stays valid after the move below, since only the owning pointer changes
      // hands and the message itself stays where it is.
      const db::LbServiceMsg& received = *msg;
      // The service is stored before its servers are linked, so the cache already holds it when
      // the link functions run.
      _serviceCache[key].msg = std::move(msg);
      HAVLO_LOG(kLogInfo, kServiceTexts.save, LbKeyText(key));
      for (const db::UuidMsg& server : received.virtual_server_ids()) linkServer(ToUuidKey(server), false);
      _updateCache.AddEntry(LBS_UPDATE, key);
      return;
    }
    HAVLO_LOG(kLogInfo, kServiceTexts.found, LbKeyText(key));
    // Both key sets are copies, taken before the cached message is replaced. With old servers {A,
    // B} and new ones {B, C}, C is linked, A is unlinked and B is left alone.
    const LbKeySet oldServers = KeysOf(it->second.msg->virtual_server_ids());
    const LbKeySet newServers = KeysOf(msg->virtual_server_ids());
    // The links read the service's list: the received one from now on.
    std::unique_ptr<db::LbServiceMsg> cached = std::move(it->second.msg);
    it->second.msg = std::move(msg);
    for (const LbUuidKey& server : Minus(newServers, oldServers)) linkServer(server, false);
    for (const LbUuidKey& server : Minus(oldServers, newServers)) linkServer(server, true);
    // Tested after the links, so a service whose server list alone changed queues no entry for
    // itself; the entries for its servers are in the queue already.
    if (IsServiceChanged(*cached, *it->second.msg)) {
      _updateCache.AddEntry(LBS_UPDATE, key);
    } else {
      HAVLO_LOG(kLogDebug, "LB: Dropping message. LBS not changed");
    }
    return;
  }
  HAVLO_LOG(kLogDebug, kServiceTexts.del);
  // Deleting an unknown service queues nothing.
  if (it == _serviceCache.end()) return;
  _serviceCache.erase(it);
  HAVLO_LOG(kLogInfo, kServiceTexts.removed, LbKeyText(key));
  // The entry needs only the UUID, which key holds as a copy, so it can be queued after the record
  // is gone.
  _updateCache.AddEntry(LBS_DELETE, key);
}

// Keeps the server and its three references, to a pool, an application profile and a persistence
// profile, in step. The references are relinked even when the comparison then finds nothing to
// send.
void LbAppImpl::HandleVirtualServerUpdate(const std::string& value, uint32_t op) {
  auto msg = ParseForHandler<db::LbVirtualServerMsg>(value, kServerTexts);
  if (!msg) return;
  const LbUuidKey key = ToUuidKey(msg->id());
  auto it = _virtualServerCache.find(key);
  auto pool = [&](const db::UuidMsg& id, bool unlink) { UpdateServerPoolLink(key, id, unlink); };
  auto profile = [&](const db::UuidMsg& id, bool unlink) { UpdateServerProfileLink(key, id, unlink); };
  auto persist = [&](const db::UuidMsg& id, bool unlink) { UpdateServerPersistLink(key, id, unlink); };
  if (op == OPERATION_UPDATE) {
    HAVLO_LOG(kLogDebug, kServerTexts.update);
    if (it == _virtualServerCache.end()) {
      HAVLO_LOG(kLogDebug, kServerTexts.created);
      // Linked before it is cached: the pool link cannot reach the service side.
      if (msg->has_pool_id()) pool(msg->pool_id(), false);
      if (msg->has_application_profile_id()) profile(msg->application_profile_id(), false);
      if (msg->has_persistence_profile_id()) persist(msg->persistence_profile_id(), false);
      _virtualServerCache[key].msg = std::move(msg);
      HAVLO_LOG(kLogInfo, kServerTexts.save, LbKeyText(key));
      // The service is not set here but by UpdateServiceServerLink. As long as the record has
      // none, the write pass rejects this plain entry; linking a service queues a man-made one
      // that carries the service's UUID.
      _updateCache.AddEntry(VS_UPDATE, key);
      return;
    }
    HAVLO_LOG(kLogInfo, kServerTexts.found, LbKeyText(key));
    // Refers into the cached message, so the replacement has to wait until the links and the
    // comparison are done. Moving it up would leave this reference dangling.
    const db::LbVirtualServerMsg& old = *it->second.msg;
    RelinkReference(old.has_pool_id(), old.pool_id(), msg->has_pool_id(), msg->pool_id(), pool);
    RelinkReference(old.has_application_profile_id(), old.application_profile_id(),
                    msg->has_application_profile_id(), msg->application_profile_id(), profile);
    RelinkReference(old.has_persistence_profile_id(), old.persistence_profile_id(),
                    msg->has_persistence_profile_id(), msg->persistence_profile_id(), persist);
    if (IsVirtualServerChanged(old, *msg)) {
      _updateCache.AddEntry(VS_UPDATE, key);
    } else {
      HAVLO_LOG(kLogDebug, "LB: Dropping message. Virtual server not changed");
    }
    // Only the message is replaced; the serviceId in the record survives the update.
    it->second.msg = std::move(msg);
    return;
  }
  HAVLO_LOG(kLogDebug, kServerTexts.del);
  if (it == _virtualServerCache.end()) return;
  // The links go before the record is erased, because UpdateServerPoolLink reads the server's
  // service from it. After the erase that lookup would fail, and the pool would keep a service
  // that may no longer use it.
  if (msg->has_pool_id()) pool(msg->pool_id(), true);
  if (msg->has_application_profile_id()) profile(msg->application_profile_id(), true);
  if (msg->has_persistence_profile_id()) persist(msg->persistence_profile_id(), true);
  _updateCache.AddEntry(VS_DELETE, key);
  _virtualServerCache.erase(key);
  HAVLO_LOG(kLogInfo, kServerTexts.removed, LbKeyText(key));
}

// Unlike services and servers, pools are not compared with the cached version: each parsed update
// queues a POOL_UPDATE, even an identical one.
void LbAppImpl::HandlePoolUpdate(const std::string& value, uint32_t op) {
  auto msg = ParseForHandler<db::LbPoolMsg>(value, kPoolTexts);
  if (!msg) return;
  const LbUuidKey key = ToUuidKey(msg->id());
  auto it = _poolCache.find(key);
  auto container = [&](const db::UuidMsg& id, bool unlink) { UpdatePoolContainerLink(key, id, unlink); };
  // Worked out before msg is moved into the cache below, after which it can no longer be read.
  const bool hasContainer = msg->has_member_group() && msg->member_group().has_container_id();
  if (op == OPERATION_UPDATE) {
    HAVLO_LOG(kLogDebug, kPoolTexts.update);
    if (it == _poolCache.end()) {
      HAVLO_LOG(kLogDebug, kPoolTexts.created);
      if (hasContainer) container(msg->member_group().container_id(), false);
      _poolCache[key].msg = std::move(msg);
      HAVLO_LOG(kLogInfo, kPoolTexts.save, LbKeyText(key));
    } else {
      HAVLO_LOG(kLogInfo, kPoolTexts.found, LbKeyText(key));
      const db::LbPoolMsg& old = *it->second.msg;
      const bool hadContainer = old.has_member_group() && old.member_group().has_container_id();
      // Reading an id from an absent group is allowed, as protobuf getters then return a default
      // instance. The two flags decide whether the ids are used.
      RelinkReference(hadContainer, old.member_group().container_id(), hasContainer, msg->member_group().container_id(),
                      container);
      // The record itself stays, and with it the sets of linked services and servers that the link
      // functions have gathered. GetPoolUpdateSize needs those services, or the entry gets size 0.
      it->second.msg = std::move(msg);
    }
    _updateCache.AddEntry(POOL_UPDATE, key);
    return;
  }
  HAVLO_LOG(kLogDebug, kPoolTexts.del);
  if (it == _poolCache.end()) return;
  // A pool that servers still refer to is neither erased nor queued for deletion. The servers have
  // to be moved or deleted first, and the delete has to arrive again after that.
  if (!it->second.virtualServers.empty()) {
    HAVLO_LOG(kLogError, "LB: Pool %1 is still linked with %2 virtual servers", LbKeyText(key),
              static_cast<unsigned long>(it->second.virtualServers.size()));
    return;
  }
  // A plain delete names no service of its own. With the record erased on the next line, both
  // passes find no pool and produce an entry with a service count of 0.
  _updateCache.AddEntry(POOL_DELETE, key);
  _poolCache.erase(it);
  HAVLO_LOG(kLogInfo, kPoolTexts.removed, LbKeyText(key));
}

// Profiles have no entry type of their own. Their values travel inside the entries of the servers
// that use them, so an update queues those servers, and a new profile, which has no linked servers
// yet, queues nothing.
template <class Record, class Msg>
void LbAppImpl::HandleProfileUpdate(LbKeyMap<Record>& cache, const std::string& value, uint32_t op,
                                    const LbHandlerTexts& texts) {
  auto msg = ParseForHandler<Msg>(value, texts);
  if (!msg) return;
  const LbUuidKey key = ToUuidKey(msg->id());
  auto it = cache.find(key);
  if (op == OPERATION_UPDATE) {
    HAVLO_LOG(kLogDebug, texts.update);
    if (it == cache.end()) {
      HAVLO_LOG(kLogDebug, texts.created);
      cache[key].msg = std::move(msg);
      HAVLO_LOG(kLogInfo, texts.save, LbKeyText(key));
      return;
    }
    HAVLO_LOG(kLogInfo, texts.found, LbKeyText(key));
    for (const LbUuidKey& server : it->second.virtualServers) {
      auto s = _virtualServerCache.find(server);
      // A man-made entry has to carry a service, so servers without one are passed over. They pick
      // up the new profile when a service is linked and their entry is written.
      if (s != _virtualServerCache.end() && !IsZeroKey(s->second.serviceId))
        _updateCache.AddManMadeEntry(VS_UPDATE, server, s->second.serviceId);
    }
    // The linked servers stay in the record. The queued entries hold only keys, and the write pass
    // reads the profile from the cache, so it sees this new message.
    it->second.msg = std::move(msg);
    return;
  }
  HAVLO_LOG(kLogDebug, texts.del);
  if (it == cache.end()) return;
  // Same rule as for pools: a profile in use stays cached, so the writer can still find its
  // timeouts.
  if (!it->second.virtualServers.empty()) {
    HAVLO_LOG(kLogError, texts.stillLinked, LbKeyText(key),
              static_cast<unsigned long>(it->second.virtualServers.size()));
    return;
  }
  cache.erase(it);
  HAVLO_LOG(kLogInfo, texts.removed, LbKeyText(key));
}

void LbAppImpl::HandleAppProfileUpdate(const std::string& value, uint32_t op) {
  HandleProfileUpdate<LbAppProfileCache::mapped_type, db::LbApplicationProfileMsg>(_appProfileCache, value, op,
                                                                                  kAppProfileTexts);
}

void LbAppImpl::HandlePersistProfileUpdate(const std::string& value, uint32_t op) {
  HandleProfileUpdate<LbPersistProfileCache::mapped_type, db::LbPersistenceProfileMsg>(_persistProfileCache, value,
                                                                                      op, kPersistProfileTexts);
}

// ---- links ----

void LbAppImpl::UpdateServiceServerLink(const LbUuidKey& service, LbVirtualServerRecord& server,
                                        const LbUuidKey& serverKey, bool unlink) {
  // The record may lack a message or a pool; then only the link between service and server is
  // changed.
  const bool hasPool = server.msg && server.msg->has_pool_id();
  if (!unlink) {
    server.serviceId = service;
    HAVLO_LOG(kLogInfo, "LB: Link service: %1 with server: %2", LbKeyText(service), LbKeyText(serverKey));
    // Queued as man-made with the service's UUID, so the server is sent even if its own contents
    // did not change. The pool follows, as it now serves this service too.
    _updateCache.AddManMadeEntry(VS_UPDATE, serverKey, service);
    if (hasPool) UpdateServicePoolLink(service, serverKey, server.msg->pool_id(), false);
    return;
  }
  // Cleared only if it still names this service. When a server moves from S1 to S2 and the update
  // of S2 comes first, the later unlink from S1 must not wipe out S2.
  if (server.serviceId == service) server.serviceId = LbUuidKey{};
  HAVLO_LOG(kLogInfo, "LB: Unlink service: %1 with server: %2", LbKeyText(service), LbKeyText(serverKey));
  // The delete is queued in either case and carries the service, because the record may now hold
  // none or another one.
  _updateCache.AddManMadeEntry(VS_DELETE, serverKey, service);
  if (hasPool) {
    HAVLO_LOG(kLogInfo, "LB: calling UpdateServicePoolLink to unlink pool with service");
    UpdateServicePoolLink(service, serverKey, server.msg->pool_id(), true);
  }
}

void LbAppImpl::UpdateServicePoolLink(const LbUuidKey& service, const LbUuidKey& server, const db::UuidMsg& pool,
                                      bool unlink) {
  const LbUuidKey poolKey = ToUuidKey(pool);
  auto p = _poolCache.find(poolKey);
  // Without a cached pool there is no set to change and nothing is queued.
  if (p == _poolCache.end()) return;
  LbKeySet& services = p->second.services;
  if (!unlink) {
    // The set holds each service once. If another server of the same service already brought the
    // pool in, the insert fails and no second entry is needed.
    if (!services.insert(service).second) return;
    HAVLO_LOG(kLogInfo, "LB: Link service: %1 with pool: %2", LbKeyText(service), LbKeyText(poolKey));
    _updateCache.AddManMadeEntry(POOL_UPDATE, poolKey, service);
    return;
  }
  auto s = _serviceCache.find(service);
  if (s != _serviceCache.end() && s->second.msg) {
    // Still used when another server of the service names the pool.
    for (const db::UuidMsg& other : s->second.msg->virtual_server_ids()) {
      const LbUuidKey otherKey = ToUuidKey(other);
      // The leaving server must not count as a user. Its cached message can still name the pool,
      // since HandleVirtualServerUpdate replaces that message only after relinking.
      if (otherKey == server) continue;
      auto o = _virtualServerCache.find(otherKey);
      if (o != _virtualServerCache.end() && o->second.msg && o->second.msg->has_pool_id() &&
          SameId(o->second.msg->pool_id(), pool))
        return;
    }
    // Reached when no other cached server of the service names the pool. If V1 and V2 share it,
    // unlinking V1 returns in the loop; once V2 has left as well, the service is removed and the
    // delete is queued.
    services.erase(service);
    HAVLO_LOG(kLogInfo, "LB: Unlink service: %1 with pool: %2", LbKeyText(service), LbKeyText(poolKey));
    _updateCache.AddManMadeEntry(POOL_DELETE, poolKey, service);
    return;
  }
  // If the service is no longer cached, its list cannot be searched, so the link is simply removed
  // and no delete is queued for the pool.
  services.erase(service);
  HAVLO_LOG(kLogInfo, "LB: Unlink service: %1 with pool: %2", LbKeyText(service), LbKeyText(poolKey));
}

// Works on two levels: the pool's set of servers, which blocks its deletion, and through the
// server's service the pool's set of services, which goes into the pool entries.
void LbAppImpl::UpdateServerPoolLink(const LbUuidKey& server, const db::UuidMsg& pool, bool unlink) {
  const LbUuidKey poolKey = ToUuidKey(pool);
  auto p = _poolCache.find(poolKey);
  if (p == _poolCache.end()) {
    if (!unlink) {
      HAVLO_LOG(kLogError, "LB: NOT found pool: %1 in cache, lost linking with server: %2", LbKeyText(poolKey),
                LbKeyText(server));
    }
    return;
  }
  if (!unlink) {
    // Both sets ignore repeats, so linking twice or unlinking a server that was not linked does no
    // harm.
    p->second.virtualServers.insert(server);
    HAVLO_LOG(kLogInfo, "LB: Link server: %1 with pool: %2", LbKeyText(server), LbKeyText(poolKey));
  } else {
    p->second.virtualServers.erase(server);
    HAVLO_LOG(kLogInfo, "LB: UnLink server: %1 with pool: %2", LbKeyText(server), LbKeyText(poolKey));
  }
  // A server that is not cached yet or has no service ends here. Its pool is tied to the service
  // later, when UpdateServiceServerLink runs.
  auto s = _virtualServerCache.find(server);
  if (s != _virtualServerCache.end() && !IsZeroKey(s->second.serviceId))
    UpdateServicePoolLink(s->second.serviceId, server, pool, unlink);
}

namespace {

// The overloads let LinkMember work on records whose sets have different names: virtualServers in
// a profile, pools in a container.
template <class Msg>
LbKeySet& MembersOf(LbProfileRecord<Msg>& r) {
  return r.virtualServers;
}
LbKeySet& MembersOf(LbContainerRecord& r) { return r.pools; }

// The one shape of the server-profile, server-persist and pool-container links.
template <class Cache>
void LinkMember(Cache& cache, const LbUuidKey& member, const db::UuidMsg& target, bool unlink, const char* linkText,
                const char* unlinkText, const char* missingText) {
  const LbUuidKey targetKey = ToUuidKey(target);
  auto it = cache.find(targetKey);
  // A missing target is logged only when linking. The link is not remembered, so a target that
  // arrives later starts with an empty set.
  if (it == cache.end()) {
    if (!unlink) {
      // This text takes the target first and the member second, the reverse of the link and unlink
      // texts, so new texts have to keep to that order.
      HAVLO_LOG(kLogError, missingText, LbKeyText(targetKey), LbKeyText(member));
    }
    return;
  }
  if (!unlink) {
    MembersOf(it->second).insert(member);
    HAVLO_LOG(kLogInfo, linkText, LbKeyText(member), LbKeyText(targetKey));
  } else {
    MembersOf(it->second).erase(member);
    HAVLO_LOG(kLogInfo, unlinkText, LbKeyText(member), LbKeyText(targetKey));
  }
}

}  // namespace

// The set filled here tells HandleProfileUpdate which servers to send again and whether the
// profile may be deleted. No entry is queued; that is up to the server's handler.
void LbAppImpl::UpdateServerProfileLink(const LbUuidKey& server, const db::UuidMsg& profile, bool unlink) {
  LinkMember(_appProfileCache, server, profile, unlink, "LB: Link server: %1 with profile: %2",
             "LB: UnLink server: %1 with profile: %2", "LB: NOT found profile: %1 in cache, lost linking with server: %2");
}

void LbAppImpl::UpdateServerPersistLink(const LbUuidKey& server, const db::UuidMsg& profile, bool unlink) {
  LinkMember(_persistProfileCache, server, profile, unlink, "LB: Link server: %1 with persist: %2",
             "LB: UnLink server: %1 with persist: %2", "LB: NOT found persist: %1 in cache, lost linking with server: %2");
}

// Here the member is the pool and the target the container, so the container's record collects the
// pools whose member group refers to it.
void LbAppImpl::UpdatePoolContainerLink(const LbUuidKey& pool, const db::UuidMsg& container, bool unlink) {
  LinkMember(_containerCache, pool, container, unlink, "LB: Link pool: %1 with container: %2",
             "LB: UnLink pool: %1 with container: %2", "LB: NOT found container: %1 in cache, lost linking with pool: %2");
}

}  // namespace Havlo
