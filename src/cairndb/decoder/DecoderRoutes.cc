/*
 * Takes one database update to the decoder stages for its object type and collects the resulting
 * records per receiving component. RouteUpdate looks the type up in the active table, which is the
 * installed one or else the built-in one, and runs the stages of the row found in order. FileAll
 * then puts a stage's records into the pending map, under each receiver of that stage. A table
 * owns its rows and indexes them by object type with pointers, so the index is rebuilt for every
 * copy. The stage arena is kept per thread and emptied when the last open scope on that thread
 * ends.
 */
#include "cairndb/decoder/DecoderRoutes.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/L2Types.h"
#include "cairndb/decoder/L3Types.h"
#include "tables/NodePersona.h"

namespace Havlo {

namespace {

using H = DecoderHandOffKind;

// Makes a row with a single stage and persona 0, which RouteUpdate takes as no restriction. Rows
// with two stages or with a persona are written out in full.
DecoderRoute Row(uint32_t type, H handOff, DecoderStage stage) { return DecoderRoute{type, handOff, 0, {stage}}; }

// One row per monitored object type, in the order of the database client's switch, each bound
// with Bind<&Decoder::Decode...>(). HAVLO_FAILOVER_ACK (236)
// reaches no decoder: the database client handles it itself on a SmartNIC card.
const DecoderRoutes& BuiltInTable() {
  using namespace ObjType;
  using namespace L2;
  using namespace L3;
  // Built on the first call, and the language makes that safe when threads race. A repeated object
  // type in the rows makes the constructor throw, so a mistake here shows at first use and not at
  // compile time.
  static const DecoderRoutes table{
      Row(LOG_SWITCH_CONFIG, H::kTyped, {"DecodeLogSwitchConfig", Bind<&Decoder::DecodeLogSwitchConfig>(), {CONFIGCACHE}}),
      Row(LOG_SWITCH_PORT_CONFIG, H::kTyped, {"DecodeLogSwitchPortConfig", Bind<&Decoder::DecodeLogSwitchPortConfig>(), {CONFIGCACHE}}),
      Row(LOG_SWITCH_PORT_EIP_BINDING, H::kNone, {"DecodeLogSwitchPortEipBinding", Bind<&Decoder::DecodeLogSwitchPortEipBinding>(), {CONFIGCACHE}}),
      Row(TRANSPORT_NODE_CONFIG, H::kTyped, {"DecodeTransportNodeConfig", Bind<&Decoder::DecodeTransportNodeConfig>(), {DFW, CONFIGCACHE, CONFIGAPP}}),
      Row(BRIDGE_CLUSTER_CONFIG, H::kGeneric, {"DecodeBridgeClusterConfig", Bind<&Decoder::DecodeBridgeClusterConfig>(), {CONFIGCACHE}}),
      Row(PORT_MIRROR_SESSION, H::kGeneric, {"DecodePortMirrorSession", Bind<&Decoder::DecodePortMirrorSession>(), {CONFIGCACHE}}),
      Row(IPFIX_CONFIGURATION, H::kGeneric, {"DecodeIpfixConfiguration", Bind<&Decoder::DecodeIpfixConfiguration>(), {CONFIGCACHE}}),
      Row(PROFILE, H::kGeneric, {"DecodeProfile", Bind<&Decoder::DecodeProfile>(), {CONFIGCACHE}}),
      DecoderRoute{ENTITY_GROUP_RELATION,
                   H::kTyped,
                   0,
                   {{"DecodeEntityGroupRelation", Bind<&Decoder::DecodeEntityGroupRelation>(), {CONFIGCACHE}},
                    {"DecodeEntityGroupRelationClear", Bind<&Decoder::DecodeEntityGroupRelationClear>(), {DFW, LB}}}},
      Row(CONTAINER, H::kGeneric, {"DecodeDFWContainer", Bind<&Decoder::DecodeDFWContainer>(), {DFW, LB}}),
      Row(CONTEXT_PROFILE, H::kGeneric, {"DecodeDFWContextProfile", Bind<&Decoder::DecodeDFWContextProfile>(), {DFW, IDS}}),
      Row(IDS_SIGNATURES, H::kGeneric, {"DecodeIdsSignatures", Bind<&Decoder::DecodeIdsSignatures>(), {IDS}}),
      Row(IDS_THRESHOLD_CONFIG, H::kGeneric, {"DecodeIdsThresholdConfig", Bind<&Decoder::DecodeIdsThresholdConfig>(), {IDS}}),
      Row(L2_VTEP_GROUP_OBJECT, H::kTyped, {"DecodeVtepGroup", Bind<&Decoder::DecodeVtepGroup>(), {L2CACHE}}),
      Row(LOG_SWITCH_FIB, H::kTypedWithRecords, {"DecodeLogSwitchFib", Bind<&Decoder::DecodeLogSwitchFib>(), {L2CACHE}}),
      Row(ROUTING_DOMAIN_FIB, H::kTypedWithRecords, {"DecodeRoutingDomainFib", Bind<&Decoder::DecodeRoutingDomainFib>(), {L2CACHE}}),
      Row(LOG_ROUTER_CONFIG, H::kTyped, {"DecodeLogRouterConfig", Bind<&Decoder::DecodeLogRouterConfig>(), {L3CACHE}}),
      Row(LOG_ROUTER_PORT_CONFIG, H::kTyped, {"DecodeLogRouterPortConfig", Bind<&Decoder::DecodeLogRouterPortConfig>(), {L3CACHE}}),
      Row(FIB, H::kTypedWithRecords, {"DecodeFib", Bind<&Decoder::DecodeFib>(), {L3CACHE}}),
      Row(ARP_TABLE_CONFIG, H::kTypedWithRecords, {"DecodeArpTableConfig", Bind<&Decoder::DecodeArpTableConfig>(), {L3CACHE}}),
      Row(PREFIX_LIST, H::kTyped, {"DecodePrefixList", Bind<&Decoder::DecodePrefixList>(), {L3CACHE}}),
      Row(RULE, H::kGeneric, {"DecodeDFWRule", Bind<&Decoder::DecodeDFWRule>(), {DFW, IDS}}),
      Row(RULE_SECTION, H::kGeneric, {"DecodeDFWRuleSection", Bind<&Decoder::DecodeDFWRuleSection>(), {DFW, IDS}}),
      Row(IP_REPUTATION_CONFIG, H::kGeneric, {"DecodeDFWIpReputationConfig", Bind<&Decoder::DecodeDFWIpReputationConfig>(), {DFW}}),
      Row(CONFIG_SPAN, H::kGeneric, {"DecodeDFWConfigSpan", Bind<&Decoder::DecodeDFWConfigSpan>(), {DFW, CONFIGAPP}}),
      Row(DA_VIF, H::kTyped, {"DecodeDaVifMsg", Bind<&Decoder::DecodeDaVifMsg>(), {CONFIGAPP}}),
      Row(LATTIX_CHANNEL_GLOBAL_CONFIG, H::kNone, {"DecodeLattixGlobalConfig", Bind<&Decoder::DecodeLattixGlobalConfig>(), {CONFIGAPP}}),
      Row(LATTIX_CHANNEL_VIF_CONFIG, H::kNone, {"DecodeLattixVIFConfig", Bind<&Decoder::DecodeLattixVIFConfig>(), {CONFIGAPP}}),
      Row(CCP_SESSION, H::kGeneric, {"DecodeCcpSession", Bind<&Decoder::DecodeCcpSession>(), {CONFIGAPP, L2APP}}),
      Row(SI_REDIRECTION_POLICY, H::kGeneric, {"DecodeSiRedirectionPolicy", Bind<&Decoder::DecodeSiRedirectionPolicy>(), {SIAPP}}),
      Row(SI_SERVICE_CHAIN, H::kGeneric, {"DecodeSiServiceChain", Bind<&Decoder::DecodeSiServiceChain>(), {SIAPP}}),
      Row(SI_SERVICE_PATH, H::kGeneric, {"DecodeSiServicePath", Bind<&Decoder::DecodeSiServicePath>(), {SIAPP}}),
      Row(BARRIER, H::kGeneric, {"DecodeBarrier", Bind<&Decoder::DecodeBarrier>(), {DFW, IDS, L3CACHE}}),
      Row(GLOBAL_CONFIG, H::kGeneric, {"DecodeGlobalConfig", Bind<&Decoder::DecodeGlobalConfig>(), {L3CACHE, L2APP, DFW, IDS, CONFIGAPP, PS}}),
      Row(MULTICAST_CONFIG, H::kTyped, {"DecodeMulticastConfig", Bind<&Decoder::DecodeMulticastConfig>(), {L3CACHE}}),
      Row(NDRA_PROFILE_CONFIG, H::kTyped, {"DecodeNdraProfileConfig", Bind<&Decoder::DecodeNdraProfileConfig>(), {L3CACHE}}),
      Row(DAD_PROFILE_CONFIG, H::kTyped, {"DecodeDadProfileConfig", Bind<&Decoder::DecodeDadProfileConfig>(), {L3CACHE}}),
      Row(LOG_ROUTER_PORT_FIB_DAD_STATE, H::kTyped, {"DecodeLogRouterPortFibDadState", Bind<&Decoder::DecodeLogRouterPortFibDadState>(), {L3CACHE}}),
      Row(LOG_ROUTER_PORT_DAD_REQUEST, H::kTyped, {"DecodeLogRouterPortDadRequest", Bind<&Decoder::DecodeLogRouterPortDadRequest>(), {L3CACHE}}),
      Row(LB_SERVICE, H::kGeneric, {"DecodeLbService", Bind<&Decoder::DecodeLbService>(), {LB}}),
      Row(LB_VIRTUAL_SERVER, H::kGeneric, {"DecodeLbVirtualServer", Bind<&Decoder::DecodeLbVirtualServer>(), {LB}}),
      Row(LB_POOL, H::kGeneric, {"DecodeLbPool", Bind<&Decoder::DecodeLbPool>(), {LB}}),
      Row(LB_APPLICATION_PROFILE, H::kGeneric, {"DecodeLbApplicationProfile", Bind<&Decoder::DecodeLbApplicationProfile>(), {LB}}),
      Row(LB_PERSISTENCE_PROFILE, H::kGeneric, {"DecodeLbPersistenceProfile", Bind<&Decoder::DecodeLbPersistenceProfile>(), {LB}}),
      Row(QM_CLUSTER_HOST_CONFIG, H::kGeneric, {"DecodeQmClusterHostConfig", Bind<&Decoder::DecodeQmClusterHostConfig>(), {IDS, DFW}}),
      Row(SECURITY_FEATURE_TOGGLE, H::kGeneric, {"DecodeSecurityFeatureToggle", Bind<&Decoder::DecodeSecurityFeatureToggle>(), {IDS, DFW}}),
      Row(NSG_MEMBERSHIP_STATUS, H::kTyped, {"DecodeNsgMemberShipStatus", Bind<&Decoder::DecodeNsgMemberShipStatus>(), {CONFIGCACHE}}),
      Row(MULTICAST_STATIC_ROUTE, H::kTyped, {"DecodeMulticastStaticRoute", Bind<&Decoder::DecodeMulticastStaticRoute>(), {L3CACHE}}),
      Row(BFD_GLOBAL_CONFIG, H::kGeneric, {"DecodeBfdGlobalConfig", Bind<&Decoder::DecodeBfdGlobalConfig>(), {BFD}}),
      DecoderRoute{HOST_SWITCH_SMARTNIC_BACKING,
                   H::kBackingFirst,
                   kPersonaSmartnicHost,
                   {{"DecodeHostSwitchSmartnicBacking", Bind<&Decoder::DecodeHostSwitchSmartnicBacking>(), {CONFIGCACHE, CONFIGAPP}}}},
  };
  return table;
}

// Null stands for the built-in table. The pointer is not owned: an installed table must outlive
// every thread that may still be routing through it.
std::atomic<const DecoderRoutes*> installed{nullptr};

}  // namespace

// One stage with a run function is enough. A row whose stages are all unbound, or that has none,
// counts as having no route, and RouteUpdate returns false for it.
bool DecoderRoute::Built() const {
  for (const DecoderStage& stage : stages) {
    if (stage.run != nullptr) return true;
  }
  return false;
}

// Appends copies and leaves records as it was, so the same list can be filed for several
// components. The check for COMPONENT_NONE comes before the map is touched, so that no list is
// made for it.
void FileComponentUpdates(ComponentUpdateMap& pending, const UpdateRecordList& records, ComponentType component) {
  if (component == COMPONENT_NONE) return;
  UpdateRecordList& list = pending[component];
  list.insert(list.end(), records.begin(), records.end());
}

namespace decoder_binding {

namespace {

// A thread's stage arena and the number of its open scopes.
struct ThreadStageArena {
  static constexpr size_t kFirstBlock = 16 * 1024;  // larger updates add blocks until the reset
  // Must stay declared before arena: members are destroyed in reverse order, so the arena is gone
  // before the memory it was given is freed.
  std::unique_ptr<char[]> block{new char[kFirstBlock]};
  google::protobuf::Arena arena{block.get(), kFirstBlock};
  int open = 0;
};

// The arena is made on a thread's first use and never shared, which is why the open count needs no
// lock.
ThreadStageArena& ThisThreadsStageArena() {
  thread_local ThreadStageArena arena;
  return arena;
}

}  // namespace

// Nested scopes on a thread all hand out the same arena.
StageArena::StageArena() {
  ThreadStageArena& thread = ThisThreadsStageArena();
  ++thread.open;
  arena_ = &thread.arena;
}

StageArena::~StageArena() {
  ThreadStageArena& thread = ThisThreadsStageArena();
  // Only the outermost scope resets. With two nested scopes the count goes 1, 2, 1, 0, and
  // messages made in the inner one stay valid until the outer one ends. A scope must end on the
  // thread that opened it, since the count is looked up per thread.
  if (--thread.open == 0) thread.arena.Reset();
}

void FileAll(const DecoderStage& stage, UpdateRecordList& records, bool keep, ComponentUpdateMap& pending) {
  const size_t count = stage.receivers.size();
  for (size_t i = 0; i < count; ++i) {
    const ComponentType component = stage.receivers[i];
    // The last receiver can take the list nodes themselves, which saves a copy; an earlier one
    // cannot, because those after it would find the list empty. For receivers {DFW, LB} without
    // keep, DFW gets copies, LB gets the originals and records ends up empty. With keep set, both
    // get copies and records stays whole.
    if (i + 1 == count && !keep && component != COMPONENT_NONE) {
      UpdateRecordList& list = pending[component];
      list.splice(list.end(), records);
    } else {
      FileComponentUpdates(pending, records, component);
    }
  }
}

}  // namespace decoder_binding

DecoderRoutes::DecoderRoutes(std::initializer_list<DecoderRoute> rows) : rows_(rows) { Index(); }

// The index is not copied, since its pointers would lead into the rows of the other table.
DecoderRoutes::DecoderRoutes(const DecoderRoutes& other) : rows_(other.rows_) { Index(); }

void DecoderRoutes::Index() {
  byType_.fill(nullptr);
  for (const DecoderRoute& row : rows_) {
    // The range is tested before the array is read, so the order of these conditions matters.
    // Refusing type 0 means that Find(0) gives null.
    if (row.objectType == 0 || row.objectType > kMaxObjectType || byType_[row.objectType] != nullptr) {
      throw std::invalid_argument("decoder routes: bad or repeated object type " + std::to_string(row.objectType));
    }
    // Points into rows_, so rows must not be added or moved after this.
    byType_[row.objectType] = &row;
  }
}

const DecoderRoutes& DecoderRoutes::BuiltIn() { return BuiltInTable(); }

const DecoderRoutes& DecoderRoutes::Active() {
  // The acquire pairs with the release in Install: a thread that sees the new pointer also sees
  // the table as it was filled in before.
  const DecoderRoutes* routes = installed.load(std::memory_order_acquire);
  return routes != nullptr ? *routes : BuiltInTable();
}

// Passing null brings the built-in table back. Calls that have already fetched the former table go
// on using it.
void DecoderRoutes::Install(const DecoderRoutes* routes) { installed.store(routes, std::memory_order_release); }

const DecoderRoute* DecoderRoutes::Find(uint32_t objectType) const {
  return objectType <= kMaxObjectType ? byType_[objectType] : nullptr;
}

// Replaces the run function in place, so the index stays valid and the receivers stay the same.
// ENTITY_GROUP_RELATION has two stages, so stage 1 can be bound there and stage 2 throws. The
// write is not synchronised: bind before the table is installed.
void DecoderRoutes::Bind(uint32_t objectType, size_t stage, DecoderStage::Run run) {
  for (DecoderRoute& row : rows_) {
    if (row.objectType == objectType && stage < row.stages.size()) {
      row.stages[stage].run = run;
      return;
    }
  }
  throw std::invalid_argument("decoder routes: no stage " + std::to_string(stage) + " for object type " +
                              std::to_string(objectType));
}

// False means that no stage ran: the type has no row, its row has no bound stage, or the persona
// differs. True says only that the row was taken, not that any record came out.
bool RouteUpdate(const DecodeCall& call) {
  const DecoderRoute* route = DecoderRoutes::Active().Find(call.update.object_type());
  if (route == nullptr || !route->Built()) return false;
  if (route->persona != 0 && route->persona != call.persona) return false;
  // The bodies come from another thread's cache: their lines are fetched together.
  PrefetchBytes(call.update.op_body());
  PrefetchBytes(call.update.object_body());
  // Runs before the stages, so the fan-out sees the update ahead of any decoding. The other
  // hand-off kinds are not acted on here; the stages receive the route and can read its kind.
  if (call.handOff != nullptr && route->handOff == DecoderHandOffKind::kBackingFirst)
    call.handOff->Backing(call.update);
  // Marks the stage by its position, not by whether it ran: if stage 0 is unbound, stage 1 is
  // still called with first false.
  bool first = true;
  for (const DecoderStage& stage : route->stages) {
    if (stage.run != nullptr) stage.run(*route, stage, first, call);
    first = false;
  }
  return true;
}

}  // namespace Havlo
