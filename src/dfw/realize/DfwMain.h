// The firewall app (DfwMain) as start-up, the control-socket CLI and the firewall model
// (src/dfw) use it.
//
// Contract: intrusively counted; it registers its message cache with the dispatcher as
// component 4 (DFW) itself. Its implementation (DfwMain::Create) comes with the firewall
// realisation. Start-up calls Create, Start(config) and, at shutdown, Stop(), on the main
// thread. Start reports its own failures ("dfw: Failed to start DFW app") and returns.
// The model's calls come from the dispatcher thread (NotifyUpdate, UpdateRuntimeStatus,
// GetSpanConfig) and from the app's own loop and CLI threads (the others); NotifyUpdate takes
// only the loop's wake-up lock, the others no lock of the app.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

#include "runtime/RefCount.h"
#include "runtime/Uuid.h"

namespace xal::upm {
class UPMService;
}

namespace Havlo {

class StateCacheConfigTable;
class MsgDispatcher;
class CairndbClient;

class DfwSpanConfig;
class DfwFilterRepo;

class DfwMain : public xal::RefCounted<DfwMain, xal::IRefCountable> {
 public:
  static boost::intrusive_ptr<DfwMain> Create(StateCacheConfigTable* configTable, MsgDispatcher* dispatcher,
                                              CairndbClient* client,
                                              const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService);

  virtual void Start(const boost::property_tree::ptree& config) = 0;
  virtual void Stop() = 0;

  // Wakes the process loop: the message cache has changes.
  virtual void NotifyUpdate() = 0;
  // Keeps the code as the firewall's last status; a code other than 0 is written to the
  // configuration database as a realisation error with the text and the object ids.
  virtual void UpdateRuntimeStatus(uint32_t errorCode, const std::string& errorText, const std::list<Uuid>& ids) = 0;
  // True when NTP is up, or its check is switched off.
  virtual bool IsNtpReady() = 0;
  virtual DfwSpanConfig& GetSpanConfig() = 0;
  virtual DfwFilterRepo& GetFilterRepo() = 0;
  // The MAC-set optimisation setting and the message cache's generation number as the process
  // loop took them at the start of its current pass.
  virtual bool GetMacsetOptimization() const = 0;
  virtual uint64_t GetGenerationNumber() const = 0;
};

}  // namespace Havlo
