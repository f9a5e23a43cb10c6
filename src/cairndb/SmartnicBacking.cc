// The SmartNIC card's side of its host: the backing monitor (219 on the host's vdb 1), the vdb
// it is given, the active/standby role with the failover acknowledgement (236), the rebuild of
// its runtime state into the vdb when it becomes active, and the end of its process once its
// host switch is no longer offloaded to it.
#include <boost/thread/locks.hpp>
#include <cstdio>
#include <unistd.h>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/PBOpType.h"
#include "link/MessageLogText.h"
#include "platform/cairndb/Requests.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint16_t kHostVdb = 1;
constexpr uint32_t kMaxVdb = 0xFFFF;
// How long the card's last writes may take to be confirmed before its process ends anyway.
constexpr std::chrono::seconds kExitDrainLimit{15};

// The serialised id, or empty bytes when the field is absent.
template <class M>
std::string IdBytes(bool present, const M& id) {
  // Empty bytes let the callers tell an absent id from a given one; ProcessSmartnicBacking picks
  // its branch that way for the current active card.
  return present ? id.SerializeAsString() : std::string();
}

// Canonical text, so that ids compare whatever case their source wrote them in.
std::string CanonicalUuid(const std::string& text) {
  // Text that does not parse is returned unchanged, so a malformed local id is still compared, as
  // plain text.
  uint64_t high = 0, low = 0;
  return ParseUuidText(text, high, low) ? UuidText(high, low) : text;
}

void DefaultProcessExit(int status) {
  // _exit runs no atexit handlers or static destructors and does not flush stdio, so buffered
  // output has to be flushed first or its tail would be lost.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void CairndbClient::SetProcessExit(ProcessExit exit) { processExit = std::move(exit); }

void CairndbClient::RegisterHvxioSmartnicMonitorCB() {
  HAVLO_LOG(kLogInfo, "CairndbClient: Register Hvxio smartnic monitor callbacks");
  // The callbacks are registered before the statement is added, so that the first updates it
  // brings already find their handler.
  cairndbClient->RegisterMonitorCallbacks(
      monitorId, [this](const db::MonitorUpdateMsg& update) { HvxioSmartnicMonitorUpdateCB(update); },
      [this] { HvxioSmartnicMonitorBarrierCB(); }, kHostVdb);
  cairndbClient->ConfigureMonitor({BuildSmartnicBackingMonitorStatement()}, {}, monitorId, kHostVdb);
}

void CairndbClient::UnregisterHvxioSmartnicMonitorCB() {
  // The statement moves from the first list to the second: what registration added is now removed.
  // Both sides use the same builder, so the statements match.
  cairndbClient->ConfigureMonitor({}, {BuildSmartnicBackingMonitorStatement()}, monitorId, kHostVdb);
  HAVLO_LOG(kLogInfo, "CairndbClient: Unregistered smartnic backing objects");
}

void CairndbClient::HvxioSmartnicMonitorUpdateCB(const db::MonitorUpdateMsg& update) {
  HAVLO_LOG(kLogInfo, "CairndbClient: HvxioSmartnicMonitorUpdateCB msg with type %1", update.object_type());
  // Nothing is acted on yet; the updates wait for the barrier, which marks the end of their
  // transaction.
  pendingBackingUpdates.push_back(update);
}

void CairndbClient::HvxioSmartnicMonitorBarrierCB() {
  HAVLO_LOG(kLogInfo, "CairndbClient: HvxioSmartnicMonitorBarrierCB msg with size %1", pendingBackingUpdates.size());
  std::list<db::MonitorUpdateMsg> updates;
  // Taking the whole batch out first means that updates skipped by the break below are discarded
  // and do not reappear at the next barrier.
  updates.swap(pendingBackingUpdates);
  for (const db::MonitorUpdateMsg& update : updates) {
    // The exit flag is tested for each update, because processing one may start the end of the
    // process; backings behind it must not assign a new vdb. A type of 0 ends the batch as well.
    if (update.object_type() == 0 || exitDrain.started.load()) break;
    if (update.object_type() == ObjType::HOST_SWITCH_SMARTNIC_BACKING) {
      if (update.has_object_body()) ProcessSmartnicBacking(update);
    } else {
      HAVLO_LOG(kLogError, "CairndbClient: received INVALID msg from CairnDB").AddTag("errorCode:LCP00028");
    }
  }
}

void CairndbClient::ProcessSmartnicBacking(const db::MonitorUpdateMsg& update) {
  db::HostSwitchSmartnicBackingMsg backing;
  db::HostSwitchSmartnicBackingOpMsg opMsg;
  (void)backing.ParseFromString(update.object_body());
  (void)opMsg.ParseFromString(update.op_body());
  // A missing operation counts as 0, which is neither SET nor CLEAR. Such a backing still reaches
  // the L2 app as an update but has no effect on the card's role.
  const uint32_t op = opMsg.has_op() ? static_cast<uint32_t>(opMsg.op().op()) : 0;
  HAVLO_LOG(kLogInfo, "CairndbClient: Processing smartnic backing msg operation %1, message %2", PBOpTypeToString(op),
            MessageLogText(backing));

  // The L2 app learns of every backing as a transaction of its own.
  const std::string& hostSwitch = backing.host_switch_id();
  // This comes before any check, so the L2 app also sees backings of other host switches and those
  // rejected further down.
  AddComponentUpdates({CairnDBUpdateMsg(ObjType::HOST_SWITCH_SMARTNIC_BACKING, hostSwitch,
                                        op == PB_OP_CLEAR ? OPERATION_DELETE : OPERATION_UPDATE, 0,
                                        backing.SerializeAsString())},
                      L2APP);
  MonitorBarrierCB();
  HAVLO_LOG(kLogInfo, "CairndbClient: sent SN Backing to L2app");

  // An empty id (a body the library left empty) names no host switch, also on a card that has none.
  const bool ownHostSwitch = !offloadedHostSwitch.empty() && hostSwitch == offloadedHostSwitch;
  if (op == PB_OP_CLEAR) {
    // A cleared backing of another host switch must not end this process.
    if (!ownHostSwitch) return;
    HAVLO_LOG(kLogInfo, "CairndbClient: Unregister vdb id %1", mainVdbId.load());
    // UnregisterMonitorCB runs while mainVdbId still holds the vdb; only then is the vdb reset and
    // the host switch forgotten. The drain is started last.
    UnregisterMonitorCB();
    mainVdbId = 0;
    offloadedHostSwitch.clear();
    EndProcessAfterDrain();
    return;
  }
  if (op != PB_OP_SET) return;

  const uint32_t vdb = backing.vdb_id();
  HAVLO_LOG(kLogInfo, "CairndbClient: Processing vdb id %1", vdb);
  // The range is checked before the value is used anywhere: 0 and 65536 are refused, 65535 is
  // accepted.
  if (vdb == 0 || vdb > kMaxVdb) {
    HAVLO_LOG(kLogError, "CairndbClient: Error vdb id in backing message.");
    return;
  }
  const std::string activeBytes = IdBytes(backing.has_active_smartnic_id(), backing.active_smartnic_id());
  const std::string standbyBytes = IdBytes(backing.has_standby_smartnic_id(), backing.standby_smartnic_id());
  const std::string currentBytes =
      IdBytes(backing.has_current_active_smartnic_id(), backing.current_active_smartnic_id());
  const std::string active = UuidBytesToString(activeBytes);
  const std::string standby = UuidBytesToString(standbyBytes);
  const std::string current = UuidBytesToString(currentBytes);
  const std::string local = CanonicalUuid(smartnicUuid);
  HAVLO_LOG(kLogInfo,
            "CairndbClient: Processing backing message with hostswitch %1, active sn %2, standby sn %3, current active "
            "sn %4, failover %5, vdb %6, local sn %7",
            Outside(hostSwitch), active, standby, current, backing.failover(), vdb, Outside(smartnicUuid));

  // The card is in neither role for this host switch. If it was serving that switch, the
  // assignment has been taken away and the process ends as it does for CLEAR; otherwise the
  // backing concerns other cards and is ignored.
  if (local != active && local != standby) {
    if (ownHostSwitch) {
      HAVLO_LOG(kLogInfo, "CairndbClient: The host switch %1 is no longer offload on local sn %2", Outside(hostSwitch),
                Outside(smartnicUuid));
      UnregisterMonitorCB();
      mainVdbId = 0;
      offloadedHostSwitch.clear();
      EndProcessAfterDrain();
    } else {
      HAVLO_LOG(kLogInfo, "CairndbClient: Ignore backing message with active sn %1 and standby sn %2, local sn %3",
                active, standby, Outside(smartnicUuid));
    }
    return;
  }

  // A card that gets its host switch anew (its first backing, or the first after the channel
  // came back) writes its whole runtime state again if it is the active one: what changed while
  // it had no vdb reached no database.
  bool assigned = false;
  // The vdb is assigned only while the card has no host switch. Later backings change just the
  // role, and assigned stays false, so refreshActive does nothing for them.
  if (offloadedHostSwitch.empty()) {
    assigned = AssignMainVdb(hostSwitch, vdb);
  } else {
    HAVLO_LOG(kLogInfo, "CairndbClient: Local main vdb is %1, vdb in backing message is %2", mainVdbId.load(), vdb);
  }
  auto refreshActive = [&] {
    if (!assigned) return;
    HAVLO_LOG(kLogInfo, "CairndbClient: Smartnic stays active for switch %1, flushing its runtime state again",
              Outside(offloadedHostSwitch));
    FlushRuntimeMsgQueue(vdb);
  };
  auto toStandby = [&] {
    // Reports are checked and written under this mutex, so stepping down waits for a report write
    // in progress, and the next report sees the new role.
    xal::LockGuard lock(cardReports.mutex);
    smartnicActive = false;
  };

  // The role is decided in this order: without a current active id the configured active id
  // counts; with the failover flag an active card steps down; otherwise the current active id
  // decides. For example, with active A, standby B and current B, card B becomes active and card A
  // standby.
  if (currentBytes.empty()) {
    HAVLO_LOG(kLogError, "CairndbClient: Current active smartnic ID is empty in backing message.");
    if (local == active) {
      if (!smartnicActive.load()) {
        HAVLO_LOG(kLogInfo, "CairndbClient: Change smartnic status from standby to active for switch %1",
                  Outside(offloadedHostSwitch));
        FlushRuntimeMsgQueue(vdb);
      } else {
        refreshActive();
      }
    } else {
      HAVLO_LOG(kLogInfo, "CairndbClient: Change smartnic status to standby for switch %1",
                Outside(offloadedHostSwitch));
      toStandby();
    }
  } else if (backing.failover()) {
    // Only the active card answers a failover, so a repeated message finds it on standby and
    // writes no second acknowledgement. It steps down first, so that no report follows the
    // acknowledgement as if the card were still active.
    if (smartnicActive.load()) {
      HAVLO_LOG(kLogInfo, "CairndbClient: Change smartnic status from active to standby for switch %1",
                Outside(offloadedHostSwitch));
      toStandby();
      WriteFailoverAck(smartnicUuid, offloadedHostSwitch, activeBytes, standbyBytes, vdb, PB_OP_SET);
    }
  } else if (current == local) {
    if (!smartnicActive.load()) {
      HAVLO_LOG(kLogInfo, "CairndbClient: Change smartnic status from standby to active for switch %1",
                offloadedHostSwitch);
      // The card's own acknowledgement from an earlier step-down is deleted before it takes over,
      // so none claiming that it failed over is left beside its new state.
      WriteFailoverAck(smartnicUuid, offloadedHostSwitch, activeBytes, standbyBytes, vdb, PB_OP_CLEAR);
      FlushRuntimeMsgQueue(vdb);
    } else {
      refreshActive();
    }
  } else {
    HAVLO_LOG(kLogInfo, "CairndbClient: Change smartnic status to standby, old active is %1", smartnicActive.load());
    toStandby();
  }
}

// Makes the card active: it rebuilds the runtime state for the vdb, switches the main vdb, raises
// the active flag and replays the kept reports. The locks are taken in the order runtime messages,
// global, reports; code that needs several of them must keep that order to avoid a deadlock.
void CairndbClient::FlushRuntimeMsgQueue(uint32_t vdbId) {
  xal::LockGuard runtimeLock(runtimeMsgMutex);
  HAVLO_LOG(kLogInfo, "CairndbClient: Flushing %1 messages in runtime msg queue to vdb %2", 0, vdbId);
  GlobalLock cacheLock(*GlobalRecursiveMutex());
  std::list<db::ModifyRequestMsg> list;
  // Each part adds nothing while its own sync with the datapath is unfinished, so the list may
  // hold config state, L2 state, both or neither.
  PrepareConfigRuntimeMessages(vdbId, list);
  PrepareL2RuntimeMessages(vdbId, list);
  WriteMessageList(std::move(list));
  // Set before the replay below, since WriteProcessedBarrier and WriteRuntimeStatus read the
  // target vdb from this field.
  mainVdbId = vdbId;
  // Active from here on, still under the lock the runtime writes take: no runtime change falls
  // between the rebuild and the first write it makes itself. The reports the card kept while it
  // could not write follow the rebuild.
  xal::LockGuard reportLock(cardReports.mutex);
  smartnicActive = true;
  if (cardReports.barriers.empty() && cardReports.statuses.empty()) return;
  HAVLO_LOG(kLogInfo, "CairndbClient: Write %1 processed barriers and %2 runtime statuses kept for vdb %3",
            cardReports.barriers.size(), cardReports.statuses.size(), vdbId);
  // The maps are not cleared, so the latest barrier and status of each id are written again at the
  // next activation.
  for (const auto& [vertical, barrier] : cardReports.barriers) WriteProcessedBarrier(vertical, barrier);
  for (const auto& [component, errors] : cardReports.statuses) WriteRuntimeStatus(component, errors);
}

void CairndbClient::WriteFailoverAck(std::string localSnId, std::string hostSwitchId, std::string activeSnBytes,
                                     std::string standbySnBytes, uint32_t vdbId, uint32_t op) {
  Uuid local;
  if (!local.FromString(localSnId)) {
    HAVLO_LOG(kLogError, "CairndbClient: Failed to parse local sn ID from string %1", Outside(localSnId));
    return;
  }
  // Vdb 1 belongs to the host, so an acknowledgement goes only to vdbs 2 to 65535; with 1 an error
  // is logged and nothing is written.
  if (vdbId < 2 || vdbId > kMaxVdb) {
    HAVLO_LOG(kLogError, "CairndbClient: Invalid vdb id %1 to write HAVLO_FAILOVER_ACK message", vdbId);
    return;
  }
  db::HavloFailoverAckMsg ack;
  // Host switch and card id together form the key, so a delete hits the acknowledgement only if it
  // names the same pair as the put. That is why ProcessFailoverAck passes the failed card's id and
  // not its own.
  ack.mutable_key()->set_host_switch_id(hostSwitchId);
  ack.mutable_key()->mutable_smartnic_id()->set_hi(local.high);
  ack.mutable_key()->mutable_smartnic_id()->set_lo(local.low);
  (void)ack.mutable_active_smartnic_id()->ParseFromString(activeSnBytes);
  (void)ack.mutable_standby_smartnic_id()->ParseFromString(standbySnBytes);
  ack.set_vdb_id(vdbId);

  db::ModifyRequestMsg request;
  if (op == PB_OP_SET) {
    request = xal::cairndb::PutRequest(ack, {vdbId});
    HAVLO_LOG(kLogInfo, "CairndbClient: Put failover ACK message with hostswitch id %1, sn %2, message %3",
              Outside(hostSwitchId), Outside(localSnId), MessageLogText(request));
  } else if (op == PB_OP_CLEAR) {
    request = xal::cairndb::DeleteRequest(ack, {vdbId});
    HAVLO_LOG(kLogInfo, "CairndbClient: Delete failover ACK message with hostswitch id %1, sn %2, message %3",
              Outside(hostSwitchId), Outside(localSnId), MessageLogText(request));
  } else {
    return;
  }
  WriteMessageList(OneRequest(std::move(request)));
}

// Runs on the peer of the card that stepped down: it checks that the acknowledgement concerns this
// pair of cards, this vdb and this host switch, deletes it, and rebuilds the runtime state if this
// card is the active one.
void CairndbClient::ProcessFailoverAck(const db::MonitorUpdateMsg& update) {
  db::HavloFailoverAckMsg ack;
  db::HavloFailoverAckOpMsg opMsg;
  (void)ack.ParseFromString(update.object_body());
  (void)opMsg.ParseFromString(update.op_body());
  const uint32_t op = opMsg.has_op() ? static_cast<uint32_t>(opMsg.op().op()) : 0;
  HAVLO_LOG(kLogInfo, "CairndbClient: Processing HAVLO_FAILOVER_ACK msg %1 with (Operation %2)", MessageLogText(ack),
            PBOpTypeToString(op));
  // Deletes, including the one sent below, stop here, so clearing an acknowledgement does not
  // trigger another round.
  if (op != PB_OP_SET) return;

  const db::HavloFailoverKeyMsg& key = ack.key();
  const std::string failedBytes = IdBytes(key.has_smartnic_id(), key.smartnic_id());
  const std::string activeBytes = IdBytes(ack.has_active_smartnic_id(), ack.active_smartnic_id());
  const std::string standbyBytes = IdBytes(ack.has_standby_smartnic_id(), ack.standby_smartnic_id());
  const std::string failed = UuidBytesToString(failedBytes);
  const std::string active = UuidBytesToString(activeBytes);
  const std::string standby = UuidBytesToString(standbyBytes);
  const std::string local = CanonicalUuid(smartnicUuid);
  // The card that failed over must be one of the two named in the message, or the acknowledgement
  // contradicts itself.
  if (failed != active && failed != standby) {
    HAVLO_LOG(kLogError,
              "CairndbClient: Failed to process HAVLO_FAILOVER_ACK message with invaild failed sn id %1 active sn id "
              "%2, standby sn id %3",
              failed, active, standby);
    return;
  }
  if (local != active && local != standby) {
    HAVLO_LOG(kLogInfo,
              "CairndbClient: Ignore invaild HAVLO_FAILOVER_ACK message with active sn id %1, standby sn id %2, local "
              "sn id %3",
              active, standby, Outside(smartnicUuid));
    return;
  }
  if (ack.vdb_id() != mainVdbId.load()) {
    HAVLO_LOG(kLogError,
              "CairndbClient: Failed to process HAVLO_FAILOVER_ACK message with invaild vdbId %1, main vdb id %2",
              ack.vdb_id(), mainVdbId.load());
    return;
  }
  // This is the acknowledgement the card itself put when it stepped down; the other card is the
  // one to consume it.
  if (failed == local) {
    HAVLO_LOG(kLogInfo, "CairndbClient: The failed sn id %1 is the same as local sn id", failed);
    return;
  }
  if (key.host_switch_id() != offloadedHostSwitch) return;

  // Sent whatever role this card has. The rebuild after it needs the active role, because a
  // standby card must not write runtime state.
  WriteFailoverAck(failed, key.host_switch_id(), activeBytes, standbyBytes, ack.vdb_id(), PB_OP_CLEAR);
  if (!smartnicActive.load()) return;
  GlobalLock cacheLock(*GlobalRecursiveMutex());
  std::list<db::ModifyRequestMsg> list;
  const uint32_t vdb = mainVdbId.load();
  // The state is written again after the old card has confirmed its step-down. The flushes at the
  // head of the list remove what that card may have written in the meantime.
  PrepareConfigRuntimeMessages(vdb, list);
  PrepareL2RuntimeMessages(vdb, list);
  WriteMessageList(std::move(list));
}

void CairndbClient::EndProcessAfterDrain() {
  // The exchange lets just the first caller start the thread; assigning to a std::thread that is
  // still joinable would terminate the program.
  if (exitDrain.started.exchange(true)) return;
  HAVLO_LOG(kLogInfo, "CairndbClient: Handing the queued cairndb writes over before the process ends");
  // The callback thread must go on delivering (the confirmation below arrives on it), so the
  // drain runs on a thread of its own.
  exitDrain.thread = std::thread([this] {
    // This must precede the echo, whose answer confirms only the writes handed over before it.
    StopWriter();
    // The library sends requests in order on one connection and the server answers them in
    // order: the echo's answer comes after every write handed over before it.
    const bool sent = cairndbClient->Echo("havlo-exit", [this](const std::string&, const xal::cairndb::Status&) {
      xal::LockGuard lock(exitDrain.mutex);
      exitDrain.echoed = true;
      exitDrain.wake.notify_all();
    });
    bool confirmed = false;
    {
      xal::UniqueLock lock(exitDrain.mutex);
      // If the echo could not be sent, no answer will come, so the wait is skipped and the writes
      // count as unconfirmed.
      if (sent) {
        // Ends at the answer, at an abort or after 15 seconds. The predicate is tested under the
        // mutex, so an answer that arrived before the wait began is noticed too.
        lock.WaitFor(exitDrain.wake, kExitDrainLimit,
                     [this]() XAL_REQUIRES(exitDrain.mutex) { return exitDrain.echoed || exitDrain.abort; });
      }
      confirmed = exitDrain.echoed;
    }
    if (!confirmed) {
      HAVLO_LOG(kLogWarn, "CairndbClient: cairndb did not confirm the last writes before the process ends");
    }
    HAVLO_LOG(kLogInfo, "CairndbClient: The offloaded host switch is gone, process exits with status 0");
    (processExit ? processExit : ProcessExit(&DefaultProcessExit))(0);
  });
}

void CairndbClient::JoinProcessExit() {
  {
    // The flag is set under the mutex the drain waits with, so the wake-up cannot fall between its
    // test and its sleep. It cuts the wait short, and the join below need not last the full limit.
    xal::LockGuard lock(exitDrain.mutex);
    exitDrain.abort = true;
    exitDrain.wake.notify_all();
  }
  if (!exitDrain.thread.joinable()) return;
  // If the exit function leads back here on the drain thread itself, joining would mean waiting
  // for itself. Detaching leaves the thread object no longer joinable, as its destructor requires.
  if (exitDrain.thread.get_id() == std::this_thread::get_id()) {
    exitDrain.thread.detach();
  } else {
    exitDrain.thread.join();
  }
}

}  // namespace Havlo
