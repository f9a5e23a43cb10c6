// Test access to an IDS app's parts and settings: its message cache and engine client, and the
// paths startApp read from the configuration.
//
// Contract: as the app's own code; the paths are set by startApp and read-only afterwards. The
// caller keeps the app alive.
#pragma once

#include <string>

#include "ids/IDSApp.h"

namespace Havlo {

class IDSAppTestPeer {
 public:
  explicit IDSAppTestPeer(IDSApp& app) : app_(app) {}

  IDSMsgCache& Cache() { return *app_._cache; }
  IDSEngine& Engine() { return *app_._engine; }
  const std::string& ConfDir() const { return app_._confDir; }
  const std::string& CommandSocketPath() const { return app_._commandSocketPath; }
  const std::string& RuleFile() const { return app_._ruleFile; }
  const std::string& SigDumpDir() const { return app_._sigDumpDir; }

 private:
  IDSApp& app_;
};

}  // namespace Havlo
