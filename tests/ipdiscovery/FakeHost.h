// The config app as IP discovery sees it, for the tests of this folder: a port table, desired
// properties and runtime entries set by the test, and a record of what IP discovery handed back.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "configapp/ipdisc/IpDiscoveryHost.h"
#include "runtime/GlobalLock.h"

namespace Havlo::test {

// Stands in for the config app by answering lookups from plain containers that a test fills and by
// recording what IP discovery gives back. A test sets ports, desired properties, runtime entries
// and the query answer first, then drives IP discovery, then reads the recorded writes, hand-overs
// and queries. Port lookups scan the table in order and return copies, so with duplicate ids the
// first entry wins and an unknown id gives nullopt.
class FakeIpDiscoveryHost : public IpDiscoveryHost {
 public:
  std::optional<IpDiscPortInfo> PortByVif(const std::string& vifId) override XAL_REQUIRES(processMutex) {
    for (const auto& p : ports)
      if (p.vifId == vifId) return p;
    return std::nullopt;
  }
  std::optional<IpDiscPortInfo> PortByLsp(const std::string& lspId) override XAL_REQUIRES(processMutex) {
    for (const auto& p : ports)
      if (p.lspId == lspId) return p;
    return std::nullopt;
  }
  std::vector<IpDiscPortInfo> PortsOfLs(const std::string& lsId) override XAL_REQUIRES(processMutex) {
    std::vector<IpDiscPortInfo> out;
    for (const auto& p : ports)
      if (p.lswitchId == lsId) out.push_back(p);
    return out;
  }
  // Keyed by type, id and property together. A property stored as an empty string is still found;
  // nullopt means that the test never set it.
  std::optional<std::string> DesiredProperty(uint32_t type, const std::string& id, uint32_t property) override XAL_REQUIRES(processMutex) {
    auto it = desired.find({type, id, property});
    if (it == desired.end()) return std::nullopt;
    return it->second;
  }
  bool HasRuntimeEntry(uint32_t type, const std::string& id, uint32_t property) override XAL_REQUIRES(processMutex) {
    return runtimeEntries.count({type, id, property}) > 0;
  }
  // The method argument is ignored: whatever the test lists counts as discovered.
  std::vector<std::string> VifsWithDiscoveryMethod(uint32_t) override XAL_REQUIRES(processMutex) { return guestToolsVifs; }
  void UpdateRuntimeState(const std::list<CairnDBUpdateMsg>& records) override XAL_REQUIRES(processMutex) {
    std::lock_guard<std::mutex> g(mu);
    runtimeWrites.push_back(records);
    // The callback runs with mu held and after the write is recorded, so it must not lock mu
    // itself or it would deadlock.
    if (onRuntimeWrite) onRuntimeWrite(records);
  }
  void OnIpDiscoveryUpdate(const std::list<CairnDBUpdateMsg>& records, bool vifConnectionUpdate) override {
    handOvers.emplace_back(records, vifConnectionUpdate);
  }
  void QueryObjects(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>& requests, QueryDone done) override {
    std::lock_guard<std::mutex> g(mu);
    queries.push_back(requests);
    // The answer comes on the caller's thread before QueryObjects returns, with mu still held; a
    // done callback that issued another query would lock mu twice.
    done(queryStatus, queryResult);
  }

  std::vector<IpDiscPortInfo> ports;
  std::map<std::tuple<uint32_t, std::string, uint32_t>, std::string> desired;
  std::set<std::tuple<uint32_t, std::string, uint32_t>> runtimeEntries;
  std::vector<std::string> guestToolsVifs;
  int queryStatus = 0;
  std::list<ostrad::xal::cairndb::TypedObjectMsg> queryResult;
  std::function<void(const std::list<CairnDBUpdateMsg>&)> onRuntimeWrite;

  std::mutex mu;
  std::vector<std::list<CairnDBUpdateMsg>> runtimeWrites;
  std::vector<std::pair<std::list<CairnDBUpdateMsg>, bool>> handOvers;
  std::vector<std::list<ostrad::xal::cairndb::ObjectRequestMsg>> queries;
};

}  // namespace Havlo::test
