// When the multiplexer writes: the barrier of each card vdb, the full syncs of the host's vdb and
// of the cards, the channel status and the host's own runtime writes.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "runtime/Logger.h"
#include "smartnic/DemuxInternal.h"
#include "smartnic/Mux.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Each local stream, config and L2, is in one of these states. Held means a local full sync has
// come in but waits for every vdb's full-sync barrier; written means the full sync has gone out,
// so later changes are written directly. A stream in neither state has had no local full sync, and
// its changes are queued.
constexpr uint32_t kWritten = 2;
constexpr uint32_t kHeld = 1;

}  // namespace

// The version moves only while no vdb has passed its barrier. A repeated "up" after the first
// barrier keeps it, so every vdb of one connection is swept against the same version.
void Mux::ChannelStatusChangeCB(bool up) {
  xal::LockGuard lock(mutex_);
  channelUp_ = up;
  if (up) {
    if (IsNoVdbFullsyncDone()) ++fullsyncVersion_;
  } else {
    // Every vdb, the host's too, passes a full-sync barrier again.
    ClearVdbFullsyncFlags();
  }
}

// Joins the cached card state to the host's held messages, so one write carries both. The callers
// hold mutex_ and have checked that every vdb is synced.
void Mux::WriteHeldConfig() {
  PutAllObjects(configRuntimeCache_, heldConfigMsgs_);
  Write(heldConfigMsgs_);
  localConfigStatus_ = kWritten;
}

void Mux::WriteHeldL2() {
  PutAllObjects(l2RuntimeCache_, heldL2Msgs_);
  // Must come before the write, so that the merged VTEP object travels with the full sync. The
  // flag is true here and false on the incremental paths.
  PrepareGlobalRoutingDomainVtep(heldL2Msgs_, true);
  Write(heldL2Msgs_);
  localL2Status_ = kWritten;
}

// A card's updates wait in its list until its barrier arrives, then are applied as one batch. The
// vdb's first barrier with the channel up ends its full sync; later ones are incremental.
void Mux::SmartNicMonitorBarrierCB(uint32_t vdbId) {
  xal::LockGuard lock(mutex_);
  auto flag = vdbFullsyncMap_.find(vdbId);
  if (flag == vdbFullsyncMap_.end()) {
    HAVLO_LOG(kLogError, "Mux: Failed to get fullsync flag by vdbId %1", vdbId);
    return;
  }
  // A barrier seen while the channel is down counts as incremental and leaves the flag unset, so
  // the next one after "up" still does the full sync. Setting the flag this early lets
  // IsAllVdbFullsyncDone below count this vdb too.
  const bool fullSync = channelUp_ && !flag->second;
  if (fullSync) flag->second = true;
  auto waiting = vdbMessageMap_.find(vdbId);
  if (waiting == vdbMessageMap_.end()) {
    HAVLO_LOG(kLogError, "Mux: Failed to get message list by vdbId %1", vdbId);
    return;
  }
  // Only this card's reports: the others' are current and are not delivered again.
  if (fullSync && rtf_) rtf_->FlushVdbReports(vdbId);

  Requests configMsgs, l2Msgs, directMsgs;
  bool globalTouched = false;
  // Replayed only after the flush above: the marks and errors in this batch are the fresh ones,
  // and a later flush would wipe them.
  for (const Update& update : waiting->second) {
    const uint32_t type = update.object_type();
    HAVLO_LOG(kLogInfo, "Mux: SmartNic barrier callback, vdbId %1, type %2", vdbId, type);
    switch (type) {
      case ObjType::VIF_STATE:
      case ObjType::TRAVANT_STATUS:
        UpdateConfigRuntimeState(type, vdbId, update, configMsgs);
        break;
      case L2::LOG_SWITCH_STATE:
      case L2::ROUTING_DOMAIN_VTEP: {
        bool touched = false;
        UpdateL2RuntimeState(vdbId, type, update, touched, l2Msgs);
        // Collected over the batch, so the merged object is prepared once at the end instead of
        // once per update.
        globalTouched = globalTouched || touched;
        break;
      }
      case ObjType::PROCESSED_BARRIER:
        if (rtf_) rtf_->HandleProcessedBarrierUpdate(update, vdbId);
        break;
      case ObjType::RUNTIME_STATUS:
        if (rtf_) rtf_->HandleRuntimeStatusUpdate(update, vdbId);
        break;
      case ObjType::SI_SERVICE_VM_STATUS: {
        db::SiServiceVmStatusOpMsg op;
        db::SiServiceVmStatusMsg status;
        if (!Parsed(op, status, update, vdbId)) break;
        GenerateCairndbMessage(OpCode(op.op()), ObjType::SI_SERVICE_VM_STATUS, update.object_body(), directMsgs, std::string(),
                               kHostVdb);
        break;
      }
      default:
        break;
    }
  }
  // Only the content goes. The map entry stays, so the next barrier finds an empty list instead of
  // taking the error path above.
  waiting->second.clear();
  Write(directMsgs);

  if (!fullSync) {
    HAVLO_LOG(kLogInfo,
              "Mux: SmartNic barrier callback with config message size %1, l2 message size %2, local config status "
              "%3, local l2 status %4",
              static_cast<unsigned long>(configMsgs.size()), static_cast<unsigned long>(l2Msgs.size()),
              localConfigStatus_, localL2Status_);
    // A stream not yet written drops its changes: they are in the cache, which the held full
    // sync writes whole.
    if (localConfigStatus_ == kWritten) Write(configMsgs);
    if (localL2Status_ == kWritten) {
      if (globalTouched) PrepareGlobalRoutingDomainVtep(l2Msgs, false);
      Write(l2Msgs);
    }
    return;
  }
  HAVLO_LOG(kLogInfo,
            "Mux: SmartNic barrier callback fullsync, fullsync version %1, config message size %2, l2 message size "
            "%3, local config status %4, local l2 status %5, all vdb fullsync %6",
            fullsyncVersion_, static_cast<unsigned long>(configMsgs.size()), static_cast<unsigned long>(l2Msgs.size()),
            localConfigStatus_, localL2Status_, IsAllVdbFullsyncDone());
  // Whatever the vdb held from before this connection and did not re-send is gone.
  DeleteOldVersionObjects(vdbId, fullsyncVersion_, configRuntimeCache_, configMsgs);
  // configMsgs now also holds the sweep's result. With the host and cards 2 and 3 expected, a held
  // stream writes nothing at the barrier of 2 while 3 is outstanding; the last barrier writes the
  // whole cache.
  if (localConfigStatus_ == kWritten) {
    Write(configMsgs);
  } else if (localConfigStatus_ == kHeld && IsAllVdbFullsyncDone()) {
    WriteHeldConfig();
  }
  // Has to be read before the sweep, which can remove the very entries it looks for; comparing
  // before and after reveals the loss.
  const bool hadGlobalVteps = ReportsGlobalVteps(vdbId);
  DeleteOldVersionObjects(vdbId, fullsyncVersion_, l2RuntimeCache_, l2Msgs);
  // Its global VTEPs, not re-sent, leave the merged object.
  if (hadGlobalVteps && !ReportsGlobalVteps(vdbId)) globalTouched = true;
  if (localL2Status_ == kWritten) {
    if (globalTouched) PrepareGlobalRoutingDomainVtep(l2Msgs, false);
    Write(l2Msgs);
  } else if (localL2Status_ == kHeld && IsAllVdbFullsyncDone()) {
    WriteHeldL2();
  }
}

void Mux::WriteLocalConfig(bool fullSync, Requests& msgs) {
  xal::LockGuard lock(mutex_);
  HAVLO_LOG(kLogInfo,
            "Mux: Write local config with fullSync %1, msgList size %2, local fullsync status %3, vdb fullsync done %4",
            fullSync, static_cast<unsigned long>(msgs.size()), localConfigStatus_, IsAllVdbFullsyncDone());
  if (!fullSync) {
    if (localConfigStatus_ == kWritten) {
      Write(msgs);
    } else {
      // Splicing moves the messages to the end, leaving msgs empty and the changes in arrival
      // order behind any held full sync.
      heldConfigMsgs_.splice(heldConfigMsgs_.end(), msgs);
    }
    return;
  }
  // A full sync replaces whatever was queued before it. The stream goes back to held even if it
  // had been written, and WriteHeldConfig marks it written again.
  heldConfigMsgs_.clear();
  heldConfigMsgs_.splice(heldConfigMsgs_.end(), msgs);
  localConfigStatus_ = kHeld;
  if (IsAllVdbFullsyncDone()) WriteHeldConfig();
}

void Mux::WriteLocalL2(bool fullSync, Requests& msgs, Requests& globalMsgs) {
  xal::LockGuard lock(mutex_);
  HAVLO_LOG(kLogInfo, "Mux: Write local l2 with fullSync %1, msgList size %2, fullsync status %3, vdb fullsync done %4",
            fullSync, static_cast<unsigned long>(msgs.size()), localL2Status_, IsAllVdbFullsyncDone());
  // Done before any branch, so the host's global VTEPs are recorded even when the stream is held;
  // WriteHeldL2 then merges them.
  UpdateGlobalRoutingDomainVtep(globalMsgs);
  if (!fullSync) {
    if (localL2Status_ == kWritten) {
      if (!globalMsgs.empty()) PrepareGlobalRoutingDomainVtep(msgs, false);
      Write(msgs);
    } else {
      heldL2Msgs_.splice(heldL2Msgs_.end(), msgs);
    }
    return;
  }
  heldL2Msgs_.clear();
  heldL2Msgs_.splice(heldL2Msgs_.end(), msgs);
  localL2Status_ = kHeld;
  if (IsAllVdbFullsyncDone()) WriteHeldL2();
}

// The host's vdb counts like a card: nothing held is written until this event too has come. The
// lookup creates an unset flag if there is none, and repeats are ignored until the flags are
// cleared.
void Mux::MainVdbFullsync() {
  xal::LockGuard lock(mutex_);
  bool& flag = vdbFullsyncMap_[kHostVdb];
  if (flag) {
    HAVLO_LOG(kLogWarn, "Mux: Fullsync event of main VDB has already been processed.");
    return;
  }
  flag = true;
  HAVLO_LOG(kLogInfo, "Mux: Fullsync event of main VDB is received, local config status %1, local l2 status %2, all vdb fullsync %3",
            localConfigStatus_, localL2Status_, IsAllVdbFullsyncDone());
  WriteHeldIfAllVdbFullsyncDone();
}

// The two streams are independent. One that is not held is skipped here, and its own full sync
// triggers the write later if all vdbs are still done.
void Mux::WriteHeldIfAllVdbFullsyncDone() {
  if (!IsAllVdbFullsyncDone()) return;
  if (localConfigStatus_ == kHeld) {
    HAVLO_LOG(kLogInfo, "Mux: Fullsync config runtime message with the fullsync map size %1.",
              static_cast<unsigned long>(vdbFullsyncMap_.size()));
    WriteHeldConfig();
  }
  if (localL2Status_ == kHeld) {
    HAVLO_LOG(kLogInfo, "Mux: Fullsync l2 runtime message with the fullsync map size %1.",
              static_cast<unsigned long>(vdbFullsyncMap_.size()));
    WriteHeldL2();
  }
}

}  // namespace Havlo
