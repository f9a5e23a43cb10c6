// The overlay (L2) app as start-up, the BFD session app and the control-socket CLI use it.
//
// Contract: a dispatcher component (component 6, L2APP), intrusively counted; its
// implementation (L2App::Create, src/l2app/L2AppImpl.h) owns the overlay kernel channel.
// Create throws when a non-empty subtree lacks "pyxlink.path". Start-up calls Create, Start(),
// StartPeriodicTimer() once after the database client has started (it starts the channel and
// the out-of-sync query timer), and Stop() at shutdown, all on the main thread, without the
// process-wide mutex. The BFD session app sends through IL2App and reads the switch IDs of
// VNIs and routing domains with the process-wide mutex held; the CLI holds it for
// GetRoutingDomainLSMap, and SimulateOutOfSync takes it itself.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "l2app/IL2App.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "statecache/Component.h"

namespace Havlo {

class StateCache;
class StateCacheConfigTable;
class MsgDispatcher;

class L2App : public Component, public IL2App {
 public:
  // The BFD session app's callbacks (empty ones are never called).
  using BfdSyncCallback = std::function<void()>;
  using BfdVniJoinCallback = std::function<void(const std::string& lsId, bool joined)>;
  using BfdLsVniCallback = std::function<void(const std::string& lsId, uint32_t vni, bool add)>;
  using RoutingDomainLSMap = std::list<std::pair<std::string, std::list<std::string>>>;

  static boost::intrusive_ptr<L2App> Create(const boost::property_tree::ptree& config,
                                            const boost::intrusive_ptr<StateCache>& stateCache,
                                            const boost::intrusive_ptr<MsgDispatcher>& dispatcher);

  virtual void Start() = 0;
  // The channel is started and stopped without the process-wide mutex (its callbacks take it).
  virtual void StartPeriodicTimer() XAL_EXCLUDES(processMutex) = 0;
  virtual void Stop() XAL_EXCLUDES(processMutex) = 0;

  // ---- The BFD session app ----
  virtual bool GetSwitchIDByVNI(uint32_t vni, uint32_t* switchId) XAL_REQUIRES(processMutex) = 0;
  virtual bool GetSwitchIDByRoutingDomain(const ostrad::xal::cairndb::UuidMsg& routingDomainId,
                                          uint32_t* switchId) XAL_REQUIRES(processMutex) = 0;
  // The callbacks run under the process-wide mutex, which the caller holds to set them.
  virtual void RegisterBFDCallbacks(BfdSyncCallback sync, BfdVniJoinCallback vniJoin, BfdLsVniCallback lsVni)
      XAL_REQUIRES(processMutex) = 0;

  // ---- The control-socket CLI ----
  // One pair per routing domain in key order: the domain's serialised id and its logical switches.
  virtual void GetRoutingDomainLSMap(RoutingDomainLSMap& out) XAL_REQUIRES(processMutex) = 0;
  // Handles an out-of-sync report as if the kernel had sent one.
  virtual void SimulateOutOfSync() = 0;
};

}  // namespace Havlo
