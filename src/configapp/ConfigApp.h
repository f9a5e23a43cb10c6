// The switch configuration app as start-up, the health client and the other apps use it.
//
// Contract: the app is a dispatcher component (component 5, CONFIGAPP) and intrusively
// counted; its implementation (ConfigApp::Create) comes with the app itself. Start-up calls,
// on the main thread and in this order: Create, Start(config), StartDPLink() once after the
// database client has started, and Stop() at shutdown. Start throws when the subtree lacks
// "pyxlink.path". IsCairndbConnected may be called from any thread (the health client's) and
// reads the database health monitor's state without a lock.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <list>
#include <map>
#include <string>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/GlobalLock.h"
#include "statecache/Component.h"

namespace xal {
class AsioXalProvider;
}
namespace xal::Lattix {
class LattixService;
}
namespace xal::upm {
class UPMService;
}

namespace Havlo {

class StateCache;
class StateCacheConfigTable;
class MsgDispatcher;
class CairndbClient;
class ICIFConfig;
class IIpfixApp;
struct CifListEntry;
struct LattixPyxnicEntry;

// An uplink of the converter's uplink table, as the CLI lists it.
struct ConfigAppUplink {
  std::string portId;
  std::string hostSwitchId;
  std::string clientName;
  std::string alias;
};

// A switch port of the converter's port table, as the CLI lists it.
struct ConfigAppSwitchPort {
  std::string portId;
  std::string logicalSwitchId;
  std::string logicalSwitchPortId;
  std::string hostSwitchId;
  bool outOfSync = false;
};

// What the control-socket CLI reads of the app's tables: copies made while the caller holds the
// process-wide mutex; empty when the app has no such table (no converter, no extra configs, no
// container-interface configuration).
class ConfigAppCliView {
 public:
  // The extra-config pairs by owner (a switch port's or a logical switch's id), in id order.
  using ExtraConfigRows = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;
  virtual ExtraConfigRows GetPortExtraConfigs() const XAL_REQUIRES(processMutex) = 0;
  virtual ExtraConfigRows GetSwitchExtraConfigs() const XAL_REQUIRES(processMutex) = 0;
  // The converter's logical switch attachments: (switch id, parent, vlan).
  virtual std::vector<std::tuple<std::string, std::string, uint16_t>> GetLsAttachments() const
      XAL_REQUIRES(processMutex) = 0;
  // The container interfaces, and the kernel NICs of the container channel.
  virtual void GetCifList(std::list<CifListEntry>* out) const XAL_REQUIRES(processMutex) = 0;
  virtual void GetLattixPyxnicList(std::list<LattixPyxnicEntry>* out) const XAL_REQUIRES(processMutex) = 0;

 protected:
  ~ConfigAppCliView() = default;
};

class ConfigApp : public Component {
 public:
  static boost::intrusive_ptr<ConfigApp> Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                const boost::intrusive_ptr<CairndbClient>& client,
                                                xal::Lattix::LattixService* lattixService,
                                                const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                                                xal::AsioXalProvider* provider);
  // The same over the state cache's config table (start-up's AppShared::configTable).
  static boost::intrusive_ptr<ConfigApp> Create(StateCacheConfigTable* configTable,
                                                const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                const boost::intrusive_ptr<CairndbClient>& client,
                                                xal::Lattix::LattixService* lattixService,
                                                const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                                                xal::AsioXalProvider* provider);

  virtual void Start(const boost::property_tree::ptree& config) = 0;
  // The channel is started and stopped without the process-wide mutex (its status callback
  // takes it).
  virtual void StartDPLink() XAL_EXCLUDES(processMutex) = 0;
  virtual void Stop() XAL_EXCLUDES(processMutex) = 0;
  virtual bool IsCairndbConnected() = 0;

  // ---- The control-socket CLI ----
  // Hands the datapath-notification handler an out-of-sync notification as if the datapath had
  // sent it (the app re-initialises and resyncs). Takes the process-wide mutex itself.
  virtual void SimulateOutOfSync() = 0;
  // The QVSwitch id (host switch) recorded for a logical switch port by its UUID text; false
  // and out untouched when the port is not in the converter's port table. Caller holds the
  // process-wide mutex.
  virtual bool GetQVSwitchIdByLsp(const std::string& lspIdText, std::string* qvSwitchId) XAL_REQUIRES(processMutex) = 0;
  // Copies of the converter's uplink and switch-port tables. Caller holds the process-wide mutex.
  virtual void GetUplinks(std::list<ConfigAppUplink>* out) XAL_REQUIRES(processMutex) = 0;
  virtual std::list<ConfigAppSwitchPort> GetLsPortList() XAL_REQUIRES(processMutex) = 0;
  // The container-interface configuration of the property converter; empty when there is none.
  virtual std::shared_ptr<ICIFConfig> GetCIFConfig() { return nullptr; }
  // The IPFIX app of the property converter; null when the app has none.
  virtual std::shared_ptr<IIpfixApp> GetIpfixApp() { return nullptr; }
  // What the CLI reads of the app's tables; null for an app without them.
  virtual const ConfigAppCliView* CliView() const { return nullptr; }
};

}  // namespace Havlo
