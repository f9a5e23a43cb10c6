// The builders of the cache and configuration object dumps, shared by their handlers.
//
// Contract: each builder takes the process-wide recursive mutex only for its one copy out of a
// cache and builds the JSON without it. The capped builders stop at kCliDisplayCap rows and
// then write one warning record with the whole count.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "cli/CliJson.h"
#include "smartnic/DemuxNode.h"
#include "statecache/StateCacheEntry.h"

namespace Havlo {

class CliServerImpl;

inline constexpr size_t kCliDisplayCap = 60000;

// Object rows; idIsText: the id printed as stored, otherwise as UUID text (but object type
// 219 as stored).
Json ConfigEntriesToJson(const std::list<StateCacheEntry>& entries, bool idIsText);
// At most kCliDisplayCap rows of desired config entries (UUID ids).
Json ConfigEntriesToJsonCapped(const std::list<StateCacheEntry>& entries);
Json BuildConfigCacheJson(const CliServerImpl& server, bool local);
Json BuildL2CacheJson(const CliServerImpl& server, bool local);
Json BuildL3CacheJson(const CliServerImpl& server);
// The pretty JSON text of one L2 value.
std::string L2ValueToJsonText(const std::string& value, uint32_t propertyType);
Json BuildConfigObjectsJson(const CliServerImpl& server, uint32_t objectType);
// The logical switches of desired entries: an array of switch objects, or one object.
std::string LogicalSwitchesToJson(const std::list<StateCacheEntry>& entries);
std::string LogicalSwitchToJson(const std::list<StateCacheEntry>& entries);
// The nine texts of a demultiplexer node, typeName as its Type.
DemuxNodeInfo PrintDemuxNode(const DemuxNode& node, const std::string& typeName);

}  // namespace Havlo
