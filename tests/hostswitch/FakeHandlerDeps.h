// The handler rows' dependencies over test tables: desired properties by (UUID text, type), the
// port's entity named "dp-<port>", and every update sent at once recorded.
//
// Contract: single-threaded use by a test; the object outlives the deps it filled.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "configapp/propconv/hostswitch/HostSwitchHandlers.h"

namespace Havlo::test {

struct FakeHandlerDeps {
  std::map<std::pair<std::string, uint32_t>, std::string> cache;
  std::vector<QVSEntityUpdate> sent;

  static std::string Entity(const std::string& port) { return "dp-" + port; }

  void Fill(HostSwitchHandlerDeps& d) {
    d.getProperty = [this](const std::string& id, uint32_t type, std::string* v) {
      auto it = cache.find({id, type});
      if (it == cache.end()) return false;
      *v = it->second;
      return true;
    };
    d.addPortProperties = [](const std::string& port, std::list<KCPProperty>& props,
                             std::map<std::string, QVSEntity>& entities) {
      auto& e = entities[Entity(port)];
      e.props.splice(e.props.end(), props);
    };
    d.send = [this](const QVSEntityUpdate& u) {
      sent.push_back(u);
      return true;
    };
  }
};

}  // namespace Havlo::test
