// Static ARP tables of router ports: whole tables added or removed, entry changes, and every
// table of a port that comes up or whose instance is synced; only ports that are admin up.
#include <algorithm>

#include "l3app/ArpRecords.h"
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

void L3AppImpl::SendArpTableChunks(uint32_t qrtId, const db::ArpTableConfigMsg& table, bool isAdd,
                                   QrtMsgBatch& batch) {
  const size_t count = static_cast<size_t>(table.entries_size());
  for (size_t start = 0; start < count; start += arp::kMaxEntriesPerRecord) {
    const size_t n = std::min(arp::kMaxEntriesPerRecord, count - start);
    AppendToBatch(QRTArpTableUpdatePB2TLV(qrtId, table, isAdd, start, n), batch);
  }
}

void L3AppImpl::SendArpEntryUpdate(uint32_t qrtId, const db::UuidMsg& portId, const db::ArpTableConfigMsg& added,
                                   const db::ArpTableConfigMsg& removed, QrtMsgBatch& batch) {
  const size_t a = static_cast<size_t>(added.entries_size());
  const size_t d = static_cast<size_t>(removed.entries_size());
  // Removed entries first, then added ones, at most 174 per record.
  for (size_t at = 0; at < a + d || at == 0; at += arp::kMaxEntriesPerRecord) {
    const size_t end = std::min(at + arp::kMaxEntriesPerRecord, a + d);
    const size_t delStart = std::min(at, d);
    const size_t delCount = std::min(end, d) - delStart;
    const size_t addStart = at > d ? at - d : 0;
    const size_t addCount = end > d ? end - d - addStart : 0;
    AppendToBatch(QRTArpUpdatePB2TLV(qrtId, portId, added, addStart, addCount, removed, delStart, delCount), batch);
    if (end == a + d) break;
  }
}

void L3AppImpl::HandleArpTableConfigUpdates(ArpTableMap& tables, bool isAdd, QrtMsgBatch& batch) {
  const int op = isAdd ? 1 : 0;
  for (auto it = tables.begin(); it != tables.end();) {
    const db::ArpTableConfigMsg& table = it->second;
    if (!table.has_router_port_id()) {
      ++it;
      continue;
    }
    const std::string tableText = l3::IdText(table.id());
    const std::string lrpText = l3::IdText(table.router_port_id());
    db::LogRouterPortConfigMsg port;
    uint32_t qrtId = 0;
    if (!_l3Table || !_l3Table->GetLogRouterPortConfig(table.router_port_id(), &port)) {
      if (isAdd) {
        HAVLO_LOG(kLogError, "%1: LRP %2 not found for add arp table config %3", _name, lrpText, tableText)
            .AddTag(l3::kErrMissing);
      } else {
        HAVLO_LOG(kLogInfo, "%1: LRP %2 not found for delete arp table config %3", _name, lrpText, tableText);
      }
    } else if (!IsLrpAdminUp(port)) {
      HAVLO_LOG(kLogInfo, "%1: LRP %2 admin down for arp table config %3, op %4", _name, lrpText, tableText, op);
    } else if (!_l3Table->GetQrtIdOfLogRouterPort(table.router_port_id(), &qrtId)) {
      if (isAdd) {
        HAVLO_LOG(kLogError, "%1: qrt ID not found for add arp table config %2 LRP %3", _name, tableText, lrpText)
            .AddTag(l3::kErrMissing);
      } else {
        HAVLO_LOG(kLogInfo, "%1: qrt ID not found for delete arp table config %2 LRP %3", _name, tableText, lrpText);
      }
    } else if (table.entries_size() == 0) {
      HAVLO_LOG(kLogInfo, "%1: arp table config %2 has no entry, LRP %3, op %4", _name, tableText, lrpText, op);
    } else {
      HAVLO_LOG(kLogInfo,
                isAdd ? "%1: Add arp table config %2 LRP %3 (qrt %4) entries %5"
                      : "%1: Delete arp table config %2 LRP %3 (qrt %4) entries %5",
                _name, tableText, lrpText, qrtId, table.entries_size());
      SendArpTableChunks(qrtId, table, isAdd, batch);
    }
    it = tables.erase(it);
  }
}

void L3AppImpl::HandleArpEntryUpdates(ArpTableMap& updates, ArpTableMap& deletes, QrtMsgBatch& batch) {
  // The table's instance, port id and port; false (logged) when one is missing or the port is down.
  const auto lookup = [this](const db::ArpTableConfigMsg& table, bool add, uint32_t* qrtId, db::UuidMsg* lrpId) XAL_REQUIRES(processMutex) {
    const std::string tableText = l3::IdText(table.id());
    const char* op = add ? "add" : "del";
    if (!GetQrtIdOfArpTable(table.id(), qrtId)) {
      HAVLO_LOG(kLogError, "%1: qrt ID not found for %2 arp table config entry %3", _name, op, tableText)
          .AddTag(l3::kErrMissing);
      return false;
    }
    if (!_l3Table->GetArpTableRouterPortId(table.id(), lrpId)) {
      HAVLO_LOG(kLogError, "%1: LRP not found for %2 arp table config entry %3", _name, op, tableText)
          .AddTag(l3::kErrMissing);
      return false;
    }
    return true;
  };
  const auto portUp = [this](const db::UuidMsg& lrpId, const std::string& tableText, bool add) XAL_REQUIRES(processMutex) {
    db::LogRouterPortConfigMsg port;
    if (!_l3Table->GetLogRouterPortConfig(lrpId, &port)) {
      HAVLO_LOG(kLogError, add ? "%1: LRP %2 not found for add arp table config entry %3"
                               : "%1: LRP %2 not found for arp table config entry %3",
                _name, l3::IdText(lrpId), tableText)
          .AddTag(l3::kErrMissing);
      return false;
    }
    if (!IsLrpAdminUp(port)) {
      HAVLO_LOG(kLogInfo, add ? "%1: LRP %2 admin down for add arp table config entry %3"
                              : "%1: LRP %2 admin down for arp table config entry %3",
                _name, l3::IdText(lrpId), tableText);
      return false;
    }
    return true;
  };
  for (const auto& [key, removed] : deletes) {
    uint32_t qrtId = 0;
    db::UuidMsg lrpId;
    if (!lookup(removed, false, &qrtId, &lrpId)) continue;
    db::ArpTableConfigMsg added;
    if (auto it = updates.find(key); it != updates.end()) {
      added = it->second;
      updates.erase(it);
    }
    const std::string tableText = l3::IdText(removed.id());
    if (!portUp(lrpId, tableText, false)) continue;
    HAVLO_LOG(kLogInfo, "%1: arp table config %2 entry update (qrt %3)", _name, tableText, qrtId);
    SendArpEntryUpdate(qrtId, lrpId, added, removed, batch);
  }
  for (const auto& [key, added] : updates) {
    uint32_t qrtId = 0;
    db::UuidMsg lrpId;
    if (!lookup(added, true, &qrtId, &lrpId)) continue;
    const std::string tableText = l3::IdText(added.id());
    if (!portUp(lrpId, tableText, true)) continue;
    HAVLO_LOG(kLogInfo, "%1: arp table config %2 entry update (qrt %3)", _name, tableText, qrtId);
    SendArpEntryUpdate(qrtId, lrpId, added, db::ArpTableConfigMsg(), batch);
  }
}

void L3AppImpl::SendArpByLRP(uint32_t qrtId, const db::LogRouterPortConfigMsg& port, QrtMsgBatch& batch) {
  if (!IsLrpAdminUp(port) || !_l3Table) return;
  std::list<db::UuidMsg> tableIds;
  _l3Table->GetArpTableIdsByRouterPortId(port.id(), &tableIds);
  const std::string lrpText = l3::IdText(port.id());
  for (const db::UuidMsg& tableId : tableIds) {
    db::ArpTableConfigMsg table;
    *table.mutable_id() = tableId;
    *table.mutable_router_port_id() = port.id();
    std::list<db::ArpEntryMsg> entries;
    _l3Table->GetArpEntries(tableId, &entries);
    for (db::ArpEntryMsg& e : entries) *table.add_entries() = std::move(e);
    const std::string tableText = l3::IdText(tableId);
    if (table.entries_size() == 0) {
      HAVLO_LOG(kLogInfo, "%1: send arp by LRP, arp table config %2 no arp entry, LRP %3 (qrt %4)", _name, tableText,
                lrpText, qrtId);
      continue;
    }
    HAVLO_LOG(kLogInfo, "%1: send arp by LRP, arp table config %2 LRP %3 (qrt %4) entries %5", _name, tableText,
              lrpText, qrtId, table.entries_size());
    SendArpTableChunks(qrtId, table, true, batch);
  }
}

void L3AppImpl::FullSyncArpForQrt(uint32_t qrtId, const std::list<db::LogRouterPortConfigMsg>& ports,
                                  QrtMsgBatch& batch) {
  HAVLO_LOG(kLogInfo, "%1: full sync arp for qrt %2", _name, qrtId);
  for (const db::LogRouterPortConfigMsg& port : ports) SendArpByLRP(qrtId, port, batch);
}

bool L3AppImpl::GetQrtIdOfArpTable(const db::UuidMsg& tableId, uint32_t* qrtId) {
  db::UuidMsg lrpId;
  if (!_l3Table || !_l3Table->GetArpTableRouterPortId(tableId, &lrpId)) {
    HAVLO_LOG(kLogInfo, "%1: LRP ID not found for arp table config ID %2", _name, l3::IdText(tableId));
    return false;
  }
  return _l3Table->GetQrtIdOfLogRouterPort(lrpId, qrtId);
}

}  // namespace Havlo
