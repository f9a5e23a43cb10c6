/*
 * Turns changes of the host switches' backings into card monitors that open and close, and hands
 * the other calls on to the multiplexer, the demultiplexer, the tracker or the table. Backing
 * updates only queue up until the barrier; ProcessSmartnicBacking then writes them to the table,
 * and the old and new vdb ids the table gives back decide which vdbs to close and open. Card
 * callbacks carry their vdb id into mux_, while decoded configuration objects go to demux_. The
 * demultiplexer's own barrier work must follow the backing changes.
 */
#include "smartnic/SmartNic.h"

#include <map>

#include "cairndb/CairndbClient.h"
#include "cairndb/MonitorStatements.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/PBOpType.h"
#include "runtime/Logger.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

namespace {

// The database client as the fan-out writes through it.
class ClientWriter final : public IFanoutWriter {
 public:
  // Keeps a reference and owns nothing, so the client must outlive the writer and the fan-out that
  // holds it.
  explicit ClientWriter(CairndbClient& client) : client_(client) {}
  void WriteMessageList(std::list<db::ModifyRequestMsg> msgs) override { client_.WriteMessageList(std::move(msgs)); }
  void RegisterLattixVifMonitorCB() override { client_.RegisterLattixVifMonitorCB(); }
  void WriteProcessedBarrier(uint32_t verticalId, uint64_t barrierNum) override {
    client_.WriteProcessedBarrier(verticalId, barrierNum);
  }
  void WriteRuntimeStatus(uint32_t componentId, const std::vector<db::RealizationErrorMsg>& errors) override {
    client_.WriteRuntimeStatus(componentId, errors);
  }

 private:
  CairndbClient& client_;
};

// The runtime types a card writes into its vdb, in the order their statements are built.
xal::cairndb::CairnDbClientInterface::StatementList CardStatements() {
  // Opening and closing a card's monitor both build their statements here, so a type added to this
  // list is also withdrawn when the vdb closes.
  return {BuildVifStateMonitorStatement(),          BuildTravantStatusMonitorStatement(),
          BuildLogSwitchStateMonitorStatement(),    BuildRoutingDomainVtepMonitorStatement(),
          BuildProcessedBarrierMonitorStatement(),  BuildRuntimeStatusMonitorStatement(),
          BuildSiServiceVmStatusMonitorStatement()};
}

}  // namespace

SmartNic::SmartNic(const boost::shared_ptr<xal::cairndb::CairnDbClientInterface>& dbClient, uint32_t monitorId,
                   std::unique_ptr<IFanoutWriter> writer)
    : writer_(std::move(writer)), dbClient_(dbClient), monitorId_(monitorId) {
  // The order matters: demux_ is given the table, and both mux_ and demux_ are given rtf_, so
  // those two must exist first.
  snTable_ = boost::shared_ptr<SNTable>(new SNTable());
  rtf_ = new Rtf(*writer_);
  mux_ = new Mux(*writer_, rtf_);
  demux_ = new Demux(snTable_, rtf_);
}

SmartNic::~SmartNic() = default;

void SmartNic::ChannelStatusChangeCB(bool up) {
  HAVLO_LOG(kLogInfo, "SmartNic: Cairndb channel status turns to %1", up ? "UP" : "DOWN");
  mux_->ChannelStatusChangeCB(up);
  demux_->ChannelStatusChangeCB(up);
}

// The update is copied and nothing else happens yet; the table and the monitors change at the next
// barrier, with the whole batch in order of arrival.
void SmartNic::SmartnicBackingMonitorUpdateCB(const Update& update) {
  HAVLO_LOG(kLogDebug, "SmartNic: SmartnicBackingMonitorUpdateCB msg");
  pendingBackingUpdates_.push_back(update);
}

// Backings go first so that demux_ handles the barrier with the card vdbs this batch leaves in
// place, not with those it has just closed.
void SmartNic::MonitorBarrierCB(bool fullSync) {
  ProcessSmartnicBacking(fullSync);
  demux_->HandleBarrier(fullSync, writer_.get());
  if (fullSync) mux_->MainVdbFullsync();
}

// Stops the card's monitor before its demultiplexed state is dropped. A vdb id of 0 passes through
// without effect.
void SmartNic::CloseVdb(uint32_t vdbId, const std::string& hostSwitchId) {
  UnregisterSmartNicMonitorCB(vdbId);
  // A vdb that is no card's was never placed; flushing it could empty the host's own.
  if (IsCardVdb(vdbId)) demux_->DeleteVdb(vdbId, hostSwitchId);
}

void SmartNic::ProcessSmartnicBacking(bool fullSync) {
  // Must precede the loop: entries written below then carry the new version, which is how
  // DeleteOldVersionEntries tells them from the ones this full sync did not name.
  if (fullSync) snTable_->UpdateFullSyncVersion();
  // A message that can't be used is logged and skipped, and the rest of the batch still applies.
  // An operation other than clear or set changes nothing.
  for (const Update& update : pendingBackingUpdates_) {
    if (update.object_type() != ObjType::HOST_SWITCH_SMARTNIC_BACKING) {
      HAVLO_LOG(kLogError, "SmartNic: Received wrong object message type %1 from CairnDB", update.object_type());
      continue;
    }
    if (!update.has_object_body()) {
      HAVLO_LOG(kLogError, "SmartNic: Received empty object message from CairnDB");
      continue;
    }
    db::HostSwitchSmartnicBackingMsg backing;
    db::HostSwitchSmartnicBackingOpMsg op;
    if (!backing.ParseFromString(update.object_body()) || !op.ParseFromString(update.op_body())) {
      HAVLO_LOG(kLogError, "SmartNic: Received unreadable backing message from CairnDB");
      continue;
    }
    const uint32_t operation = OpCode(op.op());
    if (operation == PB_OP_CLEAR) {
      const std::string& hostSwitchId = backing.host_switch_id();
      HAVLO_LOG(kLogInfo, "SmartNic: Receive delete for host switch id %1", log::Text(hostSwitchId));
      uint32_t vdbId = 0;
      snTable_->DeleteHostSwitch(hostSwitchId, vdbId);
      // The table leaves vdbId at 0 when it has no entry for the host switch, so a repeated delete
      // ends here.
      if (vdbId == 0) continue;
      HAVLO_LOG(kLogInfo, "SmartNic: Deleting vdb id %1 for host switch id %2", vdbId, log::Text(hostSwitchId));
      CloseVdb(vdbId, hostSwitchId);
    } else if (operation == PB_OP_SET) {
      uint32_t newVdb = 0, oldVdb = 0;
      std::string hostSwitchId;
      bool failover = false;
      // False when the message's vdb backs another host switch (logged by the table): that vdb
      // is left alone.
      const bool placed = snTable_->UpdateBackingTable(backing, newVdb, oldVdb, hostSwitchId, failover);
      // Example: a move from vdb 5 to 7 closes 5 and opens 7; a first backing by 7 has old vdb 0
      // and only opens; a rewrite with the same vdb leaves its monitor running. If 7 already backs
      // another host switch, 5 still closes but 7 is not touched.
      if (oldVdb != newVdb) {
        if (oldVdb != 0) {
          HAVLO_LOG(kLogInfo, "SmartNic: Process backing message with old vdb id %1", oldVdb);
          CloseVdb(oldVdb, hostSwitchId);
        }
        if (newVdb != 0 && placed) {
          HAVLO_LOG(kLogInfo, "SmartNic: Process backing message with new vdb id %1", newVdb);
          RegisterSmartNicMonitorCB(newVdb);
          // Tested again because RegisterSmartNicMonitorCB refuses other vdbs without telling its
          // caller.
          if (IsCardVdb(newVdb)) demux_->SetVdb(newVdb);
        }
      }
      HAVLO_LOG(kLogInfo, "SmartNic: Dual dpu network is enabled. failover : %1", failover);
      // Runs after the vdb changes above, so the result is worked out against the vdbs this
      // message leaves in place.
      if (failover) demux_->UpdateDemuxResultByHostSwitch(hostSwitchId);
    }
  }
  pendingBackingUpdates_.clear();
  // Only a full sync names every backing, so only then does silence about a host switch mean that
  // it is gone.
  if (!fullSync) return;
  std::map<std::string, uint32_t> stale;
  snTable_->DeleteOldVersionEntries(stale);
  // Example: the table holds A on vdb 5 and B on vdb 6, and the full sync names only A. B keeps
  // the earlier version, comes back here with 6, and vdb 6 closes.
  for (const auto& [hostSwitchId, vdbId] : stale) {
    HAVLO_LOG(kLogInfo, "SmartNic: Fullsync vdb id %1 for host switch id %2", vdbId, log::Text(hostSwitchId));
    CloseVdb(vdbId, hostSwitchId);
  }
}

// A failed step is logged and the next one is still tried; mux_ gets its data for the vdb either
// way, as the counterpart of DestroyVdbData.
void SmartNic::RegisterSmartNicMonitorCB(uint32_t vdbId) {
  HAVLO_LOG(kLogInfo, "SmartNic: RegisterSmartNicMonitorCB with vdb id %1.", vdbId);
  if (vdbId == 0) return;
  if (!IsCardVdb(vdbId)) {
    // Vdb 1 is the host's own monitor (a card's would replace it); beyond 16 bits another vdb's.
    HAVLO_LOG(kLogError, "SmartNic: Vdb id %1 is no card vdb, not monitored.", vdbId);
    return;
  }
  // Lossless only because of the range check above: 65538 would otherwise wrap to 2 and address
  // another card's vdb.
  const uint16_t vdb = static_cast<uint16_t>(vdbId);
  if (!dbClient_->AddVdb(vdb)) {
    HAVLO_LOG(kLogError, "SmartNic: Failed to add moniter session with vdb id %1.", vdbId);
  }
  // All card vdbs share monitorId_, so each callback captures its own vdb id to tell mux_ where
  // the update came from. Registered before the statements, so that a receiver is in place when
  // they take effect.
  if (!dbClient_->RegisterMonitorCallbacks(
          monitorId_, [this, vdbId](const Update& update) { SmartNicMonitorUpdateCB(vdbId, update); },
          [this, vdbId] { SmartNicMonitorBarrierCB(vdbId); }, vdb)) {
    HAVLO_LOG(kLogError, "SmartNic: Failed to register monitor cb with vdb id %1.", vdbId);
  }
  if (!dbClient_->ConfigureMonitor(CardStatements(), {}, monitorId_, vdb)) {
    HAVLO_LOG(kLogError, "SmartNic: Failed to monitor configuration with vdb id %1.", vdbId);
  }
  mux_->InitVdbData(vdbId);
}

// Undoes the registration from the inside out: first the statements, then the session, and last
// the data mux_ keeps for the vdb. As in opening, a failure does not stop the later steps.
void SmartNic::UnregisterSmartNicMonitorCB(uint32_t vdbId) {
  if (vdbId == 0) return;
  if (!IsCardVdb(vdbId)) {
    HAVLO_LOG(kLogError, "SmartNic: Vdb id %1 is no card vdb, not monitored.", vdbId);
    return;
  }
  const uint16_t vdb = static_cast<uint16_t>(vdbId);
  if (!dbClient_->ConfigureMonitor({}, CardStatements(), monitorId_, vdb)) {
    HAVLO_LOG(kLogError, "SmartNic: Failed to unmonitor configuration with vdb id %1.", vdbId);
  }
  if (!dbClient_->RemoveVdb(vdb)) {
    HAVLO_LOG(kLogError, "SmartNic: Failed to remove moniter session with vdb id %1.", vdbId);
  }
  HAVLO_LOG(kLogInfo, "SmartNic: Unregister SmartNic monitor callback with vdb %1", vdbId);
  mux_->DestroyVdbData(vdbId);
}

void SmartNic::SmartNicMonitorUpdateCB(uint32_t vdbId, const Update& update) {
  mux_->SmartNicMonitorUpdateCB(vdbId, update);
}

void SmartNic::SmartNicMonitorBarrierCB(uint32_t vdbId) { mux_->SmartNicMonitorBarrierCB(vdbId); }

void SmartNic::WriteLocalConfig(bool fullSync, Requests& msgs) { mux_->WriteLocalConfig(fullSync, msgs); }

void SmartNic::WriteLocalL2(bool fullSync, Requests& msgs, Requests& globalMsgs) {
  mux_->WriteLocalL2(fullSync, msgs, globalMsgs);
}

void SmartNic::Typed(uint32_t objectType, const Update& update, const google::protobuf::Message& object,
                     const google::protobuf::Message& op, std::list<CairnDBUpdateMsg>* records) {
  demux_->DemuxTyped(objectType, update, object, op, records);
}

void SmartNic::Generic(uint32_t objectType, uint32_t dbOperation, const std::string& objectId, const Update& update) {
  demux_->DemuxGeneric(objectType, dbOperation, objectId, update);
}

void SmartNic::HandleLocalProcessedBarrierMsg(uint32_t verticalId, uint64_t barrierNum) {
  rtf_->HandleLocalProcessedBarrierMsg(verticalId, barrierNum);
}

void SmartNic::HandleLocalRuntimeErrorMsg(uint32_t componentId, const std::vector<db::RealizationErrorMsg>& errors) {
  rtf_->HandleLocalRuntimeErrorMsg(componentId, errors);
}

bool SmartNic::GetDemuxNodeById(const std::string& id, uint32_t type, DemuxNode& out) {
  return demux_->GetDemuxNodeById(id, type, out);
}
void SmartNic::GetDemuxNodeByType(int32_t type, std::list<DemuxNode>& nodes) { demux_->GetDemuxNodeByType(type, nodes); }
void SmartNic::GetAllDemuxNodes(std::list<DemuxNodeInfo>& nodes) { demux_->GetAllDemuxNodes(nodes); }
void SmartNic::GetMuxConfigInfoList(std::list<MuxInfo>& rows) { mux_->GetMuxConfigInfoList(rows); }
void SmartNic::GetMuxL2InfoList(std::list<MuxInfo>& rows) { mux_->GetMuxL2InfoList(rows); }
void SmartNic::GetMuxGlobalVtepList(std::list<std::string>& rows) { mux_->GetMuxGlobalVtepList(rows); }
void SmartNic::GetHostSwitchMappingTable(std::list<HostSwitchMappingRow>& rows) {
  snTable_->GetHostSwitchMappingTable(rows);
}
void SmartNic::GetRtfTable(std::list<RtfTableRow>& rows) { rtf_->GetRtfTable(rows); }

SmartNicFactory MakeSmartNicFactory() {
  return [](const boost::shared_ptr<xal::cairndb::CairnDbClient>& dbClient, uint32_t monitorId,
            CairndbClient& client) -> boost::shared_ptr<SmartNicFanout> {
    // Two clients are in play: dbClient carries the card monitors, while client takes the writes
    // through the ClientWriter that the new object owns.
    return boost::shared_ptr<SmartNicFanout>(
        new SmartNic(dbClient, monitorId, std::make_unique<ClientWriter>(client)));
  };
}

}  // namespace Havlo
