// The firewall, intrusion-detection and load-balancer decoders: each hands on the object body
// exactly as the database sent it (the old body on CLEAR); receivers parse it themselves.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/ObjectDecoding.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The receipt of the decoders that print the whole message at debug level.
auto DebugText(const char* format) {
  // The closure holds only the pointer, so the text of format has to outlive it; the callers here
  // pass string literals, which last as long as the program. The id parameter stays unnamed
  // because this receipt does not print it, but the closure needs it to be callable with the same
  // three arguments as the one from IdText.
  return [format](const google::protobuf::Message& object, uint32_t dbOperation, const std::string&) {
    LogDebugTextReceipt(format, dbOperation, object);
  };
}

// The receipt of the decoders that print the id: at `level`, then the message at debug level
// when withDebugText.
auto IdText(uint32_t level, const char* format, bool withDebugText) {
  // Capturing by value is required: level, format and withDebugText are parameters of IdText and
  // are gone once it returns.
  return [=](const google::protobuf::Message& object, uint32_t dbOperation, const std::string& id) {
    // In these formats %2 stands for the id, whereas in those given to DebugText it stands for the
    // message, so a format cannot move between the two helpers unchanged.
    LogIdReceipt(level, format, dbOperation, id, object, withDebugText);
  };
}

}  // namespace

// The parameter list is calling form B: RunStage makes op and an empty objectId, runs the decoder,
// files the records, and only then reads op and objectId for a kGeneric hand-off. Both therefore
// matter after the return, just as the records do. The other decoders here have the same form.
void Decoder::DecodeDFWRule(const Update& update, db::RuleOpMsg& op, std::string& objectId, Records& out) {
  DecodeBodyAsReceived<db::RuleMsg>(ObjType::RULE, update, op, objectId, {}, out,
                                    DebugText("Decoder: Received DFW RuleMsg msg (Operation %1): %2"));
}

void Decoder::DecodeDFWRuleSection(const Update& update, db::RuleSectionOpMsg& op, std::string& objectId,
                                   Records& out) {
  // The receipt is written out here because it needs the section's priority, and the closures of
  // the two helpers see only the base Message, which has no such accessor.
  DecodeBodyAsReceived<db::RuleSectionMsg>(
      ObjType::RULE_SECTION, update, op, objectId, {}, out,
      [](const db::RuleSectionMsg& section, uint32_t dbOperation, const std::string& id) {
        HAVLO_LOG(kLogInfo, "Decoder: Received DFW RuleSectionMsg msg (Operation %1): %2, pri: %3",
                  PBOpTypeToString(dbOperation), UuidBytesToString(id), static_cast<unsigned long>(section.priority()));
        // A separate debug record keeps the full text out of an info-level log, where the line
        // above gives just operation, id and priority.
        HAVLO_LOG(kLogDebug, "Decoder: %1", MessageLogText(section));
      });
}

// A row bound to a decoder of this form reaches the fan-out only with kGeneric. RunStage has no
// parsed object to give to Typed, so kTyped on such a row would hand off nothing.
void Decoder::DecodeDFWContainer(const Update& update, db::ContainerOpMsg& op, std::string& objectId, Records& out) {
  DecodeBodyAsReceived<db::ContainerMsg>(ObjType::CONTAINER, update, op, objectId, {}, out,
                                         DebugText("Decoder: Received DFW ContainerMsg msg (Operation %1): %2"));
}

void Decoder::DecodeDFWContextProfile(const Update& update, db::ContextProfileOpMsg& op, std::string& objectId,
                                      Records& out) {
  DecodeBodyAsReceived<db::ContextProfileMsg>(
      ObjType::CONTEXT_PROFILE, update, op, objectId, {}, out, DebugText("Decoder: Received DFW ContextProfileMsg msg (Operation %1): %2"));
}

// The only member with a span: tagged with the id, and the span context goes on with the record.
void Decoder::DecodeDFWConfigSpan(const Update& update, db::ConfigSpanOpMsg& op, std::string& objectId, Records& out) {
  // The span has to be declared before the call and outlive it, since the closure below holds it
  // by reference.
  const DecoderSpan span("DecodeDFWConfigSpan", DecoderTrace::kSpanContext);
  // The braces left empty by the other decoders carry the span context here. It is taken while the
  // arguments are evaluated, so before the receipt adds the ID tag.
  DecodeBodyAsReceived<db::ConfigSpanMsg>(
      ObjType::CONFIG_SPAN, update, op, objectId, {span.SpanContextOf(update), {}}, out,
      [&span](const db::ConfigSpanMsg& configSpan, uint32_t dbOperation, const std::string& id) {
        span.TagId("ID", configSpan.id());
        // Called directly instead of through IdText because the same closure also has to tag the
        // span.
        LogIdReceipt(kLogInfo, "Decoder: Received DFW ConfigSpanMsg msg (Operation %1): %2", dbOperation, id,
                     configSpan, true);
      });
}

void Decoder::DecodeDFWIpReputationConfig(const Update& update, db::IpReputationConfigOpMsg& op, std::string& objectId,
                                          Records& out) {
  // The id line is at debug level as well, so unlike a config span this object leaves no receipt
  // in an info-level log.
  DecodeBodyAsReceived<db::IpReputationConfigMsg>(
      ObjType::IP_REPUTATION_CONFIG, update, op, objectId, {}, out,
      IdText(kLogDebug, "Decoder: Received DFW IpReputationConfigMsg msg (Operation %1): %2", true));
}

// The signature and threshold messages can be large: only their ids are printed.
void Decoder::DecodeIdsSignatures(const Update& update, db::IdsSignaturesOpMsg& op, std::string& objectId,
                                  Records& out) {
  DecodeBodyAsReceived<db::IdsSignaturesMsg>(
      ObjType::IDS_SIGNATURES, update, op, objectId, {}, out,
      IdText(kLogDebug, "Decoder: Received IdsSignaturesMsg msg (Op: %1), ID: %2", false));
}

void Decoder::DecodeIdsThresholdConfig(const Update& update, db::IdsThresholdConfigOpMsg& op, std::string& objectId,
                                       Records& out) {
  DecodeBodyAsReceived<db::IdsThresholdConfigMsg>(
      ObjType::IDS_THRESHOLD_CONFIG, update, op, objectId, {}, out,
      IdText(kLogDebug, "Decoder: Received IdsThresholdConfigMsg msg (Op: %1), ID: %2", false));
}

// DebugText drops the id, so in the log this object can be identified only by what the printed
// message itself contains.
void Decoder::DecodeLbService(const Update& update, db::LbServiceOpMsg& op, std::string& objectId, Records& out) {
  DecodeBodyAsReceived<db::LbServiceMsg>(ObjType::LB_SERVICE, update, op, objectId, {}, out,
                                         DebugText("Decoder: Received LbServiceMsg msg (Operation %1): %2"));
}

void Decoder::DecodeLbVirtualServer(const Update& update, db::LbVirtualServerOpMsg& op, std::string& objectId,
                                    Records& out) {
  DecodeBodyAsReceived<db::LbVirtualServerMsg>(
      ObjType::LB_VIRTUAL_SERVER, update, op, objectId, {}, out, DebugText("Decoder: Received LbVirtualServerMsg msg (Operation %1): %2"));
}

void Decoder::DecodeLbPool(const Update& update, db::LbPoolOpMsg& op, std::string& objectId, Records& out) {
  DecodeBodyAsReceived<db::LbPoolMsg>(ObjType::LB_POOL, update, op, objectId, {}, out,
                                      DebugText("Decoder: Received LbPoolMsg msg (Operation %1): %2"));
}

void Decoder::DecodeLbApplicationProfile(const Update& update, db::LbApplicationProfileOpMsg& op, std::string& objectId,
                                         Records& out) {
  DecodeBodyAsReceived<db::LbApplicationProfileMsg>(
      ObjType::LB_APPLICATION_PROFILE, update, op, objectId, {}, out, DebugText("Decoder: Received LbApplicationProfileMsg msg (Operation %1): %2"));
}

void Decoder::DecodeLbPersistenceProfile(const Update& update, db::LbPersistenceProfileOpMsg& op, std::string& objectId,
                                         Records& out) {
  // The message type is spelled out because no parameter names it; it has to be changed together
  // with the ObjType constant and the type of op.
  DecodeBodyAsReceived<db::LbPersistenceProfileMsg>(
      ObjType::LB_PERSISTENCE_PROFILE, update, op, objectId, {}, out, DebugText("Decoder: Received LbPersistenceProfileMsg msg (Operation %1): %2"));
}

}  // namespace Havlo
