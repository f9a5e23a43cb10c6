/*
 * Keeps two maps of the kernel's packet filters, dfw and si, both keyed by vif id, in step with
 * what the kernel driver reports. A timer loop and the filter notifications of the kernel channel
 * raise a wake flag; the query loop then reads the whole filter list through two ioctls,
 * reconciles it with both maps and asks the owner to configure what is new. A notification that
 * names a vif drops its dfw entry, so that the next pass meets the filter as new. _filterLock
 * guards the maps and the import list, _wakeMutex the wake flag. Start sets the loops and the link
 * going; Stop ends them through the running flags.
 */
#include "dfw/realize/DfwFilterRepoImpl.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "dfw/DfwLibrary.h"
#include "dfw/DfwText.h"
#include "dfw/DfwLog.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "dfw/realize/DfwPelqMessages.h"
#include "link/DataplanePyxlink.h"
#include "link/OwnLinkStatus.h"
#include "platform/pelqfw/FwApi.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"
#include "runtime/Logger.h"

namespace Havlo {

DfwFilterRepoImpl::DfwFilterRepoImpl(DfwRepoOwner* owner) : _dfwMain(owner) {
  _link = new DataplanePyxlink(
      kChannelName, [this](const unsigned char* msg, int len) { DataplanePktHandler(msg, len); },
      [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatusChange(link, status); }, nullptr,
      kChannelBufferSize);
  DFW_LOG(kLogInfo, "dfw: Created DfwFilterRepo instance\n");
}

DfwFilterRepoImpl::~DfwFilterRepoImpl() { DFW_LOG(kLogInfo, "dfw: Destroyed DfwFilterRepo instance\n"); }

// An interval of zero or less leaves _queryInterval as it was. The work items are given an
// intrusive_ptr to this object, because the loops run on other threads and use its members until
// they return.
void DfwFilterRepoImpl::Start(int queryInterval) {
  if (queryInterval > 0) _queryInterval = static_cast<uint32_t>(queryInterval);
  boost::intrusive_ptr<DfwFilterRepoImpl> self(this);
  for (auto method : {&DfwFilterRepoImpl::QueryTimerLoop, &DfwFilterRepoImpl::QueryLoop, &DfwFilterRepoImpl::UpdateLoop}) {
    // Counted before the loop is queued, not when it begins, so a loop that still waits for a
    // thread is already included.
    ++_loopsActive;  // until the loop ends
    WorkGroup::Instance()->EnqueueLongLived(boost::make_shared<WorkItemImpl<DfwFilterRepoImpl>>(method, self));
  }
  // A message may arrive as soon as the link runs. Its wake-up is not lost even if the query loop
  // has not begun, since WakeQuery leaves a flag behind.
  _link->Start();
  DFW_LOG(kLogInfo, "dfw: DfwFilterRepo started\n");
}

void DfwFilterRepoImpl::Stop() {
  {
    // The flag changes under the mutex the waiting loops use. Without it, a loop could test the
    // flag, miss the notify and then go to sleep after it.
    xal::LockGuard lock(_wakeMutex);
    _queryRunning.store(false);
    _queryCond.notify_all();
    _timerCond.notify_all();
  }
  {
    xal::LockGuard lock(_updateMutex);
    _updateRunning.store(false);
    _updateCond.notify_all();
  }
  // Called with neither mutex held: the packet handler takes _wakeMutex through WakeQuery, and a
  // link stop that waited for a running handler would otherwise deadlock.
  _link->Stop();
}

void DfwFilterRepoImpl::OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) {
  static constexpr LinkStatusTexts kTexts{"dfw: %1: Received %2 up notification\n",
                                          "dfw: %1: Received %2 down notification\n"};
  const auto reported =
      LogOwnLinkStatus(link, _link.get(), status, DfwLogLevel, kLogInfo, kTexts, "OnLinkStatusChange", kChannelName);
  // The callback is optional, hence the test. It fires only when _comeback judges the reported
  // status to be a return of the link, whereas the owner is told below of every up status of this
  // object's own link.
  if (_comeback.CameBack(reported) && _onComeback) _onComeback();
  if (link == _link.get() && status == DataplaneLink::kLinkUp) _dfwMain->FirewallModuleConnected();
}

// ---- the kernel filter import ----

namespace {

constexpr uint32_t kIoctlFilterCount = 20;
constexpr uint32_t kIoctlReadFilters = 21;
// Age in seconds from which an imported filter has its rules requested again. Imported at 1000, it
// is passed over at 1029 and requested in each pass from 1030 on, until ClearImportedFilter takes
// it off the import list.
constexpr int64_t kImportRefreshSeconds = 30;
constexpr const char* kMadeUpVifPrefix = "vif-";

// The keys of the made-up entries of one reconcile: "vif-" and the number of new filters so
// far, or the next number that no filter of the pass or of the repository holds. A reconcile
// only adds keys to either map while it files records, so every number from the new filters'
// count up to the last key given stays taken and the search goes on from there.
class MadeUpKeys {
 public:
  std::string Next(const DfwFilterMap& fresh, const DfwFilterMap& filters) {
    // With three new filters and next_ at 0 the search starts at "vif-3"; if that key is taken it
    // gives "vif-4" and sets next_ to 5. Starting from next_ spares a pass with many such filters
    // from testing the same taken keys again.
    for (std::size_t n = std::max(fresh.size(), next_);; ++n) {
      // The cut at 31 characters never shortens a key: the prefix and the 20 digits of the largest
      // 64-bit number make 24. Uniqueness therefore rests on the number alone.
      std::string key = (kMadeUpVifPrefix + std::to_string(n)).substr(0, 31);
      if (fresh.count(key) == 0 && filters.count(key) == 0) {
        next_ = n + 1;
        return key;
      }
    }
  }

 private:
  std::size_t next_ = 0;
};

// The new-filter entry of a real vif, zero-filled; a made-up entry on its key moves to a key of
// its own, so that neither filter is mistaken for the other.
DfwFilterRecord& FreshEntry(DfwFilterMap& fresh, const DfwFilterMap& filters, const std::string& vif,
                            MadeUpKeys& keys) {
  // The subscript creates the entry when it is absent, so the key is already taken when Next looks
  // for another one and the moved entry cannot land on it again. If two records carry the same
  // real vif, the later one replaces the earlier.
  DfwFilterRecord& entry = fresh[vif];
  if (entry.madeUp) {
    // A copy, since the entry itself is cleared below for the real filter.
    const DfwFilterRecord lost = entry;
    fresh[keys.Next(fresh, filters)] = lost;
  }
  entry = DfwFilterRecord();
  return entry;
}

// The vif under which each filter name is held first (in the map's order), as FindVifOfFilter
// answers, made at the first record that needs it: the reconcile changes no key of the map
// while it files records.
class VifsOfNames {
 public:
  explicit VifsOfNames(const DfwFilterMap& filters) : filters_(filters) {}
  std::string Of(const std::string& name) {
    if (!made_) {
      // emplace leaves an existing name alone, which is what makes the first vif in map order win
      // when several filters share a name.
      for (const auto& [vif, record] : filters_) byName_.emplace(DfwFieldText(record.info.filterName), vif);
      made_ = true;
    }
    // Cut to the width of the kernel's name field, as in FindVifOfFilter, so that a longer name
    // still matches its stored form.
    auto it = byName_.find(name.substr(0, sizeof(KernelFilterInfo::filterName)));
    return it == byName_.end() ? std::string() : it->second;
  }

 private:
  const DfwFilterMap& filters_;
  std::unordered_map<std::string, std::string> byName_;
  bool made_ = false;
};

}  // namespace

// Sends one filter query; `payload` is in and out.
bool DfwFilterIoctl(uint32_t command, FwFilterQueryPayload& payload) {
  FwIoctlRequestHeader request{};
  request.command = command;
  request.length = sizeof payload;
  request.data = reinterpret_cast<uintptr_t>(&payload);
  // Any result but 0 counts as failure. The callers report errno, so nothing that could change it
  // may come between this call and their log line.
  return FW_Ioctl(command, &request) == 0;
}

void DfwFilterRepoImpl::WakeQuery() {
  xal::LockGuard lock(_wakeMutex);
  // The flag outlives the notify: a wake-up that arrives while a pass is running leads to one more
  // pass afterwards, and several of them merge into that one.
  _queryWake = true;
  _queryCond.notify_all();
}

void DfwFilterRepoImpl::QueryTimerLoop() {
  while (_queryRunning.load()) {
    // Waking comes before sleeping, so the first query runs at once and not after a full interval.
    WakeQuery();
    // When set, _timerSleep replaces the timed wait. Stop's notify on _timerCond does not reach
    // it, so the loop sees the stop only when that call returns.
    if (_timerSleep) {
      _timerSleep(_queryInterval);
      continue;
    }
    xal::UniqueLock lock(_wakeMutex);
    lock.WaitFor(_timerCond, std::chrono::seconds(_queryInterval), [this] { return !_queryRunning.load(); });
  }
  --_loopsActive;
}

void DfwFilterRepoImpl::QueryLoop() {
  // Held for the whole life of the loop and not per pass, so anyone else who takes _queryMutex
  // waits until the loop has ended.
  xal::LockGuard pass(_queryMutex);
  while (_queryRunning.load()) {
    {
      xal::UniqueLock lock(_wakeMutex);
      lock.Wait(_queryCond, [this]() XAL_REQUIRES(_wakeMutex) { return _queryWake || !_queryRunning.load(); });
      // Cleared before the pass, not after it. A wake-up during the pass may concern a filter
      // already read past, and clearing late would lose it.
      _queryWake = false;
    }
    if (!_queryRunning.load()) break;  // the stop's wake-up: no pass, no device call
    QueryPass();
  }
  --_loopsActive;
}

// The owner's requests for new filters go out after ReadKernelFilters has released _filterLock. An
// exception ends only this pass: it is logged and the query loop goes on, so the next wake-up
// tries again.
void DfwFilterRepoImpl::QueryPass() {
  DfwFilterMap newDfw;
  DfwFilterMap newSi;
  try {
    DFW_LOG(kLogDebug, "dfw: Querying kernel filters\n");
    (void)ReadKernelFilters(newDfw, newSi);
    // A failed read leaves both maps empty, because it returns before they are filled. These loops
    // then do nothing, while the refresh of imported filters below still runs from the entries
    // already held.
    for (const auto& [vif, record] : newDfw) {
      _dfwMain->RequestVifConfig(vif, record, !record.madeUp, RULE_COMPONENT_DFW);
      _dfwMain->UpdateVifList(vif, record, !record.madeUp);
    }
    for (const auto& [vif, record] : newSi) _dfwMain->RequestVifConfig(vif, record, true, RULE_COMPONENT_SI);
    const int64_t now = _dfwMain->Now();
    // Held shared through the loop, as it walks both the import list and the dfw map.
    // RequestVifConfig runs under it here, so it must not take _filterLock exclusively on this
    // thread.
    xal::SharedLock lock(_filterLock);
    for (const auto& entry : _importList) {
      const std::string& vif = entry.first;
      // Filters new in this pass had their configuration requested above and need no second
      // request.
      if (newDfw.count(vif) != 0) continue;
      auto it = _dfwFilters.find(vif);
      // A vif can be on the import list before its filter is held: a notification notes the import
      // and drops the entry, and the next successful read brings it back.
      if (it == _dfwFilters.end() || now - it->second.importTime < kImportRefreshSeconds) continue;
      DFW_LOG(kLogInfo, "dfw: Triggering rule fresh for imported filter vif %1.\n", Outside(vif));
      _dfwMain->RequestVifConfig(vif, it->second, true, RULE_COMPONENT_DFW);
    }
  } catch (const std::exception& e) {
    DFW_LOG(kLogWarn, "dfw: Failed to query kernel fitlers: %1\n", Outside(e.what()));
  }
}

// Asks for the count, reads that many records, then reconciles them once per component. False
// means that the kernel could not be read and the held maps are unchanged; true with zero filters
// is a real answer and empties them.
bool DfwFilterRepoImpl::ReadKernelFilters(DfwFilterMap& newDfw, DfwFilterMap& newSi) {
  FwFilterQueryPayload query{};
  if (!DfwFilterIoctl(kIoctlFilterCount, query)) {
    DFW_LOG(kLogError, "dfw: Failed to get filter count: %1\n", DfwErrnoText(errno)).AddTag("errorCode:LCP01128");
    return false;
  }
  const uint32_t count = query.count;
  std::vector<KernelFilterInfo> records;
  if (count == 0) {
    DFW_LOG(kLogDebug, "dfw: There is no filter in kernel\n");
  } else {
    DFW_LOG(kLogDebug, "dfw: There are %1 filters in kernel\n", count);
    // A count above what a host holds is refused before any buffer is sized from it (the
    // buffer's 32-bit length field would hold about 4 GB).
    static_assert(kMaxKernelFilters <= UINT32_MAX / sizeof(KernelFilterInfo));
    if (count > kMaxKernelFilters) {
      DFW_LOG(kLogError, "dfw: Kernel reports %1 filters, more than one query can read\n", count)
          .AddTag("errorCode:LCP01129");
      return false;
    }
    // Cannot wrap: count is at most kMaxKernelFilters here, and the assertion above bounds that
    // product to 32 bits.
    const uint32_t length = count * static_cast<uint32_t>(sizeof(KernelFilterInfo));
    // Allocated without throwing, so that lack of memory takes the logged failure path, and
    // zero-filled, so that a record the driver does not write reads as empty.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]());
    if (!buffer) {
      DFW_LOG(kLogError, "dfw: Out of memory for %1 filters\n", count).AddTag("errorCode:LCP01129");
      return false;
    }
    if (!_queryRunning.load()) return false;  // stopped between the two device calls
    FwFilterQueryPayload read{};
    read.count = count;
    read.bufferLength = length;
    read.buffer = reinterpret_cast<uintptr_t>(buffer.get());
    if (!DfwFilterIoctl(kIoctlReadFilters, read)) {
      DFW_LOG(kLogError, "dfw: Failed to read %1 kernel filters: %2\n", count, DfwErrnoText(errno))
          .AddTag("errorCode:LCP01130");
      return false;
    }
    DFW_LOG(kLogDebug, "dfw: Read %1 kernel filters\n", read.count);
    // The filter list can change between the two calls. Fewer records than asked for are taken as
    // they are; if 10 were asked for and 12 are reported, only the 10 that the buffer holds are
    // used.
    uint32_t usable = read.count;
    if (usable > count) {
      DFW_LOG(kLogWarn, "dfw: Kernel reports %1 filters read into a buffer of %2\n", read.count, count);
      usable = count;
    }
    records.resize(usable);
    if (usable != 0) std::memcpy(records.data(), buffer.get(), usable * sizeof(KernelFilterInfo));
  }
  if (records.empty()) {
    // Remembers whether anything was held, so that a host that stays without filters does not
    // notify the owner in every pass. The notification waits until the lock is released.
    bool held;
    {
      xal::LockGuard lock(_filterLock);
      held = !_dfwFilters.empty() || !_siFilters.empty();
      _dfwFilters.clear();
      _siFilters.clear();
      _allFilterVifsChanged = true;
    }
    if (held) _dfwMain->NotifyFilterUpdate();
    return true;
  }
  bool removed = false;
  struct Component {
    const char* agent;
    const char* name;
    DfwFilterMap& filters;
    DfwFilterMap& fresh;
  };
  // Both rounds see the full record list and pick out their own agent's filters. The lock is taken
  // anew for each, so a reader between them can see the dfw map updated and the si map not yet;
  // `removed` gathers the result of both.
  for (const Component& c : {Component{"ostrad-sfw", "dfw", _dfwFilters, newDfw},
                             Component{"ostrad-si", "si", _siFilters, newSi}}) {
    DFW_LOG(kLogTrace, "dfw: updateFilterMap %1\n", c.agent);
    xal::LockGuard lock(_filterLock);
    updateFilterMap(c.agent, records, c.filters, c.fresh, &removed);
    if (!c.fresh.empty()) {
      DFW_LOG(kLogInfo, "dfw: Added %1 new %2 filters, FilterRepo has %3 %4 filters\n",
              static_cast<uint64_t>(c.fresh.size()), c.name, static_cast<uint64_t>(c.filters.size()), c.name);
    }
  }
  DFW_LOG(kLogTrace, "dfw: updateFilterMap default\n");
  if (removed) _dfwMain->NotifyFilterUpdate();
  return true;
}

// The travant alarm of an erased filter: by its name, then by its switch port (raised under
// another name of the same port).
void DfwFilterRepoImpl::ClearAlarms(const DfwFilterRecord& record) {
  DfwTravantAlarms& travant = DfwAlarmReporter::GetInstance()->Travant();
  travant.ClearTravantAlarm(DfwFieldText(record.info.filterName));
  travant.DfwClearTravantAlarmByLSP(DfwFieldText(record.info.lspId));
}

// Mark and sweep, with _filterLock held exclusively by the caller. All held entries are marked
// stale, records that match clear the mark, what stays marked is erased, and then the new filters
// are added. The span calls run under that lock too, so they must not take it themselves.
void DfwFilterRepoImpl::updateFilterMap(const char* agentName, const std::vector<KernelFilterInfo>& records,
                                        DfwFilterMap& filters, DfwFilterMap& newFilters, bool* removed) {
  const RuleComponentType type = DfwAgentNameToComponentType(agentName);
  const std::string agent = agentName;
  for (auto& [vif, record] : filters) {
    record.stale = 1;
    DFW_LOG(kLogTrace, "dfw: Marking %1 filter %2 to stale\n", agentName, Outside(DfwFieldText(record.info.filterName)));
  }
  uint64_t changed = 0;
  MadeUpKeys madeUpKeys;
  VifsOfNames vifsOfNames(filters);
  for (const KernelFilterInfo& r : records) {
    const std::string name = DfwFieldText(r.filterName);
    const std::string vif = DfwFieldText(r.vifId);
    const std::string lsp = DfwFieldText(r.lspId);
    const std::string recordAgent = DfwFieldText(r.agentName);
    DFW_LOG(kLogTrace, "dfw: Processing kernel %1 filter %2 with vif %3 lspId %4\n", Outside(recordAgent),
            Outside(name), Outside(vif), Outside(lsp));
    if (vif.empty()) {
      // A record without a vif id matters only if it has a vifRef and its name is still held under
      // some vif. Its made-up entry goes to the owner but never into `filters`. Once the held
      // entry is erased as stale, the name is no longer found and no further entry is made.
      const std::string lost = r.vifRef != 0 ? vifsOfNames.Of(name) : std::string();
      if (!lost.empty()) {
        DFW_LOG(kLogInfo, "dfw: Kernel filter %1 has lost its vif id %2\n", Outside(name), Outside(lost));
        const std::string madeUp = madeUpKeys.Next(newFilters, filters);
        DfwFilterRecord& entry = newFilters[madeUp];
        entry = DfwFilterRecord();
        entry.info = r;
        entry.madeUp = true;
        DFW_LOG(kLogDebug, "dfw: Added kernel filter %1 with fake vif %2\n", Outside(name), madeUp);
      }
      DFW_LOG(kLogTrace, "dfw:   skip non xal filter %1\n", Outside(name));
      continue;
    }
    if (recordAgent != agent) {
      DFW_LOG(kLogTrace, "dfw:   skip non %1 filter %2\n", agentName, Outside(name));
      continue;
    }
    auto known = filters.find(vif);
    if (known == filters.end()) {
      DFW_LOG(kLogDebug, "dfw:   found new filter %1 of vif %2 - %3:%4, (agentName %5)\n", Outside(name), Outside(vif),
              Outside(DfwFieldText(r.vmUuid)), uint32_t{r.vnicIndex}, Outside(recordAgent));
      DfwFilterRecord& entry = FreshEntry(newFilters, filters, vif, madeUpKeys);
      entry.info = r;
      // Only the first sighting sets the time. A vif already listed, perhaps by a notification,
      // keeps its earlier time, so its refresh is not put off.
      if (type == RULE_COMPONENT_DFW && (r.flags & kDfwFilterImported) != 0 && _importList.count(vif) == 0) {
        const int64_t now = _dfwMain->Now();
        _importList[vif] = now;
        DFW_LOG(kLogInfo, "dfw:  %1: filter %2 was imported at %3\n", "updateFilterMap", Outside(vif), now);
      }
      continue;
    }
    DfwFilterRecord& e = known->second;
    const std::string oldName = DfwFieldText(e.info.filterName);
    const std::string oldLsp = DfwFieldText(e.info.lspId);
    DFW_LOG(kLogTrace, "dfw:   found known vif %1 with %2 filter %3 - %4:%5:%6\n", Outside(vif),
            Outside(DfwFieldText(e.info.agentName)), Outside(oldName), Outside(DfwFieldText(e.info.vmUuid)),
            uint32_t{e.info.vnicIndex}, Outside(oldLsp));
    // Only an entry with the same name and the same lsp survives. For any other the stale mark
    // stays on purpose: if vif A goes from filter f1 to f2, the sweep erases A and clears the
    // alarms of f1, then A is added again with f2 and reported as new.
    if (oldName == name && oldLsp == lsp) {
      e.stale = 0;
      continue;
    }
    if (oldName != name) {
      DFW_LOG(kLogInfo, "dfw: Vif %1 changed filter name from %2 to %3\n", Outside(vif), Outside(oldName), Outside(name));
    }
    if (oldLsp != lsp) {
      DFW_LOG(kLogInfo, "dfw: Vif %1 changed filter lsp from %2 to %3\n", Outside(vif), Outside(oldLsp), Outside(lsp));
    }
    FreshEntry(newFilters, filters, vif, madeUpKeys).info = r;
    ++changed;
  }
  if (changed != 0) {
    DFW_LOG(kLogInfo, "dfw: Total %1 %2 filters changed name\n", changed, agentName);
  }
  DfwSpanConfigImpl& spans = _dfwMain->Spans();
  for (auto it = filters.begin(); it != filters.end();) {
    const std::string name = DfwFieldText(it->second.info.filterName);
    if (it->second.stale != 0) {
      *removed = true;
      DFW_LOG(kLogDebug, "dfw:   erase stale filter %1 of vif %2\n", Outside(name), Outside(it->first));
      ClearAlarms(it->second);
      // The vif is noted, like the alarms cleared, before the erase, since the key and the record
      // end with the entry.
      NoteFilterVif(it->first);
      it = filters.erase(it);
    } else if (spans.IsFilterExcluded(it->first, type)) {
      DFW_LOG(kLogDebug, "dfw:   erase excluded filter %1 of vif %2\n", Outside(name), Outside(it->first));
      ClearAlarms(it->second);
      NoteFilterVif(it->first);
      it = filters.erase(it);
    } else {
      ++it;
    }
  }
  DfwFilterMap excluded;
  for (auto it = newFilters.begin(); it != newFilters.end();) {
    // Made-up entries pass unchecked, because their key is not a vif that a span could exclude.
    if (it->second.madeUp || !spans.IsVifExcluded(it->first, type)) {
      ++it;
      continue;
    }
    DFW_LOG(kLogDebug, "dfw: Filter of vif %1 is to be excluded\n", Outside(it->first));
    excluded.insert(*it);
    // An excluded vif leaves the import list as well, so QueryPass has no refresh to consider for
    // it.
    if (type == RULE_COMPONENT_DFW) _importList.erase(it->first);
    it = newFilters.erase(it);
  }
  if (!excluded.empty()) {
    DFW_LOG(kLogDebug, "dfw: Excluding %1 vifs from kernel\n", static_cast<uint64_t>(excluded.size()));
    spans.AddExcludedFilters(excluded, type);
  }
  // Runs after the sweep, so a changed filter's old entry is gone before its new one is stored
  // under the same key.
  for (auto& [vif, entry] : newFilters) {
    if (entry.madeUp) continue;
    DFW_LOG(kLogDebug, "dfw: Tracking %1 filter %2 of vif %3\n", agentName,
            Outside(DfwFieldText(entry.info.filterName)), Outside(vif));
    int64_t importTime = 0;
    // For si filters the lookup yields end(), which leaves their import time at 0.
    auto imported = type == RULE_COMPONENT_DFW ? _importList.find(vif) : _importList.end();
    if (imported != _importList.end()) {
      importTime = imported->second;
      // Set in the new-filter map too, as QueryPass hands that copy to the owner.
      entry.importTime = importTime;
      DFW_LOG(kLogDebug, "dfw: Filter %1 of vif %2 import time %3\n", Outside(DfwFieldText(entry.info.filterName)),
              Outside(vif), importTime);
    }
    DfwFilterRecord& kept = filters[vif];
    NoteFilterVif(vif);
    // Starts from a blank record: a mac set earlier by UpdateFilterMac does not carry over to a
    // filter that is tracked anew.
    kept = DfwFilterRecord();
    kept.importTime = importTime;
    kept.info = entry.info;
  }
}

void DfwFilterRepoImpl::DataplanePktHandler(const unsigned char* msg, int len) {
  // A negative length counts as zero bytes, so it cannot turn into a huge unsigned size.
  const std::size_t size = len > 0 ? static_cast<std::size_t>(len) : 0;
  const uint16_t type = DfwPelqMsgTypeOf(msg, size);
  DFW_LOG(kLogTrace, "dfw: %1: received a message from kernel type %2, len %3\n", "DataplanePktHandler",
          uint32_t{type}, len);
  // A minimum of 0 marks an unknown type. The length is checked here before any type-specific
  // decoding, which is why the decoder's result can be ignored further down.
  const std::size_t minimum = DfwPelqMinLength(type);
  if (minimum == 0) {
    DFW_LOG(kLogError, "dfw: %1: unknown pelq msg %2\n", "DataplanePktHandler", uint32_t{type})
        .AddTag("errorCode:LCP00901");
    return;
  }
  if (size < minimum) {
    DFW_LOG(kLogError, "dfw: %1: dropped pelq msg %2 of %3 bytes, shorter than %4\n", "DataplanePktHandler",
            uint32_t{type}, len, static_cast<uint64_t>(minimum));
    return;
  }
  // Alarm messages raise or clear an alarm and return. They touch neither filter map and wake no
  // query.
  if (type != kPelqFilterNotification) {
    const std::vector<uint8_t> body = DfwAlarmBody(msg, size);
    DfwAlarmReporter* reporter = DfwAlarmReporter::GetInstance();
    if (type == kPelqTravantFailure) {
      reporter->Travant().DfwRaiseTravantAlarm(body.data(), body.size());
    } else if ((DfwFloodFlags(msg) & kPelqFloodEnded) != 0) {
      reporter->Flood().ClearFloodLimitAlarm(body.data(), body.size());
    } else {
      reporter->Flood().RaiseFloodLimitAlarm(body.data(), body.size());
    }
    return;
  }
  DfwFilterNotification note;
  (void)DfwDecodeFilterNotification(msg, size, &note);
  DFW_LOG(kLogInfo, "dfw: %1: received notification for filter %2\n", "DataplanePktHandler", Outside(note.vifId));
  if (!note.vifId.empty()) {
    // Dropping the entry, even if the filter still exists, makes the next pass find it as new and
    // request its configuration again. The import time is kept in _importList, from which the
    // reconcile copies it into the new entry.
    xal::LockGuard lock(_filterLock);
    auto held = _dfwFilters.find(note.vifId);
    if (held != _dfwFilters.end()) {
      DFW_LOG(kLogTrace, "dfw: Removing dfw filter %1\n\n", Outside(DfwFieldText(held->second.info.filterName)));
      NoteFilterVif(note.vifId);
      _dfwFilters.erase(held);
    }
    if ((note.flags & kPelqNotifyImported) != 0 &&
        DfwAgentNameToComponentType(note.agentName.c_str()) == RULE_COMPONENT_DFW &&
        _importList.count(note.vifId) == 0) {
      const int64_t now = _dfwMain->Now();
      _importList[note.vifId] = now;
      DFW_LOG(kLogInfo, "dfw: %1: filter %2 imported at %3\n", "DataplanePktHandler", Outside(note.vifId), now);
    }
  } else {
    // Without a vif id there is no key to look up, so the owner gets a bare record with just the
    // agent and filter names to clean up by.
    DfwFilterRecord record;
    std::memcpy(record.info.agentName, note.agentName.data(), note.agentName.size());
    std::memcpy(record.info.filterName, note.filterName.data(), note.filterName.size());
    (void)_dfwMain->CleanupFilter(record);
  }
  // Called after _filterLock is released, so the kernel is read again now and not at the next
  // timer tick.
  WakeQuery();
}

void DfwFilterRepoImpl::GetVifs(RuleComponentType type, DfwFilterMap& out) {
  xal::SharedLock lock(_filterLock);
  // Replaces `out` entirely, and any type other than si yields the dfw filters. GetFilters differs
  // on both points: it merges into `out` and leaves it alone for other types.
  out = type == RULE_COMPONENT_SI ? _siFilters : _dfwFilters;
}

void DfwFilterRepoImpl::GetFilters(DfwFilterMap& out, RuleComponentType type) {
  xal::SharedLock lock(_filterLock);
  const DfwFilterMap* from = type == RULE_COMPONENT_DFW ? &_dfwFilters : type == RULE_COMPONENT_SI ? &_siFilters : nullptr;
  if (from == nullptr) return;
  for (const auto& [vif, record] : *from) out[vif] = record;
}

bool DfwFilterRepoImpl::GetFilterOfVif(const std::string& vifId, RuleComponentType type, std::string* lspIdOut) {
  xal::SharedLock lock(_filterLock);
  const char* format = type == RULE_COMPONENT_DFW ? "dfw: Getting dfw filter of vif %1\n\n"
                       : type == RULE_COMPONENT_SI ? "dfw: Getting si filter of vif %1\n\n"
                                                   : "dfw: Getting default dfw filter of vif %1\n\n";
  DFW_LOG(kLogDebug, format, Outside(vifId));
  const DfwFilterMap& filters = type == RULE_COMPONENT_SI ? _siFilters : _dfwFilters;
  auto it = filters.find(vifId);
  // *lspIdOut is written only when the vif is held; on false it keeps the caller's value.
  if (it == filters.end()) return false;
  *lspIdOut = DfwFieldText(it->second.info.lspId);
  DFW_LOG(kLogTrace, "dfw: find vif %1 with %2 filter %3, lsp: %4\n\n", Outside(vifId),
               RuleComponentTypeToString(type), Outside(DfwFieldText(it->second.info.filterName)),
               Outside(*lspIdOut));
  return true;
}

void DfwFilterRepoImpl::GetFilterVifs(std::set<std::string>& out) {
  xal::SharedLock lock(_filterLock);
  // The set makes a vif that has both a dfw and an si filter appear once.
  for (const auto& entry : _dfwFilters) out.insert(entry.first);
  for (const auto& entry : _siFilters) out.insert(entry.first);
}

// Linear search that returns the first match in map order, or an empty string. It takes no lock,
// so a caller passing one of the repository's own maps must hold _filterLock.
std::string DfwFilterRepoImpl::FindVifOfFilter(const std::string& filterName, const DfwFilterMap& filters) {
  const std::string name = filterName.substr(0, sizeof(KernelFilterInfo::filterName));
  for (const auto& [vif, record] : filters)
    if (DfwFieldText(record.info.filterName) == name) return vif;
  return std::string();
}

// The callers hold _filterLock exclusively. Once _allFilterVifsChanged is set single vifs no
// longer matter, and the size limit keeps the set from growing without bound while nobody collects
// it.
void DfwFilterRepoImpl::NoteFilterVif(const std::string& vif) {
  if (_allFilterVifsChanged) return;
  _filterVifsChanged.insert(vif);
  if (_filterVifsChanged.size() > kMaxKernelFilters) {  // a recount costs no more than this
    _filterVifsChanged.clear();
    _allFilterVifsChanged = true;
  }
}

void DfwFilterRepoImpl::UpdateFilterMac(const std::string& vif, const uint64_t* mac) {
  xal::LockGuard lock(_filterLock);
  auto it = _dfwFilters.find(vif);
  // A mac for a vif without a dfw filter is dropped and not kept for later.
  if (it == _dfwFilters.end()) return;
  it->second.mac = *mac;
  DFW_LOG(kLogDebug, "dfw: Updated mac for filter vif %1.\n", Outside(vif));
}

// Ends the import state in both places that hold it: the list entry drives the repeated requests
// in QueryPass, and the record's time of 0 means not imported.
void DfwFilterRepoImpl::ClearImportedFilter(const std::string& vif) {
  xal::LockGuard lock(_filterLock);
  if (_importList.erase(vif) != 0) {
    DFW_LOG(kLogDebug, "dfw: Cleared filter vif %1 from import list.\n", Outside(vif));
  }
  auto it = _dfwFilters.find(vif);
  if (it == _dfwFilters.end()) return;
  it->second.importTime = 0;
  DFW_LOG(kLogInfo, "dfw: Cleared imported filter vif %1.\n", Outside(vif));
}

// Stores a record directly, replacing any entry of the same vif. It refuses a record without a vif
// id or with an agent that is neither dfw nor si.
bool DfwFilterRepoImpl::PutFilter(const DfwFilterRecord& record, int64_t now) {
  const std::string vif = DfwFieldText(record.info.vifId);
  const RuleComponentType type = DfwAgentNameToComponentType(DfwFieldText(record.info.agentName).c_str());
  if (vif.empty() || type == RULE_COMPONENT_OTHER) return false;
  xal::LockGuard lock(_filterLock);
  DfwFilterRecord& kept = (type == RULE_COMPONENT_SI ? _siFilters : _dfwFilters)[vif];
  NoteFilterVif(vif);
  kept = record;
  // An import time already in the record is kept and the list is left alone. Otherwise `now` goes
  // into both, and here, unlike in the reconcile, it overwrites an earlier time in the list.
  if (type == RULE_COMPONENT_DFW && (record.info.flags & kDfwFilterImported) != 0 && record.importTime == 0) {
    kept.importTime = now;
    _importList[vif] = now;
  }
  return true;
}

}  // namespace Havlo
