// The routing app: construction, start and stop, the send and receive paths, the batch and the
// barrier report.
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <cstring>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/QrtDump.h"
#include "l3app/QrtMessage.h"
#include "link/DataplanePyxlink.h"
#include "link/KernelMsgAlloc.h"
#include "link/OwnLinkStatus.h"
#include "runtime/ConfigKeys.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;

// Connects the routing app to its channel, the two cache tables and the database, and carries
// messages both ways. Outgoing items collect through AppendToBatch, SendUpdateMsg frames them as
// one UPDATE, and SendMsgToDP gives the result to the channel. Incoming messages enter at
// OnReceive, which passes on only UPDATEs. Ownership moves along with each outgoing block, so a
// caller must not touch an item once it is appended, nor a message once it is sent.
boost::intrusive_ptr<L3App> L3App::Create(const boost::property_tree::ptree& config,
                                          const boost::intrusive_ptr<StateCache>& stateCache,
                                          const boost::intrusive_ptr<CairndbClient>& client) {
  L3AppDatabase database;
  // Without a client the four functions stay empty, and the app runs without writing to the
  // database.
  if (client) {
    boost::intrusive_ptr<CairndbClient> c = client;
    // Each function holds its own counted reference, so the client lives at least as long as the
    // functions do.
    database.updateProcessedBarrier = [c](int32_t vertical, uint64_t barrier) {
      c->UpdateProcessedBarrier(vertical, barrier);
    };
    database.putDadState = [c](const db::LogRouterPortDadStateMsg& m) { c->PutLogRouterPortDadState(m); };
    database.removeDadStateEntries = [c](const db::LogRouterPortDadStateMsg& m) { c->RemoveDadStateEntries(m); };
    database.deleteDadState = [c](const db::LogRouterPortDadStateMsg& m) { c->DeleteLogRouterPortDadState(m); };
  }
  return new L3AppImpl(config, stateCache->GetConfigTable(), stateCache->GetL3Table(), std::move(database));
}

L3AppImpl::L3AppImpl(const boost::property_tree::ptree& config, StateCacheConfigTable* configTable,
                     StateCacheL3Table* l3Table, L3AppDatabase database)
    : _configTable(configTable), _l3Table(l3Table), _cairndbClient(std::move(database)) {
  // A non-empty subtree must name the channel: the property tree's error leaves the constructor.
  if (!config.empty()) channelName_ = config.get<std::string>("pyxlink.path");
  // The callbacks capture a plain pointer to the app, not a counted reference, so they must not
  // run after it is destroyed.
  _link = new DataplanePyxlink(
      channelName_, [this](const unsigned char* msg, int len) { OnReceive(msg, len); },
      [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatusChange(link, status); }, nullptr,
      kMaxBufSize);
  // Absent or not a boolean: on.
  _softRssEnabled = GetBoolKey(config, "features.softRSS.enabled", true);
  HAVLO_LOG(kLogInfo, "%1: QRT SoftRSS status %2", _name, _softRssEnabled);
}

L3AppImpl::~L3AppImpl() = default;

void L3AppImpl::Start() {
  // The channel is started before the observers are registered, so updates that reach the app
  // through them find it already started.
  _link->Start();
  GlobalLock lock(*GlobalRecursiveMutex());
  if (_configTable) {
    for (ObjectType type : {ObjType::LOG_SWITCH_CONFIG, ObjType::LOG_SWITCH_PORT_CONFIG, ObjType::TRANSPORT_NODE_CONFIG})
      _configTable->RegisterDesiredStateObserver(type, this);
  }
  if (_l3Table) _l3Table->RegisterDesiredStateObserver(this);
}

void L3AppImpl::Stop() {
  // Without the process-wide mutex: the channel's callbacks take it.
  _link->Stop();
  // Observer calls run under this mutex, so none from another thread is halfway through while the
  // app unregisters.
  GlobalLock lock(*GlobalRecursiveMutex());
  if (_configTable) _configTable->UnregisterDesiredStateObserver(this);
  if (_l3Table) _l3Table->UnregisterDesiredStateObserver(this);
}

void L3AppImpl::SendMsgToDP(const unsigned char* message) {
  if (message == nullptr) return;
  // The length comes from the message itself, so its header must be complete before this call.
  const uint16_t len = GetBe16(message + 2);
  // The dump has to come before the hand-over: afterwards the block belongs to the receiver and
  // may already be freed.
  DumpQrtMsg(message, len);
  HAVLO_LOG(kLogDebug, "%1: send a message to the dataplane, len: %2", _name, len);
  if (testSender_) {
    testSender_(message);
    return;
  }
  _link->Send(message, len);
}

void L3AppImpl::SendBarrierVersion(uint64_t barrier) {
  HAVLO_LOG(kLogInfo, "%1: send barrier version %2", _name, barrier);
  // Calling an empty std::function would throw, hence the test.
  if (_cairndbClient.updateProcessedBarrier) _cairndbClient.updateProcessedBarrier(kRoutingVertical, barrier);
}

void L3AppImpl::ReportLastBarrier(std::list<db::BarrierMsg>& barriers) {
  // Only the last barrier counts: a list of 7, 8, 9 reports 9 alone. If the last one has no
  // number, nothing is reported, even when earlier ones have one.
  if (barriers.empty() || !barriers.back().has_barrier_number()) return;
  SendBarrierVersion(barriers.back().barrier_number());
}

void L3AppImpl::DumpQrtMsg(const unsigned char* message, size_t size) {
  // Checked before formatting, so that messages are not turned into text when the debug level is
  // off.
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogDebug)) return;
  const std::string text = FormatQrtMsg(message, size);
  HAVLO_LOG(kLogDebug, "%1", text);
}

void L3AppImpl::AppendToBatch(unsigned char* item, QrtMsgBatch& batch) {
  const uint16_t len = GetBe16(item + 2);
  // An item too large for the buffer limit goes into a batch of its own. What was collected before
  // it is sent first, which keeps the items in the order they were appended.
  if (len > kMaxBufSize - 1) {
    HAVLO_LOG(kLogError, "%1: QrtMsg (type %2, len %3) exceeds allowed Max Buf size %4", _name, GetBe16(item), len,
              kMaxBufSize)
        .AddTag(l3::kErrOversize);
    SendUpdateMsg(batch, batch.totalLength);
    batch.Clear();
  } else if (batch.totalLength + len + kHeaderSize > kMaxBufSize - 1) {
    SendUpdateMsg(batch, batch.totalLength);
    // SendUpdateMsg empties the item list but leaves totalLength as it was, so a batch that is to
    // be reused needs this as well.
    batch.Clear();
  }
  // The item is only queued here. After its last append the caller still has to send the batch, or
  // the remaining items never leave.
  batch.items.push_back(item);
  // Counts item bytes only, without the UPDATE header: items of 15 and 144 bytes give 159.
  batch.totalLength = static_cast<uint16_t>(batch.totalLength + len);
}

void L3AppImpl::SendUpdateMsg(QrtMsgBatch& batch, uint16_t payloadLength) {
  // Widened before the addition, so a payload close to the 16-bit limit cannot wrap round to a
  // small total and pass the test below.
  const size_t total = size_t{payloadLength} + kHeaderSize;
  if (total > kMaxLength16) {
    // One item alone can only come this close to the u16 limit; its UPDATE could not be framed.
    HAVLO_LOG(kLogError, "%1: Update of payload len %2 exceeds the message length field, not sent", _name,
              payloadLength)
        .AddTag(l3::kErrOversize);
    batch.Clear();
    return;
  }
  unsigned char* msg = AllocKernelMsg(total);
  PutBe16(msg, kMsgUpdate);
  PutBe16(msg + 2, static_cast<uint16_t>(total));
  HAVLO_LOG(kLogInfo, "%1: Send Update to dataplane, payload len: %2", _name, payloadLength);
  size_t at = kHeaderSize;
  for (unsigned char* item : batch.items) {
    const size_t len = GetBe16(item + 2);
    // The total comes from the caller and each length from the item's own header, so the copy is
    // bounded in case they disagree. An item that does not fit is left out but still freed.
    if (at + len <= total) std::memcpy(msg + at, item, len);
    at += len;
    std::free(item);
  }
  // These pointers were just freed; dropping them keeps the batch from using or freeing them
  // again.
  batch.items.clear();
  SendMsgToDP(msg);
}

void L3AppImpl::SendFullSyncEnd() {
  HAVLO_LOG(kLogInfo, "%1: Send Full Sync End to dataplane", _name);
  SendMsgToDP(BuildFullSyncEndMsg());
}

void L3AppImpl::OnReceive(const unsigned char* message, int length) {
  // This must precede the header read below and the cast to size_t, which would turn a negative
  // length into a huge one.
  if (message == nullptr || length < static_cast<int>(kHeaderSize)) {
    HAVLO_LOG(kLogError, "%1: receive a message from kernel shorter than its header, len %2", _name, length)
        .AddTag(l3::kErrUnknownMsg);
    return;
  }
  const uint16_t type = GetBe16(message);
  HAVLO_LOG(kLogDebug, "%1: receive a message from kernel type %2, len %3", _name, type, length);
  const size_t size = static_cast<size_t>(length);
  switch (type) {
    // The mutex is not taken on this path up to here; the handlers that HandleQrtbMsg calls take
    // it themselves.
    case kMsgUpdate:
      DumpQrtMsg(message, size);
      HandleQrtbMsg(message, size);
      return;
    // Known types that need no action; listing them keeps them out of the error log for unknown
    // types.
    case kMsgInit:
    case kMsgConfigure:
    case kMsgLinkChange:
    case kMsgGenericQuery:
    case kMsgGenericFlush:
    case kMsgErrorNotification:
      return;
    default:
      HAVLO_LOG(kLogError, "%1: unknown qrt msg %2", _name, type).AddTag(l3::kErrUnknownMsg);
      return;
  }
}

// This method starts no resync itself when the channel comes up. The module asks for one in an
// instance report, which HandleQrtbMsg turns into a full-sync request.
void L3AppImpl::OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) {
  GlobalLock lock(*GlobalRecursiveMutex());
  LogOwnLinkStatus(link, _link.get(), status, Logger::logLevel, kLogInfo, kPyxlinkUpDownTexts, _name);
}

}  // namespace Havlo
