// The firewall app (DfwMain) as start-up and the control-socket CLI use it; the firewall model
// (src/dfw) sees it as its owner (dfw/DfwOwner.h), the CLI through its view (DfwCliView.h).
//
// Contract: intrusively counted; it registers its message cache with the dispatcher as
// component 4 (DFW) itself. Its implementation (DfwMain::Create) comes with the firewall
// realisation. Start-up calls Create, Start(config) and, at shutdown, Stop(), on the main
// thread. Start reports its own failures ("dfw: Failed to start DFW app") and returns. When
// the firewall module's channel comes up again after it went down (the module's side restarted,
// its devices empty), the app writes the packet-filter tables again and then calls each
// comeback listener, once, on a work-group worker.
#pragma once

#include <functional>

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include "dfw/DfwOwner.h"
#include "runtime/RefCount.h"

namespace xal::upm {
class UPMService;
}

namespace Havlo {

class DfwCliView;
class StateCacheConfigTable;
class MsgDispatcher;
class CairndbClient;

class DfwMain : public xal::RefCounted<DfwMain, xal::IRefCountable>, public DfwOwner {
 public:
  static boost::intrusive_ptr<DfwMain> Create(StateCacheConfigTable* configTable, MsgDispatcher* dispatcher,
                                              CairndbClient* client,
                                              const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService);

  virtual void Start(const boost::property_tree::ptree& config) = 0;
  virtual void Stop() = 0;
  // Adds a listener of the firewall module's comebacks (what else keeps state in its devices);
  // any thread, at any time. Stop drops the listeners.
  virtual void AddComebackListener(std::function<void()> listener) = 0;
  // What the CLI reads and sets of the app; null for an app without it.
  virtual DfwCliView* CliView() = 0;
};

}  // namespace Havlo
