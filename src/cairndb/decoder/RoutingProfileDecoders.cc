// The whole-object decoders of the routing and port configuration: prefix lists, multicast
// settings and static routes, neighbour-discovery and duplicate-address profiles, the
// duplicate-address state and requests of router ports, and the NSG membership of a switch port.
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/L3Types.h"
#include "cairndb/decoder/ObjectDecoding.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Tells DecodeWholeObject how to pass a prefix list on: the record's type and property, then the
// receipt text and the kind of arguments that fill it. The text has two places, %1 for the
// operation and %2 for one further text, so it goes with kOpDebug; text and argument kind have to
// be changed together. The last two texts are null because prefix lists have no separate DELETE or
// UPDATE line.
const WholeObjectMember kPrefixList{
    L3::PREFIX_LIST, 0, "Decoder: Received PREFIX_LIST msg (Operation %1): %2", ReceiptArgs::kOpDebug, nullptr, nullptr};
// The receipt has a third place, %3, so the argument kind is one that supplies both the operation
// message and the object. The last two entries are the texts for a delete and for an update, in
// that order; swapping them would mislabel the log.
const WholeObjectMember kMulticastConfig{L3::MULTICAST_CONFIG,
                                         0,
                                         "Decoder: Received MULTICAST_CONFIG msg (Operation %1): %2 : %3",
                                         ReceiptArgs::kOpAndObjectDebug,
                                         "Decoder: Received MULTICAST_CONFIG msg DELETE",
                                         "Decoder: Received MULTICAST_CONFIG msg UPDATE"};
// Uses the Text kind of arguments where the multicast entries use the Debug kind. That choice
// concerns the receipt alone: type and property of the record are given by the first two values.
const WholeObjectMember kNdraProfile{L3::NDRA_PROFILE_CONFIG,
                                     0,
                                     "Decoder: Received NDRA_PROFILE_CONFIG msg (Operation %1): %2 : %3",
                                     ReceiptArgs::kOpAndObjectText,
                                     "Decoder: Received NDRA_PROFILE_CONFIG msg DELETE",
                                     "Decoder: Received NDRA_PROFILE_CONFIG msg Update"};
const WholeObjectMember kDadProfile{L3::DAD_PROFILE_CONFIG,
                                    0,
                                    "Decoder: Received DAD_PROFILE_CONFIG msg (Operation %1): %2 : %3",
                                    ReceiptArgs::kOpAndObjectText,
                                    "Decoder: Received DAD_PROFILE_CONFIG msg DELETE",
                                    "Decoder: Received DAD_PROFILE_CONFIG msg Update"};
// The record carries property L3_DAD_STATUS instead of 0, so a consumer that looks for property 0,
// as fits the profiles above, does not match it.
const WholeObjectMember kFibDadState{L3::LOG_ROUTER_PORT_FIB_DAD_STATE,
                                     L3::L3_DAD_STATUS,
                                     "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg (Operation %1): %2 : %3",
                                     ReceiptArgs::kOpAndObjectText,
                                     "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg DELETE",
                                     "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg Update"};
// Requests have both a type and a property of their own, which keeps them apart from the
// duplicate-address state of the same kind of port.
const WholeObjectMember kDadRequestMember{L3::LOG_ROUTER_PORT_DAD_REQUEST,
                                          L3::L3_DAD_REQ,
                                          "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg (Operation %1): %2 : %3",
                                          ReceiptArgs::kOpAndObjectText,
                                          "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg DELETE",
                                          "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg Update"};
// Shares property 0 with the multicast settings, so the object type is what tells a static route
// from them.
const WholeObjectMember kMulticastStaticRoute{L3::MULTICAST_STATIC_ROUTE,
                                              0,
                                              "Decoder: Received MULTICAST_STATIC_ROUTE msg (Operation %1): %2 : %3",
                                              ReceiptArgs::kOpAndObjectDebug,
                                              "Decoder: Received MULTICAST_STATIC_ROUTE msg DELETE",
                                              "Decoder: Received MULTICAST_STATIC_ROUTE msg UPDATE"};
// The one entry whose type comes from ObjType and not from L3. It has the three-place receipt but
// null operation texts: the two choices are independent.
const WholeObjectMember kNsgMembership{ObjType::NSG_MEMBERSHIP_STATUS,
                                       0,
                                       "Decoder: Received NSG_MEMBERSHIP_STATUS msg (Operation %1): %2 : %3",
                                       ReceiptArgs::kOpAndObjectText,
                                       nullptr,
                                       nullptr};

}  // namespace

// What is particular to prefix lists sits in kPrefixList, so a change of type, property or log
// text belongs there. The decoders that follow work the same way, each with its own entry; pairing
// a decoder with another's entry would still compile, since the entries share one type, but would
// file the records under the wrong object type.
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
  // Held in a named local so that it lasts until the function returns and covers the whole
  // decoding; an unnamed temporary would end at this line.
  const DecoderSpan span("DecodeNsgMemberShipStatus", DecoderTrace::kSpan);
  // The other calls in this file leave the last argument to its default. Here it is a pointer to
  // the accessor of lsp_id, through which the key is read from the message: two memberships with
  // the same lsp_id give records with the same key.
  DecodeWholeObject(kNsgMembership, update, msg, op, {}, nullptr, out, &db::NsgMembershipStatusMsg::lsp_id);
}

}  // namespace Havlo
