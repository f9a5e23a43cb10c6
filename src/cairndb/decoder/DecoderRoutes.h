// The routing table of the decoders: for every monitored object type its decoder (in one of
// the three calling forms), the components that receive the decoder's records, and what a
// SmartNIC host passes on to its fan-out.
//
// Contract:
// - RouteUpdate runs one update through its row on the database client's update-callback
//   thread (or, for a row that files for CONFIGCACHE alone without a fan-out hand-off, on one of
//   its staging workers, one update at a time per thread): it builds the messages of the decoder's form (on the thread's StageArena) and an
//   empty list, calls the decoder,
//   files a copy of the list under every receiver of the row in the row's order (creating the
//   receiver's entry also for an empty list), then makes the row's hand-off when a fan-out is
//   given. Nothing is kept between calls; nothing throws.
// - A type without a row, a row whose decoder is not built, or a row bound to another persona
//   is not routed: RouteUpdate returns false and files nothing, without a log record.
// - A decoder plugs in by binding its row's stage to it (Bind<&Decoder::DecodeX>()) in
//   DecoderRoutes.cc; its calling form follows from its signature. The built-in table is
//   immutable; Install puts another one in place (tools and tests that feed their own types)
//   and must not race with RouteUpdate.
#pragma once

#include <google/protobuf/arena.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "cairndb/decoder/ComponentUpdates.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/DecoderHandOff.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

// The Hand-off column: what a SmartNIC host passes on to its fan-out after routing.
enum class DecoderHandOffKind {
  kNone,
  kTyped,             // the update with the decoder's parsed object and op messages
  kTypedWithRecords,  // the same with the decoder's records (or its second output)
  kGeneric,           // object type, database operation, object id and update
  kBackingFirst,      // the update to the backing handler before it is decoded
};

// One update on its way through the table.
struct DecodeCall {
  const ostrad::xal::cairndb::MonitorUpdateMsg& update;
  ComponentUpdateMap& pending;             // the open transaction's per-component lists
  int32_t persona;                         // the node persona
  const std::string& offloadedHostSwitch;  // for the transport-node decoder
  DecoderHandOff* handOff;                 // null without a SmartNIC fan-out
  // What the staging drops of the CONFIGCACHE list (null: nothing); a stage whose records go to
  // that list alone, with no other reader, lets its decoder leave them out.
  const StagingDrops* stagingDrops = nullptr;
};

struct DecoderRoute;

// One decoder of a row and the components that receive its list.
struct DecoderStage {
  using Run = void (*)(const DecoderRoute& route, const DecoderStage& stage, bool handOff, const DecodeCall& call);
  const char* decoder = "";  // the decoder's name, as its span is named
  Run run = nullptr;         // null: the decoder is not built yet
  std::vector<ComponentType> receivers;
};

struct DecoderRoute {
  uint32_t objectType = 0;
  DecoderHandOffKind handOff = DecoderHandOffKind::kNone;
  int32_t persona = 0;  // 0: every persona; otherwise only that one
  // Most types have one decoder; ENTITY_GROUP_RELATION has two, each with its own receivers,
  // and the hand-off uses the first one's messages.
  std::vector<DecoderStage> stages;

  bool Built() const;
};

// Appends a copy of every record to the entry of component (created if absent); component 0
// files nothing.
void FileComponentUpdates(ComponentUpdateMap& pending, const UpdateRecordList& records, ComponentType component);

class DecoderRoutes {
 public:
  static constexpr uint32_t kMaxObjectType = 255;  // monitored types are below this bound

  explicit DecoderRoutes(std::initializer_list<DecoderRoute> rows);
  DecoderRoutes(const DecoderRoutes& other);
  DecoderRoutes& operator=(const DecoderRoutes&) = delete;

  // The table of the agent's monitored object types.
  static const DecoderRoutes& BuiltIn();
  // The table RouteUpdate uses: the built-in one unless another was installed.
  static const DecoderRoutes& Active();
  // Puts routes in place of the built-in table (nullptr restores it); routes must outlive its use.
  static void Install(const DecoderRoutes* routes);

  const DecoderRoute* Find(uint32_t objectType) const;
  // Binds stage `stage` of the type's row to run (tests and tools; the row must exist).
  void Bind(uint32_t objectType, size_t stage, DecoderStage::Run run);
  const std::vector<DecoderRoute>& Rows() const { return rows_; }

 private:
  void Index();

  std::vector<DecoderRoute> rows_;
  std::array<const DecoderRoute*, kMaxObjectType + 1> byType_{};
};

// Decodes one update through the active table; false when the type is not routed here.
bool RouteUpdate(const DecodeCall& call);

// ---------------------------------------------------------------------------------------------
// Binding a decoder to a stage. The calling form follows from the decoder's signature:
//   A  (update, Object&, Op&, list&)                    [+ host switch | + second list]
//   B  (update, Op&, std::string& objectId, list&)
//   C  (update, list&)

namespace decoder_binding {

using Update = ostrad::xal::cairndb::MonitorUpdateMsg;

template <class M>
concept ProtoMessage = std::is_base_of_v<google::protobuf::Message, M>;

template <class F>
struct Form;

template <ProtoMessage Obj, ProtoMessage Op>
struct Form<void (*)(const Update&, Obj&, Op&, UpdateRecordList&)> {
  static constexpr char kind = 'A';
  using Object = Obj;
  using Operation = Op;
};
template <ProtoMessage Obj, ProtoMessage Op>
struct Form<void (*)(const Update&, Obj&, Op&, UpdateRecordList&, std::string)> {
  static constexpr char kind = 'H';  // A with the offloaded host switch
  using Object = Obj;
  using Operation = Op;
};
template <ProtoMessage Obj, ProtoMessage Op>
struct Form<void (*)(const Update&, Obj&, Op&, UpdateRecordList&, const std::string&)> {
  static constexpr char kind = 'H';
  using Object = Obj;
  using Operation = Op;
};
template <ProtoMessage Obj, ProtoMessage Op>
struct Form<void (*)(const Update&, Obj&, Op&, UpdateRecordList&, UpdateRecordList&)> {
  static constexpr char kind = 'S';  // A with a second output for the fan-out
  using Object = Obj;
  using Operation = Op;
};
template <ProtoMessage Op>
struct Form<void (*)(const Update&, Op&, std::string&, UpdateRecordList&)> {
  static constexpr char kind = 'B';
  using Operation = Op;
};
template <>
struct Form<void (*)(const Update&, UpdateRecordList&)> {
  static constexpr char kind = 'C';
};

// The arena a stage parses its update's messages into, one per thread with a first block that
// serves update after update: the messages a decoder reads cost no allocation of their own. It
// is emptied when the outermost scope of the thread ends.
class StageArena {
 public:
  StageArena();
  ~StageArena();
  StageArena(const StageArena&) = delete;
  StageArena& operator=(const StageArena&) = delete;

  template <ProtoMessage M>
  M& Make() {
    return *google::protobuf::Arena::CreateMessage<M>(arena_);
  }

 private:
  google::protobuf::Arena* arena_;
};

// Files the list under every receiver; the last receiver takes the records themselves when
// nobody reads the list afterwards.
void FileAll(const DecoderStage& stage, UpdateRecordList& records, bool keep, ComponentUpdateMap& pending);

template <auto Fn>
void RunStage(const DecoderRoute& route, const DecoderStage& stage, bool handOff, const DecodeCall& call) {
  using F = Form<decltype(Fn)>;
  DecoderHandOff* const fanout = handOff ? call.handOff : nullptr;
  const bool stagedAlone = F::kind != 'S' && route.stages.size() == 1 && stage.receivers.size() == 1 &&
                           stage.receivers[0] == CONFIGCACHE && route.handOff != DecoderHandOffKind::kTypedWithRecords;
  // Open while the decoder runs only: the hand-off's receivers make their own lists.
  const bool objectRead = fanout != nullptr && (route.handOff == DecoderHandOffKind::kTyped ||
                                                route.handOff == DecoderHandOffKind::kTypedWithRecords);
  const auto decode = [&](auto&... args) {
    const StagingDropsScope drops(stagedAlone ? call.stagingDrops : nullptr);
    const ObjectUnreadScope unread(!objectRead);
    Fn(call.update, args...);
  };
  UpdateRecordList records;
  StageArena arena;
  if constexpr (F::kind == 'B') {
    auto& op = arena.Make<typename F::Operation>();
    std::string objectId;
    decode(op, objectId, records);
    FileAll(stage, records, false, call.pending);
    if (fanout && route.handOff == DecoderHandOffKind::kGeneric) {
      fanout->Generic(route.objectType, DatabaseOperation(op), objectId, call.update);
    }
  } else if constexpr (F::kind == 'C') {
    decode(records);
    FileAll(stage, records, false, call.pending);
  } else {
    auto& object = arena.Make<typename F::Object>();
    auto& op = arena.Make<typename F::Operation>();
    UpdateRecordList second;
    if constexpr (F::kind == 'H') {
      decode(object, op, records, call.offloadedHostSwitch);
    } else if constexpr (F::kind == 'S') {
      decode(object, op, records, second);
    } else {
      decode(object, op, records);
    }
    const bool withRecords = route.handOff == DecoderHandOffKind::kTypedWithRecords;
    FileAll(stage, records, fanout && withRecords && F::kind != 'S', call.pending);
    if (fanout && (withRecords || route.handOff == DecoderHandOffKind::kTyped)) {
      UpdateRecordList* list = !withRecords ? nullptr : (F::kind == 'S' ? &second : &records);
      fanout->Typed(route.objectType, call.update, object, op, list);
    }
  }
}

}  // namespace decoder_binding

// The stage runner of a decoder, for a row of the table.
template <auto Fn>
constexpr DecoderStage::Run Bind() {
  return &decoder_binding::RunStage<Fn>;
}

}  // namespace Havlo
