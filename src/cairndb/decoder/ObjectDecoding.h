// Steps shared by the decoders that hand an object on as one record: the whole re-serialised
// message (routers, routing profiles, multicast, the global configuration, node-level toggles)
// or the object body exactly as the database sent it (firewall, intrusion detection, load
// balancer).
//
// Contract: stateless helpers on the database client's update-callback thread, one update at a
// time; nothing throws or reports failure. Every log record tests its level before its texts
// are built.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <string>

#include "cairndb/decoder/DecoderFrame.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

// What a whole-object receipt record prints after the operation's name (%1).
enum class ReceiptArgs {
  kObjectText,        // %2: the object's text (PBMsgToString)
  kOpDebug,           // %2: the op message's DebugString
  kOpAndObjectText,   // %2, %3: the texts of the op message and the object
  kOpAndObjectDebug,  // %2, %3: the DebugStrings of the op message and the object
};

// One whole-object decoder: its records' object and property type and its log texts.
struct WholeObjectMember {
  uint32_t objectType;
  uint32_t propertyType;
  const char* receipt;  // info level, before the operation is examined
  ReceiptArgs receiptArgs;
  const char* deleteLog;  // info level before a CLEAR's record, or null
  const char* updateLog;  // info level before a SET's record, or null
};

void LogWholeObjectReceipt(const WholeObjectMember& member, uint32_t dbOperation,
                           const google::protobuf::Message& object, const google::protobuf::Message& op);

// CLEAR: tags the span's operation (when a span is given), writes the delete log and appends
// {type, key, property, empty, delete}. SET: the same with the update log and the re-serialised
// object, update. Any other operation: nothing.
void EmitWholeObject(const WholeObjectMember& member, const std::string& key, const google::protobuf::Message& object,
                     uint32_t dbOperation, const RecordContexts& contexts, const DecoderSpan* tagSpan,
                     UpdateRecordList& out);

// Parses the bodies into object and op, writes the receipt, emits the record keyed by the
// serialised key field and returns that key.
template <class Object, class Op>
std::string DecodeWholeObject(const WholeObjectMember& member, const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                              Object& object, Op& op, const RecordContexts& contexts, const DecoderSpan* tagSpan,
                              UpdateRecordList& out,
                              const ostrad::xal::cairndb::UuidMsg& (Object::*key)() const = &Object::id) {
  ParseUpdateBodies(update, object, op);
  const uint32_t dbOperation = DatabaseOperation(op);
  LogWholeObjectReceipt(member, dbOperation, object, op);
  std::string id = SerializedId((object.*key)());
  EmitWholeObject(member, id, object, dbOperation, contexts, tagSpan, out);
  return id;
}

// The body-as-received decoders: parses the object body into a local message of its class and
// the op body into op, stores the serialised id into objectId, calls receipt(object, dbOperation,
// objectId) and emits the record (the warning "Decoder: No old_object_body in CLEAR <class>"
// for a CLEAR without an old body).
template <class Object, class Op, class Receipt>
void DecodeBodyAsReceived(uint32_t objectType, const ostrad::xal::cairndb::MonitorUpdateMsg& update, Op& op,
                          std::string& objectId, const RecordContexts& contexts, UpdateRecordList& out,
                          Receipt&& receipt) {
  Object object;
  ParseUpdateBodies(update, object, op);
  objectId = SerializedId(object.id());
  const uint32_t dbOperation = DatabaseOperation(op);
  receipt(object, dbOperation, objectId);
  EmitBodyAsReceived(objectType, objectId, update, Object::descriptor()->name().c_str(), dbOperation, contexts, out);
}

// The receipt records of the body-as-received decoders.
// debug: format with %1 the operation's name and %2 the object's DebugString.
void LogDebugTextReceipt(const char* format, uint32_t dbOperation, const google::protobuf::Message& object);
// level: format with %1 the operation's name and %2 the id as uuid text; then, when
// withDebugText, "Decoder: %1" with the object's DebugString at debug level.
void LogIdReceipt(uint32_t level, const char* format, uint32_t dbOperation, const std::string& objectId,
                  const google::protobuf::Message& object, bool withDebugText);

}  // namespace Havlo
