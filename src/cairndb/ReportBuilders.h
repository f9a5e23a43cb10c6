// Builders of the modify requests through which apps report realisation and write their own
// objects: processed barriers (112), runtime statuses (125), the firewall's L7 value (251),
// service-VM status (142) and router-port duplicate-address-detection state (153).
//
// Contract: free functions without state, safe on any thread. Each fills `out` (replacing what
// it held) with exactly one request holding exactly one modify operation. A vdb id of 0 leaves
// the vdb list empty, which the database reads as vdb 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

void BuildProcessedBarrierPut(ostrad::xal::cairndb::ModifyRequestMsg& out, uint32_t verticalId, uint64_t barrierNum,
                              int32_t vdbId);
void BuildRuntimeStatusPut(ostrad::xal::cairndb::ModifyRequestMsg& out, uint32_t componentId,
                           const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors, int32_t vdbId);
// id 00000000-0000-0000-0000-000000000001.
void BuildLcpL7Put(ostrad::xal::cairndb::ModifyRequestMsg& out, uint64_t value);
void BuildSiServiceVmStatusPut(ostrad::xal::cairndb::ModifyRequestMsg& out, const std::string& id, bool status);
// Keyed {id, status false}.
void BuildSiServiceVmStatusDelete(ostrad::xal::cairndb::ModifyRequestMsg& out, const std::string& id);
void BuildDadStatePut(ostrad::xal::cairndb::ModifyRequestMsg& out,
                      const ostrad::xal::cairndb::LogRouterPortDadStateMsg& state);
void BuildDadStateDelete(ostrad::xal::cairndb::ModifyRequestMsg& out,
                         const ostrad::xal::cairndb::LogRouterPortDadStateMsg& key);
// A Patch whose operation removes the entries `msg` holds (one entry operation REMOVE).
void BuildDadStateRemovePatch(ostrad::xal::cairndb::ModifyRequestMsg& out,
                              const ostrad::xal::cairndb::LogRouterPortDadStateMsg& msg);

}  // namespace Havlo
