// How one change of one object is applied and described to monitors.
//
// Contract: plain functions over messages of one object type (ObjectTypeInfo); no state.
#pragma once

#include <google/protobuf/message.h>

#include <memory>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "platform/rpc/Status.h"

namespace xal::cairndb::server {

// The update that tells a monitor about a change from oldObj to newObj (either may be null, not
// both): header SET (or CLEAR when newObj is null), SET for every field that got a new value,
// CLEAR for every field that lost its value; on CLEAR the object body is the key alone.
// Returns false when no field differs.
bool DescribeWhole(const ObjectTypeInfo& type, const google::protobuf::Message* oldObj,
                   const google::protobuf::Message* newObj, ostrad::xal::cairndb::MonitorUpdateMsg* out);

// Applies the field and element operations of opMsg, with the values of patchObj, to target
// (the stored object, or an empty object with the key when created is true). On error target
// is left partly changed: the caller works on a copy. When the type takes element updates and
// something changed, out describes the change as applied: the effective operations, in the
// object body the elements they concern, in the old body the elements that UPDATEs replaced.
// changed reports whether target differs from what it was.
xal::rpc::Status ApplyPatch(const ObjectTypeInfo& type, const google::protobuf::Message& opMsg,
                            const google::protobuf::Message& patchObj, bool created,
                            google::protobuf::Message* target, bool* changed,
                            ostrad::xal::cairndb::MonitorUpdateMsg* out);

}  // namespace xal::cairndb::server
