// The steps every decoder shares: parsing an update, its operation and id, the receipt log,
// the decoder's span, and the record shapes that decoders emit.
//
// Contract: helpers for the decoders of one database update at a time per thread, on the thread
// of the database client's update callback or a staging worker, stateless but for what each
// thread keeps of its own (the property values it shares, ValueText). Nothing here throws or reports failure: a body that
// does not parse gives what the parser kept, an object without an id an empty id. Records are
// appended at the end of the caller's list in the order of creation.
#pragma once

#include <google/protobuf/message.h>

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

using UpdateRecordList = std::list<CairnDBUpdateMsg>;

// The Trace column of the routing table: what a decoder does with tracing.
enum class DecoderTrace {
  kNone,         // no span, no span context in the records
  kSpan,         // a span, but the records carry no span context
  kSpanContext,  // a span, and every record carries the update's span context
};

// One property of a property-split decoder: the record's property type and the field of the
// object message that carries it.
struct DecoderProperty {
  uint32_t propertyType;
  int fieldNumber;
};

// The span of one decoder call: "Decoder.<decoder name>" at trace level 2, open for the life
// of the object, or nothing for DecoderTrace::kNone.
class DecoderSpan {
 public:
  DecoderSpan(const char* decoderName, DecoderTrace trace);
  DecoderSpan(const DecoderSpan&) = delete;
  DecoderSpan& operator=(const DecoderSpan&) = delete;

  // Tags the span with the id as uuid text under key (no work without a tracer or a span).
  void TagId(const std::string& key, const ostrad::xal::cairndb::UuidMsg& id) const;
  // The same from the id's serialisation.
  void TagSerialisedId(const std::string& key, std::string_view id) const;
  // Tags "operation" with "DELETE" for CLEAR and "SET" for SET; nothing for other operations.
  void TagOperation(uint32_t dbOperation) const;
  // The update's span context when this decoder passes it on; empty otherwise.
  std::string SpanContextOf(const ostrad::xal::cairndb::MonitorUpdateMsg& update) const;

 private:
  bool Tagging() const;

  DecoderTrace trace_;
  std::optional<xal::wft::WorkflowUtil> span_;
};

// Parses the object and op bodies of the update; the results are not examined.
void ParseUpdateBodies(const ostrad::xal::cairndb::MonitorUpdateMsg& update, google::protobuf::Message& object,
                       google::protobuf::Message& op);
// Parses the old object body into object; false when the update carries none.
bool ParseOldObjectBody(const ostrad::xal::cairndb::MonitorUpdateMsg& update, google::protobuf::Message& object);

// The database operation in the OpMsg header of an op message (0 when absent).
template <class OpMessage>
uint32_t DatabaseOperation(const OpMessage& op) {
  return static_cast<uint32_t>(op.op().op());
}

// The operation of an op body cut as received, without parsing it: when the body SerialisesAs
// opType and opType's field 1 is the OpMsg header, its operation (0 when absent) in dbOperation,
// and true. False otherwise (dbOperation unchanged): the body is then to be parsed.
bool ReceivedOperation(const google::protobuf::Descriptor& opType, std::string_view opBody, uint32_t& dbOperation);

// While one is open on a thread with unread true (the routing opens one for a stage whose object
// message nobody reads after its decoder), a decoder may leave its object and op messages
// unparsed. Scopes nest; with none open, ObjectUnread() is false.
class ObjectUnreadScope {
 public:
  explicit ObjectUnreadScope(bool unread);
  ~ObjectUnreadScope();
  ObjectUnreadScope(const ObjectUnreadScope&) = delete;
  ObjectUnreadScope& operator=(const ObjectUnreadScope&) = delete;

  static bool ObjectUnread();

 private:
  bool outer_;
};

// The serialised id message: the object id every record of the object carries.
std::string SerializedId(const google::protobuf::Message& id);

// "Decoder: Received <typeName> msg (Operation %1): %2" at info level, then the object's debug
// text as "Decoder: %1" at debug level (when object is given).
void LogReceipt(const char* typeName, uint32_t dbOperation, const std::string& objectId,
                const google::protobuf::Message* object);

// A record's value that carries one property: a new message of the object's class in which
// only that field is set, to a copy of the object's field, serialised.
std::string SinglePropertyValue(const google::protobuf::Message& object, int fieldNumber);
// The fields of one message cut from its serialisation, made once: the bytes of a field are what
// a message of the object's class holding that field alone serialises to. Only the fields its
// class declares are cut (no extensions, no unknown fields, also under a declared number).
class FieldSlices {
 public:
  explicit FieldSlices(const google::protobuf::Message& object);
  // The same, cut from received, the bytes object was parsed from and not changed since, when
  // they are what object serialises to (SerialisesAs); from the serialisation otherwise. The
  // slices refer to received: it must outlive them.
  FieldSlices(const google::protobuf::Message& object, std::string_view received);
  // Cut from received alone when it SerialisesAs type; otherwise Cut() is false and no field is
  // present. The slices refer to received.
  FieldSlices(const google::protobuf::Descriptor& type, std::string_view received);
  FieldSlices(const FieldSlices&) = delete;
  FieldSlices& operator=(const FieldSlices&) = delete;

  // The field's bytes; empty when the field is absent (or unknown to the class).
  std::string_view Of(int fieldNumber) const;
  // For a singular message field that is present: its message's serialisation (the field's
  // bytes without their tag and length) in payload, and true.
  bool MessageOf(int fieldNumber, std::string_view& payload) const;
  // Whether the slices are those of a message (false only for bytes that did not serve alone).
  bool Cut() const { return cut_; }

 private:
  struct Slice {
    int fieldNumber;
    size_t begin, end;
  };
  // The fields of most objects without an allocation.
  using Slices = boost::container::small_vector<Slice, 16>;
  void CutSerialisation(const google::protobuf::Descriptor& descriptor);
  bool CutReceived(const google::protobuf::Descriptor& descriptor, std::string_view received);

  std::string wire_;        // the serialisation, when received could not serve
  std::string_view bytes_;  // what the slices cut: received or wire_
  Slices slices_;           // in the order of the serialisation (field number order)
  bool cut_ = true;
};

// Whether serialising a message of type parsed from bytes gives bytes back: every field declared,
// fields in number order (a repeated field's elements together, a packed one in one non-empty
// block), each in its declared wire type and its value in its shortest encoding and in range (a
// boolean 0 or 1, a 32-bit value as such, an enum value declared), at most one member of a oneof,
// no map or group, sub-messages the same to a depth of 32. False when unsure; reads bytes only.
bool SerialisesAs(const google::protobuf::Descriptor& type, std::string_view bytes);

// A singular field is present when its presence flag is set, a repeated one when it holds an
// element. An unknown field number is never present.
bool PropertyPresent(const google::protobuf::Message& object, int fieldNumber);

// Record shapes. Each appends what its shape gives for SET and CLEAR and nothing for any other
// database operation. `contexts` are the span and tenant contexts every record carries.
// Each is made once and shared by the records that carry it.
struct RecordContexts {
  SharedText spanContext;
  SharedText tenantContext;
};

// What the staging of a transaction drops of the records it is given (cairndb/TransactionCleanup.h,
// DropUnappliedDeletes): a decoder may leave such records out instead of making them.
class StagingDrops {
 public:
  // True when the staging drops each property delete (property type not 0) of this object that
  // no earlier record of the same staging call names.
  virtual bool DropsPropertyDeletes(uint32_t objectType, std::string_view objectId, bool withSpanContext) const = 0;
  // Starts fetching what DropsPropertyDeletes and the staging read of the object (a hint).
  virtual void Prefetch(std::string_view /*objectId*/) const {}

 protected:
  ~StagingDrops() = default;
};

// While one is open on a thread (the routing opens it for a stage whose records the staging alone
// receives), EmitPropertySplit asks drops before it makes the deletes of absent properties.
// Scopes nest; a null drops leaves every record in.
class StagingDropsScope {
 public:
  explicit StagingDropsScope(const StagingDrops* drops);
  ~StagingDropsScope();
  StagingDropsScope(const StagingDropsScope&) = delete;
  StagingDropsScope& operator=(const StagingDropsScope&) = delete;

 private:
  const StagingDrops* outer_;
};

// Passes the hint on to the drops of the open StagingDropsScope, if any.
void PrefetchStaging(std::string_view objectId);

// Starts fetching the cache lines of (at most the first kilobyte of) bytes: a hint that reads
// nothing.
inline void PrefetchBytes(std::string_view bytes) {
  constexpr uintptr_t kLine = 64;
  const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t end = begin + std::min<size_t>(bytes.size(), 1024);
  for (uintptr_t line = begin & ~(kLine - 1); line < end; line += kLine)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// A property value as a shared text: the equal values of the records a thread makes share one
// (a switch's id in its ports, an admin state), as KeptTexts.h keeps them: values of up to
// kValueTextBytes, up to kValueTextsKept of them per thread, until ReleaseValueTexts.
inline constexpr size_t kValueTextsKept = 16384;
inline constexpr size_t kValueTextBytes = 128;
SharedText ValueText(std::string_view bytes);
// Lets go of the values this thread keeps (the records keep theirs).
void ReleaseValueTexts();

// SET: the object record (property 0, empty value, update), then per property of the table an
// update with the single-property value when present, or a delete with an empty value when
// absent. CLEAR: the object record with delete. Under a StagingDropsScope, when out is empty at
// the call, an absent property's delete that the staging would drop is not made (a property type
// that an earlier entry of the table also has keeps its delete: the staging decides).
void EmitPropertySplit(uint32_t objectType, const std::string& objectId, const google::protobuf::Message& object,
                       uint32_t dbOperation, std::initializer_list<DecoderProperty> table,
                       const RecordContexts& contexts, UpdateRecordList& out);
// The split of a SET from the object's fields; the records share objectId's block.
void EmitPropertyUpdates(uint32_t objectType, const SharedText& objectId, const FieldSlices& fields,
                         std::initializer_list<DecoderProperty> table, const RecordContexts& contexts,
                         UpdateRecordList& out);

// SET: one record, property 0, the re-serialised object as value, update. CLEAR: property 0,
// empty value, delete.
void EmitWholeMessage(uint32_t objectType, const std::string& objectId, const google::protobuf::Message& object,
                      uint32_t dbOperation, const RecordContexts& contexts, UpdateRecordList& out);

// SET: one record, property 0, the object body as received, update. CLEAR: property 0, the old
// object body as received, delete; without an old body the warning
// "Decoder: No old_object_body in CLEAR <className>" and no record.
void EmitBodyAsReceived(uint32_t objectType, const std::string& objectId,
                        const ostrad::xal::cairndb::MonitorUpdateMsg& update, const char* className,
                        uint32_t dbOperation, const RecordContexts& contexts, UpdateRecordList& out);

}  // namespace Havlo
