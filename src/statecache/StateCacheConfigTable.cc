// The config cache's halves, dumps, observer registries and the hand-over to observers.
#include "statecache/StateCacheConfigTable.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/wft/WorkflowUtil.h"
#include "runtime/DelayLogger.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"
#include "statecache/ConfigCacheHalf.h"
#include "tables/InstrumentFlags.h"

namespace Havlo {

StateCacheConfigTable::StateCacheConfigTable()
    : runtime_(std::make_unique<ConfigCacheHalf>()), desired_(std::make_unique<ConfigCacheHalf>()) {}

// The registries only point at the observers: nobody is told or released.
StateCacheConfigTable::~StateCacheConfigTable() = default;

namespace {

bool Dump(const ConfigCacheHalf& half, std::list<StateCacheEntry>* out) {
  half.ForEachInIdOrder([&half, out](const ConfigCacheEntry& entry) { out->push_back(half.ToEntry(entry)); });
  return true;
}

}  // namespace

bool StateCacheConfigTable::GetDesiredStateEntries(std::list<StateCacheEntry>* out) const {
  return Dump(*desired_, out);
}

bool StateCacheConfigTable::GetRuntimeStateEntries(std::list<StateCacheEntry>* out) const {
  return Dump(*runtime_, out);
}

bool StateCacheConfigTable::Register(ObserverRegistry& registry, ObjectType objectType, SCConfigTableObserver* observer,
                                     const char* half) {
  if (observer == nullptr) {
    HAVLO_LOG(kLogError, (std::string("ConfigCache: register NULL ") + half + " state observer!").c_str());
    return false;
  }
  const int32_t key = static_cast<int32_t>(objectType);
  const auto range = registry.byType.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == observer) {
      HAVLO_LOG(kLogError, (std::string("ConfigCache: register existing ") + half + " state observer (%1)!").c_str(),
                ObjTypeToString(objectType));
      return false;
    }
  }
  registry.byType.emplace_hint(range.second, key, observer);
  if (std::find(registry.order.begin(), registry.order.end(), observer) == registry.order.end())
    registry.order.push_back(observer);
  return true;
}

bool StateCacheConfigTable::Unregister(ObserverRegistry& registry, SCConfigTableObserver* observer, const char* half) {
  if (observer == nullptr) {
    HAVLO_LOG(kLogError, (std::string("ConfigCache: unregister NULL ") + half + " state observer!").c_str());
    return false;
  }
  for (auto it = registry.byType.begin(); it != registry.byType.end();) {
    it = it->second == observer ? registry.byType.erase(it) : std::next(it);
  }
  registry.order.erase(std::remove(registry.order.begin(), registry.order.end(), observer), registry.order.end());
  return true;
}

bool StateCacheConfigTable::RegisterDesiredStateObserver(ObjectType objectType, SCConfigTableObserver* observer) {
  return Register(desiredObservers_, objectType, observer, "desired");
}

bool StateCacheConfigTable::RegisterRuntimeStateObserver(ObjectType objectType, SCConfigTableObserver* observer) {
  return Register(runtimeObservers_, objectType, observer, "runtime");
}

bool StateCacheConfigTable::UnregisterDesiredStateObserver(SCConfigTableObserver* observer) {
  return Unregister(desiredObservers_, observer, "desired");
}

bool StateCacheConfigTable::UnregisterRuntimeStateObserver(SCConfigTableObserver* observer) {
  return Unregister(runtimeObservers_, observer, "runtime");
}

namespace {

using Place = std::list<CairnDBUpdateMsg>::iterator;

// An observer's records in updates, in their first order: while no record of it moves, as runs of
// neighbours (the records of one type come in runs, so there are few); once records move, as
// places. A record moves only when a reader is lent it or its last recipient takes it (and then
// no later observer holds it).
class ObserverPlaces {
 public:
  // Notes the count records from record on, the first of them at index in updates.
  void Add(Place record, size_t count, size_t index) {
    if (!runs_.empty() && lastIndex_ + 1 == index) {
      runs_.back().count += count;
    } else {
      runs_.push_back({record, count});
    }
    lastIndex_ = index + count - 1;
    size_ += count;
  }
  size_t size() const { return size_; }
  // The runs become places (before records that they hold move).
  void List() {
    if (listed_) return;
    places_.reserve(size_);
    ForEach([this](Place record) { places_.push_back(record); });
    listed_ = true;
    std::vector<Run>().swap(runs_);
  }
  // Calls f(record) in order; f may move the record it is given.
  template <class F>
  void ForEach(F&& f) const {
    if (listed_) {
      for (const Place record : places_) f(record);
      return;
    }
    for (const Run& run : runs_) {
      Place record = run.first;
      for (size_t i = 0; i < run.count; ++i) {
        const Place next = i + 1 < run.count ? std::next(record) : record;
        f(record);
        record = next;
      }
    }
  }

 private:
  struct Run {
    Place first;
    size_t count;
  };
  std::vector<Run> runs_;
  std::vector<Place> places_;
  bool listed_ = false;
  size_t size_ = 0;
  size_t lastIndex_ = 0;
};

// The type runs of records, found by a walk.
StateCacheConfigTable::TypeRuns RunsOf(std::list<CairnDBUpdateMsg>& records) {
  StateCacheConfigTable::TypeRuns runs;
  for (auto record = records.begin(); record != records.end(); ++record) {
    if (!runs.empty() && runs.back().type == record->objectType) {
      ++runs.back().count;
    } else {
      runs.push_back({record, 1, record->objectType});
    }
  }
  return runs;
}

// The last recipient of a record (null: none): the last observer in call order, registered for
// its type, that reads it. Where that is an observer that reads every record of the type, the
// answer is the type's; otherwise the observers after it that select are asked, the latest
// first. The records of one type come in runs, so the answer for the type asked last is kept.
class LastRecipient {
 public:
  struct OfType {
    SCConfigTableObserver* last = nullptr;         // the last that reads every record (null: none)
    std::vector<SCConfigTableObserver*> selecting;  // those after it, which select, the latest first
  };
  // Notes the observers of type, in call order.
  void Add(int32_t type, const std::vector<SCConfigTableObserver*>& observers) {
    OfType& of = types_[type];
    for (auto it = observers.rbegin(); it != observers.rend() && of.last == nullptr; ++it) {
      if ((*it)->SelectsRecords()) {
        of.selecting.push_back(*it);
      } else {
        of.last = *it;
      }
    }
  }
  const OfType* Of(uint32_t type) const {
    const auto found = types_.find(static_cast<int32_t>(type));
    return found == types_.end() ? nullptr : &found->second;
  }
  SCConfigTableObserver* operator()(const CairnDBUpdateMsg& record) {
    if (!asked_ || record.objectType != type_) {
      of_ = Of(record.objectType);
      type_ = record.objectType;
      asked_ = true;
    }
    if (of_ == nullptr) return nullptr;
    for (SCConfigTableObserver* const observer : of_->selecting) {
      if (observer->Reads(record)) return observer;
    }
    return of_->last;
  }

 private:
  std::unordered_map<int32_t, OfType> types_;
  bool asked_ = false;
  uint32_t type_ = 0;
  const OfType* of_ = nullptr;
};

// Frees the records front to back, fetching ahead what freeing one reads: its node and the
// blocks whose counts drop (a value's block is shared with the cache's entry, apart from the
// others').
void FreeRecords(std::list<CairnDBUpdateMsg>& records) {
  auto ahead = records.begin();
  for (int i = 0; i < 3 && ahead != records.end(); ++i) ++ahead;
  while (!records.empty()) {
    if (ahead != records.end()) {
      const auto node = std::next(ahead);
      if (node != records.end()) __builtin_prefetch(&*node);
      ahead->propertyValue.PrefetchBlock();
      ahead->objectId.PrefetchBlock();
      ++ahead;
    }
    records.pop_front();
  }
}

// A full sync's records are the staging's, freed in their order as the first observer reads
// and hands them back. One that a later observer selecting its records takes would outlive its
// neighbours and keep their page with the allocator until that call (a port's attachment, kept
// so, keeps every page of the ports' records). Such records move to nodes of their own at
// their places, all made before any staged one is freed, so that none takes a freed staged
// node's place. Returns the runs as they are afterwards.
StateCacheConfigTable::TypeRuns MoveSelectedRecords(std::list<CairnDBUpdateMsg>& updates,
                                                    const StateCacheConfigTable::TypeRuns& runs,
                                                    LastRecipient& lastRecipient) {
  StateCacheConfigTable::TypeRuns moved = runs;
  std::vector<std::list<CairnDBUpdateMsg>::iterator> staged;
  for (StateCacheConfigTable::TypeRun& run : moved) {
    const LastRecipient::OfType* const of = lastRecipient.Of(run.type);
    if (of == nullptr || of->selecting.empty()) continue;  // none of the run's records is such
    auto record = run.first;
    for (size_t i = 0; i < run.count; ++i, ++record) {
      SCConfigTableObserver* const last = lastRecipient(*record);
      if (last == nullptr || !last->SelectsRecords()) continue;
      const auto copy = updates.insert(record, *record);
      if (i == 0) run.first = copy;
      staged.push_back(record);
    }
  }
  for (const auto record : staged) updates.erase(record);
  return moved;
}

}  // namespace

// An observer call under way: its list, and what hands the list back once the observer has
// read it (run once: after the call, or earlier through ReleaseRecords).
struct StateCacheConfigTable::ObserverCall {
  std::list<CairnDBUpdateMsg>* list;
  ObserverCall* outer;
  std::function<void()> handBack;
  // Hands back the records of list before a place in it, as handBack does the whole list.
  std::function<void(std::list<CairnDBUpdateMsg>::iterator)> handBackFront;

  void HandBack() {
    std::function<void()> run;
    run.swap(handBack);
    if (run) run();
  }
  void HandBackFront(std::list<CairnDBUpdateMsg>::iterator upTo) {
    if (handBack) handBackFront(upTo);
  }
};

void StateCacheConfigTable::Notify(const ObserverRegistry& registry, std::list<CairnDBUpdateMsg>& updates,
                                   const TypeRuns& givenRuns, bool isFullSync, bool runtime) {
  // Each observer's records are noted as places in updates and its list is built just before
  // its call and dropped after it, so one copy of the records lives at a time. The notification
  // list is dropped after this call: a record's last recipient in call order takes its node.
  std::unordered_map<SCConfigTableObserver*, size_t> callOrder;
  for (size_t i = 0; i < registry.order.size(); ++i) callOrder.emplace(registry.order[i], i);
  // Of each type, its observers in call order.
  std::unordered_map<int32_t, std::vector<SCConfigTableObserver*>> ofType;
  for (const auto& [type, observer] : registry.byType) {
    if (callOrder.count(observer) != 0) ofType[type].push_back(observer);
  }
  LastRecipient lastRecipient;
  for (auto& [type, observers] : ofType) {
    std::sort(observers.begin(), observers.end(), [&callOrder](SCConfigTableObserver* a, SCConfigTableObserver* b) {
      return callOrder.at(a) < callOrder.at(b);
    });
    lastRecipient.Add(type, observers);
  }
  // A desired full sync's records are the staging's.
  const bool staged = isFullSync && !runtime;
  const TypeRuns movedRuns = staged ? MoveSelectedRecords(updates, givenRuns, lastRecipient) : TypeRuns();
  const TypeRuns& runs = staged ? movedRuns : givenRuns;
  std::unordered_map<SCConfigTableObserver*, ObserverPlaces> places;
  // Of each observer that only reads, the places of the records it may be the last for.
  std::unordered_map<SCConfigTableObserver*, ObserverPlaces> lastPlaces;
  if (isFullSync) {
    for (const auto& [type, observer] : registry.byType) places[observer];
  }
  // The places come from the runs, without a visit to each record but for the types of an
  // observer that selects: the places of a run's observers are found once per type met (the
  // maps' elements keep their addresses as they grow).
  struct Selecting {
    const SCConfigTableObserver* observer;
    ObserverPlaces* places;
    ObserverPlaces* last;  // its lastPlaces; null when it is not lent or never the last
  };
  std::optional<int32_t> runType;
  std::vector<ObserverPlaces*> runPlaces;
  std::vector<Selecting> runSelecting;
  ObserverPlaces* runLast = nullptr;
  size_t index = 0;
  for (const TypeRun& run : runs) {
    const int32_t type = static_cast<int32_t>(run.type);
    if (runType != type) {
      runType = type;
      runPlaces.clear();
      runSelecting.clear();
      runLast = nullptr;
      const auto observers = ofType.find(type);
      if (observers != ofType.end()) {
        const LastRecipient::OfType& of = *lastRecipient.Of(run.type);
        for (SCConfigTableObserver* const observer : observers->second) {
          ObserverPlaces* const list = &places[observer];
          if (!observer->SelectsRecords()) {
            runPlaces.push_back(list);
            continue;
          }
          const bool mayBeLast = observer->ReadsRecordsOnly() &&
                                 std::find(of.selecting.begin(), of.selecting.end(), observer) != of.selecting.end();
          runSelecting.push_back({observer, list, mayBeLast ? &lastPlaces[observer] : nullptr});
        }
        if (of.last != nullptr && of.last->ReadsRecordsOnly()) runLast = &lastPlaces[of.last];
      }
    }
    for (ObserverPlaces* list : runPlaces) list->Add(run.first, run.count, index);
    if (runLast != nullptr) runLast->Add(run.first, run.count, index);
    if (!runSelecting.empty()) {
      Place record = run.first;
      for (size_t i = 0; i < run.count; ++i, ++record) {
        for (const Selecting& selecting : runSelecting) {
          if (!selecting.observer->Reads(*record)) continue;
          selecting.places->Add(record, 1, index + i);
          if (selecting.last != nullptr) selecting.last->Add(record, 1, index + i);
        }
      }
    }
    index += run.count;
  }
  // Whether updates holds its records in their first order (lent records that came back lie
  // at its end).
  bool inOrder = true;
  for (size_t i = 0; i < registry.order.size(); ++i) {
    SCConfigTableObserver* const observer = registry.order[i];
    auto entry = places.find(observer);
    if (entry == places.end()) continue;
    // An observer that only reads is lent the records it is not the last for and gives them
    // back after its call: later observers find them through their places, wherever they lie.
    // One that gets every record in order is lent the whole list and drops the records it is
    // the last for after its call.
    const bool lend = observer->ReadsRecordsOnly();
    const bool whole = lend && inOrder && entry->second.size() == updates.size();
    std::list<CairnDBUpdateMsg> list;
    size_t lent = 0;
    if (whole) {
      list.swap(updates);
    } else {
      if (lend && inOrder) {
        // The lent records come back at the end: the later observers' runs become places first.
        for (size_t j = i + 1; j < registry.order.size(); ++j) {
          const auto later = places.find(registry.order[j]);
          if (later != places.end()) later->second.List();
        }
      }
      entry->second.ForEach([&](const Place record) {
        const bool last = lastRecipient(*record) == observer;
        if (last || lend) {
          list.splice(list.end(), updates, record);
          if (!last) ++lent;
        } else {
          list.push_back(*record);
        }
      });
      if (lent > 0) inOrder = false;
    }
    entry->second = ObserverPlaces();
    // The records before upTo, read for the last time: the lent ones go back in their order
    // (after any handed back before them), the others are freed.
    bool early = false;  // some were handed back so
    auto handBackFront = [&](std::list<CairnDBUpdateMsg>::iterator upTo) {
      if (upTo == list.begin()) return;
      std::list<CairnDBUpdateMsg> read;
      read.splice(read.end(), list, list.begin(), upTo);
      for (auto next = read.begin(); lend && (whole || lent > 0) && next != read.end();) {
        const auto record = next++;
        if (lastRecipient(*record) == observer) continue;
        updates.splice(updates.end(), read, record);
        if (!whole) --lent;
      }
      FreeRecords(read);
      early = true;
    };
    // What follows the observer's read of its list.
    auto handBack = [&] {
      const auto taken = lastPlaces.find(observer);
      if (whole && !early) {
        if (taken != lastPlaces.end()) {
          taken->second.ForEach([&](const Place record) {
            if (lastRecipient(*record) == observer) list.erase(record);
          });
        }
        updates.splice(updates.end(), list);  // updates is empty
      } else {
        // The lent records go back; those the observer was the last for go with its list (after
        // an early hand-back the places of those may be gone: each record is asked).
        handBackFront(list.end());
      }
      if (taken != lastPlaces.end()) lastPlaces.erase(taken);
    };
    ObserverCall call{&list, calls_, std::move(handBack), handBackFront};  // handBack calls the local one
    const ScopedDelayLogger delay(
        runtime ? "ConfigCache NotifyRuntimeStateObservers" : "ConfigCache NotifyDesiredStateObservers",
        InstrumentFlags.configCache);
    {
      // While the call is under way, the observer may hand its list back early.
      calls_ = &call;
      struct Under {
        ObserverCall*& calls;
        ObserverCall* outer;
        ~Under() { calls = outer; }
      } under{calls_, call.outer};
      if (runtime) {
        observer->ProcessConfigRuntimeStateUpdate(list, isFullSync);
      } else {
        const xal::wft::WorkflowUtil span("StateCacheConfigTable.NotifyDesiredStateObservers", kSpanLevel);
        observer->ProcessConfigDesiredStateUpdate(list, isFullSync);
      }
    }
    call.HandBack();
  }
}

void StateCacheConfigTable::ReleaseRecords(std::list<CairnDBUpdateMsg>& list) {
  if (calls_ != nullptr && calls_->list == &list) calls_->HandBack();
}

void StateCacheConfigTable::ReleaseRecords(std::list<CairnDBUpdateMsg>& list,
                                           std::list<CairnDBUpdateMsg>::iterator upTo) {
  if (calls_ != nullptr && calls_->list == &list) calls_->HandBackFront(upTo);
}

void StateCacheConfigTable::NotifyDesiredStateObservers(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  NotifyDesired(updates, RunsOf(updates), isFullSync);
}

void StateCacheConfigTable::NotifyDesired(std::list<CairnDBUpdateMsg>& updates, const TypeRuns& runs,
                                          bool isFullSync) {
  ++desiredNotifications_;
  Notify(desiredObservers_, updates, runs, isFullSync, false);
}

void StateCacheConfigTable::NotifyRuntimeStateObservers(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  const xal::wft::WorkflowUtil span("StateCacheConfigTable.NotifyRuntimeStateObservers", kDetailSpanLevel);
  Notify(runtimeObservers_, updates, RunsOf(updates), isFullSync, true);
}

}  // namespace Havlo
