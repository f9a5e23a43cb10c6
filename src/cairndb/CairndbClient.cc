/*
 * Connects the node to its configuration database, in both directions. Monitored updates and their
 * barriers come in on the library's callbacks, and queued writes go out through one writer loop.
 * The constructor picks endpoint, names and starting vdb by persona, and Start registers the
 * callbacks before it starts the library. Channel status, vdb and firstBarrierSeen together decide
 * whether the next barrier counts as a full sync. Write ids run without gaps, and StopWriter
 * relies on that to tell when the queue is drained.
 */
#include "cairndb/CairndbClient.h"

#include <boost/chrono.hpp>
#include <stdexcept>

#include "platform/cairndb/CairnDbClient.h"
#include "platform/upm/UPMService.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/DelayLogger.h"
#include "runtime/Logger.h"
#include "runtime/WorkGroup.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The vdb a host monitors. The Lattix VIF statement goes to it on a card too.
constexpr uint32_t kHostVdb = 1;

const char* UpDown(bool up) { return up ? "UP" : "DOWN"; }

}  // namespace

std::list<db::ModifyRequestMsg> OneRequest(db::ModifyRequestMsg&& request) {
  std::list<db::ModifyRequestMsg> list;
  list.push_back(std::move(request));
  return list;
}

CairndbClient::CairndbClient(const boost::shared_ptr<DispatchQueue>& queue, const CairndbClientSettings& settings,
                             xal::AsioXalProvider* provider)
    : persona_(settings.persona),
      instrumentWrites_(settings.instrumentWrites),
      stagingChunks_(settings.staging, settings.persona),
      dispatchQueue(queue),
      allocatorPad_(settings.allocatorPad),
      allocatorPadRaised_(settings.allocatorPadRaised) {
  if (!dispatchQueue) throw std::invalid_argument("CairndbClient: no dispatcher queue");
  const std::string port = std::to_string(settings.port);
  std::string serviceName;
  switch (persona_) {
    case kPersonaSmartnic:
      smartnicUuid = settings.smartnicUuid;
      HAVLO_LOG(kLogInfo, "CairndbClient: Smartnic uuid is %1", Outside(smartnicUuid));
      endpoint_ = "tcp://" + settings.hostMgmtIp + ":" + port;
      HAVLO_LOG(kLogInfo, "CairndbClient: Host cairndb endpoint on smartnic is %1", Outside(endpoint_));
      clientName_ = "sn-havlo";
      serviceName = "xal-havlo-sn";
      // Zero means no vdb yet: CardWrites stays false, and with it WriteIfActive writes nothing,
      // until AssignMainVdb sets one.
      mainVdbId = 0;
      break;
    case kPersonaSmartnicHost:
    case kPersonaOther:
      endpoint_ = "tcp://127.0.0.1:" + port;
      clientName_ = "havlo";
      serviceName = persona_ == kPersonaSmartnicHost ? "xal-havlo-host" : "xal-havlo";
      mainVdbId = kHostVdb;
      break;
    default:
      throw std::invalid_argument("CairndbClient: unknown node persona " + std::to_string(persona_));
  }
  xal::net::Endpoint endpoint;
  if (!xal::net::Endpoint::Parse(endpoint_, endpoint)) {
    HAVLO_LOG(kLogError, "CairndbClient: invalid cairndb endpoint %1", Outside(endpoint_));
    throw std::invalid_argument("CairndbClient: invalid cairndb endpoint " + endpoint_);
  }
  // No callback mutex: the library delivers this client's callbacks one at a time.
  cairndbClient = boost::shared_ptr<xal::cairndb::CairnDbClient>(new xal::cairndb::CairnDbClient(
      clientName_, endpoint, provider, nullptr, /*reconnect=*/true, /*restoreMonitors=*/true,
      /*waitForModify=*/false));
  if (persona_ == kPersonaSmartnicHost && settings.smartNicFactory) {
    // The factory receives this client while it is still being built: cairndbClient is set, but
    // writeQueue and upmService are not. It may keep the reference but must not write through it
    // yet.
    smartNic = settings.smartNicFactory(cairndbClient, monitorId, *this);
  }
  xal::wft::WorkflowUtil::Init(cairndbClient, serviceName);
  writeQueue = boost::shared_ptr<WriteQueue>(new WriteQueue(WriteQueue::kUnlimited, true, true));
  upmService = boost::shared_ptr<xal::upm::UPMService>(new xal::upm::UPMService(cairndbClient));
}

CairndbClient::~CairndbClient() {
  JoinProcessExit();  // SmartnicBacking.cc
  // No library callback may reach this object or its fan-out once they are gone.
  if (cairndbClient) cairndbClient->Stop();
  // Dropped here, while the members of the client it was given a reference to still exist.
  smartNic.reset();
}

void CairndbClient::Start() {
  HAVLO_LOG(kLogInfo, "CairndbClient: start");
  RegisterChannelStatusCB();
  // A card monitors its backing objects first; its main monitor follows when a backing assigns
  // it a vdb (AssignMainVdb).
  if (persona_ != kPersonaSmartnic) {
    RegisterMonitorCB();
  } else {
    RegisterHvxioSmartnicMonitorCB();  // SmartnicBacking.cc
  }
  cairndbClient->StartAsync();
  HAVLO_LOG(kLogInfo, "CairndbClient: registered monitor objects");

  WorkGroup* group = WorkGroup::Instance();
  if (!group) {
    // Without a loop, accepted writes stay in the queue. writerRunning stays false, so StopWriter
    // does not wait for them and only logs how many are left.
    HAVLO_LOG(kLogError, "CairndbClient: no work group to run the writer loop");
    return;
  }
  // The work item holds a counted reference, so the client cannot be destroyed under the running
  // loop. The reverse also holds: the loop must end, through StopWriter, before that reference is
  // released.
  boost::shared_ptr<WorkItem> item(
      new WorkItemImpl<CairndbClient>(&CairndbClient::WriterThread, boost::intrusive_ptr<CairndbClient>(this)));
  // Held across the enqueue because WriterThread clears writerRunning under the same lock. A loop
  // that ended at once could otherwise clear the flag before it is set here.
  xal::LockGuard lock(writeMutex);
  writerRunning = group->EnqueueLongLived(item);
}

void CairndbClient::Stop() {
  HAVLO_LOG(kLogInfo, "CairndbClient: stop");
  if (persona_ == kPersonaSmartnic) UnregisterHvxioSmartnicMonitorCB();  // SmartnicBacking.cc
  const MonitorStatementList remove = GetMonitorStatements();
  cairndbClient->ConfigureMonitor({}, remove, monitorId, static_cast<uint16_t>(mainVdbId.load()));
  HAVLO_LOG(kLogInfo, "CairndbClient: unregistered monitor objects");
}

MonitorStatementList CairndbClient::GetMonitorStatements() const {
  xal::LockGuard lock(monitorStatementsMutex);
  return monitorStatements;
}

void CairndbClient::RegisterChannelStatusCB() {
  cairndbClient->RegisterChannelStatusCallback([this](bool up) { ChannelStatusChangeCB(up); });
}

void CairndbClient::ChannelStatusChangeCB(bool up) {
  // The updates before the change are staged as they came, in the open transaction.
  FinishChunks();
  channelUp = up;
  if (!up) {
    // The first barrier after the channel comes back carries the full state again.
    firstBarrierSeen = false;
    // The barrier that would have lowered the pad may not come now, so it is lowered here.
    RestoreAllocatorPad();
    // The card loses its vdb with the channel and needs a new backing before it monitors or writes
    // again.
    if (persona_ == kPersonaSmartnic) HvxioSmartnicClearBackingMsg();
  }
  HAVLO_LOG(kLogWarn, "CairndbClient: cairndb channel status turns to %1", UpDown(up));
  if (smartNic) smartNic->ChannelStatusChangeCB(channelUp);
}

void CairndbClient::RaiseFullSyncPad() {
  // Raises the pad at most once per full sync. With the channel up, the updates before the first
  // barrier pass; those of later delta transactions stop here.
  if (allocatorPadRaised_ || !channelUp.load() || firstBarrierSeen.load()) return;
  allocatorPadRaised_ = true;
  if (allocatorPad_) allocatorPad_(kFullSyncTopPad);
}

void CairndbClient::RestoreAllocatorPad() {
  // Every barrier calls this, so after a delta it does nothing. A pad raised by start-up set the
  // flag in the constructor and is lowered here as well.
  if (!allocatorPadRaised_) return;
  allocatorPadRaised_ = false;
  if (allocatorPad_) allocatorPad_(kDefaultTopPad);
}

void CairndbClient::RegisterMonitorCB() {
  // Read once, so that the callbacks and the statements are registered for the same vdb.
  const uint32_t vdb = mainVdbId.load();
  HAVLO_LOG(kLogInfo, "CairndbClient: RegisterMonitorCB vdb id %1", vdb);
  if (vdb != kHostVdb) cairndbClient->AddVdb(static_cast<uint16_t>(vdb));
  cairndbClient->RegisterMonitorCallbacks(
      monitorId, [this](db::MonitorUpdateMsg& update) { TakeMonitorUpdate(update); },
      [this] { MonitorBarrierCB(); }, static_cast<uint16_t>(vdb));
  const MonitorStatementList statements = BuildMainMonitorStatements(persona_);
  {
    xal::LockGuard lock(monitorStatementsMutex);
    // Replaces the whole list. A Lattix VIF statement appended earlier is dropped from it unless
    // the persona's own statements have that type, so the next RegisterLattixVifMonitorCB
    // configures it again.
    monitorStatements = statements;
  }
  if (!cairndbClient->ConfigureMonitor(statements, {}, monitorId, static_cast<uint16_t>(vdb))) {
    HAVLO_LOG(kLogError, "CairndbClient: RegisterMonitorCB: Failed to configure monitor for vdb %1", vdb);
  }
}

void CairndbClient::RegisterLattixVifMonitorCB() {
  const db::MonitorStatementMsg statement = BuildLattixVifMonitorStatement();
  const uint32_t type = statement.statement().object_type();
  // Statements are matched by object type alone. The caller must hold the lock.
  auto configured = [&]() XAL_REQUIRES(monitorStatementsMutex) {
    for (const auto& s : monitorStatements)
      if (s.statement().object_type() == type) return true;
    return false;
  };
  {
    xal::LockGuard lock(monitorStatementsMutex);
    if (configured()) return;
  }
  // Configured on vdb 1 whatever the main vdb is. A refused statement is not stored, so the
  // next global container config tries again.
  if (!cairndbClient->ConfigureMonitor({statement}, {}, monitorId, static_cast<uint16_t>(kHostVdb))) {
    HAVLO_LOG(kLogWarn, "CairndbClient: failed to register Lattix VIF monitor");
    return;
  }
  HAVLO_LOG(kLogDebug, "CairndbClient: register Lattix VIF monitor callback");
  xal::LockGuard lock(monitorStatementsMutex);
  // Checked again because the lock was released during the database call, and the list may have
  // gained the statement meanwhile.
  if (!configured()) monitorStatements.push_back(statement);
}

void CairndbClient::UnregisterMonitorCB() {
  const uint32_t vdb = mainVdbId.load();
  if (!cairndbClient->ConfigureMonitor({}, GetMonitorStatements(), monitorId, static_cast<uint16_t>(vdb))) {
    HAVLO_LOG(kLogError, "CairndbClient: UnregisterMonitorCB: Failed to configure monitor for vdb %1", vdb);
  }
  HAVLO_LOG(kLogInfo, "CairndbClient: unregistered monitor objects");
}

bool CairndbClient::AssignMainVdb(const std::string& hostSwitchId, uint32_t vdb) {
  // The library takes 16-bit vdb ids. Without the upper bound, 65537 would be cast to 1, which is
  // the hosts' vdb.
  if (vdb == 0 || vdb > 0xFFFF) {
    HAVLO_LOG(kLogError, "CairndbClient: Error vdb id in backing message.");
    return false;
  }
  offloadedHostSwitch = hostSwitchId;
  // Cleared before the monitor moves, so that the first barrier from the new vdb is taken as a
  // full sync.
  firstBarrierSeen = false;
  // Must precede RegisterMonitorCB, which reads the vdb from here.
  mainVdbId = vdb;
  RegisterMonitorCB();
  return true;
}

void CairndbClient::HvxioSmartnicClearBackingMsg() {
  HAVLO_LOG(kLogInfo, "CairndbClient: HvxioSmartnicClearBackingMsg: Unregister vdb id %1", mainVdbId.load());
  // Comes before the reset below, because UnregisterMonitorCB reads mainVdbId to know where to
  // remove the statements.
  if (mainVdbId.load() != 0) UnregisterMonitorCB();
  mainVdbId = 0;
  offloadedHostSwitch.clear();
}

void CairndbClient::WriteMessageList(std::list<db::ModifyRequestMsg> msgs) {
  if (msgs.empty()) return;
  auto* item = new WriteQueueItem();
  item->requests = std::move(msgs);
  Enqueue(item);
}

void CairndbClient::WriteIfActive(std::list<db::ModifyRequestMsg> msgs) {
  // Only a card holds back: hosts always write, like the realisation reports.
  if (WritesNow()) WriteMessageList(std::move(msgs));
}

void CairndbClient::Enqueue(WriteQueueItem* item) {
  xal::UniqueLock lock(writeMutex);
  // Id and push share one lock, so queue order is id order. The local copy serves the log line
  // below, when the writer may already have deleted the item.
  const uint64_t id = nextWriteId;
  item->id = id;
  // Once pushed, the item belongs to the writer loop.
  if (writesClosed || !writeQueue->Push(item)) {
    lock.unlock();
    HAVLO_LOG(kLogError, "CairndbClient: Fail to put message list into cairndb write queue");
    delete item;
    return;
  }
  // Advances only for an accepted write; a refused one leaves no gap in the ids.
  ++nextWriteId;
  lock.unlock();
  if (instrumentWrites_) {
    HAVLO_LOG(kLogInfo, "CairndbClient: CairnDB write message ID %1", id);
  }
}

void CairndbClient::WriterThread() {
  HAVLO_LOG(kLogInfo, "CairndbClient: start thread to write message list to cairndb");
  while (WriteQueueItem* item = writeQueue->Pop()) {
    const uint64_t id = item->id;
    {
      ScopedDelayLogger delay(instrumentWrites_ ? "CairnDB modifies message ID " + std::to_string(id) : std::string(),
                              instrumentWrites_);
      // Fire and forget: the outcome is only logged.
      const auto done = [id](const xal::cairndb::Status& status) {
        if (!status.ok()) {
          HAVLO_LOG(kLogError, "CairndbClient: CairnDB write message ID %1 failed: %2", id, status.ToString());
        }
      };
      if (item->body.Empty()) {
        cairndbClient->Modify(std::move(item->requests), done);
      } else {
        cairndbClient->Modify(std::move(item->body), done);
      }
    }
    delete item;
    xal::LockGuard lock(writeMutex);
    // Marks the hand-over to the library, not the database's answer, so a drained queue does not
    // mean that the writes succeeded.
    lastHandedOverId = id;
    writeDrained.notify_all();
  }
  xal::LockGuard lock(writeMutex);
  writerRunning = false;
  writeDrained.notify_all();
}

void CairndbClient::StopWriter() {
  xal::UniqueLock lock(writeMutex);
  // Set first, so that nextWriteId stands still while the drain is awaited. After three accepted
  // writes it is 4, and the drain is complete once lastHandedOverId is 3, as 3 + 1 equals 4.
  writesClosed = true;
  while (writerRunning && lastHandedOverId + 1 != nextWriteId) lock.Wait(writeDrained);
  // Follows the drain, so a running loop has handed over every accepted write before its Pop
  // returns null and ends it.
  writeQueue->Stop();
  while (writerRunning) lock.Wait(writeDrained);
  // Reached with writes left only if no loop was running. With nextWriteId 4 and lastHandedOverId
  // 1, the log reports 4 - 1 - 1 = 2.
  if (lastHandedOverId + 1 != nextWriteId) {
    HAVLO_LOG(kLogError, "CairndbClient: %1 queued writes were never handed to cairndb",
              nextWriteId - 1 - lastHandedOverId);
  }
}

}  // namespace Havlo
