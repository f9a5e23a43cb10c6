// The port list: VIF connection and disconnection, the datapath full sync of the lists, the
// 10-second resync, the travant port sync queue and the block rules of a port.
#include <array>
#include <boost/thread/recursive_mutex.hpp>
#include <functional>
#include <iterator>
#include <set>
#include <unordered_set>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/PortProperties.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Lane.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using portlist::ByLsp;
using portlist::ByPort;
using portlist::BySwitch;
using portlist::ByVif;
using portlist::ByVifKey;

namespace {

// The look-ahead of a walk over the port list at it: hint(hi, lo, depth) for the logical ports
// of the next deepest + 1 records, from depth `deepest` for the next to 0 for the last.
template <int deepest, class It, class Hint>
void HintAhead(It it, It end, const Hint& hint) XAL_REQUIRES(processMutex) {
  for (int depth = deepest; depth >= 0 && ++it != end; --depth) {
    uint64_t hi = 0, lo = 0;
    if (it->lspID.Uuid(hi, lo)) hint(hi, lo, depth);
  }
}

}  // namespace

void QVSPropConvertor::RemovePortEntry(PortList::index<ByVif>::type::iterator it) {
  portList.get<ByVif>().erase(it);
}

bool QVSPropConvertor::SetPortSwitch(const std::string& vifId, const std::string& switchText) {
  auto& byVif = portList.get<ByVifKey>();
  auto it = byVif.find(vifId);
  if (it == byVif.end()) return false;
  byVif.SetSwitch(it, switchText);
  return true;
}

std::vector<std::tuple<std::string, std::string, uint16_t>> QVSPropConvertor::LsAttachments() const {
  std::vector<std::tuple<std::string, std::string, uint16_t>> out;
  for (const LsAttachment& a : lsAttachments) out.emplace_back(a.child, a.parent, a.vlan);
  return out;
}

const LogSwitchPortInfo* QVSPropConvertor::RecordOfLsp(const std::string& lspText) const {
  const auto& byLsp = portList.get<ByLsp>();
  auto it = byLsp.find(lspText);
  return it == byLsp.end() ? nullptr : &*it;
}

bool QVSPropConvertor::GetLspIdOfVif(const std::string& vifId, std::string* lspId) const {
  const auto& byVif = portList.get<ByVifKey>();
  auto it = byVif.find(vifId);
  if (it == byVif.end()) return false;
  *lspId = it->lspID;
  return true;
}

void QVSPropConvertor::ProcessVifInfoUpdate(const VifInfo& vif, uint32_t op, bool dpFullSyncDone) {
  if (stopped) return;
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.ProcessVifInfoUpdate", xal::wft::TraceLevel{2});
  if (op == OPERATION_DELETE) {
    HandleVifDisconnection(vif);
    return;
  }
  HandleVifConnection(vif);
  if (!dpFullSyncDone) fullSyncVifs.Insert(vif.vifId);
}

void QVSPropConvertor::HandleVifConnection(const VifInfo& vif) {
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.HandleVifConnection", xal::wft::TraceLevel{2});
  xal::wft::WorkflowUtil::SetCurSpanTag("VIF", std::string_view(vif.vifId));
  if (portList.get<ByVifKey>().count(vif.vifId) != 0) {
    HAVLO_LOG(kLogDebug, "Port [%1] is already in list, ignore the update", Outside(vif.portId));
    return;
  }
  if (!IsValidPortID(vif.portId, cifConfig.get())) return;
  if (vif.vifId.compare(0, 12, "lattixPyxnic") == 0) {
    HAVLO_LOG(kLogInfo, "Host switch ID: %1", Outside(vif.switchId));
    cifConfig->AddLattixPyxnicPort(vif.portId, vif.vifId, vif.switchId);
  }
  if (IsSpfPort(vif.portId)) {
    if (spfHooks_.connect) {
      spfHooks_.connect(vif);
    } else {
      HAVLO_LOG(kLogInfo, "SPF port %1 of VIF %2 is not handled by this agent", Outside(vif.portId), Outside(vif.vifId));
    }
    return;
  }
  const std::string key = AddPortToPortList(vif.portId, vif.switchId, vif.vifId, vif.vifType);
  QVSEntityUpdate update;
  if (BuildPortPropertyUpdate(key, vif.vifType, OPERATION_UPDATE, update) && kcpConvertor.SendQVSEntityUpdate(update)) {
    ++portsSentOnConnection_;
    // After this session's port list the datapath holds of the port what was just sent: the
    // 10-second resync sends it again only when it has become something else.
    auto& byVif = portList.get<ByVifKey>();
    if (auto it = byVif.find(vif.vifId); sessionPortListSent_ && it != byVif.end() && it->outOfSync)
      it->sentDigest = EntityDigest(update);
  }
  cifConfig->AddCIFPort(vif);
}

std::string QVSPropConvertor::AddPortToPortList(const std::string& portId, const std::string& hostSwitchId,
                                                const std::string& vifId, uint8_t vifType) {
  LogSwitchPortInfo info;
  info.vifID = vifId;
  info.hostSwitchID = hostSwitchId;
  info.vifType = vifType;
  info.portID = portId;
  std::string lspText;
  uint64_t hi, lo;
  if (ParseUuidText(portId, hi, lo)) {
    lspText = UuidText(hi, lo);
    info.portID = info.lspID = lspText;
  } else if (IsValidQVPortID(portId)) {
    db::UuidMsg lsp;
    if (configTable && configTable->FindLogSwitchPortIdByAttachment(vifId, &lsp)) {
      lspText = Uuid(lsp).ToString();
      info.lspID = lspText;
    }
  } else {
    HAVLO_LOG(kLogInfo, "Add unknown port %1 to switch port list", Outside(portId));
  }
  std::string switchText;
  if (cifConfig->IsChildSegmentPort(portId)) {
    switchText = cifConfig->ChildSegmentSwitch(portId);
  } else if (!lspText.empty()) {
    std::string value;
    db::LogSwitchPortConfigMsg port;
    if (GetDesired(lspText, Prop::LSP_SWITCH_ID, &value) && port.ParseFromString(value) && port.has_switch_id())
      switchText = Uuid(port.switch_id()).ToString();
  }
  info.lswitchID = switchText;
  info.outOfSync = IsLattixPort(portId, vifId) ? 0 : 1;
  portList.insert(info);
  HAVLO_LOG(kLogDebug, "Add port [%1] VIF [%2] to port list, type [%3], outofsync[%4]", Outside(portId), Outside(vifId),
            static_cast<unsigned>(vifType), static_cast<unsigned>(info.outOfSync));
  UpdateChildPortsByParent(vifType, info.vifID, info.lspID, info.lswitchID, OPERATION_UPDATE, false);
  return lspText.empty() ? portId : lspText;
}

bool QVSPropConvertor::BuildPortPropertyUpdate(const std::string& portKey, uint8_t vifType, const Operation& op,
                                               QVSEntityUpdate& out, const LogSwitchPortInfo* record) {
  // A container port's build writes the container tables and sends.
  if (lane::OnLane() &&
      (cifConfig->KnowsPort(portKey) || cifConfig->IsKnownLattixPort(portKey) || cifConfig->IsChildSegmentPort(portKey))) {
    lane::Defer();
    return false;
  }
  PortInfoScope portInfo(*this, portKey);
  // The values the steps of this build read are parsed once (within a record's handling, the
  // object's parses go on).
  const PortValueParses::Scope parses(Scratch().portParses, true);
  if (record != nullptr) portInfo.SetRecord(record, portList.Changes());
  bool result = false;
  if (vifType == kVifQpxPort) {
    BuildHkfilterPropUpdate(portKey, out);
    result = !out.entities.empty();
  }
  if (cifConfig->KnowsPort(portKey)) {
    if (cifConfig->IsChildSegmentPort(portKey)) {
      std::string parent;
      if (!cifConfig->GetChildSegmentParent(portKey, &parent)) return false;
      return BuildChildSegmentPortPropUpdate(portKey, cifConfig->ChildSegmentSwitch(portKey), op, out);
    }
    result = cifConfig->SetCIFPortProperty(portKey, out);
    if (cifConfig->IsKnownLattixPort(portKey)) return result;
  }
  uint64_t hi, lo;
  if (!ParseUuidText(portKey, hi, lo)) {
    HAVLO_LOG(kLogDebug, "The port %1 fails to get the LSP UUID", Outside(portKey));
    return result;
  }
  const Uuid lsp(hi, lo);
  // The values are read in place: building only reads the desired half. The switch ID record is
  // parsed once, for its handler and the block state; the admin state and extra configs found
  // here serve the block state and the latency test.
  const std::string* switchValue = nullptr;
  const std::string* adminValue = nullptr;
  const std::string* extraValue = nullptr;
  db::LogSwitchPortConfigMsg local;
  const db::LogSwitchPortConfigMsg* port = &local;
  bool parsed = false;
  // Read first: the attachment names the port's entity for every step.
  constexpr size_t kTypes = std::size(kPortPropertyOrder);
  std::array<const std::string*, kTypes> values;
  values.fill(nullptr);
  if (configTable != nullptr) configTable->FindPropertyValues(hi, lo, kPortPropertyOrder, kTypes, values.data());
  for (size_t i = 0; i < kTypes; ++i)
    if (kPortPropertyOrder[i] == Prop::LSP_ATTACHMENT) portInfo.SetAttachment(values[i]);
  for (size_t i = 0; i < kTypes; ++i) {
    const PropertyType type = kPortPropertyOrder[i];
    const std::string* value = values[i];
    if (value == nullptr) continue;
    if (type == Prop::LSP_ADMIN_STATE_UP) adminValue = value;
    if (type == Prop::LSP_EXTRA_CONFIGS) extraValue = value;
    auto h = _cfgUpdateHandlerMap.find(type);
    if (type == Prop::LSP_SWITCH_ID) {
      switchValue = value;
      port = &ParsePortValue(PortValueParses::kSwitchId, *value, local, &parsed);
      // The converter's own handler, as in Dispatch.
      if (h != _cfgUpdateHandlerMap.end()) result = HandleLSPSwitchId(lsp, op, *port, out) || result;
      continue;
    }
    if (h != _cfgUpdateHandlerMap.end()) result = h->second(lsp, op, type, *value, out) || result;
  }
  if (vifType != kVifQvpgPort) {
    db::UuidMsg lspMsg;
    lspMsg.set_hi(hi);
    lspMsg.set_lo(lo);
    if (ipfixApp->GetPortIpfixConfigUpdate(lspMsg, out)) {
      result = true;
      if (Scratch().notingIpfix) Scratch().ipfixAdded.emplace_back(hi, lo);
    }
    // Its switch has built it into this update, unless something it reads changed since.
    if (portMirrorHooks_.build && !MirrorBuiltInto(portKey, out))
      result = portMirrorHooks_.build(portKey, out, false) || result;
    // A missing record is asked for again: the cache logs each miss.
    if (vifType != kVifPyxnic && !(extraValue != nullptr ? IsServiceInsertionValue(*extraValue)
                                                         : IsServiceInsertionPort(portKey)))
      result = BuildPortLatencyProperty(portKey, op, out) || result;
  }
  if (switchValue == nullptr) {
    switchValue = FindDesired(lsp, Prop::LSP_SWITCH_ID);
    parsed = false;
    if (switchValue != nullptr) port = &ParsePortValue(PortValueParses::kSwitchId, *switchValue, local, &parsed);
  }
  if (switchValue != nullptr && parsed && port->has_switch_id()) {
    result = BuildPortBlockUpdate(portKey, Uuid(port->switch_id()).ToString(), vifType, out, nullptr, adminValue) ||
             result;
    out.entityType = 1;
  }
  return result;
}

std::optional<db::LatencyConfigMsg> QVSPropConvertor::LatencyProfile() {
  if (!upmService) return std::nullopt;
  const auto profiles = upmService->GetProfiles(xal::upm::kEntityTransportNode, 10);
  if (profiles.empty() || !profiles.front().has_latency_config()) return std::nullopt;
  const db::LatencyConfigMsg& cfg = profiles.front().latency_config();
  if (!cfg.has_threshold_us() && !cfg.has_percentile()) return std::nullopt;
  return cfg;
}

bool QVSPropConvertor::BuildPortLatencyProperty(const std::string& portKey, const Operation& op,
                                                QVSEntityUpdate& out) {
  const std::optional<db::LatencyConfigMsg> cfg = LatencyProfile();
  return cfg && BuildLatencyProperty(portKey, *cfg, op, out);
}

void QVSPropConvertor::PrefetchPortReads(uint64_t hi, uint64_t lo, int depth) const {
  if (extraConfigPrefetch_ && depth >= kPortReadDepth - 1) extraConfigPrefetch_(hi, lo, depth == kPortReadDepth);
  if (configTable != nullptr) configTable->PrefetchObject(hi, lo, depth);
}

bool QVSPropConvertor::ResyncJobOf(PortList::index<ByVif>::type::iterator it, ResyncJob& job, bool log) {
  const auto& byVif = portList.get<ByVif>();
  job.it = it;
  // The records of a VIF are neighbours in this walk: one alone is the record its VIF names.
  job.alone = (it == byVif.begin() || std::prev(it)->vifID != it->vifID) &&
              (std::next(it) == byVif.end() || std::next(it)->vifID != it->vifID);
  const std::string port = it->portID;
  job.key = it->lspID.empty() ? port : it->lspID.str();
  job.spf = IsSpfPort(port);
  job.deferred = false;
  job.skipsRepeat = false;
  const std::string& key = job.key;
  // A record without logical port holds none (a QVPort VIF no attachment names yet, or a VIF
  // named by its port's own id whose attachment names another VIF): nothing of it is restated.
  if (!job.spf && !cifConfig->IsKnownLattixPort(key) && !cifConfig->IsChildSegmentPort(port) &&
      (it->lspID.empty() || !HasAttachment(*it))) {
    if (log) {
      HAVLO_LOG(kLogDebug, "Failed to reSync port [%1] as it does not have VIF attachment property", Outside(key));
    }
    return false;
  }
  if (log) {
    HAVLO_LOG(kLogDebug, "OnResyncProperty port reSync:[ %1]", Outside(key));
  }
  return true;
}

void QVSPropConvertor::BuildResyncJob(ResyncJob& job) {
  BuildScratch& scratch = Scratch();
  scratch.ipfixAdded.clear();
  scratch.notingIpfix = true;
  job.update = QVSEntityUpdate();
  job.built = job.spf ? spfHooks_.resync && spfHooks_.resync(*job.it, job.update)
                      : BuildPortPropertyUpdate(job.key, job.it->vifType, OPERATION_UPDATE, job.update,
                                                job.alone ? &*job.it : nullptr);
  scratch.notingIpfix = false;
  job.ipfixAdded.swap(scratch.ipfixAdded);
}

bool QVSPropConvertor::SendResyncJob(ResyncJob& job) {
  if (!job.built) {
    HAVLO_LOG(kLogWarn, "Failed to build portSync msg for port [%1]", Outside(job.key));
    return false;
  }
  job.update.op = kcp::kOpFullSync;
  // The datapath holds this very entity already (its connection sent it): restated as it is.
  const bool repeat = job.skipsRepeat && job.it->sentDigest != 0 && job.it->sentDigest == EntityDigest(job.update);
  if (!repeat && !kcpConvertor.SendQVSEntityUpdate(job.update)) {
    HAVLO_LOG(kLogWarn, "Failed to build dataplane port property update msg for port [%1]", Outside(job.key));
    return false;
  }
  for (const auto& [hi, lo] : job.ipfixAdded) ipfixApp->NoteRestated(hi, lo);
  if (repeat) {
    HAVLO_LOG(kLogDebug, "OnResyncProperty port [%1] holds its update already", Outside(job.key));
  } else {
    HAVLO_LOG(kLogDebug, "OnResyncProperty Enqueue port reSync");
  }
  job.it->outOfSync = 0;
  job.it->sentDigest = 0;
  return true;
}

size_t QVSPropConvertor::ResyncPortsOnLanes(PortList::index<ByVif>::type::iterator it, bool prefetch) {
  // The ports go in runs: the lanes build a run's entities, then the next run's while the
  // dispatcher sends the run built, in the walk's order (a job's update is freed on the lane that
  // builds into its slot next: the lanes' memory stays theirs). A port a lane left (its build would
  // change what other builds read, or send) is built here with no lane running, and so is every
  // port after it in its run, each asked again whether it is sent: as without lanes.
  constexpr size_t kPortsPerRun = 1024;
  const auto& byVif = portList.get<ByVif>();
  const auto portReads = [this](uint64_t hi, uint64_t lo, int depth) XAL_REQUIRES(processMutex) { PrefetchPortReads(hi, lo, depth); };
  const int lanes = lanes_->Lanes();
  std::vector<SwitchReadMap> reads(static_cast<size_t>(lanes));
  std::vector<BuildScratch> scratch(static_cast<size_t>(lanes));
  for (int i = 0; i < lanes; ++i) scratch[static_cast<size_t>(i)].switchReads = &reads[static_cast<size_t>(i)];
  struct Run {
    std::vector<ResyncJob> jobs;
    size_t n = 0;
    PortList::index<ByVif>::type::iterator end;
  };
  Run runs[2];
  // The run's ports from `from` on, started on the lanes.
  const auto start = [&](Run& run, PortList::index<ByVif>::type::iterator from) XAL_REQUIRES(processMutex) {
    run.n = 0;
    run.end = from;
    for (; run.end != byVif.end() && run.n < kPortsPerRun; ++run.end) {
      if (run.n == run.jobs.size()) run.jobs.emplace_back();
      ResyncJob& job = run.jobs[run.n];
      if (!ResyncJobOf(run.end, job, true)) continue;
      // An SPF port's resync may move it to its serving switch.
      job.deferred = job.spf;
      ++run.n;
    }
    lanes_->Start(run.n, [this, &run, &scratch, &byVif, &portReads, prefetch](int lane, size_t i) {
      AssertGlobalLockHeld();  // a lane reads under the mutex of the thread waiting for it
      ResyncJob& job = run.jobs[i];
      if (job.deferred) return;
      if (prefetch) HintAhead<kPortReadDepth>(job.it, byVif.end(), portReads);
      t_laneScratch = &scratch[static_cast<size_t>(lane)];
      {
        const lane::ItemScope item(&job.deferred);
        BuildResyncJob(job);
      }
      t_laneScratch = nullptr;
    });
  };
  size_t objects = 0;
  int at = 0;
  start(runs[at], it);
  while (true) {
    Run& run = runs[at];
    lanes_->Wait();
    size_t sent = 0;
    while (sent < run.n && !run.jobs[sent].deferred) ++sent;
    const bool whole = sent == run.n;
    Run& next = runs[1 - at];
    next.n = 0;
    if (whole && run.end != byVif.end()) start(next, run.end);
    for (size_t i = 0; i < sent; ++i)
      if (SendResyncJob(run.jobs[i])) ++objects;
    builtOnLanes_ += sent;
    if (!whole) {
      for (auto port = run.jobs[sent].it; port != run.end; ++port) {
        ResyncJob job;
        if (!ResyncJobOf(port, job, false)) continue;
        BuildResyncJob(job);
        if (SendResyncJob(job)) ++objects;
      }
      if (run.end != byVif.end()) start(next, run.end);
    }
    if (run.end == byVif.end()) break;
    at = 1 - at;
  }
  return objects;
}

size_t QVSPropConvertor::OnResyncProperty(bool full) {
  const SwitchReads reads(*this);
  size_t objects = 0;
  if (full) {
    HAVLO_LOG(kLogDebug, "OnResyncProperty QVS global property");
    std::list<QSWPropertyItem> global;
    BuildGlobalProperties(global);
    SendQSWListFullSync(global);
    std::set<std::string> switches;
    for (const auto& item : global) switches.insert(item.switchId);
    if (kcpConvertor.SendQSWPropertyUpdate(kcp::kOpFullSync, global)) objects += switches.size();
  }
  cifConfig->ResyncCIFPort(full);
  auto& byVif = portList.get<ByVif>();
  // Each port's build reads its entry in the extra-config table and its object in the config
  // cache down to its values' texts: they are fetched ahead, five records to one
  // (PrefetchPortReads).
  const bool prefetch = full && (static_cast<bool>(extraConfigPrefetch_) || configTable != nullptr);
  const auto portReads = [this](uint64_t hi, uint64_t lo, int depth) XAL_REQUIRES(processMutex) { PrefetchPortReads(hi, lo, depth); };
  // A full resync of many ports builds them on the lanes (not while a trace span is open: its
  // spans are the dispatcher's thread's).
  xal::wft::TraceInfo span;
  const bool onLanes = full && lanes_ != nullptr && lanesFrom_ != 0 && byVif.size() >= lanesFrom_ &&
                       !xal::wft::WorkflowUtil::GetCurTraceInfo(&span);
  if (onLanes) objects += ResyncPortsOnLanes(byVif.begin(), prefetch);
  for (auto it = byVif.begin(); !onLanes && it != byVif.end(); ++it) {
    if (prefetch) HintAhead<kPortReadDepth>(it, byVif.end(), portReads);
    if (!it->outOfSync && !full) continue;
    ResyncJob job;
    if (!ResyncJobOf(it, job, true)) continue;
    job.skipsRepeat = !full;
    BuildResyncJob(job);
    if (SendResyncJob(job)) ++objects;
  }
  for (auto& [name, entry] : vtepLabelMap.MutableEntries()) {
    if (!entry.reSync && !full) continue;
    HAVLO_LOG(kLogDebug, "OnResyncProperty label reSync: %1", Outside(name));
    QVSEntityUpdate update;
    if (!BuildVtepLabelResync(entry.tnId, OPERATION_UPDATE, update)) {
      HAVLO_LOG(kLogWarn, "Failed to build labelSync msg for %1", Outside(name));
      continue;
    }
    update.op = kcp::kOpFullSync;
    if (!kcpConvertor.SendQVSEntityUpdate(update)) {
      HAVLO_LOG(kLogWarn, "Failed to build dataplane pyxnic property update msg for %1", Outside(name));
      continue;
    }
    HAVLO_LOG(kLogDebug, "OnResyncProperty Enqueue vtep label reSync");
    entry.reSync = false;
    ++objects;
  }
  return objects;
}

size_t QVSPropConvertor::ResyncWithDP(bool full) {
  if (stopped) return 0;
  if (full) {
    // The config cache does not change during the resync: each record's attachment is read once.
    resyncPass_.Begin();
    struct EndResync {
      Pass& pass;
      ~EndResync() { pass.open = 0; }
    } endResync{resyncPass_};
    SendPortListFullSync();
    sessionPortListSent_ = true;
    return OnResyncProperty(true);
  }
  auto& byVif = portList.get<ByVif>();
  for (const auto& p : byVif) {
    p.outOfSync = 0;
    p.sentDigest = 0;
  }
  for (auto& [name, entry] : vtepLabelMap.MutableEntries()) entry.reSync = false;
  cifConfig->ClearAllSyncFlags();
  return 0;
}

void QVSPropConvertor::BeginRestatedBatch() {
  holding_ = true;
  held_.clear();
  batchPass_.Begin();
  // The config cache holds the whole batch before its records come: its switches are read once.
  batchReads_.emplace(*this);
}

void QVSPropConvertor::EndRestatedBatch(const SeenIds& portIds, const SeenIds& switchIds) {
  holding_ = false;
  HeldUpdates held;
  held.swap(held_);
  struct EndBatch {
    QVSPropConvertor& c;
    ~EndBatch() {
      c.batchReads_.reset();
      c.batchPass_.open = 0;
      c.restatedKept_ = false;
    }
  } endBatch{*this};
  if (stopped) return;
  // From here the records of the batch have all been handled: IsRestated's answers hold but for
  // the held builds below (each counts on the epoch before and after).
  ++restatedEpoch_;
  restatedKept_ = true;
  const auto build = [this](auto&& run) XAL_REQUIRES(processMutex) {
    ++restatedEpoch_;
    const bool built = run();
    ++restatedEpoch_;
    return built;
  };
  // A port's held updates come one after another, after its switch-ID join: its VIF is looked up
  // once for them (the list does not change here).
  std::string askedVif;
  bool asked = false, restated = false;
  const auto restatedVif = [&](const std::string& vif) XAL_REQUIRES(processMutex) {
    if (!asked || vif != askedVif) {
      askedVif = vif;
      asked = true;
      restated = IsRestatedVif(vif);
    }
    return restated;
  };
  HeldUpdates::Reader reader(held);
  HeldUpdates::Kind kind;
  QVSEntityUpdate update;
  HeldUpdates::Join j;
  HeldUpdates::Record record;
  // A held update's entities of restated VIFs are not even read back, nor their held records.
  const std::function<bool(const std::string&)> sent = [&](const std::string& vif) XAL_REQUIRES(processMutex) { return !restatedVif(vif); };
  while (reader.Next(kind, update, j, record, sent)) {
    if (kind == HeldUpdates::Kind::kRecord) {
      update = QVSEntityUpdate();
      if (!build([&] () XAL_REQUIRES(processMutex){ return BuildHeldRecord(record, update); })) continue;
    } else if (kind == HeldUpdates::Kind::kJoin) {
      // The port's record is still the one the join found while the list keeps its records.
      const LogSwitchPortInfo* r = j.record != nullptr && j.listChanges == portList.Changes()
                                       ? j.record
                                       : RecordOfLsp(j.port.ToString());
      if (r != nullptr && RestatedVifOf(*r)) {
        // The record is one of its VIF's: the VIF is restated (its port's updates follow).
        askedVif = r->vifID;
        asked = restated = true;
        continue;
      }
      const std::string portKey = j.port.ToString();
      update = QVSEntityUpdate();
      if (!build([&] () XAL_REQUIRES(processMutex){
            return BuildLSProperties(portKey, j.switchId, OPERATION_UPDATE, update, j.joined, LsBuild::kBuildOnly);
          }))
        continue;
    }
    for (auto it = update.entities.begin(); it != update.entities.end();)
      it = restatedVif(it->first) ? update.entities.erase(it) : std::next(it);
    if (update.entities.empty()) continue;
    if (kcpConvertor.SendQVSEntityUpdate(update)) {
      HAVLO_LOG(kLogDebug, "QvsPropConvertor sent msg to data plane");
    }
  }
  SendPortUnblockUpdate(portIds, switchIds, true);
}

bool QVSPropConvertor::IsRestated(const LogSwitchPortInfo& r) {
  // Follows SendPortListFullSync and OnResyncProperty(true): a listed port that is not a
  // container, SPF or child segment port, with its attachment naming its VIF (so that its
  // entity is where its properties go) and a switch ID (its block property makes the entity
  // non-empty), is sent whole.
  const uint64_t stamp = RestatedStamp();
  if (stamp != 0 && r.restated.stamp == stamp) return r.restated.value;
  bool value = false;
  if (!r.lspID.empty()) {
    // A UUID text is no SPF port ("spfPort...") and no child segment port ("<port>_<vlan>"):
    // with no container port known either, the port's text is not needed.
    uint64_t hi, lo;
    bool other = false;
    if (!r.portID.Uuid(hi, lo) || cifConfig->KnowsAnyPort()) {
      const std::string port = r.portID;
      other = IsSpfPort(port) || cifConfig->KnowsPort(port) || (r.lspID != r.portID && cifConfig->KnowsPort(r.lspID)) ||
              cifConfig->IsChildSegmentPort(port);
    }
    value = !other &&
            Answer(r.attachedWithSwitch, batchPass_, [&] () XAL_REQUIRES(processMutex){ return AttachedWithSwitch(r); });
  }
  if (stamp != 0) {
    r.restated.stamp = stamp;
    r.restated.value = value;
  }
  return value;
}

bool QVSPropConvertor::AttachedWithSwitch(const LogSwitchPortInfo& r) {
  uint64_t hi, lo;
  if (!r.lspID.Uuid(hi, lo)) return false;
  const Uuid lsp(hi, lo);
  db::LogSwitchPortConfigMsg local;
  bool parsed = false;
  const std::string* value = FindDesired(lsp, Prop::LSP_ATTACHMENT);
  if (value == nullptr) return false;
  const db::LogSwitchPortConfigMsg& port = ParsePortValue(PortValueParses::kAttachment, *value, local, &parsed);
  if (!parsed || !port.has_attachment()) return false;
  const auto& att = port.attachment().vif();
  if (att.vif_id() != r.vifID) return false;
  if (att.has_port_id() && !att.port_id().empty() ? r.portID != att.port_id() : r.portID != r.lspID) return false;
  db::LogSwitchPortConfigMsg localSwitch;
  value = FindDesired(lsp, Prop::LSP_SWITCH_ID);
  return value != nullptr && ParsePortValue(PortValueParses::kSwitchId, *value, localSwitch, &parsed).has_switch_id() &&
         parsed;
}

bool QVSPropConvertor::HasAttachment(const LogSwitchPortInfo& r) {
  return Answer(r.hasAttachment, resyncPass_, [&] () XAL_REQUIRES(processMutex){
    uint64_t hi, lo;
    return r.lspID.Uuid(hi, lo) && FindDesired(Uuid(hi, lo), Prop::LSP_ATTACHMENT) != nullptr;
  });
}

bool QVSPropConvertor::IsRestatedVif(const std::string& vifId) {
  const auto range = portList.get<ByVifKey>().equal_range(vifId);
  for (auto it = range.first; it != range.second; ++it)
    if (IsRestated(*it)) return true;
  return false;
}

bool QVSPropConvertor::SendPortListFullSync() {
  GlobalLock lock(*GlobalRecursiveMutex());
  std::list<std::string> ports, pyxnics, containers;
  // Each record's attachment is looked up in the config cache: the object is fetched ahead,
  // from three records to one (depth 0 to 2 of PrefetchObject; its value is not read).
  const auto& byVif = portList.get<ByVif>();
  for (auto it = byVif.begin(); it != byVif.end(); ++it) {
    const LogSwitchPortInfo& p = *it;
    if (configTable != nullptr) HintAhead<2>(it, byVif.end(), [this](uint64_t hi, uint64_t lo, int depth) XAL_REQUIRES(processMutex) {
      configTable->PrefetchObject(hi, lo, depth);
    });
    const std::string port = p.portID;
    if (cifConfig->KnowsPort(port)) {
      if (cifConfig->IsLattixPyxnicPort(port)) ports.push_back(p.vifID);
      continue;
    }
    if (IsSpfPort(port) || (!p.lspID.empty() && HasAttachment(p)))
      ports.push_back(p.vifID);
    else
      HAVLO_LOG(kLogInfo, "Skip QVPort %1 when doing config full sync", Outside(port));
  }
  for (const auto& entry : vtepLabelMap.Entries()) pyxnics.push_back(entry.first);
  cifConfig->GetChildSegmentPorts(&containers);
  if (!kcpConvertor.SendPortListFullSync(containers, ports, pyxnics)) {
    HAVLO_LOG(kLogError, "Failed to build portList fullSync msg").AddTag("errorCode:LCP00502");
    return false;
  }
  HAVLO_LOG(kLogDebug, "Send portList fullSync message");
  return true;
}

void QVSPropConvertor::SendQSWListFullSync(const std::list<QSWPropertyItem>& items) {
  std::list<std::string> ids;
  std::set<std::string> seen;
  for (const auto& item : items)
    if (seen.insert(item.switchId).second) ids.push_back(item.switchId);
  if (!kcpConvertor.SendQSWListFullSync(ids)) {
    HAVLO_LOG(kLogError, "Failed to send portList fullSync msg").AddTag("errorCode:LCP00502");
    return;
  }
  HAVLO_LOG(kLogDebug, "Send QVSList FullSync message");
}

void QVSPropConvertor::SetPortOutOfSync(const std::string& vifId) {
  cifConfig->SetCIFOutOfSync(vifId);
  auto& byVif = portList.get<ByVifKey>();
  auto it = byVif.find(vifId);
  if (it == byVif.end()) {
    HAVLO_LOG(kLogDebug, "Failed to set reSync for port %1 as it is already disconnected", Outside(vifId));
    return;
  }
  it->outOfSync = 1;
  it->sentDigest = 0;  // the datapath asks for it: it is sent whatever it held
  HAVLO_LOG(kLogInfo, "Port %1 is out of sync with DP", Outside(vifId));
}

void QVSPropConvertor::AddPortToTravantSyncQueue(const std::string& vifId, uint16_t syncType) {
  if (stopped) return;
  if (travantSyncTimer) {
    auto it = travantSyncQueue.find(vifId);
    if (it == travantSyncQueue.end()) {
      HAVLO_LOG(kLogDebug, "Add port (%1:%2) to travant port sync queue", Outside(vifId), syncType);
      travantSyncQueue[vifId] = syncType;
    } else if (it->second != syncType) {
      const uint16_t merged = static_cast<uint16_t>(it->second | syncType);
      HAVLO_LOG(kLogDebug, "Existing port(%1:%2), merge sync flag to %3", Outside(vifId), it->second, merged);
      it->second = merged;
    }
    return;
  }
  HAVLO_LOG(kLogDebug, "Add port (%1:%2) to travant port sync queue", Outside(vifId), syncType);
  travantSyncQueue[vifId] = syncType;
  HAVLO_LOG(kLogInfo, "Schedule travant port sync timer");
  ArmTimer(travantSyncTimer, &QVSPropConvertor::OnTravantPortSyncTimer);
}

void QVSPropConvertor::OnTravantPortSyncTimer() {
  GlobalLock lock(*GlobalRecursiveMutex());
  if (stopped || !travantSyncTimer) return;
  for (auto it = travantSyncQueue.begin(); it != travantSyncQueue.end();) {
    db::UuidMsg lsp;
    if (configTable == nullptr || !configTable->FindLogSwitchPortIdByAttachment(it->first, &lsp)) {
      HAVLO_LOG(kLogDebug, "Delay container list sync %1 since the configuration hasn't been pushed down",
                Outside(it->first));
      ++it;
      continue;
    }
    HAVLO_LOG(kLogInfo, "Do full sync for VIF VIFID %1", Outside(it->first));
    if (it->second & 2) {
      HAVLO_LOG(kLogInfo, "Do container list full sync(type %1)", it->second);
      cifConfig->SendPortContainerList(it->first);
    }
    it = travantSyncQueue.erase(it);
  }
  if (travantSyncQueue.empty()) {
    travantSyncTimer.reset();
  } else {
    travantSyncTimer->Start(kResyncInterval);
  }
}

void QVSPropConvertor::DeletePortFromTravantSyncQueue(const std::string& vifId) {
  if (travantSyncQueue.erase(vifId)) {
    HAVLO_LOG(kLogInfo, "Delete port %1 from travant sync queue", Outside(vifId));
  }
}

// ---- Blocking and the port list's remove paths ----

bool QVSPropConvertor::BuildPortBlockUpdate(const std::string& portKey, const std::string& switchId, uint8_t vifType,
                                            QVSEntityUpdate& update, std::unordered_set<std::string>* warnedSwitches,
                                            const std::string* adminValue) {
  bool block = true;
  std::string value;
  if (vifType == kVifQvpgPort) {
    if (GetDesired(portKey, Prop::LSP_SWITCH_SECURITY, &value)) {
      block = false;
    } else {
      HAVLO_LOG(kLogDebug, "No security is configured, will unblock port %1 after security is set", Outside(portKey));
    }
  } else {
    bool portUp = false;
    if (!IsSpfPort(portKey)) {
      db::LogSwitchPortConfigMsg local;
      bool parsed = false;
      if (adminValue == nullptr && GetDesired(portKey, Prop::LSP_ADMIN_STATE_UP, &value)) adminValue = &value;
      if (adminValue == nullptr) {
        HAVLO_LOG(kLogDebug, "Will unblock port %1 after port admin state update", Outside(portKey));
      } else if (!ParsePortValue(PortValueParses::kAdminState, *adminValue, local, &parsed).admin_state_up() ||
                 !parsed) {
        HAVLO_LOG(kLogDebug, "Will unblock port %1 after port admin state update UP", Outside(portKey));
      } else {
        portUp = true;
      }
    } else {
      portUp = true;
    }
    if (portUp) {
      uint64_t hi = 0, lo = 0;
      const bool known = ParseUuidText(switchId, hi, lo);
      const auto read = [&](PropertyType type, std::string* out) XAL_REQUIRES(processMutex) {
        return known && GetSwitchDesired(Uuid(hi, lo), type, out);
      };
      const bool hasVni = read(Prop::LS_VNI, &value);
      if (hasVni) {
        std::string typeValue;
        if (!read(Prop::LS_TYPE, &typeValue)) {
          // Once per switch in a pass over many of its ports.
          if (warnedSwitches == nullptr || warnedSwitches->insert(switchId).second) {
            HAVLO_LOG(kLogWarn, "No LS type is configured for %1", Outside(switchId));
          }
        } else {
          db::LogSwitchConfigMsg ls;
          ls.ParseFromString(typeValue);
          HAVLO_LOG(kLogDebug, "Unblock port on LS lsMsg %1", Outside(ls.ShortDebugString()));
          if (ls.type() == 3) {
            HAVLO_LOG(kLogDebug, "LSP %1 belongs to Service Plane", Outside(portKey));
            AppendPortProperties(portKey, {{portprop::kShapingState, portprop::HostU32Value(0)}}, update.entities);
          }
        }
      }
      std::string other;
      if (!read(Prop::LS_ADMIN_STATE_UP, &value)) {
        HAVLO_LOG(kLogDebug, "Will unblock port after LS %1 admin state update", Outside(switchId));
      } else if (!SwitchAdminUp(value)) {
        HAVLO_LOG(kLogDebug, "Will unblock port after LS %1 admin state update UP", Outside(switchId));
      } else if (!hasVni && !read(Prop::LS_VLAN, &other) &&
                 !read(Prop::LS_VLAN_TRUNK, &other)) {
        HAVLO_LOG(kLogDebug, "Will unblock port after LS %1 VNI/VLAN update", Outside(switchId));
      } else {
        block = false;
      }
    }
  }
  HAVLO_LOG(kLogDebug, block ? "Build BLOCK update for port %1" : "Build UNBLOCK update for port %1", Outside(portKey));
  AppendPortProperties(portKey, {{portprop::kBlock, portprop::BoolValue(block)}}, update.entities);
  return true;
}

void QVSPropConvertor::SendPortUnblockUpdate(const SeenIds& portIds, const SeenIds& switchIds, bool skipRestated) {
  if (stopped) return;
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.SendPortUnblockUpdate", xal::wft::TraceLevel{2});
  const SwitchReads reads(*this);
  EndGoneSwitchLeaves();
  QVSEntityUpdate update;
  bool any = false;
  std::unordered_set<std::string> warned;
  std::vector<std::string> changed;
  changed.swap(switchChanged_);
  // With ports that changed switch, each record is built once (they are mostly named too).
  std::unordered_set<const LogSwitchPortInfo*> built;
  const auto build = [&](const LogSwitchPortInfo& r) XAL_REQUIRES(processMutex) {
    if (skipRestated && RestatedVifOf(r)) return;
    if (!changed.empty() && !built.insert(&r).second) return;
    any = BuildPortBlockUpdate(r.lspID, r.lswitchID, r.vifType, update, &warned) || any;
  };
  // A port named itself and through its switch is built once, by the walk of its switch.
  std::unordered_set<std::string> walked;
  for (const std::string_view id : switchIds) walked.insert(UuidBytesToString(std::string(id)));
  const auto& byVif = portList.get<ByVifKey>();
  // In a restated batch a port whose record the resync restates is skipped by its logical port:
  // the attachment IsRestated read names the record's VIF, so the record the cache's VIF leads
  // to is one of a restated VIF. (At debug level the cache's lookup logs: it is asked.)
  const bool byLsp = skipRestated && batchPass_.open != 0 &&
                     Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogDebug);
  // A named port builds only a record of a switch not walked whose VIF is not restated: when the
  // list holds none, the names are not looked up at all.
  const auto& bySwitch = portList.get<BySwitch>();
  bool namedBuild = !byLsp;
  for (auto it = bySwitch.begin(); it != bySwitch.end() && !namedBuild;) {
    const auto group = bySwitch.equal_range(it->lswitchID);
    if (walked.count(it->lswitchID) == 0)
      for (auto r = group.first; r != group.second && !namedBuild; ++r) namedBuild = !RestatedVifOf(*r);
    it = group.second;
  }
  if (namedBuild) {
    for (const std::string_view id : portIds) {
      db::UuidMsg lsp;
      lsp.ParseFromArray(id.data(), static_cast<int>(id.size()));
      if (byLsp) {
        const LogSwitchPortInfo* own = RecordOfLsp(Uuid(lsp).ToString());
        if (own != nullptr && !own->vifID.empty() && IsRestated(*own)) continue;
      }
      const std::string vif = configTable ? configTable->GetVifIdByLsp(lsp) : std::string();
      const LogSwitchPortInfo* record = nullptr;
      if (!vif.empty()) {
        auto it = byVif.find(vif);
        if (it != byVif.end()) record = &*it;
      } else {
        // No attachment in the cache: a deleted port is found through the port list's link to its
        // VIF, and blocked (it has no admin state any more).
        record = RecordOfLsp(Uuid(lsp).ToString());
      }
      if (record != nullptr && walked.count(record->lswitchID) == 0) build(*record);
    }
  }
  for (const auto& lsp : changed) {
    const LogSwitchPortInfo* record = RecordOfLsp(lsp);
    if (record != nullptr && walked.count(record->lswitchID) == 0) build(*record);
  }
  for (const std::string_view id : switchIds) {
    auto range = bySwitch.equal_range(UuidBytesToString(std::string(id)));
    for (auto it = range.first; it != range.second; ++it) build(*it);
  }
  if (!any) return;
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
  if (kcpConvertor.SendQVSEntityUpdate(update)) {
    HAVLO_LOG(kLogDebug, "QvsPropConvertor sent UNBLOCK msg to data plane");
  }
}

void QVSPropConvertor::UpdateChildPortsByParent(uint8_t vifType, const PortListText& vifId,
                                                const PortListText& parentPortId, const PortListText& parentSwitchId,
                                                const Operation& op, bool isDisconnect) {
  if (vifType != kVifVnic) {
    HAVLO_LOG(kLogDebug, "Ignore to update child port with vif[%1] type %2", Outside(vifId.str()),
              static_cast<unsigned>(vifType));
    return;
  }
  HAVLO_LOG(kLogInfo,
            "Updating child port by parent port[%1] vif[%2] and parent LSID[%3],  op[%4], isDisconnect[%5] ",
            Outside(parentPortId.str()), Outside(vifId.str()), Outside(parentSwitchId.str()), static_cast<unsigned>(op),
            isDisconnect);
  bool found = false;
  for (const auto& a : lsAttachments) {
    if (!(parentSwitchId == a.parent)) continue;
    found = true;
    if (op == OPERATION_UPDATE)
      cifConfig->AddChildSegmentPort(parentPortId, vifId, a.child, a.vlan);
    else if (op == OPERATION_DELETE && !isDisconnect)
      cifConfig->DeleteChildSegmentPorts(parentPortId, vifId, a.vlan);
    else if (op == OPERATION_DELETE)
      cifConfig->DeleteChildSegmentPort(parentPortId, vifId, a.vlan);
  }
  if (!found) {
    HAVLO_LOG(kLogDebug, "The parent LS[%1] doesn't exist in LS attachement map", Outside(parentSwitchId.str()));
  }
}

bool QVSPropConvertor::BuildChildSegmentPortPropUpdate(const std::string& childPortId,
                                                       const std::string& childSwitchId, const Operation& op,
                                                       QVSEntityUpdate& update) {
  HAVLO_LOG(kLogInfo, "BuildChildSegmentPortPropUpdate with port id %1", Outside(childPortId));
  uint64_t hi = 0, lo = 0;
  ParseUuidText(childSwitchId, hi, lo);
  if (!BuildLSPropertiesForPort(childPortId, Uuid(hi, lo), op, update)) return false;
  KCPPropertyList child = {{portprop::kChildSegment, portprop::HostU32Value(1)}};
  MovePortProperties(childPortId, child, update.entities);
  HAVLO_LOG(kLogDebug, "Build UNBLOCK update for port %1", Outside(childPortId));
  AppendPortProperties(childPortId,
                       {{portprop::kMacManagement, portprop::DefaultMacManagementRecord()},
                        {portprop::kBlock, portprop::BoolValue(false)}},
                       update.entities);
  update.entityType = 1;
  update.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

void QVSPropConvertor::UpdateChildSegmentPortLSID(const std::string& cifVifId, const std::string& childPortId,
                                                  const std::string& childSwitchId) {
  auto& byVif = portList.get<ByVifKey>();
  auto it = byVif.find(cifVifId);
  if (it == byVif.end()) {
    HAVLO_LOG(kLogDebug, "The CIF %1 is not connected yet", Outside(cifVifId));
    return;
  }
  HAVLO_LOG(kLogInfo, "Update the LSID to %1 for CIF %2 and child segment port %3", childSwitchId, Outside(cifVifId),
            Outside(childPortId));
  byVif.SetSwitch(it, childSwitchId);
  QVSEntityUpdate update;
  if (BuildChildSegmentPortPropUpdate(childPortId, childSwitchId, OPERATION_UPDATE, update))
    kcpConvertor.SendQVSEntityUpdate(update);
}

void QVSPropConvertor::CleanupDisconnectedPort(const std::string& portId, const std::string& hostSwitchId,
                                               const std::string& vifId) {
  if (IsSpfPort(portId) && spfHooks_.disconnect) spfHooks_.disconnect(portId, hostSwitchId);
  cifConfig->ClearPortSyncFlags(vifId);
  if (vifId.compare(0, 12, "lattixPyxnic") == 0) cifConfig->RemoveLattixPyxnic(vifId);
}

void QVSPropConvertor::HandleVifDisconnection(const VifInfo& vif) {
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.HandleVifDisconnection", xal::wft::TraceLevel{2});
  xal::wft::WorkflowUtil::SetCurSpanTag("VIF", std::string_view(vif.vifId));
  auto& byVif = portList.get<ByVif>();
  auto it = byVif.find(vif.vifId);
  if (it == byVif.end()) {
    HAVLO_LOG(kLogDebug, "Disconnect port [%1] not in the list, ignore the update", Outside(vif.portId));
    return;
  }
  CleanupDisconnectedPort(vif.portId, vif.switchId, vif.vifId);
  const LogSwitchPortInfo record = *it;
  UpdateChildPortsByParent(record.vifType, record.vifID, record.lspID, record.lswitchID, OPERATION_DELETE, true);
  RemovePortEntry(byVif.find(vif.vifId));
  DeletePortFromTravantSyncQueue(vif.vifId);
}

void QVSPropConvertor::ClearFullSyncVifs() {
  fullSyncVifs = SeenIds();
  sessionPortListSent_ = false;
  for (const auto& p : portList.get<ByVif>()) p.sentDigest = 0;
}

void QVSPropConvertor::OnDPFullSyncEnd() {
  auto& byVif = portList.get<ByVif>();
  for (auto it = byVif.begin(); it != byVif.end();) {
    if (fullSyncVifs.Contains(it->vifID.str())) {
      ++it;
      continue;
    }
    const LogSwitchPortInfo record = *it;
    CleanupDisconnectedPort(record.portID, record.hostSwitchID, record.vifID);
    UpdateChildPortsByParent(record.vifType, record.vifID, record.lspID, record.lswitchID, OPERATION_DELETE, true);
    it = byVif.erase(it);
  }
  fullSyncVifs = SeenIds();
}

}  // namespace Havlo
