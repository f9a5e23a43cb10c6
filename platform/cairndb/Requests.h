// Builders of modify and query requests from object messages (the object type comes from the
// message's (object_type) option; 0 for a message that is not an object).
//
// Contract: plain functions; every call builds new messages. An empty vdb list means vdb 1.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"

namespace xal::cairndb {

uint32_t ObjectTypeOf(const google::protobuf::Message& object);

ostrad::xal::cairndb::ModifyRequestMsg PutRequest(const google::protobuf::Message& object,
                                                  const std::vector<uint32_t>& vdbs = {});
ostrad::xal::cairndb::ModifyRequestMsg DeleteRequest(const google::protobuf::Message& key,
                                                     const std::vector<uint32_t>& vdbs = {});
ostrad::xal::cairndb::ModifyRequestMsg FlushRequest(uint32_t objectType, const std::vector<uint32_t>& vdbs = {});
// op is the type's <Name>OpMsg; object carries the key and the values the operations use.
ostrad::xal::cairndb::ModifyRequestMsg PatchRequest(const google::protobuf::Message& op,
                                                    const google::protobuf::Message& object,
                                                    const std::vector<uint32_t>& vdbs = {});
// A request for one object by key, or (withKey false) for every object of its type.
ostrad::xal::cairndb::ObjectRequestMsg ObjectRequest(const google::protobuf::Message& key, bool withKey = true);

// A whole-type monitor statement.
ostrad::xal::cairndb::MonitorStatementMsg WholeTypeStatement(uint32_t objectType, bool withOldObject);

}  // namespace xal::cairndb
