// The config app: construction, start and stop, the two desired-state entries and SendMsg.
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>
#include <thread>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/ConfigAppImpl.h"
#include "configapp/cif/CIFConfig.h"
#include "configapp/ConfigCacheView.h"
#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "configapp/propconv/hostswitch/HostSwitchHandlers.h"
#include "configapp/propconv/mirrorbind/CacheQueries.h"
#include "configapp/propconv/mirrorbind/ConverterBinding.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/BuildLanes.h"
#include "runtime/ConfigKeys.h"
#include "runtime/Lane.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/SessionSeed.h"
#include "runtime/Threading.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "tables/NameTables.h"
#include "trace/ipfix/IpfixApp.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// The constructor builds the property converter and hands it closures over the mirror binding, the
// extra-config tables and the database; Start connects the app to the config cache and the
// dispatcher, and StartDPLink opens the channel to the datapath. Desired-state records enter
// through UpdateDesiredState, which sorts them by type for their receivers, and
// ProcessConfigDesiredStateUpdate, which handles them one by one; messages for the datapath leave
// through SendMsg. stopped_ turns both entries into no-ops, while _dpLinkUp and _dpResyncDone
// decide whether a full resync with the datapath follows the records.
std::atomic<uint32_t> ConfigAppImpl::vifSessionId{0};

uint32_t ConfigAppImpl::TimeBasedSeed() { return TimeBasedSessionSeed(); }

namespace {

// A count from the environment (ParseDecimalInt's number, not below 0); none when unset, or
// (with a warning) when it is no such number.
std::optional<size_t> EnvCount(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  const std::optional<int32_t> n = ParseDecimalInt(text);
  if (!n || *n < 0) {
    HAVLO_LOG(kLogWarn, "%1 is not a count, ignored: %2", name, Outside(text));
    return std::nullopt;
  }
  // A count of 0 is returned as 0, not as none, so XAL_RESYNC_LANES=0 turns the lanes off instead
  // of choosing the default.
  return static_cast<size_t>(*n);
}

// XAL_RESYNC_LANES: the lanes a full resync builds its ports on (below 2: the dispatcher alone;
// by default half the cores, at most 6); XAL_RESYNC_LANES_FROM: the fewest ports that use them.
void SetResyncLanes(QVSPropConvertor& converter) {
  constexpr size_t kMaxLanes = 64;
  // With the variable unset, 16 cores give min(6, 8) = 6 lanes, 8 cores give 4, and 3 cores give
  // 1, which is below 2 and leaves the converter without lanes. hardware_concurrency may report 0,
  // which ends the same way. A set value is cut to 64, so 100 becomes 64.
  const size_t lanes = std::min(kMaxLanes, EnvCount("XAL_RESYNC_LANES")
                                               .value_or(std::min<size_t>(6, std::thread::hardware_concurrency() / 2)));
  if (lanes < 2) return;
  converter.SetResyncLanes(std::make_shared<BuildLanes>(static_cast<int>(lanes)),
                           EnvCount("XAL_RESYNC_LANES_FROM").value_or(1024));
}

}  // namespace

ConfigAppImpl::ConfigAppImpl(StateCacheConfigTable* configTable, const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                             ConfigAppDatabase database,
                             const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                             ConfigAppContainers containers)
    : ConfigAppImpl(nullptr, configTable, dispatcher, std::move(database), profileUpdateService,
                    std::move(containers)) {}

// A view that is passed in is used as it stands and must outlive the app; ownView_ is then null.
// view_ reads ownView_ in its initialiser, and members are initialised in the order the class
// declares them, so ownView_ has to be declared before view_.
ConfigAppImpl::ConfigAppImpl(IConfigTableView* view, StateCacheConfigTable* configTable,
                             const boost::intrusive_ptr<MsgDispatcher>& dispatcher, ConfigAppDatabase database,
                             const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                             ConfigAppContainers containers)
    : _configTable(configTable),
      ownView_(view == nullptr && configTable != nullptr ? new ConfigCacheView(configTable) : nullptr),
      view_(view != nullptr ? view : ownView_.get()),
      _dispatcher(dispatcher),
      database_(std::move(database)),
      upmService_(profileUpdateService) {
  _ipDiscovery = new IpDiscovery(this, profileUpdateService);
  QVSPropConvertorDeps deps;
  deps.configTable = view_;
  deps.sink = this;
  deps.upmService = profileUpdateService;
  deps.subscribeProfiles = database_.subscribeProfiles;
  if (configTable != nullptr && (containers.service != nullptr || containers.cifPorts)) {
    CIFConfigDeps cif;
    cif.configTable = configTable;
    cif.l3Table = containers.l3Table;
    cif.sink = this;
    cif.service = containers.service;
    cif.pyxnicAddress = std::move(containers.pyxnicAddress);
    cifConfig_ = new CIFConfig(std::move(cif));
    // The converter's reference is one count of the object.
    boost::intrusive_ptr<CIFConfig> held = cifConfig_;
    // The deleter deletes nothing itself: it drops the counted reference it captured. The object
    // therefore lives until both cifConfig_ and the last shared_ptr copy have let go, whichever
    // comes later.
    deps.cifConfig = std::shared_ptr<ICIFConfig>(held.get(), [held](ICIFConfig*) mutable { held.reset(); });
  }
  if (configTable != nullptr && profileUpdateService) {
    // The converter creates the IPFIX app on itself; the app reads the cache through the view
    // and sends through this app's channel.
    deps.makeIpfixApp = [this, configTable, profileUpdateService](QVSPropConvertor& converter) {
      IpfixAppDeps ipfix;
      ipfix.observer.sink = this;
      ipfix.observer.view = view_;
      ipfix.observer.table = configTable;
      ipfix.observer.upm = profileUpdateService;
      ipfix.observer.converter = &converter;
      ipfix.subscribe = database_.subscribeProfiles;
      return IpfixApp::Create(std::move(ipfix));
    };
  }
  _propConvertor = new QVSPropConvertor(std::move(deps));
  // The two refer to each other: the converter takes the CIF config in its deps, so the way back
  // can be set only once the converter exists.
  if (cifConfig_) cifConfig_->SetConvertor(_propConvertor.get());
  BindPropertyHandlers();
  SetResyncLanes(*_propConvertor);
  vifSessionId = TimeBasedSeed();
  // Without an echo function there is no monitor, and IsCairndbConnected falls back to the
  // connected query. The report closure holds a bare pointer to the converter, so the monitor has
  // to stop before the converter goes; Stop keeps that order.
  if (database_.echo) {
    DaemonHealthMonitor::Deps h;
    h.echo = database_.echo;
    h.lastBarrierTime = database_.lastBarrierTime;
    QVSPropConvertor* c = _propConvertor.get();
    h.report = [c](uint32_t value, uint32_t source) { c->UpdateDaemonHealthState(value, source); };
    _healthMonitor = new DaemonHealthMonitor(std::move(h));
  }
}

void ConfigAppImpl::BindPropertyHandlers() {
  // Without a view the converter gets no handlers or hooks from here, and binding_ stays empty.
  // The closures below capture bare pointers to the converter, the binding and the tables, which
  // this app's members hold; they must not be called once those members are gone.
  if (view_ == nullptr) return;
  QVSPropConvertor* c = _propConvertor.get();
  binding_ = std::make_unique<ConverterBinding>(*c, *view_, this,
                                                _configTable != nullptr ? ConfigCacheQueries(*_configTable) : ConfigQueries{});
  for (auto& [type, handler] : binding_->HandlerRows()) c->SetHandler(type, handler);
  ConverterBinding* b = binding_.get();
  c->SetUplinkSpanSender([b](const std::string& sw, uint8_t op) { b->SendUplinkSpanUpdate(sw, op); });
  c->SetSpfHooks(b->MakeSpfHooks());
  QVSPropConvertor::PortMirrorHooks mirrorHooks;
  mirrorHooks.build = [b](const std::string& port, QVSEntityUpdate& out, bool sendEmpty) {
    AssertGlobalLockHeld();  // the converter calls it under the process-wide mutex
    return b->Sessions().BuildPortMirrorProperty(port, out, sendEmpty);
  };
  mirrorHooks.refreshSessions = [b](const std::string& port) {
    AssertGlobalLockHeld();  // the converter calls it under the process-wide mutex
    b->Sessions().RefreshLogicalPortMirrorSessions(port);
  };
  mirrorHooks.changes = [b] {
    AssertGlobalLockHeld();  // the converter calls it under the process-wide mutex
    return b->Sessions().Changes();
  };
  c->SetPortMirrorHooks(std::move(mirrorHooks));
  // The sessions are read anew at each call, so an uplink change is matched against the mirror
  // sessions as they are at that moment.
  c->SetUplinkMirrorHook([b, c](const UplinkRecord& uplink, uint32_t op) {
    std::vector<std::pair<std::string, mirror::PortMirrorSession>> sessions;
    b->QuerySessions(Prop::PMS_UPLINK_PORT_MIRROR_SESSION, &sessions);
    mirror::MirrorContext ctx;
    ctx.isKnownPort = [b](const std::string& port) { return b->IsKnownPort(port); };
    ctx.mapPnic = [b](const std::string& host, std::string& sn) { return b->MapPnic(host, sn); };
    return b->UplinkSessions().UpdateForUplink(uplink, op, sessions, c->Uplinks(), ctx);
  });
  GlobalPropertySources globals;
  globals.uplinkSpans = [b, c](std::list<QSWPropertyItem>& out) {
    b->UplinkSessions().AppendUplinkSpanProperties(c->Uplinks(), out);
  };
  globals.mirrorDispatch = [b](std::list<QSWPropertyItem>& out) {
    AssertGlobalLockHeld();  // the converter calls it under the process-wide mutex
    b->Sessions().AppendMirrorDispatchProperties(out);
  };
  globals.spfMacLearn = [b](std::list<QSWPropertyItem>& out) { b->AppendSpfMacLearnStatic(out); };
  c->SetGlobalPropertySources(std::move(globals));

  extraConfigs_ = std::make_unique<ExtraConfigTables>();
  // hd is copied into closures further down, and a field set after such a copy would not reach it,
  // so fill in every field before the handler rows are made.
  HostSwitchHandlerDeps hd;
  hd.extraConfigs = extraConfigs_.get();
  IConfigTableView* view = view_;
  hd.getProperty = [view](const std::string& uuidText, uint32_t type, std::string* value) {
    AssertGlobalLockHeld();  // the handlers run under the process-wide mutex
    db::UuidMsg id;
    uint64_t hi, lo;
    if (!ParseUuidText(uuidText, hi, lo)) return false;
    id.set_hi(hi);
    id.set_lo(lo);
    return view->GetPropertyValue(id, type, value);
  };
  // The handlers run under the process-wide mutex.
  hd.addPortProperties = [c](const std::string& port, std::list<KCPProperty>& props,
                             std::map<std::string, QVSEntity>& entities) {
    AssertGlobalLockHeld();
    c->GetPortInfoByLSP(port, props, entities);
  };
  hd.send = [c](const QVSEntityUpdate& update) {
    AssertGlobalLockHeld();
    return c->SendEntityUpdate(update);
  };
  hd.buildPortLatency = [c](const std::string& key, const Operation& op, QVSEntityUpdate& out) {
    AssertGlobalLockHeld();
    return c->BuildPortLatencyProperty(key, op, out);
  };
  IpDiscovery* ipd = _ipDiscovery.get();
  hd.selectEffectiveProfile = [ipd](const std::string& portId, uint32_t source, const db::IpDiscoveryConfigMsg& given,
                                    db::IpDiscoveryConfigMsg* effective, uint32_t* chosen) {
    AssertGlobalLockHeld();  // the handlers run under the process-wide mutex
    return ipd->SelectEffectiveProfile(portId, source, given, effective, chosen);
  };
  // Without a profile service portProfile stays unset. With one, upmService_ keeps the object
  // alive for the bare pointer captured here.
  if (upmService_) {
    xal::upm::UPMService* upm = upmService_.get();
    hd.portProfile = [upm](const std::string& portId, uint32_t type, db::ProfileMsg* out) {
      return upm->GetEffectiveProfile(xal::upm::kEntityLogicalSwitchPort, portId, type, out);
    };
  }
  for (auto& [type, handler] : MakeHostSwitchHandlerRows(hd)) c->SetHandler(type, handler);
  ExtraConfigTables* tables = extraConfigs_.get();
  c->SetExtraConfigAccess(
      {[hd](const std::string& port, const std::string& sw, const Operation& op, const db::LogSwitchConfigMsg& ls,
            KCPPropertyList& out) {
         AssertGlobalLockHeld();  // the converter calls it under the process-wide mutex
         return BuildLSExtraConfigForPort(hd, port, sw, op, ls, out);
       },
       [tables](const std::string& lsp, const std::string& key) { tables->RemoveLSPExtraConfig(lsp, key); }});
  c->SetExtraConfigPrefetch([tables](uint64_t hi, uint64_t lo, bool pairs) { tables->PrefetchPort(hi, lo, pairs); });
  c->SetPortProfileHandler([hd](const std::list<xal::upm::ProfileUpdate>& items, bool isFullSync) {
    AssertGlobalLockHeld();  // the converter calls it under the process-wide mutex
    HandlePortIpDiscoveryProfiles(hd, items, isFullSync);
  });
}

ConfigAppImpl::~ConfigAppImpl() { HAVLO_LOG(kLogDebug, "ConfigApp destructor"); }

namespace {

ConfigAppDatabase DatabaseOf(const boost::intrusive_ptr<CairndbClient>& client);

}  // namespace

// stateCache is read without a check and must not be empty. An empty client is accepted:
// DatabaseOf then leaves the database functions unset.
boost::intrusive_ptr<ConfigApp> ConfigApp::Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                  const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                  const boost::intrusive_ptr<CairndbClient>& client,
                                                  xal::Lattix::LattixService* lattixService,
                                                  const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                                                  xal::AsioXalProvider* /*provider*/) {
  ConfigAppContainers containers;
  containers.service = lattixService;
  containers.l3Table = stateCache->GetL3Table();
  return new ConfigAppImpl(stateCache->GetConfigTable(), dispatcher, DatabaseOf(client), profileUpdateService,
                           std::move(containers));
}

boost::intrusive_ptr<ConfigApp> ConfigApp::Create(StateCacheConfigTable* configTable,
                                                  const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                  const boost::intrusive_ptr<CairndbClient>& client,
                                                  xal::Lattix::LattixService* lattixService,
                                                  const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                                                  xal::AsioXalProvider* /*provider*/) {
  ConfigAppContainers containers;
  containers.service = lattixService;
  return new ConfigAppImpl(configTable, dispatcher, DatabaseOf(client), profileUpdateService, std::move(containers));
}

namespace {

// Wraps the client's calls in functions, which capture the bare pointer and not a count, so the
// client has to be kept for as long as the app may call them. An empty client leaves them all
// unset: no health monitor is made, IsCairndbConnected returns false and QueryObjects answers with
// -1.
ConfigAppDatabase DatabaseOf(const boost::intrusive_ptr<CairndbClient>& client) {
  ConfigAppDatabase database;
  if (client) {
    CairndbClient* c = client.get();
    database.subscribeProfiles = [c](const xal::upm::ProfileUpdateCallback& cb, uint32_t entityType,
                                     const std::list<int>& types) { c->SubscribeProfileUpdates(cb, entityType, types); };
    database.query = [c](const std::list<db::ObjectRequestMsg>& requests, IpDiscoveryHost::QueryDone done) {
      c->QueryObjects(requests, [done](const std::list<db::TypedObjectMsg>& objects, const auto& status) {
        done(status.code, objects);
      });
    };
    database.connected = [c] { return c->IsChannelUp(); };
    database.echo = [c](const std::string& request,
                        const std::function<void(const std::string&, const xal::rpc::Status&)>& done) {
      return c->Echo(request, done);
    };
    database.lastBarrierTime = [c] { return c->GetLastBarrierTime(); };
  }
  return database;
}

}  // namespace

// Makes the link but does not open it; StartDPLink does that and has to come afterwards, so that
// the registrations below are in place before the channel's callbacks run. config must hold
// pyxlink.path: get without a default throws when it is missing, before those registrations.
void ConfigAppImpl::Start(const boost::property_tree::ptree& config) {
  _ipDiscovery->Start(config);
  const std::string channel = config.get<std::string>("pyxlink.path");
  _dpLink = new DataplanePyxlink(
      channel, [this](const unsigned char* msg, int len) { OnMessage(msg, len); },
      [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatus(link, status); }, nullptr,
      kcp::kAgentMaxMsgLength);
  if (_configTable != nullptr) {
    for (ObjectType type : {ObjType::LOG_SWITCH_CONFIG, ObjType::LOG_SWITCH_PORT_CONFIG, ObjType::TRANSPORT_NODE_CONFIG,
                            ObjType::TRANSPORT_NODE_CONFIG_DELETE, ObjType::PORT_MIRROR_SESSION,
                            ObjType::BRIDGE_CLUSTER_CONFIG, ObjType::LOG_SWITCH_PORT_EIP_BINDING,
                            ObjType::HOST_SWITCH_SMARTNIC_BACKING})
      _configTable->RegisterDesiredStateObserver(type, this);
  }
  if (_dispatcher) _dispatcher->RegisterComponent(CONFIGAPP, boost::intrusive_ptr<Component>(this));
  _propConvertor->Start(config);
  if (_healthMonitor) _healthMonitor->Start();
}

// 60,000,000 microseconds are 60 seconds. The value is static and read when StartDPLink makes its
// timer, so a change takes effect at the next StartDPLink, not on a timer already started.
std::atomic<int64_t> ConfigAppImpl::dpStatusIntervalUs_{60000000};

void ConfigAppImpl::SetDpStatusInterval(std::chrono::microseconds interval) { dpStatusIntervalUs_ = interval.count(); }

void ConfigAppImpl::StartDPLink() {
  _ipDiscovery->StartDPLink();
  if (_dpLink) _dpLink->Start();
  xal::LockGuard lock(lifecycleMutex_);
  // The check and the new timer share lifecycleMutex_ with Stop, which sets stopped_ and cancels
  // the timer under it. Either Stop finds this timer and cancels it, or this call sees stopped_
  // and makes none.
  if (stopped_) return;
  _dpStatusTimer.reset(new Timer(*SecondIoContext(), &ConfigAppImpl::OnDpStatusTimer, this));
  _dpStatusTimer->Start(std::chrono::microseconds(dpStatusIntervalUs_.load()));
}

// Takes the parts down in an order that the locks dictate. stopped_ is set early, so updates that
// arrive between the locked blocks return at once. The channel and the health monitor are stopped
// while this method holds no mutex, and the converter is stopped after them because both have
// callbacks that lead to it or to this app.
void ConfigAppImpl::Stop() {
  if (_ipDiscovery) {
    _ipDiscovery->Stop();
  }
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    _pendingIpDiscList.clear();
    pendingVifUpdates_ = 0;
    // lifecycleMutex_ is taken inside the process-wide mutex. Code that needs both has to keep
    // this order, or two threads could each wait for the other.
    xal::LockGuard timers(lifecycleMutex_);
    stopped_ = true;
    if (_travantStatusTimer) {
      _travantStatusTimer->Cancel();
      _travantStatusTimer.reset();
    }
    if (_dpStatusTimer) {
      _dpStatusTimer->Cancel();
      _dpStatusTimer.reset();
    }
  }
  // Without the process-wide mutex: the channel's status callback takes it.
  if (_dpLink) _dpLink->Stop();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    if (_configTable != nullptr) _configTable->UnregisterDesiredStateObserver(this);
    if (_dispatcher) _dispatcher->UnregisterComponent(boost::intrusive_ptr<Component>(this));
  }
  // The health monitor's own mutex comes before the process-wide one: stopped without it.
  if (_healthMonitor) _healthMonitor->Stop();
  GlobalLock lock(*GlobalRecursiveMutex());
  if (_propConvertor) _propConvertor->Stop();
  _dispatcher.reset();
}

bool ConfigAppImpl::IsCairndbConnected() {
  // The monitor's answer wins when there is one, and exactly state 1 counts as connected. With
  // neither a monitor nor a connected function the result is false.
  if (_healthMonitor) return _healthMonitor->GetState() == 1;
  return database_.connected && database_.connected();
}

// Takes over msg unless it is null: the message is freed here or handed to testSender_ or the
// link, so the caller must not use it again. It must come from malloc, since it is released with
// std::free, and its length is read from the message itself.
void ConfigAppImpl::SendMsg(const unsigned char* msg) {
  if (msg == nullptr) return;
  // A build lane's messages would go out of order: its build is made again by the dispatcher.
  if (lane::Defer()) {
    std::free(const_cast<unsigned char*>(msg));
    return;
  }
  // Counted after the lane check, so a message that is dropped and built again counts once. The
  // link is looked at later, so the totals include messages freed for want of a link.
  dpMessagesSent_.fetch_add(1, std::memory_order_relaxed);
  dpBytesSent_.fetch_add(kcp::MsgLength(msg), std::memory_order_relaxed);
  if (testSender_) {
    testSender_(msg);
    return;
  }
  if (!_dpLink) {
    std::free(const_cast<unsigned char*>(msg));
    return;
  }
  _dpLink->Send(msg, kcp::MsgLength(msg));
}

void ConfigAppImpl::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  // The receivers touch the converter's tables and the config cache: the process-wide mutex.
  const xal::wft::WorkflowUtil trace("ConfigApp.UpdateDesiredState", xal::wft::TraceLevel{2});
  GlobalLock lock(*GlobalRecursiveMutex());
  if (stopped_) return;
  // Copies the records into one list for each receiver; types without a case are dropped. A delta
  // with two DA_VIF records and one CCP_SESSION record calls _ipDiscovery with two,
  // ProcessCcpSessionUpdate with one and no other receiver.
  std::list<CairnDBUpdateMsg> tn, span, daVif, ccp, global, backing;
  for (const auto& r : updates) {
    switch (r.objectType) {
      case ObjType::TRANSPORT_NODE_CONFIG: tn.push_back(r); break;
      case ObjType::CONFIG_SPAN: span.push_back(r); break;
      case ObjType::DA_VIF: daVif.push_back(r); break;
      case ObjType::CCP_SESSION: ccp.push_back(r); break;
      case ObjType::GLOBAL_CONFIG: global.push_back(r); break;
      case ObjType::HOST_SWITCH_SMARTNIC_BACKING: backing.push_back(r); break;
      default: break;
    }
  }
  // These lines fix the order, not the records: transport nodes go before backing rows, and those
  // before spans. A full sync calls each receiver even with an empty list, so that it learns that
  // none of its objects were stated.
  if (isFullSync || !daVif.empty()) _ipDiscovery->UpdateDesiredState(daVif, isFullSync);
  if (isFullSync || !tn.empty()) _propConvertor->UpdateCIFDesiredState(tn, isFullSync);
  if (isFullSync || !backing.empty()) _propConvertor->UpdateOffloadedHostSwitch(backing, isFullSync);
  if (isFullSync || !span.empty()) _propConvertor->UpdateCIFDesiredState(span, isFullSync);
  if (isFullSync || !ccp.empty()) _propConvertor->ProcessCcpSessionUpdate(ccp, isFullSync);
  if (isFullSync || !global.empty()) _propConvertor->ProcessGlobalConfigUpdate(global);
}

namespace {

// The record pass hands back the records it has read every so many records.
constexpr size_t kRecordsReadBack = 1024;

// Starts fetching what the records after `at` are read for: the config-cache slot of the
// next when it opens a port (its object is looked up in the converter), the id, value and tenant
// bytes of the one after it, the text blocks of the third, the node of the fourth (each read
// through what the fetch one record earlier brought in). A hint: nothing changes.
void FetchAhead(const StateCacheConfigTable* table, std::list<CairnDBUpdateMsg>::const_iterator at,
                std::list<CairnDBUpdateMsg>::const_iterator end) XAL_REQUIRES(processMutex) {
  // Followed for record 14: its node is fetched while record 10 is handled, its blocks at 11, its
  // text at 12 and, if it opens a port, its config-cache slot at 13. The list may end at each of
  // these steps, hence the checks.
  const auto next = std::next(at);
  if (next == end) return;
  if (table != nullptr && next->objectType == ObjType::LOG_SWITCH_PORT_CONFIG && next->objectId != at->objectId)
    table->PrefetchDesiredObject(next->objectId, 0);
  const auto second = std::next(next);
  if (second == end) return;
  second->objectId.PrefetchText();
  second->propertyValue.PrefetchText();
  if (!second->tenantContext.SharesWith(next->tenantContext)) second->tenantContext.PrefetchText();
  const auto third = std::next(second);
  if (third == end) return;
  third->objectId.PrefetchBlock();
  third->propertyValue.PrefetchBlock();
  if (!third->tenantContext.SharesWith(second->tenantContext)) third->tenantContext.PrefetchBlock();
  const auto fourth = std::next(third);
  if (fourth != end) SharedText::Fetch(&*fourth);
}

}  // namespace

void ConfigAppImpl::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  const xal::wft::WorkflowUtil trace("ConfigApp.ProcessConfigDesiredStateUpdate", xal::wft::TraceLevel{2});
  // Unlike UpdateDesiredState, this entry takes no lock itself: the caller has to hold the
  // process-wide mutex, which FetchAhead requires further down.
  if (stopped_) return;
  // A full sync with the datapath that these records begin counts from their arrival in the
  // config cache.
  auto from = std::chrono::steady_clock::now();
  // A default time_point means that the cache has noted no start, and the time of this call
  // stands.
  if (_configTable != nullptr && _configTable->DesiredUpdateStart() != std::chrono::steady_clock::time_point{})
    from = _configTable->DesiredUpdateStart();
  // The resync below restates every port: what the records build for a port goes out once.
  const bool resyncFollows = _dpLinkUp && (isFullSync ? !updates.empty() : !_dpResyncDone);
  // Remembered now because ReleaseRecords gives records back out of this list, so its later
  // emptiness says nothing about what arrived. resyncFollows must stay in step with the branches
  // below, since a restated batch counts on FullResyncWithDP running after it.
  const bool noUpdates = updates.empty();
  // The records go back to the config cache's notification as they are read (those no later
  // observer gets are freed): the resync reads the config cache, not the records.
  ProcessDesiredRecords(updates, resyncFollows);
  if (_configTable != nullptr) _configTable->ReleaseRecords(updates);

  // With the link up and _dpResyncDone false, the first delta is handled and followed by a resync
  // that sets the flag; the second delta is handled without one.
  if (!isFullSync) {
    if (_dpLinkUp && !_dpResyncDone) {
      HAVLO_LOG(kLogInfo, "ConfigApp: Start full sync with DP after host reboot");
      FullResyncWithDP(from);
      _dpResyncDone = true;
    }
    return;
  }
  // Cleared before the two early returns, so a full sync that comes with the link down or without
  // records leaves the resync owed, and a later delta with the link up makes it.
  _dpResyncDone = false;
  if (!_dpLinkUp) return;
  if (noUpdates) {
    HAVLO_LOG(kLogInfo, "ConfigApp: No updates from cairndb during host reboot");
    return;
  }
  HAVLO_LOG(kLogInfo, "ConfigApp: Start full sync with DP after sync with cairndb");
  FullResyncWithDP(from);
  _dpResyncDone = true;
}

// One pass over the records in their order, each going to one place: the two DDHCP properties to
// _ipDiscovery, an empty value to the converter as an entity update, the rest to the converter as
// a property update. The ids gathered on the way are handed over together once all records are
// handled.
void ConfigAppImpl::ProcessDesiredRecords(std::list<CairnDBUpdateMsg>& updates, bool resyncFollows) {
  // The sets keep the ids' bytes (the records read go back on the way).
  SeenIds enabledPorts, switches;
  // Opens the batch that EndRestatedBatch closes after the loop. Both hang on the same
  // resyncFollows, so an exit added to the loop must not skip the closing call.
  if (resyncFollows) _propConvertor->BeginRestatedBatch();
  // The ports' extra configs of a restated batch (a full sync's) fill the port table without its
  // growing on the way; a delta's few records are not counted.
  if (resyncFollows && extraConfigs_) {
    size_t portExtraConfigs = 0;
    for (const CairnDBUpdateMsg& r : updates)
      portExtraConfigs += r.objectType == ObjType::LOG_SWITCH_PORT_CONFIG &&
                          r.propertyType == Prop::LSP_EXTRA_CONFIGS && r.operation == OPERATION_UPDATE;
    extraConfigs_->ReservePorts(portExtraConfigs);
  }
  // The records of one object come together and carry one tenant context: each run of equal
  // contexts is parsed once, and its records are handled under one scope of it.
  const SharedText* tenantOf = nullptr;
  TenancyContext ctx;
  std::string org, proj, vpc;
  ScopedTenancy scope;
  const SharedText* objectOf = nullptr;
  size_t read = 0;
  for (auto at = updates.begin(); at != updates.end(); ++at) {
    // The first release comes at record 1024, the next at 2048. Both pointers are cleared with it,
    // so the current record counts as a new object and its tenant context is parsed again.
    if (++read % kRecordsReadBack == 0 && _configTable != nullptr) {
      // What pointed into the records read is asked again.
      _configTable->ReleaseRecords(updates, at);
      tenantOf = objectOf = nullptr;
    }
    const CairnDBUpdateMsg& r = *at;
    FetchAhead(_configTable, at, updates.cend());
    // A port's admin-state record comes a few records after its first: its slot in the seen
    // ports is fetched at the first.
    if (r.objectType == ObjType::LOG_SWITCH_PORT_CONFIG && (objectOf == nullptr || r.objectId != *objectOf))
      enabledPorts.Prefetch(r.objectId);
    objectOf = &r.objectId;
    // A context that is empty, fails to parse or names no org, project or VPC leaves its run of
    // records without a scope, since the previous scope has been left by then.
    if (tenantOf == nullptr || r.tenantContext != *tenantOf) {
      scope.Leave();  // before its texts change
      tenantOf = &r.tenantContext;
      db::TenantContextMsg tenant;
      if (!r.tenantContext.empty() && tenant.ParseFromString(r.tenantContext) &&
          (!tenant.org().empty() || !tenant.project().empty() || !tenant.vpc().empty())) {
        // ctx points into these three strings, so they live outside the loop and may change only
        // while no scope is entered. Each is cut to its first 8 characters: "engineering" becomes
        // "engineer".
        org = tenant.org().substr(0, 8);
        proj = tenant.project().substr(0, 8);
        vpc = tenant.vpc().substr(0, 8);
        ctx = {org.c_str(), proj.c_str(), vpc.c_str()};
        scope.Enter(&ctx);
      }
    }

    // Both DDHCP cases come before the test for an empty value, so a record without a value still
    // reaches _ipDiscovery: an empty text parses as a message without fields, cfg stays unset, and
    // the operation is passed along.
    if (r.objectType == ObjType::LOG_SWITCH_CONFIG && r.propertyType == Prop::LS_DDHCP_CONFIG) {
      db::LogSwitchConfigMsg ls;
      ls.ParseFromString(r.propertyValue);
      std::optional<DdhcpServerConfig> cfg;
      if (ls.has_ddhcp_config()) cfg = DdhcpConfigFromMsg(ls.ddhcp_config());
      _ipDiscovery->ProcessLSDDHCPConfig(UuidBytesToString(r.objectId), cfg, r.operation);
      continue;
    }
    if (r.objectType == ObjType::LOG_SWITCH_PORT_CONFIG && r.propertyType == Prop::LSP_DDHCP_CLIENT_IP_ADDR) {
      db::LogSwitchPortConfigMsg port;
      port.ParseFromString(r.propertyValue);
      std::optional<uint32_t> ip;
      if (port.has_ddhcp_client_ip_addr() && port.ddhcp_client_ip_addr().has_ipv4())
        ip = port.ddhcp_client_ip_addr().ipv4();
      _ipDiscovery->ProcessLspDdhcpConfig(UuidBytesToString(r.objectId), ip, r.operation);
      continue;
    }
    // An empty value speaks of the object as a whole, not of one of its properties, so
    // propertyType is not passed on.
    if (r.propertyValue.empty()) {
      HAVLO_LOG(kLogInfo, "ConfigApp: received desired config update (Empty Value), id %1 object type %2 (%3)",
                UuidBytesToString(r.objectId), ObjTypeToString(r.objectType),
                r.operation == OPERATION_UPDATE ? "Update" : "Delete");
      _propConvertor->ProcessConfigEntityUpdate(r.objectType, r.objectId, r.operation);
      continue;
    }
    HAVLO_LOG(kLogDebug, "ConfigApp: received desired config update, id %1 type %2 property type %3 (%4)",
              UuidBytesToString(r.objectId), ObjTypeToString(r.objectType), PropertyTypeToString(r.propertyType),
              r.operation == OPERATION_UPDATE ? "Update" : "Delete");
    _propConvertor->ProcessConfigPropertyUpdate(r.objectType, r.objectId, r.operation, r.propertyType,
                                                r.propertyValue);
    // The id is taken by property type alone; the value and the operation are not looked at here,
    // so the set means ports whose admin state was stated, not ports that are up.
    if (r.objectType == ObjType::LOG_SWITCH_PORT_CONFIG && r.propertyType == Prop::LSP_ADMIN_STATE_UP) {
      enabledPorts.Insert(r.objectId);
    }
    if (r.objectType == ObjType::LOG_SWITCH_CONFIG &&
        (r.propertyType == Prop::LS_VNI || r.propertyType == Prop::LS_VLAN ||
         r.propertyType == Prop::LS_ADMIN_STATE_UP || r.propertyType == Prop::LS_VLAN_TRUNK)) {
      switches.Insert(r.objectId);
    }
  }
  // Left before the closing step, which concerns many objects and so must not run under the last
  // record's tenant.
  scope.Leave();
  if (resyncFollows)
    _propConvertor->EndRestatedBatch(enabledPorts, switches);
  else
    _propConvertor->SendPortUnblockUpdate(enabledPorts, switches);
}

// ---- IpDiscoveryHost ----

namespace {
// Fills the fields by position, so this order has to follow the declaration of IpDiscPortInfo.
IpDiscPortInfo PortInfoOf(const LogSwitchPortInfo& p) {
  return {p.vifID, p.lswitchID, p.hostSwitchID, p.portID, p.lspID, p.vifType};
}
}  // namespace

std::optional<IpDiscPortInfo> ConfigAppImpl::PortByVif(const std::string& vifId) {
  const auto& idx = _propConvertor->Ports().get<portlist::ByVifKey>();
  auto it = idx.find(vifId);
  if (it == idx.end()) return std::nullopt;
  return PortInfoOf(*it);
}

std::optional<IpDiscPortInfo> ConfigAppImpl::PortByLsp(const std::string& lspId) {
  const auto& idx = _propConvertor->Ports().get<portlist::ByLsp>();
  auto it = idx.find(lspId);
  if (it == idx.end()) return std::nullopt;
  return PortInfoOf(*it);
}

std::vector<IpDiscPortInfo> ConfigAppImpl::PortsOfLs(const std::string& lsId) {
  std::vector<IpDiscPortInfo> out;
  // An unknown switch gives an empty range and so an empty list.
  auto range = _propConvertor->Ports().get<portlist::BySwitch>().equal_range(lsId);
  for (auto it = range.first; it != range.second; ++it) out.push_back(PortInfoOf(*it));
  return out;
}

std::optional<std::string> ConfigAppImpl::DesiredProperty(uint32_t /*objectType*/, const std::string& objectId,
                                                          uint32_t propertyType) {
  if (view_ == nullptr) return std::nullopt;
  db::UuidMsg id;
  uint64_t hi, lo;
  // Accepts two forms of an id: UUID text is tried first, then the bytes of a serialized UuidMsg.
  // An id that is neither gives no value, as does a property that the view does not hold.
  if (ParseUuidText(objectId, hi, lo)) {
    id.set_hi(hi);
    id.set_lo(lo);
  } else if (!id.ParseFromString(objectId)) {
    return std::nullopt;
  }
  std::string value;
  if (!view_->GetPropertyValue(id, propertyType, &value)) return std::nullopt;
  return value;
}

bool ConfigAppImpl::HasRuntimeEntry(uint32_t /*objectType*/, const std::string& objectId, uint32_t propertyType) {
  if (_configTable == nullptr) return false;
  std::string value;
  // The presence of the entry is the answer; its value is fetched and dropped.
  return _configTable->GetRuntimePropertyValue(objectId, propertyType, &value);
}

std::vector<std::string> ConfigAppImpl::VifsWithDiscoveryMethod(uint32_t /*method*/) {
  std::vector<std::string> out;
  if (_configTable == nullptr) return out;
  std::list<std::string> ids;
  _configTable->GetVifDiscoveredBindings(&ids);
  out.assign(ids.begin(), ids.end());
  return out;
}

void ConfigAppImpl::UpdateRuntimeState(const std::list<CairnDBUpdateMsg>& records) {
  // WriteRuntime takes a list that may be changed, so the caller's const records are copied first.
  // The false marks them as a delta, not as the whole state.
  std::list<CairnDBUpdateMsg> copy = records;
  WriteRuntime(copy, false);
}

void ConfigAppImpl::QueryObjects(const std::list<db::ObjectRequestMsg>& requests, QueryDone done) {
  if (database_.query) {
    database_.query(requests, std::move(done));
    return;
  }
  // Without a query function the answer comes at once, inside this call, with code -1 and no
  // objects, so the caller still gets its callback.
  done(-1, {});
}

void ConfigAppImpl::WriteRuntime(std::list<CairnDBUpdateMsg>& records, bool isFullSync) {
  if (view_ != nullptr) view_->UpdateRuntimeState(records, isFullSync);
}

}  // namespace Havlo
