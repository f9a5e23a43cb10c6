#include "cairndb/decoder/DecoderRoutes.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "cairndb/decoder/Decoder.h"
#include "tables/NodePersona.h"

namespace Havlo {

namespace {

using H = DecoderHandOffKind;

DecoderRoute Row(uint32_t type, H handOff, DecoderStage stage) { return DecoderRoute{type, handOff, 0, {stage}}; }

// One row per monitored object type, in the order of the database client's switch, each bound
// with Bind<&Decoder::Decode...>(). HAVLO_FAILOVER_ACK (236)
// reaches no decoder: the database client handles it itself on a SmartNIC card.
const DecoderRoutes& BuiltInTable() {
  static const DecoderRoutes table{
      Row(1, H::kTyped, {"DecodeLogSwitchConfig", Bind<&Decoder::DecodeLogSwitchConfig>(), {CONFIGCACHE}}),
      Row(2, H::kTyped, {"DecodeLogSwitchPortConfig", Bind<&Decoder::DecodeLogSwitchPortConfig>(), {CONFIGCACHE}}),
      Row(241, H::kNone, {"DecodeLogSwitchPortEipBinding", Bind<&Decoder::DecodeLogSwitchPortEipBinding>(), {CONFIGCACHE}}),
      Row(5, H::kTyped, {"DecodeTransportNodeConfig", Bind<&Decoder::DecodeTransportNodeConfig>(), {DFW, CONFIGCACHE, CONFIGAPP}}),
      Row(6, H::kGeneric, {"DecodeBridgeClusterConfig", Bind<&Decoder::DecodeBridgeClusterConfig>(), {CONFIGCACHE}}),
      Row(22, H::kGeneric, {"DecodePortMirrorSession", Bind<&Decoder::DecodePortMirrorSession>(), {CONFIGCACHE}}),
      Row(23, H::kGeneric, {"DecodeIpfixConfiguration", Bind<&Decoder::DecodeIpfixConfiguration>(), {CONFIGCACHE}}),
      Row(105, H::kGeneric, {"DecodeProfile", Bind<&Decoder::DecodeProfile>(), {CONFIGCACHE}}),
      DecoderRoute{130,
                   H::kTyped,
                   0,
                   {{"DecodeEntityGroupRelation", Bind<&Decoder::DecodeEntityGroupRelation>(), {CONFIGCACHE}},
                    {"DecodeEntityGroupRelationClear", Bind<&Decoder::DecodeEntityGroupRelationClear>(), {DFW, LB}}}},
      Row(31, H::kGeneric, {"DecodeDFWContainer", Bind<&Decoder::DecodeDFWContainer>(), {DFW, LB}}),
      Row(129, H::kGeneric, {"DecodeDFWContextProfile", Bind<&Decoder::DecodeDFWContextProfile>(), {DFW, IDS}}),
      Row(174, H::kGeneric, {"DecodeIdsSignatures", Bind<&Decoder::DecodeIdsSignatures>(), {IDS}}),
      Row(239, H::kGeneric, {"DecodeIdsThresholdConfig", Bind<&Decoder::DecodeIdsThresholdConfig>(), {IDS}}),
      Row(162, H::kTyped, {"DecodeVtepGroup", Bind<&Decoder::DecodeVtepGroup>(), {L2CACHE}}),
      Row(27, H::kTypedWithRecords, {"DecodeLogSwitchFib", Bind<&Decoder::DecodeLogSwitchFib>(), {L2CACHE}}),
      Row(28, H::kTypedWithRecords, {"DecodeRoutingDomainFib", Bind<&Decoder::DecodeRoutingDomainFib>(), {L2CACHE}}),
      Row(3, H::kTyped, {"DecodeLogRouterConfig", Bind<&Decoder::DecodeLogRouterConfig>(), {L3CACHE}}),
      Row(4, H::kTyped, {"DecodeLogRouterPortConfig", Bind<&Decoder::DecodeLogRouterPortConfig>(), {L3CACHE}}),
      Row(49, H::kTypedWithRecords, {"DecodeFib", Bind<&Decoder::DecodeFib>(), {L3CACHE}}),
      Row(82, H::kTypedWithRecords, {"DecodeArpTableConfig", Bind<&Decoder::DecodeArpTableConfig>(), {L3CACHE}}),
      Row(12, H::kTyped, {"DecodePrefixList", Bind<&Decoder::DecodePrefixList>(), {L3CACHE}}),
      Row(29, H::kGeneric, {"DecodeDFWRule", Bind<&Decoder::DecodeDFWRule>(), {DFW, IDS}}),
      Row(30, H::kGeneric, {"DecodeDFWRuleSection", Bind<&Decoder::DecodeDFWRuleSection>(), {DFW, IDS}}),
      Row(221, H::kGeneric, {"DecodeDFWIpReputationConfig", Bind<&Decoder::DecodeDFWIpReputationConfig>(), {DFW}}),
      Row(32, H::kGeneric, {"DecodeDFWConfigSpan", Bind<&Decoder::DecodeDFWConfigSpan>(), {DFW, CONFIGAPP}}),
      Row(56, H::kTyped, {"DecodeDaVifMsg", Bind<&Decoder::DecodeDaVifMsg>(), {CONFIGAPP}}),
      Row(53, H::kNone, {"DecodeLattixGlobalConfig", Bind<&Decoder::DecodeLattixGlobalConfig>(), {CONFIGAPP}}),
      Row(52, H::kNone, {"DecodeLattixVIFConfig", Bind<&Decoder::DecodeLattixVIFConfig>(), {CONFIGAPP}}),
      Row(108, H::kGeneric, {"DecodeCcpSession", Bind<&Decoder::DecodeCcpSession>(), {CONFIGAPP, L2APP}}),
      Row(109, H::kGeneric, {"DecodeSiRedirectionPolicy", Bind<&Decoder::DecodeSiRedirectionPolicy>(), {SIAPP}}),
      Row(140, H::kGeneric, {"DecodeSiServiceChain", Bind<&Decoder::DecodeSiServiceChain>(), {SIAPP}}),
      Row(141, H::kGeneric, {"DecodeSiServicePath", Bind<&Decoder::DecodeSiServicePath>(), {SIAPP}}),
      Row(110, H::kGeneric, {"DecodeBarrier", Bind<&Decoder::DecodeBarrier>(), {DFW, IDS, L3CACHE}}),
      Row(136, H::kGeneric, {"DecodeGlobalConfig", Bind<&Decoder::DecodeGlobalConfig>(), {L3CACHE, L2APP, DFW, IDS, CONFIGAPP, PS}}),
      Row(176, H::kTyped, {"DecodeMulticastConfig", Bind<&Decoder::DecodeMulticastConfig>(), {L3CACHE}}),
      Row(150, H::kTyped, {"DecodeNdraProfileConfig", Bind<&Decoder::DecodeNdraProfileConfig>(), {L3CACHE}}),
      Row(151, H::kTyped, {"DecodeDadProfileConfig", Bind<&Decoder::DecodeDadProfileConfig>(), {L3CACHE}}),
      Row(154, H::kTyped, {"DecodeLogRouterPortFibDadState", Bind<&Decoder::DecodeLogRouterPortFibDadState>(), {L3CACHE}}),
      Row(200, H::kTyped, {"DecodeLogRouterPortDadRequest", Bind<&Decoder::DecodeLogRouterPortDadRequest>(), {L3CACHE}}),
      Row(72, H::kGeneric, {"DecodeLbService", Bind<&Decoder::DecodeLbService>(), {LB}}),
      Row(63, H::kGeneric, {"DecodeLbVirtualServer", Bind<&Decoder::DecodeLbVirtualServer>(), {LB}}),
      Row(69, H::kGeneric, {"DecodeLbPool", Bind<&Decoder::DecodeLbPool>(), {LB}}),
      Row(64, H::kGeneric, {"DecodeLbApplicationProfile", Bind<&Decoder::DecodeLbApplicationProfile>(), {LB}}),
      Row(68, H::kGeneric, {"DecodeLbPersistenceProfile", Bind<&Decoder::DecodeLbPersistenceProfile>(), {LB}}),
      Row(128, H::kGeneric, {"DecodeQmClusterHostConfig", Bind<&Decoder::DecodeQmClusterHostConfig>(), {IDS, DFW}}),
      Row(195, H::kGeneric, {"DecodeSecurityFeatureToggle", Bind<&Decoder::DecodeSecurityFeatureToggle>(), {IDS, DFW}}),
      Row(179, H::kTyped, {"DecodeNsgMemberShipStatus", Bind<&Decoder::DecodeNsgMemberShipStatus>(), {CONFIGCACHE}}),
      Row(189, H::kTyped, {"DecodeMulticastStaticRoute", Bind<&Decoder::DecodeMulticastStaticRoute>(), {L3CACHE}}),
      Row(214, H::kGeneric, {"DecodeBfdGlobalConfig", Bind<&Decoder::DecodeBfdGlobalConfig>(), {BFD}}),
      DecoderRoute{219,
                   H::kBackingFirst,
                   kPersonaSmartnicHost,
                   {{"DecodeHostSwitchSmartnicBacking", Bind<&Decoder::DecodeHostSwitchSmartnicBacking>(), {CONFIGCACHE, CONFIGAPP}}}},
  };
  return table;
}

std::atomic<const DecoderRoutes*> installed{nullptr};

}  // namespace

bool DecoderRoute::Built() const {
  for (const DecoderStage& stage : stages) {
    if (stage.run != nullptr) return true;
  }
  return false;
}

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
  std::unique_ptr<char[]> block{new char[kFirstBlock]};
  google::protobuf::Arena arena{block.get(), kFirstBlock};
  int open = 0;
};

ThreadStageArena& ThisThreadsStageArena() {
  thread_local ThreadStageArena arena;
  return arena;
}

}  // namespace

StageArena::StageArena() {
  ThreadStageArena& thread = ThisThreadsStageArena();
  ++thread.open;
  arena_ = &thread.arena;
}

StageArena::~StageArena() {
  ThreadStageArena& thread = ThisThreadsStageArena();
  if (--thread.open == 0) thread.arena.Reset();
}

void FileAll(const DecoderStage& stage, UpdateRecordList& records, bool keep, ComponentUpdateMap& pending) {
  const size_t count = stage.receivers.size();
  for (size_t i = 0; i < count; ++i) {
    const ComponentType component = stage.receivers[i];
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

DecoderRoutes::DecoderRoutes(const DecoderRoutes& other) : rows_(other.rows_) { Index(); }

void DecoderRoutes::Index() {
  byType_.fill(nullptr);
  for (const DecoderRoute& row : rows_) {
    if (row.objectType == 0 || row.objectType > kMaxObjectType || byType_[row.objectType] != nullptr) {
      throw std::invalid_argument("decoder routes: bad or repeated object type " + std::to_string(row.objectType));
    }
    byType_[row.objectType] = &row;
  }
}

const DecoderRoutes& DecoderRoutes::BuiltIn() { return BuiltInTable(); }

const DecoderRoutes& DecoderRoutes::Active() {
  const DecoderRoutes* routes = installed.load(std::memory_order_acquire);
  return routes != nullptr ? *routes : BuiltInTable();
}

void DecoderRoutes::Install(const DecoderRoutes* routes) { installed.store(routes, std::memory_order_release); }

const DecoderRoute* DecoderRoutes::Find(uint32_t objectType) const {
  return objectType <= kMaxObjectType ? byType_[objectType] : nullptr;
}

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

bool RouteUpdate(const DecodeCall& call) {
  const DecoderRoute* route = DecoderRoutes::Active().Find(call.update.object_type());
  if (route == nullptr || !route->Built()) return false;
  if (route->persona != 0 && route->persona != call.persona) return false;
  // The bodies come from another thread's cache: their lines are fetched together.
  PrefetchBytes(call.update.op_body());
  PrefetchBytes(call.update.object_body());
  if (call.handOff != nullptr && route->handOff == DecoderHandOffKind::kBackingFirst)
    call.handOff->Backing(call.update);
  bool first = true;
  for (const DecoderStage& stage : route->stages) {
    if (stage.run != nullptr) stage.run(*route, stage, first, call);
    first = false;
  }
  return true;
}

}  // namespace Havlo
