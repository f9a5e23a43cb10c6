// Records and values for the config-cache tests.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "ostrad/xal/cairndb.pb.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

// The high half is fixed at 0xabc, so test ids differ only in the low half, and a lookup by halves
// has to pass 0xabc as the high one.
inline db::UuidMsg Uuid128(uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(0xabc);
  id.set_lo(lo);
  return id;
}
inline std::string Id(uint64_t lo) { return Uuid128(lo).SerializeAsString(); }

// Property type 0 with an empty value stands for the object itself, not for one of its properties.
inline CairnDBUpdateMsg ObjectRecord(uint32_t type, uint64_t id, uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, Id(id), op, 0, "");
}
inline CairnDBUpdateMsg PropertyRecord(uint32_t type, uint64_t id, uint32_t property, const std::string& value,
                                       uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, Id(id), op, property, value);
}

// A property's value is a whole serialised config message with only that property's field set.
inline std::string VniValue(uint32_t vni) {
  db::LogSwitchConfigMsg ls;
  ls.set_vni(vni);
  return ls.SerializeAsString();
}

// A port's LSP_SWITCH_ID value.
inline std::string SwitchIdValue(uint64_t ls) {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_switch_id() = Uuid128(ls);
  return port.SerializeAsString();
}

// A port's LSP_EXTRA_CONFIGS value.
inline std::string PortExtras(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  db::LogSwitchPortConfigMsg port;
  // Pairs are added in the order given and repeated keys are kept, so the same pairs in another
  // order give different bytes.
  for (const auto& [k, v] : pairs) {
    auto* kv = port.add_extra_configs();
    kv->set_key(k);
    kv->set_value(v);
  }
  return port.SerializeAsString();
}

// "type/id/property/add|del" of each record (the id's low half), for readable comparisons.
inline std::vector<std::string> Texts(const Records& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    db::UuidMsg id;
    id.ParseFromString(r.objectId);
    // An operation that is neither update nor delete keeps its number: 3 becomes "op3".
    const std::string op = r.operation == OPERATION_UPDATE   ? "add"
                           : r.operation == OPERATION_DELETE ? "del"
                                                             : "op" + std::to_string(r.operation);
    // Setting property 50 of port 9 gives "2/9/50/add". The value, tenant and span context are
    // left out, so tests must compare those separately.
    out.push_back(std::to_string(r.objectType) + "/" + std::to_string(id.lo()) + "/" + std::to_string(r.propertyType) +
                  "/" + op);
  }
  return out;
}

}  // namespace Havlo::test
