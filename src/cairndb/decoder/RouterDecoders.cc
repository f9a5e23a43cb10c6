// The decoders of logical routers and router ports: each hands the whole object on as one
// record of property 0 for the L3 cache.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/L3Types.h"
#include "cairndb/decoder/ObjectDecoding.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

const WholeObjectMember kRouter{
    L3::LOG_ROUTER_CONFIG, 0, "Decoder: Received LOG_ROUTER_CONFIG msg (Operation %1): %2", ReceiptArgs::kObjectText, nullptr, nullptr};
const WholeObjectMember kRouterPort{
    L3::LOG_ROUTER_PORT_CONFIG,       0,      "Decoder: Received LOG_ROUTER_PORT_CONFIG msg (Operation %1): %2", ReceiptArgs::kObjectText,
    nullptr, nullptr};

}  // namespace

void Decoder::DecodeLogRouterConfig(const Update& update, db::LogRouterConfigMsg& msg, db::LogRouterConfigOpMsg& op,
                                    Records& out) {
  DecodeWholeObject(kRouter, update, msg, op, {}, nullptr, out);
  // A router refers to its neighbour-discovery and duplicate-address profiles; without them it
  // is still passed on.
  if (DatabaseOperation(op) != PB_OP_SET) return;
  if (!msg.has_ndra_profile_id()) {
    HAVLO_LOG(kLogWarn, "Decoder: No Ndra Profile in LogRouterConfig.");
  }
  if (!msg.has_dad_profile_id()) {
    HAVLO_LOG(kLogWarn, "Decoder: No Dad Profile in LogRouterConfig.");
  }
}

void Decoder::DecodeLogRouterPortConfig(const Update& update, db::LogRouterPortConfigMsg& msg,
                                        db::LogRouterPortConfigOpMsg& op, Records& out) {
  DecodeWholeObject(kRouterPort, update, msg, op, {}, nullptr, out);
}

}  // namespace Havlo
