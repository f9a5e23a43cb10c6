// Havlo::CairndbClient: the agent's one client of the node's configuration database.
//
// Contract:
// - Start-up builds one client (for the node persona in its settings), starts it after the apps
//   and, at shutdown, calls Stop (removes the monitor statements) first and StopWriter (drains
//   the write queue and ends the writer loop) before the work group is joined. The client is
//   intrusively counted; apps, observers and the CLI hold counted references.
// - The database library calls ChannelStatusChangeCB, MonitorUpdateCB and MonitorBarrierCB on
//   its callback thread, one at a time; the channel and transaction state they touch is theirs.
// - WriteMessageList may be called from any thread, also with the process-wide recursive mutex
//   held: it takes only the write lock and the queue's leaf lock. One writer loop, a long-lived
//   work item, hands each queued list to the library's Modify in acceptance order.
// - The stored monitor statements are guarded by a leaf lock of their own, so Stop on the main
//   thread and the callback thread's additions never race.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "cairndb/CardRuntime.h"
#include "cairndb/ICairndbClient.h"
#include "cairndb/MonitorStatements.h"
#include "cairndb/SmartNicFanout.h"
#include "cairndb/StagingChunks.h"
#include "cairndb/TransactionCleanup.h"
#include "cairndb/decoder/DispatchQueue.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/ModifyBody.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/AllocatorPad.h"
#include "runtime/BlockingQueue.h"
#include "runtime/GlobalLock.h"
#include "runtime/RefCount.h"
#include "tables/NodePersona.h"

namespace xal {
class AsioXalProvider;
}
namespace xal::cairndb {
class CairnDbClient;
}
namespace xal::upm {
class UPMService;
}

namespace Havlo {

// Sets the allocator's top pad (runtime/AllocatorPad.h): raised for the staging of a full sync,
// returned at its barrier.
using AllocatorPad = std::function<void(size_t bytes)>;

// What start-up knows when it builds the client.
struct CairndbClientSettings {
  int32_t persona = kPersonaOther;  // 1 SmartNIC host, 2 SmartNIC card, 3 other host
  std::string hostMgmtIp;           // card: the host's management address as seen from the card
  std::string smartnicUuid;         // card: this card's SmartNIC id
  uint16_t port = 2480;             // the database's port
  bool instrumentWrites = false;    // delay logging and write-id records of database writes
  SmartNicFactory smartNicFactory;  // SmartNIC host: builds the fan-out (none: no fan-out)
  AllocatorPad allocatorPad = HoldMallocTopPad;  // raised for the staging of a full sync
  bool allocatorPadRaised = false;  // start-up took a hold of the pad before any thread ran
  StagingChunkSettings staging;     // the decoding of a large transaction's updates apart
};

// One queued write: its requests, as messages or already as bytes, and its write id.
struct WriteQueueItem {
  std::list<ostrad::xal::cairndb::ModifyRequestMsg> requests;
  xal::cairndb::ModifyBody body;
  uint64_t id = 0;
};

// The runtime-state writes of one notification, taken a request at a time (BeginRuntimeWrites):
// for a host or a card they become the bytes of one write as they come, and no request is held
// as a message; for a SmartNIC host they are kept for its fan-out.
class RuntimeWrites {
 public:
  void Add(ostrad::xal::cairndb::ModifyRequestMsg&& request);

 private:
  friend class CairndbClient;
  explicit RuntimeWrites(bool asBytes) : asBytes_(asBytes) {}
  bool asBytes_;
  std::list<ostrad::xal::cairndb::ModifyRequestMsg> requests_;
  xal::cairndb::ModifyBody body_;
};
using WriteQueue = MsgQueue<WriteQueueItem>;

// A list of one request, moved in (a braced list would copy it).
std::list<ostrad::xal::cairndb::ModifyRequestMsg> OneRequest(ostrad::xal::cairndb::ModifyRequestMsg&& request);

class CairndbClient : public xal::RefCounted<CairndbClient, xal::IRefCountable>, public ICairndbClient {
 public:
  static constexpr uint32_t kMonitorId = 101;

  // Throws std::invalid_argument for a persona other than 1, 2 or 3, a null queue or (on a card)
  // a host address that makes no "tcp://a.b.c.d:port" endpoint.
  CairndbClient(const boost::shared_ptr<DispatchQueue>& dispatchQueue, const CairndbClientSettings& settings,
                xal::AsioXalProvider* provider);
  ~CairndbClient() override;
  CairndbClient(const CairndbClient&) = delete;
  CairndbClient& operator=(const CairndbClient&) = delete;

  // Registers the callbacks and the monitor, starts the library and the writer loop. Once.
  void Start();
  // Removes the configured monitor statements at the database. Callbacks stay registered and
  // writes are still handed over.
  void Stop();
  // Shutdown: refuses further writes, waits until every accepted write was handed to the
  // library, then stops the write queue so that the writer loop returns.
  void StopWriter() XAL_EXCLUDES(writeMutex);

  void WriteMessageList(std::list<ostrad::xal::cairndb::ModifyRequestMsg> msgs) override;
  void RegisterLattixVifMonitorCB() override;
  // Writes on a host always; on a card only while it has a vdb and is the active card.
  void WriteIfActive(std::list<ostrad::xal::cairndb::ModifyRequestMsg> msgs);

  void RegisterChannelStatusCB();
  void ChannelStatusChangeCB(bool up);
  // The main monitor on mainVdbId: callbacks, then the persona's statements.
  void RegisterMonitorCB();
  // Removes the stored statements of mainVdbId at the database (the list is kept).
  void UnregisterMonitorCB();
  // Card: a backing assigned hostSwitchId and vdb; the card's main monitor moves there and its
  // first transaction is a full sync. Returns false (and changes nothing) for a vdb outside
  // 1..65535.
  bool AssignMainVdb(const std::string& hostSwitchId, uint32_t vdb);
  // Card, channel down: unregisters the main monitor and forgets the vdb and host switch.
  void HvxioSmartnicClearBackingMsg();

  // The update and barrier callbacks of the main monitor (UpdateCallback.cc, BarrierCallback.cc).
  void MonitorUpdateCB(const ostrad::xal::cairndb::MonitorUpdateMsg& update);
  // The same for the library's own copy of the update, which it may take to decode it on a
  // staging worker (StagingChunks): the records and their order are those of MonitorUpdateCB.
  void TakeMonitorUpdate(ostrad::xal::cairndb::MonitorUpdateMsg& update);
  // The chunks of updates sent to the staging workers so far.
  uint64_t StagingChunksSent() const { return stagingChunks_.Sent(); }
  void MonitorBarrierCB();
  // Files copies of updates at the end of the open transaction's list of component.
  void AddComponentUpdates(const std::list<CairnDBUpdateMsg>& updates, ComponentType component);

  // The body of the writer work item.
  void WriterThread();

  // ---- The SmartNIC fan-out of a SmartNIC host (SmartNicAccess.cc) ----
  // Its demultiplexer and tracker: borrowed (they live as long as this client; a caller that
  // keeps one takes a counted reference), null on other personas.
  Demux* GetDemux() const;
  Rtf* GetRtf() const;
  // The CLI's lists over the fan-out: forwarded when there is one, nothing otherwise.
  bool GetDemuxNodeById(const std::string& id, uint32_t type, DemuxNode& out) const;
  void GetDemuxNodeByType(int32_t type, std::list<DemuxNode>& nodes) const;
  void GetAllDemuxNodes(std::list<DemuxNodeInfo>& nodes) const;
  void GetMuxConfigInfoList(std::list<MuxInfo>& rows) const;
  void GetMuxL2InfoList(std::list<MuxInfo>& rows) const;
  void GetMuxGlobalVtepList(std::list<std::string>& rows) const;
  void GetHostSwitchMappingTable(std::list<HostSwitchMappingRow>& rows) const;
  void GetRtfTable(std::list<RtfTableRow>& rows) const;

  uint32_t GetMainVdbId() const { return mainVdbId.load(); }
  uint64_t GetLastBarrierTime() const { return lastBarrierTime.load(std::memory_order_acquire); }
  bool IsChannelUp() const { return channelUp.load(); }
  int32_t Persona() const { return persona_; }
  const std::string& Endpoint() const { return endpoint_; }
  const std::string& ClientName() const { return clientName_; }
  const std::string& GetSmartnicUuid() const { return smartnicUuid; }
  MonitorStatementList GetMonitorStatements() const XAL_EXCLUDES(monitorStatementsMutex);
  const boost::shared_ptr<xal::cairndb::CairnDbClient>& GetDbClient() const { return cairndbClient; }
  // The profile-update service over this client's database connection; start-up starts it.
  const boost::shared_ptr<xal::upm::UPMService>& GetUpmService() const { return upmService; }

  // ---- Runtime state, reports and the card's backing: CardRuntime.h and the files it names ----
  // Where the card's rebuilds read the runtime state from; set once, before Start.
  void SetRuntimeStateSources(RuntimeEntrySource config, RuntimeEntrySource l2);
  // How the card ends its process once its host switch is gone (default: _exit); before Start.
  void SetProcessExit(ProcessExit exit);
  // What it writes or hands the fan-out is taken from the lists; the rest stays in them.
  void WriteRuntimeMessages(bool fullSync, uint32_t kind, std::list<ostrad::xal::cairndb::ModifyRequestMsg>& msgs,
                            std::list<ostrad::xal::cairndb::ModifyRequestMsg>& more);
  // The same, of writes taken a request at a time: Begin, Add each, then End.
  RuntimeWrites BeginRuntimeWrites() const;
  void EndRuntimeWrites(bool fullSync, uint32_t kind, RuntimeWrites& writes);
  void FullsyncWithDpDone(bool done, uint32_t kind);
  // The card's rebuild of one runtime half from its source, which reads the caches.
  void PrepareConfigRuntimeMessages(uint32_t vdbId, std::list<ostrad::xal::cairndb::ModifyRequestMsg>& out)
      XAL_REQUIRES(processMutex);
  void PrepareL2RuntimeMessages(uint32_t vdbId, std::list<ostrad::xal::cairndb::ModifyRequestMsg>& out)
      XAL_REQUIRES(processMutex);

  void UpdateProcessedBarrier(int32_t verticalId, uint64_t barrierNum);
  void WriteProcessedBarrier(uint32_t verticalId, uint64_t barrierNum);
  void UpdateRuntimeStatus(int32_t componentId, const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors);
  void WriteRuntimeStatus(uint32_t componentId, const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors);
  void UpdateLcpL7(uint64_t value);
  void PutLcpL7(uint64_t value);
  void PutSiServiceVmStatus(const std::string& id, bool status);
  void DeleteSiServiceVmStatus(const std::string& id);
  void PutLogRouterPortDadState(const ostrad::xal::cairndb::LogRouterPortDadStateMsg& state);
  void DeleteLogRouterPortDadState(const ostrad::xal::cairndb::LogRouterPortDadStateMsg& key);
  void RemoveDadStateEntries(const ostrad::xal::cairndb::LogRouterPortDadStateMsg& msg);
  void SubscribeProfileUpdates(const ProfileUpdateCallback& callback, uint32_t entityType,
                               const std::list<int>& profileTypes);
  bool Echo(const std::string& request, const DbEchoCallback& done);
  void QueryObjects(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>& requests, const DbQueryCallback& done);

  void RegisterHvxioSmartnicMonitorCB();
  void UnregisterHvxioSmartnicMonitorCB();
  void HvxioSmartnicMonitorUpdateCB(const ostrad::xal::cairndb::MonitorUpdateMsg& update);
  void HvxioSmartnicMonitorBarrierCB();
  void ProcessSmartnicBacking(const ostrad::xal::cairndb::MonitorUpdateMsg& update);
  // Takes runtimeMsgMutex, then the process-wide mutex.
  void FlushRuntimeMsgQueue(uint32_t vdbId) XAL_EXCLUDES(processMutex);
  void WriteFailoverAck(std::string localSnId, std::string hostSwitchId, std::string activeSnBytes,
                        std::string standbySnBytes, uint32_t vdbId, uint32_t op);
  void ProcessFailoverAck(const ostrad::xal::cairndb::MonitorUpdateMsg& update);
  bool IsSmartnicActive() const { return smartnicActive.load(); }
  // A card writes to the database once it has a main vdb and is active.
  bool CardWrites() const { return mainVdbId.load() != 0 && smartnicActive.load(); }
  // Whether a write goes to the database now: a host's always, a card's once it writes.
  bool WritesNow() const { return persona_ != kPersonaSmartnic || CardWrites(); }
  // The host switch offloaded to this card; read it on the callback thread (or in quiet tests).
  const std::string& GetOffloadedHostSwitch() const { return offloadedHostSwitch; }

 private:
  void EndProcessAfterDrain();
  void JoinProcessExit();
  // ---- end of the runtime, report and backing block ----

  void Enqueue(WriteQueueItem* item) XAL_EXCLUDES(writeMutex);
  // The full sync's top pad: raised by its first update (unless start-up raised it), back to the
  // default at its barrier or when the channel goes down before it. Callback thread only.
  void RaiseFullSyncPad();
  void RestoreAllocatorPad();
  // Stages records into pendingUpdates through file; before the first transaction has gone to
  // the dispatcher (the config cache is still empty) drops the config-cache deletes that cannot
  // change it (DropUnappliedDeletes), so that a first full sync does not hold them; then notes
  // the config-cache records for the barrier's clean-up (StagedConfigRecords). Callback thread
  // only.
  template <class File>
  void Stage(File&& file);
  // MonitorUpdateCB; with take, the update may go to a staging worker.
  void ReceiveUpdate(const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                     ostrad::xal::cairndb::MonitorUpdateMsg* take);
  // Whether the update goes to a staging worker: past the first ones of a transaction that a
  // worker can decode, without tracing or receipt logs (their order is the callback thread's).
  bool DecodeApart(const ostrad::xal::cairndb::MonitorUpdateMsg& update);
  // Stages the decoded chunks in their order: those done (wait false) or all of them, before
  // anything else files or reads the transaction's records.
  void StageChunks(bool wait);
  // Stages every chunk and ends the workers (a barrier, a channel change).
  void FinishChunks();
  void StageDecoded(DecodedUpdate& decoded);

  const int32_t persona_;
  const bool instrumentWrites_;
  std::string endpoint_;
  std::string clientName_;

  uint32_t monitorId = kMonitorId;
  std::atomic<bool> channelUp{false};
  std::atomic<bool> firstBarrierSeen{false};
  mutable xal::BasicMutex<boost::mutex> monitorStatementsMutex;
  MonitorStatementList monitorStatements XAL_GUARDED_BY(monitorStatementsMutex);
  ComponentUpdateMap pendingUpdates;
  bool transactionDispatched_ = false;  // a barrier has handed a transaction to the dispatcher
  StagedConfigRecords stagedConfig_;    // what the staging noted of pendingUpdates' CONFIGCACHE list
  LspContainerMap lspContainerMap;  // switch port -> entity groups, across transactions
  StagingChunks stagingChunks_;     // the open transaction's updates decoded apart
  size_t decodableSeen_ = 0;        // its updates a worker could decode
  boost::shared_ptr<xal::cairndb::CairnDbClient> cairndbClient;
  boost::shared_ptr<DispatchQueue> dispatchQueue;
  std::atomic<uint64_t> lastBarrierTime{0};
  uint64_t nextTransactionId = 1;
  AllocatorPad allocatorPad_;
  bool allocatorPadRaised_;
  boost::shared_ptr<xal::upm::UPMService> upmService;
  std::atomic<uint32_t> mainVdbId{0};
  boost::shared_ptr<SmartNicFanout> smartNic;
  std::atomic<bool> smartnicActive{false};
  std::string smartnicUuid;
  std::string offloadedHostSwitch;

  boost::shared_ptr<WriteQueue> writeQueue;
  // The queue's lock nests in it.
  xal::BasicMutex<boost::mutex, boost::unique_lock> writeMutex XAL_ACQUIRED_AFTER(cardReports.mutex);
  boost::condition_variable writeDrained;
  uint64_t nextWriteId XAL_GUARDED_BY(writeMutex) = 1;
  uint64_t lastHandedOverId XAL_GUARDED_BY(writeMutex) = 0;
  bool writesClosed XAL_GUARDED_BY(writeMutex) = false;
  bool writerRunning XAL_GUARDED_BY(writeMutex) = false;  // the writer item is queued or running

  // ---- Runtime state, reports and the card's backing (CardRuntime.h) ----
  std::list<ostrad::xal::cairndb::MonitorUpdateMsg> pendingBackingUpdates;
  std::atomic<bool> configFullsyncWithDpDone{false};
  std::atomic<bool> l2FullsyncWithDpDone{false};
  // The card's flush takes it first and the process-wide recursive mutex second: one flush at a
  // time.
  xal::BasicMutex<boost::recursive_mutex> runtimeMsgMutex XAL_ACQUIRED_BEFORE(processMutex);
  RuntimeEntrySource configRuntime;
  RuntimeEntrySource l2Runtime;
  CardReportMemory cardReports;
  ProcessExit processExit;
  ProcessExitDrain exitDrain;
};

}  // namespace Havlo
