// The typed hand-off of the decoder routing: each object type's messages reach its handler.
#include "runtime/Logger.h"
#include "cairndb/decoder/L2Types.h"
#include "cairndb/decoder/L3Types.h"
#include "smartnic/Demux.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Call deduces M and Op from the handler it is given, so the casts follow the handler's signature
// and the message types need not be repeated at each case.
template <class M, class Op>
using Handler = void (Demux::*)(const Demux::Update&, const M&, const Op&);
template <class M, class Op>
using RecordsHandler = void (Demux::*)(const Demux::Update&, const M&, const Op&, Demux::Records&);

// The pointer form of dynamic_cast gives null on a mismatch instead of throwing. Both messages
// must fit; one output may be set even when the result is false, so m and o are for use after true
// only.
template <class M, class Op>
bool Cast(uint32_t objectType, const google::protobuf::Message& object, const google::protobuf::Message& op,
          const M*& m, const Op*& o) {
  m = dynamic_cast<const M*>(&object);
  o = dynamic_cast<const Op*>(&op);
  if (m != nullptr && o != nullptr) return true;
  // A fault of the routing, not of the input: no error code of the decoders applies.
  HAVLO_LOG(kLogError, "Demux: Unexpected messages %1 and %2 for object type %3", object.GetTypeName(),
            op.GetTypeName(), objectType);
  return false;
}

template <class M, class Op>
void Call(Demux& demux, Handler<M, Op> handler, uint32_t objectType, const Demux::Update& update,
          const google::protobuf::Message& object, const google::protobuf::Message& op) {
  const M* m = nullptr;
  const Op* o = nullptr;
  if (Cast(objectType, object, op, m, o)) (demux.*handler)(update, *m, *o);
}

// Chosen for handlers that also take records. A handler of this shape does not fit the shorter
// Call, so a case that leaves out the records argument fails to compile.
template <class M, class Op>
void Call(Demux& demux, RecordsHandler<M, Op> handler, uint32_t objectType, const Demux::Update& update,
          const google::protobuf::Message& object, const google::protobuf::Message& op, Demux::Records* records) {
  const M* m = nullptr;
  const Op* o = nullptr;
  if (!Cast(objectType, object, op, m, o)) return;
  // The handler takes a reference and may change the list, so a missing list is replaced by an
  // empty one that lives for this call.
  Demux::Records none;
  (demux.*handler)(update, *m, *o, records != nullptr ? *records : none);
}

}  // namespace

// Takes no lock itself; the handlers shown here lock _mutex on entry, so a caller must not already
// hold it unless the mutex allows that. A new type needs a case and a handler whose parameters are
// the decoded message classes. The compiler cannot check that pairing: a wrong one shows up at run
// time as the error logged by Cast, and the update is dropped.
void Demux::DemuxTyped(uint32_t objectType, const Update& update, const google::protobuf::Message& object,
                       const google::protobuf::Message& op, Records* records) {
  // The labels come from three sets of constants but share one switch, so two types with equal
  // values would not compile.
  switch (objectType) {
    case ObjType::LOG_SWITCH_CONFIG:
      // Returning the void call ends the case, so no break is needed.
      return Call(*this, &Demux::DemuxLogSwitch, objectType, update, object, op);
    case ObjType::LOG_SWITCH_PORT_CONFIG:
      return Call(*this, &Demux::DemuxLogSwitchPort, objectType, update, object, op);
    case L3::LOG_ROUTER_CONFIG:
      return Call(*this, &Demux::DemuxLogRouter, objectType, update, object, op);
    case L3::LOG_ROUTER_PORT_CONFIG:
      return Call(*this, &Demux::DemuxLogRouterPort, objectType, update, object, op);
    case ObjType::TRANSPORT_NODE_CONFIG:
      return Call(*this, &Demux::DemuxTransportNode, objectType, update, object, op);
    case L3::PREFIX_LIST:
      return Call(*this, &Demux::DemuxPrefixList, objectType, update, object, op);
    case L2::LOG_SWITCH_FIB:
      // For this table the records carry the single-element changes; when the op message has an id
      // they are ignored and the object counts as a whole.
      return Call(*this, &Demux::DemuxLogSwitchFib, objectType, update, object, op, records);
    case L2::ROUTING_DOMAIN_FIB:
      return Call(*this, &Demux::DemuxRoutingDomainFib, objectType, update, object, op, records);
    case L3::FIB:
      return Call(*this, &Demux::DemuxLogRouterFib, objectType, update, object, op, records);
    case ObjType::DA_VIF:
      return Call(*this, &Demux::DemuxDaVif, objectType, update, object, op);
    case L3::ARP_TABLE_CONFIG:
      return Call(*this, &Demux::DemuxArpTable, objectType, update, object, op, records);
    case ObjType::ENTITY_GROUP_RELATION:
      return Call(*this, &Demux::DemuxEntityGroupRelation, objectType, update, object, op);
    case L3::NDRA_PROFILE_CONFIG:
      return Call(*this, &Demux::DemuxNdraProfileConfig, objectType, update, object, op);
    case L3::DAD_PROFILE_CONFIG:
      return Call(*this, &Demux::DemuxDadProfileConfig, objectType, update, object, op);
    case L3::LOG_ROUTER_PORT_FIB_DAD_STATE:
      return Call(*this, &Demux::DemuxLogRouterPortFibDadState, objectType, update, object, op);
    case L2::L2_VTEP_GROUP_OBJECT:
      return Call(*this, &Demux::DemuxVtepGroup, objectType, update, object, op);
    case L3::MULTICAST_CONFIG:
      return Call(*this, &Demux::DemuxMulticastConfig, objectType, update, object, op);
    case ObjType::NSG_MEMBERSHIP_STATUS:
      return Call(*this, &Demux::DemuxNsgMembershipStatus, objectType, update, object, op);
    case L3::MULTICAST_STATIC_ROUTE:
      return Call(*this, &Demux::DemuxMulticastStaticRoute, objectType, update, object, op);
    case L3::LOG_ROUTER_PORT_DAD_REQUEST:
      return Call(*this, &Demux::DemuxLogRouterPortDadRequest, objectType, update, object, op);
    default:
      // An unhandled type is not an error: it is noted at debug level and the update goes no
      // further.
      HAVLO_LOG(kLogDebug, "Demux: No handler for object type %1", objectType);
  }
}

}  // namespace Havlo
