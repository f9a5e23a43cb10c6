// The CIF configuration: construction, the channel switch by transport-node type, the DFW and
// SI spans, and stop.
#include "configapp/cif/CIFConfig.h"

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>

#include "cairndb/decoder/ConfigTypes.h"
#include "lattix/LattixService.h"
#include "lattix/SpanContext.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/MgmtInterface.h"
#include "runtime/Threading.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Held in microseconds, so 10000000 is 10 s. It is atomic because the two static accessors below
// touch it without the process-wide mutex.
std::atomic<int64_t> g_retryIntervalUs{10000000};

std::string Dotted(uint32_t ip) { return xal::Lattix::Ipv4Text(ip); }

}  // namespace

void CIFConfig::SetPyxnicRetryInterval(std::chrono::microseconds interval) { g_retryIntervalUs = interval.count(); }

std::chrono::microseconds CIFConfig::PyxnicRetryInterval() { return std::chrono::microseconds(g_retryIntervalUs.load()); }

CIFConfig::CIFConfig(CIFConfigDeps deps)
    : encoder_(deps.sink),
      configTable_(deps.configTable),
      l3Table_(deps.l3Table),
      _lattixService(deps.service),
      timerLoop_(deps.timerLoop != nullptr ? deps.timerLoop : MainIoContext()),
      pyxnicAddress_(deps.pyxnicAddress ? std::move(deps.pyxnicAddress) : GetMgmtPyxnicIp) {
  // The tables are plain pointers, so their counts are taken by hand here. The destructor gives
  // them back, not Stop, so both pointers stay valid between the two calls.
  if (configTable_) intrusive_ptr_add_ref(configTable_);
  if (l3Table_) intrusive_ptr_add_ref(l3Table_);
  HAVLO_LOG(kLogInfo, "CIFConfig constructor");
  SetLattixGlobalConfig();
  retryTimer_.reset(new Timer(*timerLoop_, &CIFConfig::OnLattixPyxnicIpTimer, this));
}

CIFConfig::~CIFConfig() {
  HAVLO_LOG(kLogInfo, "CIFConfig destructor");
  if (configTable_) intrusive_ptr_release(configTable_);
  if (l3Table_) intrusive_ptr_release(l3Table_);
}

// The constructor runs this to copy the service's settings into the fields. With no service the
// fields keep their zeros from the class definition, and construction goes on.
void CIFConfig::SetLattixGlobalConfig() {
  if (_lattixService == nullptr) {
    HAVLO_LOG(kLogError, "Failed to set lattix global config, _lattixService is NULL");
    return;
  }
  uint32_t serverPort = 0;
  _lattixService->GetGlobalConfig(&cip_, &vip_, &vlan_, &serverPort, &txLimit_);
  serverPort_ = static_cast<int32_t>(serverPort);
  HAVLO_LOG(kLogInfo, "Set lattix global monitor message CIP %1, vip %2, vlanTag %3, txLimit %4, serverPort %5",
            Dotted(cip_), Dotted(vip_), vlan_, txLimit_, serverPort_);
}

// Ends the feed in two steps. Under the mutex it marks the object stopped, takes back the
// observers and the service callback, and moves the timer out; the timer is cancelled after the
// lock scope, because the timer's callback takes the same mutex.
void CIFConfig::Stop() {
  HAVLO_LOG(kLogInfo, "CIFConfig Stop");
  boost::shared_ptr<Timer> timer;
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    stopped_ = true;
    timer.swap(retryTimer_);
    retryArmed_ = false;
    if (channelOn_) {
      if (configTable_) {
        configTable_->UnregisterDesiredStateObserver(this);
        configTable_->UnregisterRuntimeStateObserver(this);
      }
      if (l3Table_) l3Table_->UnregisterDesiredStateObserver(this);
    } else if (configTable_) {
      // ChannelOff takes back the desired-state observers but leaves the VIF_STATE runtime one, so
      // with the channel off that one remains to be removed.
      configTable_->UnregisterRuntimeStateObserver(this);
    }
    convertor_ = nullptr;
    // The service outlives the app: its link-IP changes no longer reach this object.
    if (channelOn_ && _lattixService != nullptr) _lattixService->SetChannelCallback(xal::Lattix::LipCallback());
  }
  if (timer) timer->Cancel();
}

void CIFConfig::UpdateDesiredState(std::list<CairnDBUpdateMsg>& records, bool /*isFullSync*/) {
  GlobalLock lock(*GlobalRecursiveMutex());
  if (stopped_) return;
  std::list<xal::wft::TraceInfo> traces;
  if (xal::wft::WorkflowUtil::HasTracer()) {
    for (const auto& r : records)
      if (!r.spanContext.empty()) traces.push_back(xal::Lattix::TraceInfoOf(r.spanContext));
  }
  const xal::wft::WorkflowUtil span(traces, "CIFConfig.UpdateDesiredState", false);
  for (const auto& r : records) {
    if (!r.spanContext.empty()) {
      xal::wft::WorkflowUtil::SetCurSpanTag("objectID", UuidBytesToString(r.objectId));
      xal::wft::WorkflowUtil::SetCurSpanTag("propertyType", std::to_string(r.propertyType));
    }
    // The type counts as gone both when the TN_TYPE property is deleted and when a delete comes
    // with property type 0.
    if (r.objectType == ObjType::TRANSPORT_NODE_CONFIG &&
        (r.propertyType == Prop::TN_TYPE || (r.propertyType == 0 && r.operation == OPERATION_DELETE))) {
      db::TransportNodeConfigMsg tn;
      tn.ParseFromString(r.propertyValue);
      if (r.operation != OPERATION_UPDATE) {
        HAVLO_LOG(kLogInfo, "Clear Lattix channel type");
        ChannelOff();
      } else if (tn.type() == 1 || tn.type() == 7) {
        HAVLO_LOG(kLogInfo, "Set Lattix channel for TN node type %1", tn.type());
        ChannelOnFor(tn.type());
      } else {
        HAVLO_LOG(kLogInfo, "Lattix channel doesn't support transport node type %1", tn.type());
      }
    } else if (r.objectType == ObjType::CONFIG_SPAN) {
      db::ConfigSpanMsg cs;
      cs.ParseFromString(r.propertyValue);
      if (ValidateConfigSpan(cs) && r.operation == OPERATION_UPDATE) ApplyConfigSpan(cs);
    }
  }
}

// Turns the channel on and hands the service a full picture. The caller's mutex covers the cache
// queries and the observer registration at the end, and the notifying caches hold the same mutex,
// so no change falls between the two.
void CIFConfig::ChannelOnFor(uint32_t /*tnType*/) {
  UpdateLattixPortProperties();
  if (_lattixService == nullptr) return;
  // The callback carries its own count, so this object cannot be destroyed while the service keeps
  // the callback.
  boost::intrusive_ptr<CIFConfig> self(this);
  // Installed before UpdateCache below, since the service reports link IPs from within its cache
  // update; set afterwards, it would miss those of the first full sync.
  _lattixService->SetChannelCallback(
      [self](const std::string& vif, unsigned lip, bool add) {
        AssertGlobalLockHeld();  // the service calls it within its cache update, run under the process-wide mutex
        self->OnLattixVifMonitor(vif, lip, add);
      });
  _lattixService->SetNodeType(xal::Lattix::kNodeTypeHypervisor);
  Records records;
  QueryLSPConfig(records);
  QueryLRPConfig(records);
  QueryVIFUpdates(records);
  // Called directly, not through Feed, which drops an empty batch: a full sync with no records
  // still has to reach the service.
  _lattixService->UpdateCache(records, true);
  channelOn_ = true;
  if (configTable_) {
    for (ObjectType type : {ObjType::LOG_SWITCH_PORT_CONFIG, ObjType::NSG_MEMBERSHIP_STATUS})
      configTable_->RegisterDesiredStateObserver(type, this);
    configTable_->RegisterRuntimeStateObserver(ObjType::VIF_STATE, this);
  }
  if (l3Table_) l3Table_->RegisterDesiredStateObserver(this);
}

void CIFConfig::ChannelOff() {
  if (_lattixService != nullptr) _lattixService->SetNodeType(xal::Lattix::kNodeTypeInvalid);
  channelOn_ = false;
  // The runtime observation of VIF_STATE stays registered.
  if (configTable_) configTable_->UnregisterDesiredStateObserver(this);
  if (l3Table_) l3Table_->UnregisterDesiredStateObserver(this);
}

bool CIFConfig::ValidateConfigSpan(const db::ConfigSpanMsg& span) {
  HAVLO_LOG(kLogDebug, "CIFConfig: validating config_span message");
  if (!span.has_filter_type()) {
    HAVLO_LOG(kLogError, "CIFConfig: bad dfw/si config_span: no filter type");
    return false;
  }
  if (span.filter_type() == 1 || span.filter_type() == 3) {
    if (span.has_span_container()) {
      const db::SpanContainerMsg& c = span.span_container();
      HAVLO_LOG(kLogDebug, "CIFConfig: validated message of span container (%1:%2:%3 members)",
                c.transport_node_ids_size(), c.logical_switch_ids_size(), c.vif_ids_size());
    }
    return true;
  }
  HAVLO_LOG(kLogDebug, "CIFConfig: skip config_span of non dfw/si type");
  return false;
}

// Replaces the exclusions of one filter instead of merging: a DFW span with VIFs a and b, followed
// by one with b, leaves just b. The other filter's set is untouched. Expects a span that
// ValidateConfigSpan accepted, so the else branch below means type 3.
void CIFConfig::ApplyConfigSpan(const db::ConfigSpanMsg& span) {
  std::set<std::string> members;
  for (const std::string& vif : span.span_container().vif_ids()) {
    HAVLO_LOG(kLogDebug, "CIFConfig: spanconfig: new span vif %1", LogText(vif));
    members.insert(vif);
  }
  // A missing exclude_all counts as false. siExcludeAll_ starts as true, so the first SI span
  // without the field turns it to false.
  const bool excludeAll = span.has_exclude_all() && span.exclude_all();
  if (span.filter_type() == 1) {
    dfwExcludeAll_ = excludeAll;
    dfwExclusions_ = std::move(members);
    HAVLO_LOG(kLogDebug, "CIFConfig: DFW new span, exclude_all[%1]", excludeAll ? "true" : "false");
  } else {
    siExcludeAll_ = excludeAll;
    siExclusions_ = std::move(members);
    HAVLO_LOG(kLogDebug, "CIFConfig: SI new span, exclude_all[%1]", excludeAll ? "true" : "false");
  }
  // The port IDs are copied before sending, so the sending loop does not walk _cifPortList itself
  // and does not depend on it staying unchanged. Each known port is resent, whether or not its
  // membership changed.
  std::list<std::string> ports;
  for (const auto& [port, info] : _cifPortList) ports.push_back(port);
  for (const std::string& port : ports) {
    HAVLO_LOG(kLogDebug, "CIFConfig: send cif port[%1] to DP", LogText(port));
    SendLattixPortPropToDP(port, OPERATION_UPDATE);
  }
}

void CIFConfig::Feed(Records& records, bool isFullSync) {
  if (records.empty() || _lattixService == nullptr) return;
  _lattixService->UpdateCache(records, isFullSync);
}

void CIFConfig::GetCifList(std::list<CifListEntry>* out) const {
  for (const auto& [portId, info] : _cifPortList)
    out->push_back({portId, info.cifId, info.hostVifId, info.vlan, info.outOfSync});
}

// NICs whose address is not known yet are listed too, with ip 0.
void CIFConfig::GetLattixPyxnicList(std::list<LattixPyxnicEntry>* out) const {
  for (const LattixPyxnicRecord& p : pyxnics_) out->push_back({p.pyxnicName, p.hostSwitchId, p.ip, p.mask});
}

}  // namespace Havlo
