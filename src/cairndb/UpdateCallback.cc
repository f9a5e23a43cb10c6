// The update half of a transaction: each monitored object is decoded and its records are
// filed per receiving component until the barrier closes the transaction.
#include <algorithm>
#include <optional>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/DecoderRoutes.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The fan-out as the decoder routing sees it: the backing handler of the fan-out itself, and
// the typed and generic hand-offs of its demultiplexer when the fan-out has one.
class FanoutHandOff final : public DecoderHandOff {
 public:
  explicit FanoutHandOff(SmartNicFanout& fanout) : fanout_(fanout), demux_(dynamic_cast<DecoderHandOff*>(&fanout)) {}

  void Backing(const db::MonitorUpdateMsg& update) override { fanout_.SmartnicBackingMonitorUpdateCB(update); }
  void Typed(uint32_t objectType, const db::MonitorUpdateMsg& update, const google::protobuf::Message& object,
             const google::protobuf::Message& op, std::list<CairnDBUpdateMsg>* records) override {
    if (demux_ != nullptr) demux_->Typed(objectType, update, object, op, records);
  }
  void Generic(uint32_t objectType, uint32_t dbOperation, const std::string& objectId,
               const db::MonitorUpdateMsg& update) override {
    if (demux_ != nullptr) demux_->Generic(objectType, dbOperation, objectId, update);
  }

 private:
  SmartNicFanout& fanout_;
  DecoderHandOff* demux_;
};

}  // namespace

template <class File>
void CairndbClient::Stage(File&& file) {
  const auto config = pendingUpdates.find(CONFIGCACHE);
  const bool had = config != pendingUpdates.end() && !config->second.empty();
  const auto last = had ? std::prev(config->second.end()) : std::list<CairnDBUpdateMsg>::iterator();
  file();
  const auto after = pendingUpdates.find(CONFIGCACHE);
  if (after == pendingUpdates.end()) return;
  auto first = had ? std::next(last) : after->second.begin();
  if (!transactionDispatched_) first = DropUnappliedDeletes(after->second, first, stagedConfig_);
  stagedConfig_.Note(after->second, first);
}

void CairndbClient::AddComponentUpdates(const std::list<CairnDBUpdateMsg>& updates, ComponentType component) {
  StageChunks(true);
  Stage([&] { FileComponentUpdates(pendingUpdates, updates, component); });
}

void CairndbClient::MonitorUpdateCB(const db::MonitorUpdateMsg& update) { ReceiveUpdate(update, nullptr); }

void CairndbClient::TakeMonitorUpdate(db::MonitorUpdateMsg& update) { ReceiveUpdate(update, &update); }

bool CairndbClient::DecodeApart(const db::MonitorUpdateMsg& update) {
  if (!stagingChunks_.Enabled() || update.has_span_context()) return false;
  const DecoderRoute* route = DecoderRoutes::Active().Find(update.object_type());
  if (route == nullptr || !DecodableApart(*route, persona_, smartNic != nullptr)) return false;
  if (Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogInfo) ||
      xal::wft::WorkflowUtil::HasTracer())
    return false;
  return ++decodableSeen_ > stagingChunks_.Settings().serialFirst;
}

void CairndbClient::StageDecoded(DecodedUpdate& decoded) {
  // The decoder was told the staging drops the deletes of an object it has not staged: where it
  // has, the update is decoded again here.
  const bool staged = std::any_of(decoded.assumedNew.begin(), decoded.assumedNew.end(),
                                  [&](const std::string& id) { return stagedConfig_.Holds(id); });
  if (staged) {
    Stage([&] {
      RouteUpdate(DecodeCall{decoded.update, pendingUpdates, persona_, offloadedHostSwitch, nullptr,
                             transactionDispatched_ ? nullptr : &stagedConfig_});
    });
    return;
  }
  if (!decoded.routed) return;
  Stage([&] {
    UpdateRecordList& list = pendingUpdates[CONFIGCACHE];
    list.splice(list.end(), decoded.records);
  });
}

void CairndbClient::StageChunks(bool wait) {
  while (std::unique_ptr<DecodedChunk> chunk = stagingChunks_.Next(wait)) {
    for (DecodedUpdate& decoded : chunk->updates) StageDecoded(decoded);
    stagingChunks_.Retire(std::move(chunk));
  }
}

void CairndbClient::FinishChunks() {
  // Workers may idle with no chunk left (an update that none may decode staged them all out).
  StageChunks(true);
  stagingChunks_.Stop();
}

void CairndbClient::ReceiveUpdate(const db::MonitorUpdateMsg& update, db::MonitorUpdateMsg* take) {
  std::optional<xal::wft::WorkflowUtil> span;
  if (update.has_span_context()) {
    const db::SpanContextMsg& ctx = update.span_context();
    span.emplace(xal::wft::WorkflowUtil::GetTraceInfoFromString(ctx), "CairndbClient.MonitorUpdateCB");
    HAVLO_LOG(kLogDebug,
              "CairndbClient: received msg from cairndb with workflow tracing info: high trace id %1, low trace id "
              "%2, span id %3, parent id %4",
              static_cast<unsigned long>(ctx.trace_id_high()), static_cast<unsigned long>(ctx.trace_id_low()),
              static_cast<unsigned long>(ctx.span_id()), static_cast<unsigned long>(ctx.parent_span_id()));
  }
  if (update.object_type() == 0) {
    HAVLO_LOG(kLogError, "CairndbClient: received INVALID type msg from CairnDB").AddTag("errorCode:LCP00028");
    return;
  }
  if (!update.has_object_body()) return;
  RaiseFullSyncPad();
  // A card's failover acknowledgements reach no decoder (SmartnicBacking.cc).
  if (update.object_type() == ObjType::HAVLO_FAILOVER_ACK && persona_ == kPersonaSmartnic) {
    ProcessFailoverAck(update);
    return;
  }

  if (take != nullptr && DecodeApart(update)) {
    stagingChunks_.Add(std::move(*take), !transactionDispatched_, offloadedHostSwitch);
    StageChunks(false);
    return;
  }
  StageChunks(true);

  std::optional<FanoutHandOff> handOff;
  if (smartNic) handOff.emplace(*smartNic);
  Stage([&] {
    // While the staging drops deletes, the decoders leave out those it would drop.
    RouteUpdate(DecodeCall{update, pendingUpdates, persona_, offloadedHostSwitch, handOff ? &*handOff : nullptr,
                           transactionDispatched_ ? nullptr : &stagedConfig_});
  });
  // The container-interface VIF monitor follows every global container-interface config.
  if (update.object_type() == ObjType::LATTIX_CHANNEL_GLOBAL_CONFIG) RegisterLattixVifMonitorCB();
}

}  // namespace Havlo
