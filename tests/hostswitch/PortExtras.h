// A port message holding extra-config pairs only, as the database writes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::test {

inline ostrad::xal::cairndb::LogSwitchPortConfigMsg PortExtras(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  ostrad::xal::cairndb::LogSwitchPortConfigMsg m;
  for (const auto& [k, v] : pairs) {
    auto* kv = m.add_extra_configs();
    kv->set_key(k);
    kv->set_value(v);
  }
  return m;
}

}  // namespace Havlo::test
