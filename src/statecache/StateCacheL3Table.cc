#include "statecache/StateCacheL3Table.h"

#include <algorithm>
#include <boost/thread/locks.hpp>
#include <iterator>
#include <memory>
#include <vector>

#include "cairndb/decoder/L3Types.h"
#include "link/MessageLogText.h"
#include "runtime/DelayLogger.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/L3CacheStore.h"
#include "tables/InstrumentFlags.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using l3store::ById;
using l3store::ByValue;
using l3store::ByVersion;

namespace {

constexpr const char* kUnfit = "errorCode:LCP00922";
constexpr const char* kMultiple = "errorCode:LCP00919";

// Values are outside input and may be binary: error records print them as hexadecimal digits,
// as many as one outside text of a record holds.
std::string HexText(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t shown = std::min(bytes.size(), kLogTextLimit / 2);
  std::string text;
  text.reserve(shown * 2);
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 0xf]);
  }
  if (shown < bytes.size()) text += LogCutMark(bytes.size());
  return text;
}

CairnDBUpdateMsg Change(uint32_t objectType, const std::string& objectId, uint32_t operation, uint32_t propertyType,
                        const std::string& value) {
  return CairnDBUpdateMsg(objectType, objectId, operation, propertyType, value);
}

}  // namespace

StateCacheL3Table::StateCacheL3Table() : store_(std::make_unique<Store>()) {}

StateCacheL3Table::~StateCacheL3Table() = default;

void StateCacheL3Table::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  GlobalLock lock(*GlobalRecursiveMutex());
  ScopedDelayLogger delay("L3Cache UpdateDesiredState", InstrumentFlags.l3Cache);
  const uint32_t oldVersion = version_;
  if (isFullSync && !updates.empty()) ++version_;

  std::list<CairnDBUpdateMsg> changes;
  for (const CairnDBUpdateMsg& record : updates) {
    switch (record.operation) {
      case OPERATION_UPDATE:
      case OPERATION_DELETE:
        ApplySingleValue(record, isFullSync, changes);
        break;
      case OPERATION_APPEND:
      case OPERATION_REMOVE:
        ApplyListValue(record, isFullSync, changes);
        break;
      default:
        HAVLO_LOG(kLogError, "Object %1 property %2, invalid operation %3", UuidBytesToString(record.objectId),
                  record.propertyType, record.operation)
            .AddTag(kUnfit);
        break;
    }
  }
  if (isFullSync) Purge(oldVersion, changes);
  if (isFullSync || !changes.empty()) NotifyDesiredStateObservers(changes, isFullSync);
}

void StateCacheL3Table::ApplySingleValue(const CairnDBUpdateMsg& r, bool isFullSync,
                                         std::list<CairnDBUpdateMsg>& changes) {
  const std::string idText = UuidBytesToString(r.objectId);
  if (isFullSync && r.operation != OPERATION_UPDATE) {
    HAVLO_LOG(kLogError, "Object %1 property %2, invalid op type %3 for full sync", idText, r.propertyType, r.operation)
        .AddTag(kUnfit);
    return;
  }
  const Found found = store_->OfProperty(r.objectId, r.propertyType);
  if (found.empty()) {
    if (r.operation == OPERATION_UPDATE) {
      HAVLO_LOG(kLogDebug, "Object %1 property %2, value add", idText, r.propertyType);
      store_->Add(StateCacheEntry(r.objectId, r.objectType, r.propertyType, r.propertyValue, version_));
      changes.push_back(Change(r.objectType, r.objectId, OPERATION_UPDATE, r.propertyType, r.propertyValue));
    } else {
      HAVLO_LOG(kLogError, "Object %1 property %2, delete non-existing entry", idText, r.propertyType).AddTag(kUnfit);
      Dump();
    }
    return;
  }
  if (found.size() > 1) {
    HAVLO_LOG(kLogError, "Object %1 property %2, multi-existing entries found", idText, r.propertyType)
        .AddTag(kMultiple);
    Dump();
  }
  auto& entries = store_->entries;
  const auto first = entries.iterator_to(*found.front());
  if (r.operation == OPERATION_UPDATE) {
    if (isFullSync) entries.modify(first, [version = version_](StateCacheEntry& e) { e.fullSyncVersion = version; });
    if (first->propertyValue == r.propertyValue) {
      HAVLO_LOG(kLogDebug, "Object %1 property %2, value not change", idText, r.propertyType);
      return;
    }
    HAVLO_LOG(kLogDebug, "Object %1 property %2, value update", idText, r.propertyType);
    entries.modify(first, [&r](l3store::StoredEntry& e) { e.SetValue(r.propertyValue); });
    changes.push_back(Change(r.objectType, r.objectId, OPERATION_UPDATE, r.propertyType, r.propertyValue));
  } else {
    changes.push_back(Change(r.objectType, r.objectId, OPERATION_DELETE, r.propertyType, first->propertyValue));
    HAVLO_LOG(kLogDebug, "Object %1 property %2, value delete", idText, r.propertyType);
    entries.erase(first);
  }
}

void StateCacheL3Table::ApplyListValue(const CairnDBUpdateMsg& r, bool isFullSync,
                                       std::list<CairnDBUpdateMsg>& changes) {
  const std::string idText = UuidBytesToString(r.objectId);
  if (isFullSync && r.operation != OPERATION_APPEND) {
    HAVLO_LOG(kLogError, "Object %1 property %2, invalid op type %3 for full sync", idText, r.propertyType, r.operation)
        .AddTag(kUnfit);
    return;
  }
  auto& index = store_->entries.get<ByValue>();
  auto [first, last] = index.equal_range(std::make_tuple(r.objectId, r.propertyType, r.propertyValue));
  if (first == last) {
    if (r.operation == OPERATION_APPEND) {
      HAVLO_LOG(kLogDebug, "Object %1 property %2, value append", idText, r.propertyType);
      store_->Add(StateCacheEntry(r.objectId, r.objectType, r.propertyType, r.propertyValue, version_));
      changes.push_back(Change(r.objectType, r.objectId, OPERATION_APPEND, r.propertyType, r.propertyValue));
    } else {
      HAVLO_LOG(kLogError, "Object %1 property %2 value %3, remove non-existing entry", idText, r.propertyType,
                HexText(r.propertyValue))
          .AddTag(kUnfit);
      Dump();
    }
    return;
  }
  if (std::next(first) != last) {
    HAVLO_LOG(kLogError, "Object %1 property %2 value %3, multi-existing entries found", idText, r.propertyType,
              HexText(r.propertyValue))
        .AddTag(kMultiple);
    Dump();
  }
  if (r.operation == OPERATION_APPEND) {
    if (isFullSync) {
      index.modify(first, [version = version_](StateCacheEntry& e) { e.fullSyncVersion = version; });
      return;
    }
    HAVLO_LOG(kLogError, "Object %1 property %2 value %3, append existing entry", idText, r.propertyType,
              HexText(r.propertyValue))
        .AddTag(kUnfit);
    Dump();
    return;
  }
  HAVLO_LOG(kLogDebug, "Object %1 property %2, value remove", idText, r.propertyType);
  index.erase(first);
  changes.push_back(Change(r.objectType, r.objectId, OPERATION_REMOVE, r.propertyType, r.propertyValue));
}

void StateCacheL3Table::Purge(uint32_t version, std::list<CairnDBUpdateMsg>& changes) {
  auto& index = store_->entries.get<ByVersion>();
  auto [first, last] = index.equal_range(version);
  for (auto it = first; it != last; ++it) {
    changes.push_back(Change(it->objectType, it->objectId, OPERATION_DELETE, it->propertyType, it->propertyValue));
  }
  index.erase(first, last);
}

bool StateCacheL3Table::RegisterDesiredStateObserver(SCL3TableObserver* observer) {
  if (observer == nullptr) {
    HAVLO_LOG(kLogDebug, "In L3 RegisterDesiredStateObserver, observer is NULL!");
    return false;
  }
  for (SCL3TableObserver* registered : observers_) {
    if (registered == observer) {
      HAVLO_LOG(kLogDebug, "In L3 RegisterDesiredStateObserver, observer exist!");
      return false;
    }
  }
  observers_.push_back(observer);
  return true;
}

bool StateCacheL3Table::UnregisterDesiredStateObserver(SCL3TableObserver* observer) {
  if (observer == nullptr) {
    HAVLO_LOG(kLogDebug, "In L3 UnregisterDesiredStateObserver, observer is NULL!");
    return false;
  }
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (*it == observer) {
      observers_.erase(it);
      return true;
    }
  }
  HAVLO_LOG(kLogDebug, "In L3 UnregisterDesiredStateObserver, observer not exists!");
  return false;
}

void StateCacheL3Table::NotifyDesiredStateObservers(std::list<CairnDBUpdateMsg>& changes, bool isFullSync) {
  // Walks a copy, skipping observers unregistered meanwhile: an observer may unregister itself
  // or another one during its call.
  const std::vector<SCL3TableObserver*> observers(observers_.begin(), observers_.end());
  for (SCL3TableObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
    ScopedDelayLogger delay("L3Cache NotifyDesiredStateObservers", InstrumentFlags.l3Cache);
    observer->ProcessL3DesiredStateUpdate(changes, isFullSync);
  }
}

void StateCacheL3Table::GetDesiredStateEntries(std::list<StateCacheEntry>* out) const {
  const auto& index = store_->entries.get<ById>();
  out->insert(out->end(), index.begin(), index.end());
}

void StateCacheL3Table::GetCacheSize(uint32_t* size) const {
  GlobalLock lock(*GlobalRecursiveMutex());
  for (const StateCacheEntry& entry : store_->entries.get<ById>()) {
    *size += static_cast<uint32_t>(entry.objectId.capacity() + entry.propertyValue.capacity() + 12);
  }
  HAVLO_LOG(kLogInfo, "L3 desired cache size(bytes): %1", *size);
}

void StateCacheL3Table::Dump() const {
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogDebug)) return;
  Logger(kLogDebug, "Dump L3 remote StateCache");
  for (const StateCacheEntry& entry : store_->entries.get<ById>()) {
    db::UuidMsg id;
    (void)id.ParseFromString(entry.objectId);
    const std::unique_ptr<google::protobuf::Message> value(
        NewMessageByType(entry.propertyValue, static_cast<int32_t>(entry.objectType), entry.propertyType));
    Logger(kLogDebug,
           "ObjectType is : %1, ObjectId is : %2, PropertyType is %3,FullsyncVersion is %4, PropertyValue is %5",
           entry.objectType, MessageLogText(id), entry.propertyType, entry.fullSyncVersion,
           value ? MessageLogText(*value) : std::string());
  }
}

google::protobuf::Message* StateCacheL3Table::NewMessageByType(const std::string& value, int32_t objectType,
                                                               uint32_t propertyType) {
  std::unique_ptr<google::protobuf::Message> message;
  switch (objectType) {
    case L3::LOG_ROUTER_CONFIG:
      message = std::make_unique<db::LogRouterConfigMsg>();
      break;
    case L3::LOG_ROUTER_PORT_CONFIG:
      message = std::make_unique<db::LogRouterPortConfigMsg>();
      break;
    case L3::FIB:
      if (propertyType == L3::L3_FIB_ROUTER_ID) message = std::make_unique<db::UuidMsg>();
      if (propertyType == L3::L3_FIB_IP_PREFIX) message = std::make_unique<db::IpPrefixMsg>();
      if (propertyType == L3::L3_FIB_NEXT_HOP) message = std::make_unique<db::FibNextHopMsg>();
      if (propertyType == L3::L3_FIB_ROUTE_SCOPE) message = std::make_unique<db::RouteScopeMsg>();
      break;
    case L3::ARP_TABLE_CONFIG:
      if (propertyType == L3::L3_ARP_ROUTER_PORT_ID) message = std::make_unique<db::UuidMsg>();
      if (propertyType == L3::L3_ARP_ENTRY) message = std::make_unique<db::ArpEntryMsg>();
      break;
    case L3::PREFIX_LIST:
      message = std::make_unique<db::PrefixListMsg>();
      break;
    case ObjType::BARRIER:
      message = std::make_unique<db::BarrierMsg>();
      break;
    case ObjType::GLOBAL_CONFIG:
      message = std::make_unique<db::GlobalConfigMsg>();
      break;
    case L3::MULTICAST_CONFIG:
      message = std::make_unique<db::MulticastConfigMsg>();
      break;
    case L3::NDRA_PROFILE_CONFIG:
      message = std::make_unique<db::NdraProfileConfigMsg>();
      break;
    case L3::DAD_PROFILE_CONFIG:
      message = std::make_unique<db::DadProfileConfigMsg>();
      break;
    case L3::LOG_ROUTER_PORT_FIB_DAD_STATE:
      message = std::make_unique<db::LogRouterPortFibDadStateMsg>();
      break;
    case L3::MULTICAST_STATIC_ROUTE:
      message = std::make_unique<db::MulticastStaticRouteMsg>();
      break;
    case L3::LOG_ROUTER_PORT_DAD_REQUEST:
      message = std::make_unique<db::LogRouterPortDadRequestMsg>();
      break;
    default:
      break;
  }
  if (message) (void)message->ParseFromString(value);
  return message.release();
}

}  // namespace Havlo
