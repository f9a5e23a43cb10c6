// The load-balancer app's object caches: every load-balancer object of the desired
// configuration by its 16-byte key, with the links between the objects.
//
// Contract: plain data owned by the app (LbAppImpl); used on the dispatcher thread only. A key
// holds a UUID's high 64-bit half, then its low half, each in host byte order; keys order
// bytewise. The all-zero key names no object.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

using LbUuidKey = std::array<uint8_t, 16>;
// Bytewise order (that of memcmp) as two big-endian word compares.
struct LbKeyLess {
  bool operator()(const LbUuidKey& a, const LbUuidKey& b) const noexcept {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&b0, b.data(), 8);
    if (a0 != b0) return __builtin_bswap64(a0) < __builtin_bswap64(b0);
    std::memcpy(&a1, a.data() + 8, 8);
    std::memcpy(&b1, b.data() + 8, 8);
    return __builtin_bswap64(a1) < __builtin_bswap64(b1);
  }
};
template <class Value>
using LbKeyMap = std::map<LbUuidKey, Value, LbKeyLess>;
using LbKeySet = std::set<LbUuidKey, LbKeyLess>;

LbUuidKey ToUuidKey(const ostrad::xal::cairndb::UuidMsg& id);
ostrad::xal::cairndb::UuidMsg ToUuidMsg(const LbUuidKey& key);
bool IsZeroKey(const LbUuidKey& key);
// The canonical UUID text of a key or an id.
std::string LbKeyText(const LbUuidKey& key);
std::string LbIdText(const ostrad::xal::cairndb::UuidMsg& id);
// Both halves equal.
bool SameId(const ostrad::xal::cairndb::UuidMsg& a, const ostrad::xal::cairndb::UuidMsg& b);

struct LbServiceRecord {
  std::unique_ptr<ostrad::xal::cairndb::LbServiceMsg> msg;
};
struct LbVirtualServerRecord {
  std::unique_ptr<ostrad::xal::cairndb::LbVirtualServerMsg> msg;
  LbUuidKey serviceId{};  // the service whose list holds this server; zero when none
};
struct LbPoolRecord {
  std::unique_ptr<ostrad::xal::cairndb::LbPoolMsg> msg;
  LbKeySet virtualServers;
  LbKeySet services;  // reached through their virtual servers
};
template <class Msg>
struct LbProfileRecord {
  std::unique_ptr<Msg> msg;
  LbKeySet virtualServers;
};
struct LbContainerRecord {
  std::unique_ptr<ostrad::xal::cairndb::ContainerMsg> msg;
  LbKeySet pools;  // pools whose member group names the container
};
struct LbLspRecord {
  std::unique_ptr<ostrad::xal::cairndb::EntityGroupRelationMsg> msg;
  LbKeySet containers;
};
struct LbVifLspRecord {
  uint32_t refCount = 0;  // container links of the port
  uint8_t pendingDelete = 0;
};

using LbServiceCache = LbKeyMap<LbServiceRecord>;
using LbVirtualServerCache = LbKeyMap<LbVirtualServerRecord>;
using LbPoolCache = LbKeyMap<LbPoolRecord>;
using LbAppProfileCache = LbKeyMap<LbProfileRecord<ostrad::xal::cairndb::LbApplicationProfileMsg>>;
using LbPersistProfileCache = LbKeyMap<LbProfileRecord<ostrad::xal::cairndb::LbPersistenceProfileMsg>>;
using LbContainerCache = LbKeyMap<LbContainerRecord>;
using LbLspCache = LbKeyMap<LbLspRecord>;
using LbContainerLspMap = LbKeyMap<LbKeySet>;
using LbVifLspSet = LbKeyMap<LbVifLspRecord>;

// The caches the update list reads (not owned).
struct LbCacheRefs {
  LbServiceCache* services = nullptr;
  LbVirtualServerCache* virtualServers = nullptr;
  LbPoolCache* pools = nullptr;
  LbAppProfileCache* appProfiles = nullptr;
  LbContainerCache* containers = nullptr;
  LbLspCache* lsps = nullptr;
  LbContainerLspMap* containerLsps = nullptr;
  LbPersistProfileCache* persistProfiles = nullptr;
};

}  // namespace Havlo
