/*
 * Translates configuration records of logical switches and ports into property updates for the
 * datapath. A record enters through ProcessConfigPropertyUpdate and is either held for a running
 * batch or dispatched by property type to a handler, whose finished update is sent or held in
 * turn. Other entry points turn profiles, session and health states and global settings into
 * messages of their own. The timer and profile callbacks run under the global recursive mutex and
 * give up once stopped is set, which Stop does before it releases what they read.
 */
#include "configapp/propconv/QVSPropConvertor.h"

#include <atomic>

#include <algorithm>
#include <boost/thread/recursive_mutex.hpp>
#include <cstring>
#include <iterator>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/PortProperties.h"
#include "configapp/propconv/hostswitch/IpDiscoveryProps.h"
#include "link/KernelMsgAlloc.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Threading.h"
#include "runtime/UuidBytes.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {
// Shared by all convertors of the process, and atomic so that it can be set on one thread while a
// timer callback reads it on another.
std::atomic<int64_t> resyncIntervalUs{QVSPropConvertor::kResyncInterval.count()};
std::chrono::microseconds ResyncInterval() { return std::chrono::microseconds(resyncIntervalUs.load()); }
}  // namespace

const PropertyType QVSPropConvertor::kPortPropertyOrder[13] = {
    Prop::LSP_SWITCH_ID,         Prop::LSP_IP_DISCOVERY,      Prop::LSP_SWITCH_SECURITY, Prop::LSP_QOS,
    Prop::LSP_ADMIN_STATE_UP,    Prop::LSP_MAC_MANAGEMENT,    Prop::LSP_ATTACHMENT,      Prop::LSP_EXTRA_CONFIGS,
    Prop::LSP_IGNORE_BINDINGS,   Prop::LSP_REALTIME_PROFINET, Prop::LSP_REALTIME_LATENCY, Prop::LSP_REALTIME_PRP,
    Prop::LSP_EIP_BINDING};

const PropertyType QVSPropConvertor::kSwitchPropertyOrder[7] = {
    Prop::LS_VNI,           Prop::LS_REPLICATION_MODE,      Prop::LS_VLAN,         Prop::LS_VLAN_TRUNK,
    Prop::LS_ADMIN_STATE_UP, Prop::LS_UPLINK_TEAMING_POLICY, Prop::LS_EXTRA_CONFIGS};

QVSPropConvertor::QVSPropConvertor(QVSPropConvertorDeps deps)
    : kcpConvertor(deps.sink),
      ipfixApp(deps.ipfixApp ? deps.ipfixApp : std::make_shared<IIpfixApp>()),
      configTable(deps.configTable),
      cifConfig(deps.cifConfig ? deps.cifConfig : std::make_shared<ICIFConfig>()),
      upmService(deps.upmService),
      subscribeProfiles(std::move(deps.subscribeProfiles)),
      timerLoop(deps.timerLoop ? deps.timerLoop : MainIoContext()) {
  // The factory runs before the timer, the handler map and the flow-cache device are set up, so it
  // may keep the reference but must not send records through it yet. A null result leaves the app
  // chosen in the initialiser list in place.
  if (deps.makeIpfixApp) {
    std::shared_ptr<IIpfixApp> made = deps.makeIpfixApp(*this);
    if (made) ipfixApp = std::move(made);
  }
  resyncTimer.reset(new Timer(*timerLoop, &QVSPropConvertor::OnResyncTimer, this));
  ccpSession.set_state(db::CcpSessionMsg::DOWN);

  // Handlers are member functions of one signature. The wrapper adds the object to the call, so a
  // map entry is valid only while this convertor lives.
  auto bind = [this](bool (QVSPropConvertor::*h)(const Uuid&, const Operation&, const PropertyType&,
                                                  const std::string&, QVSEntityUpdate&)) {
    return [this, h](const Uuid& id, const Operation& op, const PropertyType& type, const std::string& value,
                     QVSEntityUpdate& out) { return (this->*h)(id, op, type, value, out); };
  };
  for (PropertyType t : {Prop::LS_VNI, Prop::LS_VLAN, Prop::LS_VLAN_TRUNK, Prop::LS_UPLINK_TEAMING_POLICY,
                         Prop::LS_REPLICATION_MODE, Prop::LS_ADMIN_STATE_UP, Prop::LS_EXTRA_CONFIGS})
    _cfgUpdateHandlerMap[t] = bind(&QVSPropConvertor::HandleLSPropertyUpdate);
  _cfgUpdateHandlerMap[Prop::LS_ATTACHMENT] = bind(&QVSPropConvertor::HandleLSAttachmentUpdate);
  _cfgUpdateHandlerMap[Prop::LS_TYPE] = bind(&QVSPropConvertor::HandleLSTypeUpdate);
  _cfgUpdateHandlerMap[Prop::LS_SP_SUBTYPE] = bind(&QVSPropConvertor::HandleLSSubTypeUpdate);
  _cfgUpdateHandlerMap[Prop::LSP_SWITCH_ID] = bind(&QVSPropConvertor::HandleLSPSwitchIdUpdate);
  _cfgUpdateHandlerMap[Prop::LSP_ATTACHMENT] = bind(&QVSPropConvertor::HandleLSPAttachmentUpdate);
  _cfgUpdateHandlerMap[Prop::LSP_ADDRESS_BINDINGS] = bind(&QVSPropConvertor::HandleLSPAddressBindingsUpdate);
  _cfgUpdateHandlerMap[Prop::LSP_ADMIN_STATE_UP] = bind(&QVSPropConvertor::HandleLSPAdminStateUpdate);
  _cfgUpdateHandlerMap[Prop::LSP_EIP_BINDING] = bind(&QVSPropConvertor::HandleLSPEipBindingUpdate);
  _cfgUpdateHandlerMap[Prop::TN_TRANSPORT_SWITCHES] = bind(&QVSPropConvertor::HandleTransportSwitchesUpdate);
  _cfgUpdateHandlerMap[Prop::HOST_SWITCH_BACKING] = bind(&QVSPropConvertor::HandleHostSwitchBackingUpdate);
  _cfgUpdateHandlerMap[Prop::BRIDGE_NODES] = bind(&QVSPropConvertor::HandleBridgeNodesUpdate);
  flowCacheDevice = deps.flowCacheDevice ? deps.flowCacheDevice : std::make_shared<SystemFlowCacheDevice>();

  resyncTimer->Start(ResyncInterval());

  // The key without a number gets 322 and the numbered ones follow: i = 1 gives the suffix "1" and
  // 323, i = 9 the suffix "9" and 331. There is no key ending in "0".
  for (int i = 0; i <= 9; ++i) {
    const std::string suffix = i == 0 ? "" : std::to_string(i);
    tagsetKeys["com.ostrad.port.extraConfig.vm.tagset" + suffix] = static_cast<uint16_t>(322 + i);
  }
}

QVSPropConvertor::~QVSPropConvertor() { HAVLO_LOG(kLogDebug, "QVSPropConvertor destructor"); }

void QVSPropConvertor::Start(const boost::property_tree::ptree& config) {
  const FlowCacheSettings flowCache = ReadFlowCacheSettings(config);
  flowCacheEnabled = flowCache.enabled;
  flowCacheMcastEnabled = flowCache.mcastEnabled;
  ProgramFlowCache(flowCache, *flowCacheDevice);
  ipfixApp->start();
  // The constructor left the session down and OnDaemonHealthStateUpdate reports changes only, so
  // the datapath is given its starting state here.
  SendMsg(BuildLinkStateMsg(false));
  if (subscribeProfiles) {
    // The callbacks hold a reference, so the convertor cannot be destroyed while the service still
    // keeps them. Stop does not end the subscriptions; the stopped flag makes later calls return
    // early.
    boost::intrusive_ptr<QVSPropConvertor> self(this);
    // Both run on the profile-update service's thread; nothing is done after Stop.
    subscribeProfiles(
        [self](const std::list<xal::upm::ProfileUpdate>& updates, bool /*isFullSync*/) {
          self->UPMMonitorCallback(updates);
        },
        xal::upm::kEntityTransportNode, {10});
    subscribeProfiles(
        [self](const std::list<xal::upm::ProfileUpdate>& updates, bool isFullSync) {
          // The lock comes before the test of stopped, so that a Stop made under the same mutex
          // cannot slip in between the test and the handler. UPMMonitorCallback takes the lock by
          // itself, once for each update.
          GlobalLock lock(*GlobalRecursiveMutex());
          if (self->stopped) return;
          if (self->portProfileHandler_) {
            self->portProfileHandler_(updates, isFullSync);
          } else {
            HAVLO_LOG(kLogDebug, "QVSPropConvertor: IP discovery profile updates: %1, full sync %2",
                      static_cast<unsigned long>(updates.size()), isFullSync);
          }
        },
        xal::upm::kEntityLogicalSwitchPort, {9});
  }
}

void QVSPropConvertor::Stop() {
  HAVLO_LOG(kLogInfo, "QVSPropConvertor stop");
  // Set before anything is torn down: a record or callback that tests the flag from here on does
  // nothing.
  stopped = true;
  if (ipfixApp) ipfixApp->stop();
  if (cifConfig) cifConfig->Stop();
  if (resyncTimer) {
    resyncTimer->Cancel();
    resyncTimer.reset();
  }
  // The travant sync timer holds a reference to this converter and its callback reads the
  // tables released below: it ends here too.
  if (travantSyncTimer) {
    travantSyncTimer->Cancel();
    travantSyncTimer.reset();
  }
  travantSyncQueue.clear();
  // From here on GetDesired and FindDesired answer as if nothing were configured.
  configTable = nullptr;
}

void QVSPropConvertor::SendMsg(const unsigned char* msg) { kcpConvertor.SendToDP(msg); }

void QVSPropConvertor::SendUplinkSpanUpdate(const std::string& switchId, uint8_t op) {
  // An installed sender takes over the whole job; the send below is only the fallback.
  if (uplinkSpanSender_) {
    uplinkSpanSender_(switchId, op);
    return;
  }
  // Uplink span properties come with uplink mirror sessions; without them the switch entity
  // goes out without a property.
  std::list<QSWPropertyItem> items;
  items.push_back({switchId, nullptr, 0});
  kcpConvertor.SendQSWPropertyUpdate(op, items);
}

bool QVSPropConvertor::GetDesired(const Uuid& id, PropertyType type, std::string* value) {
  if (configTable == nullptr) return false;
  return configTable->GetPropertyValue(id.high, id.low, type, value);
}

const std::string* QVSPropConvertor::FindDesired(const Uuid& id, PropertyType type) {
  return configTable == nullptr ? nullptr : configTable->FindPropertyValue(id.high, id.low, type);
}

// Text that is not a UUID counts as an absent value: the answer is false and *value is left as it
// was.
bool QVSPropConvertor::GetDesired(const std::string& uuidText, PropertyType type, std::string* value) {
  uint64_t hi, lo;
  if (!ParseUuidText(uuidText, hi, lo)) return false;
  return GetDesired(Uuid(hi, lo), type, value);
}

// Finds the values already read for a switch, or gives null when no read memo is open and the
// caller has to ask the table itself. The last switch is remembered beside the map, so a run of
// reads for one switch skips the map lookup.
QVSPropConvertor::SwitchReadSlots* QVSPropConvertor::SwitchSlots(const Uuid& switchId) {
  SwitchReadMap* const open = Scratch().switchReads;
  if (open == nullptr) return nullptr;
  SwitchReadMap& reads = *open;
  const std::pair<uint64_t, uint64_t> id{switchId.high, switchId.low};
  if (reads.last == nullptr || reads.lastId != id) {
    reads.last = &reads.bySwitch[id];
    reads.lastId = id;
  }
  return reads.last;
}

// Reads a switch property through the memo when one is open. The first answer for a type is kept
// even when the table has no value, so an absent property is looked up only once too. In return, a
// table change made while the memo is open is not seen for a type already read.
bool QVSPropConvertor::GetSwitchDesired(const Uuid& switchId, PropertyType type, std::string* value) {
  SwitchReadSlots* slots = SwitchSlots(switchId);
  if (slots == nullptr) return GetDesired(switchId, type, value);
  auto& values = slots->values;
  auto it = std::find_if(values.begin(), values.end(), [type](const auto& v) { return v.first == type; });
  if (it == values.end()) {
    std::string read;
    // The entry goes in empty and stays so when the read fails; an empty entry then stands for "no
    // value" at the next call.
    values.emplace_back(type, std::nullopt);
    it = std::prev(values.end());
    if (GetDesired(switchId, type, &read)) it->second = std::move(read);
  }
  if (!it->second) return false;
  *value = *it->second;
  return true;
}

// Tells whether a serialised switch record has its admin state up; bytes that do not parse count
// as down, and that answer is remembered as well. Only the latest bytes are kept, and only while
// switch reads are memoised, which is enough for a run of questions about one switch. Other bytes
// replace them.
bool QVSPropConvertor::SwitchAdminUp(const std::string& value) {
  BuildScratch& scratch = Scratch();
  SwitchAdminParse& memo = scratch.switchAdminParse;
  if (scratch.switchReads != nullptr && memo.set && memo.bytes == value) return memo.up;
  db::LogSwitchConfigMsg ls;
  const bool up = ls.ParseFromString(value) && ls.admin_state_up();
  if (scratch.switchReads != nullptr) {
    memo.bytes.assign(value);
    memo.up = up;
    memo.set = true;
  }
  return up;
}

bool QVSPropConvertor::GetSwitchDesired(const std::string& switchText, PropertyType type, std::string* value) {
  uint64_t hi, lo;
  if (!ParseUuidText(switchText, hi, lo)) return false;
  return GetSwitchDesired(Uuid(hi, lo), type, value);
}

namespace {

// Whether the calling thread has a span open (only while tracing).
bool InSpan() {
  xal::wft::TraceInfo current;
  return xal::wft::WorkflowUtil::GetCurTraceInfo(&current);
}

// The record's tags on the current span; the caller checked InSpan (the id's text is built
// only then).
void TagRecordSpan(const std::string& idText, uint32_t propertyType) {
  const std::string typeText = std::to_string(propertyType);
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", std::string_view(idText));
  xal::wft::WorkflowUtil::SetCurSpanTag("propertyType", std::string_view(typeText));
}

}  // namespace

namespace {

// A record's object id (a serialised UuidMsg) as ParseFromString leaves it.
Uuid ObjectIdOf(const std::string& bytes) {
  Uuid id;
  (void)ParseUuidBytes(bytes, id.high, id.low);
  return id;
}

}  // namespace

// Takes one property record of an object. Consecutive records of the same object share its parsed
// id, the id's text and the port's list record through lastObject_, so the first one pays for
// them. A port's record then passes two gates before Dispatch: whether the port is in the port
// list, and whether the running batch holds the record.
void QVSPropConvertor::ProcessConfigPropertyUpdate(uint32_t objectType, const std::string& objectId,
                                                   uint32_t operation, uint32_t propertyType,
                                                   const std::string& value) {
  if (stopped) return;
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.ProcessConfigPropertyUpdate", xal::wft::TraceLevel{3});
  LastObject& last = lastObject_;
  // The parses of one object's values last from its first record to its last.
  const bool newObject = last.bytes.empty() || last.bytes != objectId;
  // Open until this call returns. The kept parses survive from one record of an object to the next
  // and are cleared at a new object, but only by the outermost scope: inside another open scope
  // nothing is cleared.
  const PortValueParses::Scope parses(Scratch().portParses, newObject);
  if (newObject) {
    last.id = ObjectIdOf(objectId);
    last.text = last.id.ToString();
    last.bytes.assign(objectId);
    last.listed = false;
    last.heldBatch = 0;
    // A port's extra-config record comes a few records after its first: its slot in the
    // extra-config table is fetched at the first.
    if (objectType == ObjType::LOG_SWITCH_PORT_CONFIG && extraConfigPrefetch_)
      extraConfigPrefetch_(last.id.high, last.id.low, false);
    // The port's object in the config cache is read once its record is found in the port list
    // (IsRestated, the handlers): its slot and entries are fetched meanwhile.
    if (objectType == ObjType::LOG_SWITCH_PORT_CONFIG && configTable != nullptr) {
      configTable->PrefetchObject(last.id.high, last.id.low, 0);
      configTable->PrefetchObject(last.id.high, last.id.low, 1);
    }
  }
  const Uuid id = last.id;
  if (InSpan()) TagRecordSpan(last.text, propertyType);

  if (objectType == ObjType::LOG_SWITCH_PORT_CONFIG) {
    // The pointer into the port list is good only while the list is unchanged, so it is looked up
    // again whenever the change counter has moved, even between two records of one port. A port
    // that is not listed is remembered as null under the same rule.
    if (!last.listed || last.listChanges != portList.Changes()) {
      const auto& byLsp = portList.get<portlist::ByLsp>();
      auto it = byLsp.find(last.text);
      last.record = it == byLsp.end() ? nullptr : &*it;
      last.listChanges = portList.Changes();
      last.listed = true;
    }
    const std::string& text = last.text;
    if (last.record == nullptr) {
      // A delete for a port that is no longer listed has no entity to build. What remains is to
      // refresh the mirror sessions, when the switch ID goes, and to remove each extra-config key
      // named in the record's value.
      if (operation == OPERATION_DELETE) {
        HAVLO_LOG(kLogInfo, "Port [%1] has been removed during VIF disconnecting", text);
        if (propertyType == Prop::LSP_SWITCH_ID && portMirrorHooks_.refreshSessions)
          portMirrorHooks_.refreshSessions(text);
        if (propertyType == Prop::LSP_EXTRA_CONFIGS) {
          db::LogSwitchPortConfigMsg port;
          port.ParseFromString(value);
          for (const auto& kv : port.extra_configs()) {
            HAVLO_LOG(kLogInfo, "Remove extra config %1 for port %2", Outside(kv.key()), text);
            if (extraConfigAccess_.removePortKey) extraConfigAccess_.removePortKey(text, kv.key());
          }
        }
        return;
      }
      // Updates of these four types are dispatched even though the port is not listed; for other
      // types the record ends here.
      if (propertyType != Prop::LSP_ATTACHMENT && propertyType != Prop::LSP_SWITCH_SECURITY &&
          propertyType != Prop::LSP_ADDRESS_BINDINGS && propertyType != Prop::LSP_EXTRA_CONFIGS)
        return;
    }
    // True means the record is used up, held or with nothing to build from it, so dispatching it
    // as well would handle it twice.
    if (HoldRecord(last.record, id, text, operation, propertyType, value)) return;
  }
  // A service-plane switch's update points the SPF ports of its host switch at it first.
  if (objectType == ObjType::LOG_SWITCH_CONFIG && operation == OPERATION_UPDATE && spfHooks_.switchUpdated)
    spfHooks_.switchUpdated(id);
  // HoldRecord compares this counter with the one it saved. A dispatch in between may have changed
  // what it relied on, so any step of the counter ends its shortcut.
  ++dispatches_;
  Dispatch(id, operation, propertyType, value);
}

// Builds the update of a record with the handler of its type, then sends or holds it. False stands
// for an unknown type, a handler that declined or a failed send. True does not prove that anything
// was sent, since a held update gives true as well.
bool QVSPropConvertor::Dispatch(const Uuid& id, uint32_t operation, uint32_t propertyType, const std::string& value) {
  auto it = _cfgUpdateHandlerMap.find(propertyType);
  if (it == _cfgUpdateHandlerMap.end()) {
    HAVLO_LOG(kLogDebug, "QvsPropConvertor received unknown update message property type: %1", propertyType);
    return false;
  }
  const xal::wft::WorkflowUtil trace("QVSPropConvertor._cfgUpdateHandlerMap", xal::wft::TraceLevel{3});
  if (InSpan()) TagRecordSpan(id.ToString(), propertyType);
  QVSEntityUpdate update;
  const Operation op = static_cast<Operation>(operation);
  // While a restated batch holds, what the resync will restate waits; the other ports' updates
  // go out here, in their order among the other sends.
  if (holding_ && propertyType == Prop::LSP_SWITCH_ID && op == OPERATION_UPDATE) {
    // Read before the join is applied. If applying it changes the list, the counters differ below
    // and the join is held with a null record instead of a pointer that may be stale.
    const uint64_t changes = portList.Changes();
    PortSwitchJoin join;
    if (!ApplyLSPSwitchId(id, op, value, join)) return false;
    const bool restated = RestatedVifOf(*join.record);
    // A restated port's block goes with its entity; a moved one's is built again at the end
    // all the same (a later record may leave it out of the resync).
    if (!restated || !join.left.empty()) NoteSwitchChange(join, op);
    // The leave goes out at once even for a restated port; only the port's own entity waits for
    // the batch.
    SendSwitchLeave(join);
    if (restated) {
      BuildLSProperties(join.portKey, join.switchId, op, update, join.joined, LsBuild::kEffectsOnly);
      // The record found is the port's while the list keeps its records.
      const LogSwitchPortInfo* record = portList.Changes() == changes ? join.record : nullptr;
      held_.Add(HeldUpdates::Join{id, join.switchId, join.joined, record, changes});
      return true;
    }
    if (!BuildLSPropertiesForPort(join.portKey, join.switchId, op, update, join.joined)) return false;
  } else {
    if (!it->second(id, op, propertyType, value, update)) return false;
    return SendOrHold(id, update);
  }
  if (!kcpConvertor.SendQVSEntityUpdate(update)) return false;
  HAVLO_LOG(kLogDebug, "QvsPropConvertor sent msg to data plane");
  return true;
}

// Splits a port update between the datapath and the batch. Entities of VIFs that the resync
// restates move into a held update with the same op, and the rest are sent now. With three VIFs of
// which one is restated, one is held and two go out; if all three are restated, nothing is sent
// and the answer is still true. A full sync, or an entity type other than 1, is passed on whole.
bool QVSPropConvertor::SendOrHold(const Uuid& id, QVSEntityUpdate& update) {
  if (holding_ && update.entityType == 1 && update.op != kcp::kOpFullSync) {
    QVSEntityUpdate held;
    held.entityType = update.entityType;
    held.op = update.op;
    // An entity is mostly the VIF of the record's own port: its record is asked first.
    const LogSwitchPortInfo* own = KnowsRecordOf(id) ? lastObject_.record : nullptr;
    for (auto e = update.entities.begin(); e != update.entities.end();) {
      if (own != nullptr && own->vifID == e->first ? !RestatedVifOf(*own) : !IsRestatedVif(e->first)) {
        ++e;
        continue;
      }
      // The iterator steps on before extract unlinks its element, so the loop keeps a valid
      // position. The element is moved to the held update without being copied.
      held.entities.insert(update.entities.extract(e++));
    }
    if (!held.entities.empty()) held_.Add(held);
    if (update.entities.empty()) return true;
  }
  if (!kcpConvertor.SendQVSEntityUpdate(update)) return false;
  HAVLO_LOG(kLogDebug, "QvsPropConvertor sent msg to data plane");
  return true;
}

// Types whose records may be kept as raw bytes and built later by BuildHeldRecord. A type belongs
// here only if its handler does nothing but fill the update, because any other effect would come
// late. Switch ID, attachment and the remaining types fall to the default and are dispatched at
// once.
bool QVSPropConvertor::OnlyBuildsEntity(uint32_t propertyType) {
  switch (propertyType) {
    case Prop::LSP_SWITCH_SECURITY:
    case Prop::LSP_QOS:
    case Prop::LSP_ADMIN_STATE_UP:
    case Prop::LSP_MAC_MANAGEMENT:
    case Prop::LSP_IGNORE_BINDINGS:
    case Prop::LSP_REALTIME_PROFINET:
    case Prop::LSP_REALTIME_LATENCY:
    case Prop::LSP_REALTIME_PRP:
    case Prop::LSP_EIP_BINDING:
      return true;
    default:
      return false;
  }
}

// Decides whether a port's record can wait as bytes, filed under its VIF, until the batch builds
// it. True tells the caller that it is done with the record, false that it must dispatch it. A
// type without a registered handler is not held, so that Dispatch can log it as unknown.
bool QVSPropConvertor::HoldRecord(const LogSwitchPortInfo* record, const Uuid& id, const std::string& text,
                                  uint32_t operation, uint32_t propertyType, const std::string& value) {
  if (!holding_ || !holdRecords_ || record == nullptr || !OnlyBuildsEntity(propertyType) ||
      _cfgUpdateHandlerMap.count(propertyType) == 0)
    return false;
  // The port's last record was held under its record's VIF, and nothing changed since.
  LastObject& last = lastObject_;
  // Shortcut for further records of a port just held. If the hold was made with dispatches_ at 40,
  // one dispatched record makes it 41 and the full tests below run again. Another batch, a changed
  // port list or a different list record has the same effect.
  if (last.heldBatch == batchPass_.open && last.heldAt == dispatches_ && last.heldChanges == portList.Changes() &&
      last.record == record) {
    held_.Add(id, operation, propertyType, record->vifID.str(), value);
    return true;
  }
  // The handler's entity is the one GetPortInfo names: held as Dispatch holds it.
  if (IsRestated(*record)) {
    // Its attachment names its VIF and port (IsRestated read it): GetPortInfo names the VIF
    // when the VIF's first record has the port, and gives it for the port's next records.
    const auto& byVif = portList.get<portlist::ByVifKey>();
    auto first = byVif.find(record->vifID);
    // Several records can share a VIF. The answer is certain only when the first of them is this
    // record or names the same port; otherwise GetPortInfo settles it further down.
    if (first != byVif.end() && (&*first == record || first->portID == record->portID)) {
      PassPortInfo& pass = Scratch().passPortInfo;
      // The stored answer counts only for the batch, the resync, the list state and the port it
      // was found under. When one of these differs, all the fields are written anew together.
      if (pass.batch != batchPass_.open || pass.resync != resyncPass_.open ||
          pass.listChanges != portList.Changes() || pass.portKey != text) {
        pass.batch = batchPass_.open;
        pass.resync = resyncPass_.open;
        pass.listChanges = portList.Changes();
        pass.portKey.assign(text);
        pass.vif.assign(record->vifID.str());
      }
      held_.Add(id, operation, propertyType, record->vifID.str(), value);
      last.heldBatch = batchPass_.open;
      last.heldChanges = portList.Changes();
      last.heldAt = dispatches_;
      return true;
    }
  } else if (!IsRestatedVif(record->vifID)) {
    // Neither the port nor its VIF is restated, so the resync would not make up for a held record:
    // it has to go out now.
    return false;
  }
  const std::string vif = GetPortInfo(text);
  // Without a VIF there is no entity to build. The record is used up and nothing is held.
  if (vif.empty()) return true;
  // GetPortInfo may name another VIF than the list record does; what counts then is whether that
  // one is restated.
  if (vif != record->vifID && !IsRestatedVif(vif)) return false;
  held_.Add(id, operation, propertyType, vif, value);
  return true;
}

// Runs the handler that HoldRecord put off and leaves the result in update, without sending it.
// False means that the type has no handler or that the handler declined.
bool QVSPropConvertor::BuildHeldRecord(const HeldUpdates::Record& record, QVSEntityUpdate& update) {
  auto it = _cfgUpdateHandlerMap.find(record.type);
  if (it == _cfgUpdateHandlerMap.end()) return false;
  const std::string portKey = record.port.ToString();
  // Carries the port and the VIF the record was held under, and has to stay alive through the
  // handler's call.
  const PortInfoScope portInfo(*this, portKey, record.vif);
  return it->second(record.port, static_cast<Operation>(record.op), record.type, record.value, update);
}

// Handles a change of a whole object rather than of one property. An update concerns only the
// latency of a port or the orphaned ports of a switch, and any other operation is taken as a
// deletion. The dispatch counter is raised here too, which ends HoldRecord's shortcut.
void QVSPropConvertor::ProcessConfigEntityUpdate(uint32_t objectType, const std::string& objectId,
                                                 uint32_t operation) {
  if (stopped) return;
  ++dispatches_;
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.ProcessConfigEntityUpdate", xal::wft::TraceLevel{3});
  const Uuid id = ObjectIdOf(objectId);
  const std::string text = id.ToString();
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", std::string_view(text));
  if (operation == OPERATION_UPDATE) {
    if (objectType == ObjType::LOG_SWITCH_PORT_CONFIG) {
      // Without a latency profile the port's own tests only serve the debug line (the profile is
      // asked first: it is one lookup, the port list's a cold one per port).
      const std::optional<db::LatencyConfigMsg> profile = LatencyProfile();
      const auto& byPort = portList.get<portlist::ByPort>();
      auto it = profile || Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogDebug)
                    ? byPort.find(text)
                    : byPort.end();
      if (it != byPort.end() && it->vifType != kVifPyxnic && !IsServiceInsertionPort(text)) {
        HAVLO_LOG(kLogDebug, "Update latency for LSP [%1]", text);
        QVSEntityUpdate latency;
        if (profile && BuildLatencyProperty(text, *profile, OPERATION_UPDATE, latency))
          kcpConvertor.SendQVSEntityUpdate(latency);
      }
    }
    // A switch written again: the ports its deletion left still name it.
    if (objectType == ObjType::LOG_SWITCH_CONFIG) RejoinOrphanedPorts(id);
    HAVLO_LOG(kLogDebug, "Ignore entity [%1] update, type: %2", id.ToString(), objectType);
    return;
  }
  HandleEntityDelete(objectType, id);
}

// Adds the latency record of one port to out, which may already hold other ports:
// UPMMonitorCallback fills one update through many calls and sends it once. A field missing from
// cfg keeps the default of LatencyConfig, so the empty message passed for a removal gives the
// default record together with the delete op.
bool QVSPropConvertor::BuildLatencyProperty(const std::string& portKey, const db::LatencyConfigMsg& cfg,
                                            const Operation& op, QVSEntityUpdate& out) {
  LatencyConfig plain;
  if (cfg.has_measurement_interval()) plain.l1 = cfg.measurement_interval();
  if (cfg.has_threshold_us()) plain.l2 = cfg.threshold_us();
  if (cfg.has_percentile()) plain.l3 = cfg.percentile();
  KCPPropertyList list = {{portprop::kLatency, LatencyRecord(plain)}};
  GetPortInfoByLSP(portKey, list, out.entities);
  out.entityType = 1;
  out.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

// Applies latency profile changes to the ports in the list, with one message for each profile
// update that reaches at least one port. The lock is taken anew for each update, so other work can
// run in between, and stopped has to be tested each time.
void QVSPropConvertor::UPMMonitorCallback(const std::list<xal::upm::ProfileUpdate>& updates) {
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.UPMMonitorCallback", xal::wft::TraceLevel{2});
  for (const auto& u : updates) {
    GlobalLock lock(*GlobalRecursiveMutex());
    if (stopped) return;
    // No current profiles means a removal. The old ones are then searched only to learn whether
    // latency was concerned; their values are not used, and an empty config goes out with the
    // delete.
    const bool isUpdate = !u.profiles.empty();
    const auto& candidates = isUpdate ? u.profiles : u.oldProfiles;
    auto profile = std::find_if(candidates.begin(), candidates.end(),
                                [](const db::ProfileMsg& p) { return p.has_latency_config(); });
    if (profile == candidates.end()) continue;
    const Operation op = isUpdate ? OPERATION_UPDATE : OPERATION_DELETE;
    const db::LatencyConfigMsg cfg = isUpdate ? profile->latency_config() : db::LatencyConfigMsg();
    QVSEntityUpdate update;
    // Collected first: building resolves ports through the list.
    std::vector<LogSwitchPortInfo> ports(portList.get<portlist::ByVif>().begin(), portList.get<portlist::ByVif>().end());
    for (const auto& p : ports) {
      if (p.vifType == kVifPyxnic) {
        HAVLO_LOG(kLogDebug, "Skip pyxnic VIF %1", Outside(p.portID.str()));
      } else if (cifConfig->IsKnownLattixPort(p.portID)) {
        HAVLO_LOG(kLogDebug, "Skip lattix port %1", Outside(p.portID.str()));
      } else if (IsServiceInsertionPort(p.lspID)) {
        HAVLO_LOG(kLogDebug, "Skip GVM/SVM port %1", Outside(p.portID.str()));
      } else if (p.portID != p.lspID) {
        HAVLO_LOG(kLogDebug, "Skip QVPort %1 for latency", Outside(p.portID.str()));
      } else {
        BuildLatencyProperty(p.portID, cfg, op, update);
      }
    }
    if (update.entities.empty()) continue;
    if (!kcpConvertor.SendQVSEntityUpdate(update)) {
      HAVLO_LOG(kLogError, isUpdate ? "Failed to send latency property update for transport node"
                                    : "Failed to send latency property clear for transport node");
    }
  }
}

bool QVSPropConvertor::BuildLSExtraConfigForPort(const std::string& portKey, const Uuid& switchId,
                                                 const Operation& op, const db::LogSwitchConfigMsg& ls,
                                                 KCPPropertyList& out) {
  // Without an installed builder there is no extra config to add, and out stays as it is.
  if (!extraConfigAccess_.buildForPort) return false;
  return extraConfigAccess_.buildForPort(portKey, switchId.ToString(), op, ls, out);
}

void QVSPropConvertor::UpdateCIFDesiredState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) {
  if (cifConfig) cifConfig->UpdateDesiredState(records, isFullSync);
}

// Keeps the set of offloaded host switches, keyed by the object ids as the records carry them. A
// full sync starts from an empty set, so a switch missing from its records drops out without a
// delete. Repeats do no harm: adding a known id or erasing an unknown one changes and logs
// nothing.
void QVSPropConvertor::UpdateOffloadedHostSwitch(const std::list<CairnDBUpdateMsg>& records, bool isFullSync) {
  if (isFullSync) offloadedHostSwitches.clear();
  for (const auto& r : records) {
    if (r.operation == OPERATION_UPDATE) {
      if (offloadedHostSwitches.insert(r.objectId).second) {
        HAVLO_LOG(kLogInfo, "Add an offloaded hostswitch %1", Outside(r.objectId));
      }
    } else if (r.operation == OPERATION_DELETE) {
      if (offloadedHostSwitches.erase(r.objectId)) {
        HAVLO_LOG(kLogInfo, "Remove an offloaded hostswitch %1", Outside(r.objectId));
      }
    }
  }
}

bool QVSPropConvertor::IsOffloadedHostSwitch(const std::string& hostSwitchId) {
  if (offloadedHostSwitches.count(hostSwitchId) == 0) return false;
  HAVLO_LOG(kLogInfo, "Hostswitch %1 is offloaded", Outside(hostSwitchId));
  return true;
}

// Follows the session in use and reports its state as health source 0. Records that do not parse,
// or whose session is not in use, are skipped. After a full sync, a session that is not down but
// has no record in the list is taken as gone.
void QVSPropConvertor::ProcessCcpSessionUpdate(const std::list<CairnDBUpdateMsg>& records, bool isFullSync) {
  for (const auto& r : records) {
    if (r.operation == OPERATION_UPDATE) {
      db::CcpSessionMsg session;
      if (!session.ParseFromString(r.propertyValue)) {
        HAVLO_LOG(kLogWarn, "QVSPropConvertor: CCP session record %1 does not parse; dropped",
                  UuidBytesToString(r.objectId));
        continue;
      }
      if (!session.in_use()) continue;
      GlobalLock lock(*GlobalRecursiveMutex());
      // Reported before the session is stored. OnDaemonHealthStateUpdate reads the previous state
      // from ccpSession, so storing first would make old and new equal and the change would never
      // be sent.
      OnDaemonHealthStateUpdate(session.state() == db::CcpSessionMsg::UP, 0);
      ccpSession = std::move(session);
    } else if (r.operation == OPERATION_DELETE) {
      GlobalLock lock(*GlobalRecursiveMutex());
      // Only a deletion of the session being followed counts; that of another session leaves the
      // state alone.
      if (ccpSession.id().SerializeAsString() != r.objectId) continue;
      db::CcpSessionMsg closed(ccpSession);
      closed.set_state(db::CcpSessionMsg::DOWN);
      OnDaemonHealthStateUpdate(0, 0);
      ccpSession = std::move(closed);
    }
  }
  if (!isFullSync) return;
  GlobalLock lock(*GlobalRecursiveMutex());
  // Nothing to take down. This also covers the time before the first session, as the constructor
  // sets the state to down.
  if (ccpSession.state() == db::CcpSessionMsg::DOWN) return;
  const std::string id = ccpSession.id().SerializeAsString();
  for (const auto& r : records)
    if (r.objectId == id) return;
  HAVLO_LOG(kLogInfo, "QVSPropConvertor: CCP session %1 is not in the database's full sync: down",
            UuidBytesToString(id));
  OnDaemonHealthStateUpdate(0, 0);
  ccpSession.set_state(db::CcpSessionMsg::DOWN);
}

// Sends one property message for each record, made from the items of its opaque config. The value
// of a deletion is parsed too, because the items to remove are read from it. A record that yields
// no items sends nothing.
void QVSPropConvertor::ProcessGlobalConfigUpdate(const std::list<CairnDBUpdateMsg>& records) {
  for (const auto& r : records) {
    const uint8_t op = r.operation == OPERATION_UPDATE ? kcp::kOpUpdate : kcp::kOpDelete;
    db::GlobalConfigMsg config;
    if (!config.ParseFromString(r.propertyValue)) {
      HAVLO_LOG(kLogWarn, "QVSPropConvertor: global config record %1 does not parse; dropped",
                UuidBytesToString(r.objectId));
      continue;
    }
    if (!config.has_hvx_global_opaque_config()) continue;
    std::list<QSWPropertyItem> items;
    for (const auto& kv : config.hvx_global_opaque_config().items())
      globalOpaquePairs.BuildGlobalOpaqueProperty(items, op, OpaquePairFromMessage(kv));
    if (!items.empty()) kcpConvertor.SendQSWPropertyUpdate(op, items);
  }
}

// The state shown to the datapath is up only while the session is up and both health sources are
// nonzero.
bool QVSPropConvertor::CombinedCcpUp() const {
  return ccpSession.state() == db::CcpSessionMsg::UP && healthSource1 != 0 && healthSource2 != 0;
}

// Sends the present state even if it has not changed, unlike OnDaemonHealthStateUpdate, so that
// the datapath can be told again.
void QVSPropConvertor::SendLinkState() {
  GlobalLock lock(*GlobalRecursiveMutex());
  if (stopped) return;
  const bool up = CombinedCcpUp();
  HAVLO_LOG(kLogInfo, "QVSPropConvertor: restating CCPSessionState %1 to the datapath", up ? "up" : "down");
  SendMsg(BuildLinkStateMsg(up));
}

// Compares the combined state before and after one input changes, and sends a message only if they
// differ. The new value comes as an argument and the other two inputs are read from the members,
// so callers store it after this call. With the session up, source 1 at 1 and source 2 going from
// 0 to 1, old is false and now is true, and "up" is sent.
void QVSPropConvertor::OnDaemonHealthStateUpdate(uint32_t value, uint32_t source) {
  GlobalLock lock(*GlobalRecursiveMutex());
  const bool ccpUp = ccpSession.state() == db::CcpSessionMsg::UP;
  const bool old = CombinedCcpUp();
  bool now = false;
  switch (source) {
    case 0: now = value != 0 && healthSource1 != 0 && healthSource2 != 0; break;
    case 1: now = value != 0 && ccpUp && healthSource2 != 0; break;
    case 2: now = value != 0 && ccpUp && healthSource1 != 0; break;
    default: break;
  }
  if (now == old) return;
  HAVLO_LOG(kLogInfo, "QVSPropConvertor::OnDaemonHealthStateUpdate: CCPSessionState changed to %1",
            now ? "up" : "down");
  SendMsg(BuildLinkStateMsg(now));
}

void QVSPropConvertor::UpdateDaemonHealthState(uint32_t value, uint32_t source) {
  GlobalLock lock(*GlobalRecursiveMutex());
  // Comes before the stores below for the same reason as with the session: the members must still
  // hold the old values. The second lock inside the call is fine because the mutex is recursive.
  OnDaemonHealthStateUpdate(value, source);
  if (source == 1) healthSource1 = value;
  if (source == 2) healthSource2 = value;
}

// Builds the link-state message by hand: 80 bytes of nested headers with big-endian lengths, then
// the text with its zero byte. For "up" the value takes 3 bytes and the total is 83, the two inner
// lengths are 78 and 74, and the innermost is 7, which is 4 plus the value. A change to the layout
// has to adjust all of these together.
unsigned char* QVSPropConvertor::BuildLinkStateMsg(bool up) {
  const char* text = up ? "up" : "down";
  const size_t valueLen = std::strlen(text) + 1;
  const size_t total = 80 + valueLen;
  unsigned char* msg = AllocKernelMsg(total);
  kcp::PutBe16(msg, kcp::kMsgUpdate);
  kcp::PutBe16(msg + 2, static_cast<uint16_t>(total));
  kcp::PutBe16(msg + 5, kcp::kQswPropertyUpdate);
  kcp::PutBe16(msg + 7, static_cast<uint16_t>(total - 5));
  msg[73] = kcp::kOpUpdate;
  kcp::PutBe16(msg + 74, static_cast<uint16_t>(total - 9));
  kcp::PutBe16(msg + 76, 1);
  kcp::PutBe16(msg + 78, static_cast<uint16_t>(4 + valueLen));
  std::memcpy(msg + 80, text, valueLen);
  return msg;
}

// Creates the timer at its first use; later calls start the same one again.
void QVSPropConvertor::ArmTimer(boost::shared_ptr<Timer>& timer, void (QVSPropConvertor::*callback)()) {
  if (!timer) timer.reset(new Timer(*timerLoop, callback, this));
  timer->Start(kResyncInterval);
}

// Applies to each convertor from the next start of its resync timer; a wait that is already
// running keeps its length.
void QVSPropConvertor::SetResyncInterval(std::chrono::microseconds interval) {
  resyncIntervalUs.store(interval.count());
}

void QVSPropConvertor::OnResyncTimer() {
  HAVLO_LOG(kLogTrace, "OnResyncProperty timer triggered");
  GlobalLock lock(*GlobalRecursiveMutex());
  // Stop may have run while this callback waited for the lock, and it resets the timer, so both
  // are tested before either is used.
  if (stopped || !resyncTimer) return;
  OnResyncProperty(false);
  // Started again only after the resync is done, so a slow one puts off the next instead of
  // overlapping with it.
  resyncTimer->Start(ResyncInterval());
}

}  // namespace Havlo
