// The decoders of the node-wide BARRIER and GLOBAL_CONFIG objects: each hands the whole object
// on as one record of property 0.
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/ObjectDecoding.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

const WholeObjectMember kGlobalConfigMember{ObjType::GLOBAL_CONFIG,
                                            0,
                                            "Decoder: Received GLOBAL_CONFIG msg (Operation %1): %2 : %3",
                                            ReceiptArgs::kOpAndObjectText,
                                            "Decoder: Received GLOBAL_CONFIG msg DELETE",
                                            "Decoder: Received GLOBAL_CONFIG msg Update"};

}  // namespace

// Every database operation gives the same update record: receivers only learn the latest
// barrier number from it.
void Decoder::DecodeBarrier(const Update& update, db::BarrierOpMsg& op, std::string& objectId, Records& out) {
  db::BarrierMsg barrier;
  ParseUpdateBodies(update, barrier, op);
  HAVLO_LOG(kLogInfo, "Decoder: Received BARRIER msg (Operation %1): %2", PBOpTypeToString(DatabaseOperation(op)),
            PBMsgToString(barrier, 2, 0));
  objectId = SerializedId(barrier.id());
  out.emplace_back(ObjType::BARRIER, objectId, OPERATION_UPDATE, 0, barrier.SerializeAsString());
}

void Decoder::DecodeGlobalConfig(const Update& update, db::GlobalConfigOpMsg& op, std::string& objectId, Records& out) {
  const DecoderSpan span("DecodeGlobalConfig", DecoderTrace::kSpanContext);
  db::GlobalConfigMsg config;
  objectId = DecodeWholeObject(kGlobalConfigMember, update, config, op, {span.SpanContextOf(update), {}}, &span, out);
}

}  // namespace Havlo
