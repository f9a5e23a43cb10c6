// The routing-table (FIB) decoder: every field operation of a route becomes records that append
// or remove one value, so that the L3 cache holds a route's next hops as a set. The output list
// gets only usable next hops, normalised; the fan-out's list gets every next hop as received.
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/ElementChanges.h"
#include "cairndb/decoder/L3Types.h"
#include "link/MessageLogText.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint32_t kStaticRoute = 1;

template <class Value>
const google::protobuf::Message* IfPresent(bool present, const Value& value) {
  return present ? &value : nullptr;
}

}  // namespace

bool Decoder::ValidateFibNextHop(db::FibNextHopMsg& nextHop) {
  const bool usable =
      nextHop.has_ip() || nextHop.has_blackhole() || (nextHop.has_route_type() && nextHop.route_type() == kStaticRoute);
  if (!usable) {
    HAVLO_LOG(kLogDebug, "Decoder: Fib next hop msg has no IP/blackhole/static route: %1", MessageLogText(nextHop));
    return false;
  }
  nextHop.clear_route_type();
  nextHop.clear_admin_distance();
  nextHop.clear_metric();
  return true;
}

void Decoder::DecodeFib(const Update& update, db::FibMsg& msg, db::FibOpMsg& op, Records& out, Records& demuxOut) {
  ParseUpdateBodies(update, msg, op);
  db::FibMsg old;
  (void)ParseOldObjectBody(update, old);
  const std::string id = SerializedId(msg.id());
  HAVLO_LOG(kLogInfo, "Decoder: Received FIB msg: %1, op msg: %2, old msg: %3", PBMsgToString(msg, 2, 0),
            PBMsgToString(op, 2, 0), PBMsgToString(old, 2, 0));

  const auto both = [&](uint32_t property) {
    return [&, property](uint32_t operation, const google::protobuf::Message& value) {
      const std::string bytes = value.SerializeAsString();
      out.emplace_back(L3::FIB, id, operation, property, bytes);
      demuxOut.emplace_back(L3::FIB, id, operation, property, bytes);
    };
  };
  if (op.has_router_id()) {
    EmitSingleValueChange("FIB router ID", DatabaseOperation(op.router_id()),
                          IfPresent(old.has_router_id(), old.router_id()),
                          IfPresent(msg.has_router_id(), msg.router_id()), update, both(L3::L3_FIB_ROUTER_ID));
  }
  if (op.has_prefix()) {
    EmitSingleValueChange("FIB prefix", DatabaseOperation(op.prefix()), IfPresent(old.has_prefix(), old.prefix()),
                          IfPresent(msg.has_prefix(), msg.prefix()), update, both(L3::L3_FIB_IP_PREFIX));
  }
  if (op.has_route_scope()) {
    EmitSingleValueChange("FIB route scope", DatabaseOperation(op.route_scope()),
                          IfPresent(old.has_route_scope(), old.route_scope()),
                          IfPresent(msg.has_route_scope(), msg.route_scope()), update, both(L3::L3_FIB_ROUTE_SCOPE));
  }

  // The fan-out gets each next hop as the database sent it; msg keeps the normalised form of
  // every usable next hop that was emitted. `received` keeps the new next hops as sent, so that
  // a next hop emitted twice reaches the fan-out unchanged both times.
  const google::protobuf::RepeatedPtrField<db::FibNextHopMsg> received = msg.next_hops();
  WalkElementOps("FIB next hop", ElementOperations(op.next_hops()), old.next_hops_size(), received.size(), update,
                 [&](uint32_t operation, bool fromOld, int index) {
                   const db::FibNextHopMsg& sent = fromOld ? old.next_hops(index) : received.Get(index);
                   demuxOut.emplace_back(L3::FIB, id, operation, L3::L3_FIB_NEXT_HOP, sent.SerializeAsString());
                   db::FibNextHopMsg hop = sent;
                   if (!ValidateFibNextHop(hop)) return;
                   out.emplace_back(L3::FIB, id, operation, L3::L3_FIB_NEXT_HOP, hop.SerializeAsString());
                   if (!fromOld) *msg.mutable_next_hops(index) = hop;
                 });
}

}  // namespace Havlo
