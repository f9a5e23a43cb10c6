// The BFD session app: life cycle, the BFD configuration messages of transport nodes and of the
// global BFD object, the full resend and the overlay app's callbacks.
#include <boost/thread/recursive_mutex.hpp>
#include <algorithm>
#include <cstring>

#include "bfdapp/BFDTableAppImpl.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using vxlan::PutBe16;
using vxlan::PutBe32;

namespace {
constexpr uint16_t kCfgBfdItemSize = 69;
constexpr uint16_t kCfgEvpnBfdItemSize = 24;
}  // namespace

boost::intrusive_ptr<BFDTableApp> BFDTableApp::Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                      const boost::intrusive_ptr<L2App>& l2App,
                                                      const boost::intrusive_ptr<MsgDispatcher>& dispatcher) {
  if (!stateCache || !l2App) return nullptr;
  return new BFDTableAppImpl(stateCache->GetConfigTable(), stateCache->GetL2Table(), l2App, dispatcher);
}

BFDTableAppImpl::BFDTableAppImpl(StateCacheConfigTable* configTable, StateCacheL2Table* l2Table,
                                 const boost::intrusive_ptr<L2App>& l2App,
                                 const boost::intrusive_ptr<MsgDispatcher>& dispatcher)
    : _l2Table(l2Table), _configTable(configTable), _l2App(l2App), _dispatcher(dispatcher) {}

BFDTableAppImpl::~BFDTableAppImpl() = default;

void BFDTableAppImpl::Start() {
  if (_configTable) {
    _configTable->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_CONFIG, this);
    _configTable->RegisterDesiredStateObserver(ObjType::TRANSPORT_NODE_CONFIG, this);
  }
  if (_l2Table) {
    _l2Table->RegisterDesiredStateObserver(this);
    _l2Table->RegisterRuntimeStateObserver(this);
  }
  {
    // The overlay app reads its callbacks under the process-wide mutex on its receive thread.
    GlobalLock lock(*GlobalRecursiveMutex());
    _l2App->RegisterBFDCallbacks(
        [this] {
          AssertGlobalLockHeld();  // the overlay app calls it under the process-wide mutex
          SyncBFDSessionsToDataplane();
        },
        [this](const std::string& lsId, bool joined) {
          AssertGlobalLockHeld();  // the overlay app calls it under the process-wide mutex
          HandleVNIJoin(lsId, joined);
        },
        [this](const std::string& lsId, uint32_t vni, bool add) {
          AssertGlobalLockHeld();  // the overlay app calls it under the process-wide mutex
          UpdateLSVNIMap(lsId, vni, add);
        });
  }
  if (_dispatcher) _dispatcher->RegisterComponent(BFD, this);
}

void BFDTableAppImpl::Stop() {
  if (_configTable) _configTable->UnregisterDesiredStateObserver(this);
  if (_l2Table) {
    _l2Table->UnregisterDesiredStateObserver(this);
    _l2Table->UnregisterRuntimeStateObserver(this);
  }
  {
    // Withdrawn so that the overlay app, which may outlive this app, never calls into it.
    GlobalLock lock(*GlobalRecursiveMutex());
    _l2App->RegisterBFDCallbacks({}, {}, {});
  }
  if (_dispatcher) {
    _dispatcher->UnregisterComponent(this);
    _dispatcher.reset();
  }
}

void BFDTableAppImpl::UpdateDesiredState(Records& updates, bool isFullSync) {
  MsgList msgs;
  // What a later resend gives the module is what the database holds: a full sync carries the
  // global object again if it still exists, and a delete drops it (the module is sent nothing).
  if (isFullSync) {
    GlobalLock lock(*GlobalRecursiveMutex());
    _globalConfig.reset();
  }
  for (const CairnDBUpdateMsg& r : updates) {
    if (r.objectType != ObjType::BFD_GLOBAL_CONFIG || r.operation != OPERATION_UPDATE) {
      HAVLO_LOG(kLogError, "unexpected cairndb object type %1", r.objectType).AddTag("errorCode:LCP02203");
      if (r.objectType == ObjType::BFD_GLOBAL_CONFIG && r.operation == OPERATION_DELETE) {
        GlobalLock lock(*GlobalRecursiveMutex());
        _globalConfig.reset();
      }
      continue;
    }
    db::BfdGlobalConfigMsg config;
    if (!config.ParseFromString(r.propertyValue)) {
      HAVLO_LOG(kLogError, "%1: BFD_GLOBAL_CONFIG value of %2 bytes does not parse, skipping", _name,
                r.propertyValue.size())
          .AddTag("errorCode:LCP02203");
      continue;
    }
    msgs.push_back(BFDPB2TLV(config));
    GlobalLock lock(*GlobalRecursiveMutex());
    _globalConfig = std::move(config);
  }
  _l2App->SendMsgListToDP(msgs);
}

unsigned char* BFDTableAppImpl::BFDPB2TLV(const db::BfdGlobalConfigMsg& config) const {
  unsigned char* m = AllocKernelMsg(kEvpnBfdConfigMsgSize);
  PutBe16(m, vxlan::kMsgConfigure);
  PutBe16(m + 2, kEvpnBfdConfigMsgSize);
  PutBe16(m + 4, vxlan::kCfgEvpnGlobalBfd);
  PutBe16(m + 6, kCfgEvpnBfdItemSize);
  uint8_t flags = 1;
  m[13] = config.has_enabled() && config.enabled() ? 1 : 0;
  if (config.has_vtep_health_interval()) {
    flags |= 2;
    PutBe32(m + 16, config.vtep_health_interval());
  }
  if (config.has_multiple()) {
    flags |= 8;
    PutBe32(m + 20, config.multiple());
  }
  m[12] = flags;
  HAVLO_LOG(kLogInfo,
            "BFDPB2TLV for EVPN BFD conifg, sending flags: %1, enabled: %2, vtep_health_interval: %3, multiple: %4",
            unsigned(flags), unsigned(m[13]), config.vtep_health_interval(), config.multiple());
  return m;
}

unsigned char* BFDTableAppImpl::BFDPB2TLV(const db::BfdMonitoringConfigMsg& config) const {
  if (!config.has_transport_zone_id()) {
    HAVLO_LOG(kLogInfo, "BFDPB2TLV, Exit, empty transport zone, skipping");
    return nullptr;
  }
  std::string qvsUuid;
  if (!_configTable || !_configTable->GetTransportSwitchByTransportZone(config.transport_zone_id(), &qvsUuid)) {
    HAVLO_LOG(kLogInfo, "BFDPB2TLV, Exit, transport zone %1 not found in cache, skipping",
              UuidText(config.transport_zone_id().hi(), config.transport_zone_id().lo()));
    return nullptr;
  }
  unsigned char* m = AllocKernelMsg(kBfdConfigMsgSize);
  PutBe16(m, vxlan::kMsgConfigure);
  PutBe16(m + 2, kBfdConfigMsgSize);
  PutBe16(m + 4, vxlan::kCfgBfd);
  PutBe16(m + 6, kCfgBfdItemSize);
  std::memcpy(m + 8, qvsUuid.data(), std::min(qvsUuid.size(), kQvsUuidSize));
  uint8_t flags = 0;
  if (config.has_enabled()) {
    flags |= 1;
    m[58] = config.enabled() ? 1 : 0;
  }
  if (config.has_vtep_health_interval()) {
    flags |= 2;
    PutBe32(m + 61, config.vtep_health_interval());
  }
  if (config.has_latency_enable()) {
    m[56] = config.latency_enable() ? 1 : 0;
    flags |= 4;
  }
  m[57] = flags;
  HAVLO_LOG(kLogInfo,
            "BFDPB2TLV, Exit, sending qvsUUID: %1, flags: %2, enabled: %3, vtep_health_interval: %4, latency_enable: %5",
            Outside(qvsUuid), unsigned(flags), unsigned(m[58]), config.vtep_health_interval(), unsigned(m[56]));
  return m;
}

void BFDTableAppImpl::SendBfdConfigs(const db::TransportNodeConfigMsg& node) {
  MsgList msgs;
  for (const db::BfdMonitoringConfigMsg& config : node.bfd())
    if (unsigned char* m = BFDPB2TLV(config)) msgs.push_back(m);
  _l2App->SendMsgListToDP(msgs);
}

void BFDTableAppImpl::AppendBfdConfigs(MsgList* out) const {
  if (_globalConfig) out->push_back(BFDPB2TLV(*_globalConfig));
  std::list<StateCacheEntry> nodes;
  if (!_configTable || !_configTable->QueryObjectPropertyByType(ObjType::TRANSPORT_NODE_CONFIG, Prop::TN_BFD, &nodes))
    return;
  for (const StateCacheEntry& e : nodes) {
    db::TransportNodeConfigMsg node;
    if (!node.ParseFromString(e.propertyValue)) continue;
    for (const db::BfdMonitoringConfigMsg& config : node.bfd())
      if (unsigned char* m = BFDPB2TLV(config)) out->push_back(m);
  }
}

void BFDTableAppImpl::ProcessConfigDesiredStateUpdate(Records& updates, bool) {
  for (const CairnDBUpdateMsg& r : updates) {
    if (r.objectType == ObjType::LOG_SWITCH_CONFIG && r.propertyType == Prop::LS_ROUTING_DOMAIN_ID) {
      db::LogSwitchConfigMsg ls;
      db::UuidMsg lsId;
      if (!ls.ParseFromString(r.propertyValue) || !lsId.ParseFromString(r.objectId)) {
        HAVLO_LOG(kLogError, "%1: LS_ROUTING_DOMAIN_ID record does not parse, skipping", _name);
        continue;
      }
      UpdateRoutingDomainMap(ls, lsId, r.operation);
    } else if (r.objectType == ObjType::TRANSPORT_NODE_CONFIG && r.operation == OPERATION_UPDATE &&
               (r.propertyType == Prop::TN_BFD || r.propertyType == Prop::TN_TRANSPORT_SWITCHES)) {
      std::string value = r.propertyValue;
      if (r.propertyType == Prop::TN_TRANSPORT_SWITCHES) {
        db::UuidMsg nodeId;
        if (!_configTable || !nodeId.ParseFromString(r.objectId) ||
            !_configTable->GetPropertyValue(nodeId, Prop::TN_BFD, &value))
          continue;
        HAVLO_LOG(kLogInfo, "Push down BFD config after receiving transport switch property");
      }
      db::TransportNodeConfigMsg node;
      if (!node.ParseFromString(value)) {
        HAVLO_LOG(kLogError, "%1: TN_BFD value of %2 bytes does not parse, skipping", _name, value.size());
        continue;
      }
      SendBfdConfigs(node);
    }
  }
}

void BFDTableAppImpl::SyncBFDSessionsToDataplane() {
  // A module that runs a new full sync may hold no configuration: the sessions' settings first.
  MsgList configs;
  AppendBfdConfigs(&configs);
  if (!configs.empty()) {
    HAVLO_LOG(kLogInfo, "Sync BFD configuration to dataplane");
    _l2App->SendMsgListToDP(configs);
  }
  MsgList out;
  const uint32_t add = kTableAdd;
  for (const BFDTableEntry& e : _bfdTable.get<0>())
    for (const auto& [remoteId, value] : *e.remotes)
      UpdateToBFDSessionInDataplane(e.key.localIP, e.key.remoteIP, BFDSessionIds{std::string(), remoteId, value.type},
                                    &add, &out);
  if (out.empty()) return;
  HAVLO_LOG(kLogInfo, "Sync BFD sessions to dataplane");
  _l2App->SendUpdateMsgListToDP(out);
}

void BFDTableAppImpl::HandleVNIJoin(const std::string& lsId, bool joined) {
  MsgList out;
  HandleStateCacheVNIUpdate(lsId, joined ? OPERATION_UPDATE : OPERATION_DELETE, &out);
  if (!out.empty()) _l2App->SendUpdateMsgListToDP(out);
}

void BFDTableAppImpl::SendUpdates(MsgList& records) { _l2App->SendUpdateMsgListToDP(records); }

}  // namespace Havlo
