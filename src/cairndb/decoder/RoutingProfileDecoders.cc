// The whole-object decoders of the routing and port configuration: prefix lists, multicast
// settings and static routes, neighbour-discovery and duplicate-address profiles, the
// duplicate-address state and requests of router ports, and the NSG membership of a switch port.
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/ObjectDecoding.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint32_t kDadStatus = 405;   // L3_DAD_STATUS
constexpr uint32_t kDadRequest = 406;  // L3_DAD_REQ

const WholeObjectMember kPrefixList{
    12, 0, "Decoder: Received PREFIX_LIST msg (Operation %1): %2", ReceiptArgs::kOpDebug, nullptr, nullptr};
const WholeObjectMember kMulticastConfig{176,
                                         0,
                                         "Decoder: Received MULTICAST_CONFIG msg (Operation %1): %2 : %3",
                                         ReceiptArgs::kOpAndObjectDebug,
                                         "Decoder: Received MULTICAST_CONFIG msg DELETE",
                                         "Decoder: Received MULTICAST_CONFIG msg UPDATE"};
const WholeObjectMember kNdraProfile{150,
                                     0,
                                     "Decoder: Received NDRA_PROFILE_CONFIG msg (Operation %1): %2 : %3",
                                     ReceiptArgs::kOpAndObjectText,
                                     "Decoder: Received NDRA_PROFILE_CONFIG msg DELETE",
                                     "Decoder: Received NDRA_PROFILE_CONFIG msg Update"};
const WholeObjectMember kDadProfile{151,
                                    0,
                                    "Decoder: Received DAD_PROFILE_CONFIG msg (Operation %1): %2 : %3",
                                    ReceiptArgs::kOpAndObjectText,
                                    "Decoder: Received DAD_PROFILE_CONFIG msg DELETE",
                                    "Decoder: Received DAD_PROFILE_CONFIG msg Update"};
const WholeObjectMember kFibDadState{154,
                                     kDadStatus,
                                     "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg (Operation %1): %2 : %3",
                                     ReceiptArgs::kOpAndObjectText,
                                     "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg DELETE",
                                     "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg Update"};
const WholeObjectMember kDadRequestMember{200,
                                          kDadRequest,
                                          "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg (Operation %1): %2 : %3",
                                          ReceiptArgs::kOpAndObjectText,
                                          "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg DELETE",
                                          "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg Update"};
const WholeObjectMember kMulticastStaticRoute{189,
                                              0,
                                              "Decoder: Received MULTICAST_STATIC_ROUTE msg (Operation %1): %2 : %3",
                                              ReceiptArgs::kOpAndObjectDebug,
                                              "Decoder: Received MULTICAST_STATIC_ROUTE msg DELETE",
                                              "Decoder: Received MULTICAST_STATIC_ROUTE msg UPDATE"};
const WholeObjectMember kNsgMembership{179,
                                       0,
                                       "Decoder: Received NSG_MEMBERSHIP_STATUS msg (Operation %1): %2 : %3",
                                       ReceiptArgs::kOpAndObjectText,
                                       nullptr,
                                       nullptr};

}  // namespace

void Decoder::DecodePrefixList(const Update& update, db::PrefixListMsg& msg, db::PrefixListOpMsg& op, Records& out) {
  DecodeWholeObject(kPrefixList, update, msg, op, {}, nullptr, out);
}

void Decoder::DecodeMulticastConfig(const Update& update, db::MulticastConfigMsg& msg, db::MulticastConfigOpMsg& op,
                                    Records& out) {
  DecodeWholeObject(kMulticastConfig, update, msg, op, {}, nullptr, out);
}

void Decoder::DecodeNdraProfileConfig(const Update& update, db::NdraProfileConfigMsg& msg,
                                      db::NdraProfileConfigOpMsg& op, Records& out) {
  DecodeWholeObject(kNdraProfile, update, msg, op, {}, nullptr, out);
}

void Decoder::DecodeDadProfileConfig(const Update& update, db::DadProfileConfigMsg& msg, db::DadProfileConfigOpMsg& op,
                                     Records& out) {
  DecodeWholeObject(kDadProfile, update, msg, op, {}, nullptr, out);
}

void Decoder::DecodeLogRouterPortFibDadState(const Update& update, db::LogRouterPortFibDadStateMsg& msg,
                                             db::LogRouterPortFibDadStateOpMsg& op, Records& out) {
  DecodeWholeObject(kFibDadState, update, msg, op, {}, nullptr, out);
}

void Decoder::DecodeLogRouterPortDadRequest(const Update& update, db::LogRouterPortDadRequestMsg& msg,
                                            db::LogRouterPortDadRequestOpMsg& op, Records& out) {
  DecodeWholeObject(kDadRequestMember, update, msg, op, {}, nullptr, out);
}

void Decoder::DecodeMulticastStaticRoute(const Update& update, db::MulticastStaticRouteMsg& msg,
                                         db::MulticastStaticRouteOpMsg& op, Records& out) {
  DecodeWholeObject(kMulticastStaticRoute, update, msg, op, {}, nullptr, out);
}

// Keyed by the switch port, so that the records meet the port's own configuration records.
void Decoder::DecodeNsgMemberShipStatus(const Update& update, db::NsgMembershipStatusMsg& msg,
                                        db::NsgMembershipStatusOpMsg& op, Records& out) {
  const DecoderSpan span("DecodeNsgMemberShipStatus", DecoderTrace::kSpan);
  DecodeWholeObject(kNsgMembership, update, msg, op, {}, nullptr, out, &db::NsgMembershipStatusMsg::lsp_id);
}

}  // namespace Havlo
