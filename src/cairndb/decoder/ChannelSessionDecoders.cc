// The decoders of the container-interface channel (node-wide and per VIF) and of controller
// sessions: one record for every update, with the update's span context.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// The node has one set of channel settings: the record has no id, and a CLEAR still passes on
// whatever the object body held, as an update.
void Decoder::DecodeLattixGlobalConfig(const Update& update, Records& out) {
  const DecoderSpan span("DecodeLattixGlobalConfig", DecoderTrace::kSpanContext);
  db::LattixChannelGlobalConfigMsg config;
  db::LattixChannelGlobalConfigOpMsg op;
  ParseUpdateBodies(update, config, op);
  HAVLO_LOG(kLogInfo, "Decoder: Received LATTIX_CHANNEL_GLOBAL_CONFIG msg (Operation %1): %2",
            PBOpTypeToString(DatabaseOperation(op)), PBMsgToString(config, 2, 0));
  out.emplace_back(ObjType::LATTIX_CHANNEL_GLOBAL_CONFIG, std::string(), OPERATION_UPDATE, 0, config.SerializeAsString(),
                   span.SpanContextOf(update));
}

void Decoder::DecodeLattixVIFConfig(const Update& update, Records& out) {
  const DecoderSpan span("DecodeLattixVIFConfig", DecoderTrace::kSpanContext);
  db::LattixChannelVifConfigMsg config;
  db::LattixChannelVifConfigOpMsg op;
  ParseUpdateBodies(update, config, op);
  const uint32_t dbOperation = DatabaseOperation(op);
  HAVLO_LOG(kLogInfo, "Decoder: Received LATTIX_CHANNEL_VIF_CONFIG msg (Operation %1): %2",
            PBOpTypeToString(dbOperation), PBMsgToString(config, 2, 0));
  const std::string vifId = config.id();  // already a serialised UuidMsg: passed on as it came
  db::UuidMsg uuid;
  (void)uuid.ParseFromString(vifId);
  span.TagId("VIF", uuid);
  span.TagOperation(dbOperation);
  out.emplace_back(ObjType::LATTIX_CHANNEL_VIF_CONFIG, vifId, dbOperation == PB_OP_CLEAR ? OPERATION_DELETE : OPERATION_UPDATE, 0,
                   config.config().SerializeAsString(), span.SpanContextOf(update));
}

void Decoder::DecodeCcpSession(const Update& update, db::CcpSessionOpMsg& op, std::string& objectId, Records& out) {
  const DecoderSpan span("DecodeCcpSession", DecoderTrace::kSpanContext);
  db::CcpSessionMsg session;
  ParseUpdateBodies(update, session, op);
  const uint32_t dbOperation = DatabaseOperation(op);
  HAVLO_LOG(kLogInfo, "Decoder: Received CCP_SESSION msg (Operation %1): %2", PBOpTypeToString(dbOperation),
            PBMsgToString(session, 2, 0));
  objectId = SerializedId(session.id());
  out.emplace_back(ObjType::CCP_SESSION, objectId, dbOperation == PB_OP_CLEAR ? OPERATION_DELETE : OPERATION_UPDATE, 0,
                   dbOperation == PB_OP_SET ? session.SerializeAsString() : std::string(), span.SpanContextOf(update));
}

}  // namespace Havlo
