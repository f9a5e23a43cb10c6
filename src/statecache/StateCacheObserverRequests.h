// Request shapes of the runtime-state write-back (private to StateCacheObserver*.cc).
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/Requests.h"

namespace Havlo {

// Attaches the span context to the request's one put, delete or patch (nothing when null).
inline ostrad::xal::cairndb::ModifyRequestMsg WithSpanContext(ostrad::xal::cairndb::ModifyRequestMsg request,
                                                              const ostrad::xal::cairndb::SpanContextMsg* span) {
  if (span == nullptr || request.modify_size() != 1) return request;
  auto* modify = request.mutable_modify(0);
  if (modify->has_put_msg()) *modify->mutable_put_msg()->mutable_span_context() = *span;
  if (modify->has_delete_msg()) *modify->mutable_delete_msg()->mutable_span_context() = *span;
  if (modify->has_patch_msg()) *modify->mutable_patch_msg()->mutable_span_context() = *span;
  return request;
}

// A patch of the type of `typeOf` on vdb whose object is given as bytes, written as they came.
inline ostrad::xal::cairndb::ModifyRequestMsg PatchWithObjectBytes(const google::protobuf::Message& op,
                                                                   const google::protobuf::Message& typeOf,
                                                                   const std::string& objectBytes, uint32_t vdb) {
  ostrad::xal::cairndb::ModifyRequestMsg request = xal::cairndb::PatchRequest(op, typeOf, {vdb});
  request.mutable_modify(0)->mutable_patch_msg()->set_object_body(objectBytes);
  return request;
}

}  // namespace Havlo
