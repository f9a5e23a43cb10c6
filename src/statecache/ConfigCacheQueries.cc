// Queries of the config cache: entries by type, object or property, typed lookups of switches
// and ports, reverse lookups, the transport switch of a zone or port, VIFs found by IP
// discovery, the message factory and the size report.
#include <algorithm>
#include <boost/thread/recursive_mutex.hpp>
#include <string_view>

#include "cairndb/decoder/ConfigTypes.h"
#include "objecttable/ConfigCacheId.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/ConfigCacheHalf.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/UuidKey.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Parse failures are not reported: the caller gets whatever fields were read before the error, and
// unread fields hold their defaults. Callers therefore treat a damaged value like one with fields
// missing.
template <class M>
M ParseValue(const std::string& value) {
  M message;
  (void)message.ParseFromString(value);
  return message;
}

// The first value of (id, property) parsed as M; false when there is none.
template <class M>
bool FirstValue(const ConfigCacheHalf& half, std::string_view objectId, uint32_t propertyType, M* out) {
  // Goes to the half directly, so a miss is silent here and the value is parsed in place without a
  // copy. Callers that want a log line on a miss write their own.
  const ConfigCacheEntry* entry = half.Find(objectId, propertyType);
  if (entry == nullptr) return false;
  (void)out->ParseFromString(entry->propertyValue);
  // True means the entry exists, not that its value parsed. On false *out is as the caller left
  // it; on true the parse has cleared it first, so nothing the caller had in it survives.
  return true;
}

// Walks the values of one property of a type in index order, parsed as M, until match says
// so; the matching entry's id goes to *id.
template <class M, class Match>
bool FindByValue(const ConfigCacheHalf& half, uint32_t objectType, uint32_t propertyType, Match&& match,
                 db::UuidMsg* id) {
  // A linear scan that parses one message per entry until the match, so its cost grows with the
  // number of objects holding the property. When several values match, the first in index order
  // wins and the rest are never parsed.
  for (const ConfigCacheEntry& entry : half.OfTypeAndProperty(objectType, propertyType)) {
    if (!match(ParseValue<M>(entry.propertyValue))) continue;
    const std::string_view bytes = half.IdOf(entry).View();
    (void)id->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    // *id is written only on this path; a caller that gets false still has its old id.
    return true;
  }
  return false;
}

// The capacity of a std::string copied from one of size bytes: ids and values are counted as the
// strings they were before they moved inline or were shared.
size_t StringCapacity(size_t size) { return std::max(size, std::string().capacity()); }

// Each entry counts as the capacity of its id string, plus that of its value string, plus a fixed
// 12. With a standard library whose empty string has capacity 15, an 18-byte uuid id with a 4-byte
// value gives 18 + 15 + 12 = 45: the short value is rounded up to 15, the id counts as its own
// length.
uint32_t HalfBytes(const ConfigCacheHalf& half) {
  uint32_t bytes = 0;
  for (const ConfigCacheEntry& entry : half.ByVersion()) {
    bytes += static_cast<uint32_t>(StringCapacity(half.IdOf(entry).size()) + StringCapacity(entry.propertyValue.size()) +
                                   12);
  }
  return bytes;
}

// The entries of the object (id and type) appended to out (when not null) as QueryObjectProperties
// gives them, and its log lines.
bool ObjectProperties(const ConfigCacheHalf& half, std::string_view objectId, uint32_t objectType,
                      std::list<StateCacheEntry>* out) {
  // Entries are gathered here first, so out gains nothing when the object turns out not to exist.
  std::list<StateCacheEntry> found;
  // The return value of the walk alone decides whether the object exists. A null out therefore
  // turns the whole function into an existence test that converts no entries, with the same log
  // lines.
  if (!half.ForEachOfObject(objectId, objectType, [&half, &found, out](const ConfigCacheEntry& entry) {
        if (out != nullptr) found.push_back(half.ToEntry(entry));
      })) {
    HAVLO_LOG(kLogDebug, "ConfigCache: object does not exist: [%1][%2]", UuidBytesToString(std::string(objectId)),
              objectType);
    return false;
  }
  HAVLO_LOG(kLogDebug, "ConfigCache: query object [%1] property from desired StateCache",
            UuidBytesToString(std::string(objectId)));
  // Moves the list nodes over without copying the entries. What the caller already had in out
  // stays in front, so results of several queries can be collected in one list.
  if (out != nullptr) out->splice(out->end(), found);
  return true;
}

}  // namespace

// Finds one property across all objects of a type. Results are appended, and out must not be null
// once there is a match, unlike in ObjectProperties.
bool StateCacheConfigTable::QueryObjectPropertyByType(uint32_t objectType, uint32_t propertyType,
                                                      std::list<StateCacheEntry>* out) const {
  const ConfigCacheHalf::Range range = desired_->OfTypeAndProperty(objectType, propertyType);
  if (range.empty()) {
    HAVLO_LOG(kLogDebug, "ConfigCache: object does not exist: objectType %1 propertyType %2",
              ObjTypeToString(objectType), PropertyTypeToString(propertyType));
    return false;
  }
  HAVLO_LOG(kLogDebug, "ConfigCache: query object property from desired StateCache by objectType %1, propertyType %2",
            ObjTypeToString(objectType), PropertyTypeToString(propertyType));
  for (const ConfigCacheEntry& entry : range) {
    // Built from the arguments rather than by ToEntry: the range already fixes both types, so only
    // the id and the value come from the entry. Each result carries the full-sync version of the
    // desired half.
    out->emplace_back(desired_->IdOf(entry).Str(), objectType, propertyType, entry.propertyValue,
                      desiredFullSyncVersion_);
  }
  return true;
}

// Gives one element per entry, not per object: a switch with three properties stored takes three
// elements of out, all with the same id.
bool StateCacheConfigTable::QueryObjectsByType(uint32_t objectType, std::list<StateCacheEntry>* out) const {
  const ConfigCacheHalf::Range range = desired_->OfType(objectType);
  if (range.empty()) {
    HAVLO_LOG(kLogDebug, "ConfigCache: object does not exist: [%1]", objectType);
    return false;
  }
  HAVLO_LOG(kLogDebug, "ConfigCache: query object [%1] property from desired StateCache", objectType);
  for (const ConfigCacheEntry& entry : range) out->push_back(desired_->ToEntry(entry));
  return true;
}

bool StateCacheConfigTable::QueryObjectProperties(const std::string& objectId, uint32_t objectType,
                                                  std::list<StateCacheEntry>* out) const {
  return ObjectProperties(*desired_, objectId, objectType, out);
}

bool StateCacheConfigTable::QueryObjectPropertiesById(const db::UuidMsg& objectId, uint32_t objectType,
                                                      std::list<StateCacheEntry>* out) const {
  // The UuidKey temporary lives until the end of the full expression, so its view stays valid for
  // the whole call. Storing the view in a variable first would leave it dangling.
  return ObjectProperties(*desired_, UuidKey(objectId).View(), objectType, out);
}

// Passes a null list, so no StateCacheEntry is built; the debug line of a property query is still
// logged.
bool StateCacheConfigTable::HasObjectById(const db::UuidMsg& objectId, uint32_t objectType) const {
  return ObjectProperties(*desired_, UuidKey(objectId).View(), objectType, nullptr);
}

// The lookup goes by key alone; hi and lo serve only the log lines and must name the same object
// as key. The result points at the string held for the entry, not at a copy, so it must not be
// used after that entry is changed or removed.
const std::string* StateCacheConfigTable::DesiredValue(std::string_view key, uint64_t hi, uint64_t lo,
                                                      uint32_t propertyType) const {
  return DesiredValueOf(desired_->Find(key, propertyType), hi, lo, propertyType);
}

// The common end of the lookups by key and through DesiredObject, so both log and answer alike. It
// needs no table state, only the entry already found, which may be null.
const std::string* StateCacheConfigTable::DesiredValueOf(const ConfigCacheEntry* entry, uint64_t hi, uint64_t lo,
                                                        uint32_t propertyType) {
  if (entry == nullptr) {
    HAVLO_LOG(kLogDebug, "ConfigCache: property does not exist: %1, %2 with type: %3", static_cast<unsigned long>(hi),
              static_cast<unsigned long>(lo), PropertyTypeToString(propertyType));
    return nullptr;
  }
  // An INVALID_PROPERTY entry records that the object exists and has no value to give. Asking for
  // it yields null even though the entry was found, and only the log line tells this from a
  // missing entry.
  if (propertyType != Prop::INVALID_PROPERTY) return &entry->propertyValue.str();
  HAVLO_LOG(kLogDebug, "ConfigCache: object exists, but property does not exist: %1, %2, %3",
            static_cast<unsigned long>(hi), static_cast<unsigned long>(lo), PropertyTypeToString(propertyType));
  return nullptr;
}

// Copies the value, so the result outlives the entry. On false *value is unchanged.
bool StateCacheConfigTable::GetPropertyValue(const db::UuidMsg& objectId, uint32_t propertyType,
                                             std::string* value) const {
  const std::string* found = DesiredValue(UuidKey(objectId).View(), objectId.hi(), objectId.lo(), propertyType);
  if (found == nullptr) return false;
  *value = *found;
  return true;
}

bool StateCacheConfigTable::GetPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType,
                                             std::string* value) const {
  const std::string* found = FindPropertyValue(hi, lo, propertyType);
  if (found == nullptr) return false;
  *value = *found;
  return true;
}

// The variant without a copy: the pointer refers to the cached string, so the limits given at
// DesiredValue apply.
const std::string* StateCacheConfigTable::FindPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType) const {
  // Builds the key on the stack without a message. For hi = 1, lo = 2 the bytes are 09, 01, seven
  // zeros, 11, 02, seven zeros (hex). Both halves are written even when zero, so the key always
  // has 18 bytes and matches only ids serialised with both fields present.
  const UuidIdBytes key = SerialisedUuidId(hi, lo);
  return DesiredValue(std::string_view(key.data(), key.size()), hi, lo, propertyType);
}

// Resolves the object id once; Value then searches only within the entries found, which pays off
// when several properties of one object are read. The result keeps a plain pointer to the desired
// half and does not own it, so it must not outlive that half. The halves of the uuid go along for
// the log lines.
StateCacheConfigTable::DesiredObject StateCacheConfigTable::FindDesiredObject(uint64_t hi, uint64_t lo) const {
  const UuidIdBytes key = SerialisedUuidId(hi, lo);
  return DesiredObject(desired_.get(), desired_->ObjectOf(std::string_view(key.data(), key.size())), hi, lo);
}

void StateCacheConfigTable::PrefetchDesiredObject(uint64_t hi, uint64_t lo, int depth) const {
  const UuidIdBytes key = SerialisedUuidId(hi, lo);
  PrefetchDesiredObject(std::string_view(key.data(), key.size()), depth);
}

void StateCacheConfigTable::PrefetchDesiredObject(std::string_view id, int depth) const {
  desired_->Prefetch(id, depth);
}

const std::string* StateCacheConfigTable::DesiredObject::Value(uint32_t propertyType) const {
  // Searches the entries already resolved, with no second lookup by id, and returns null in the
  // same cases as DesiredValue.
  return DesiredValueOf(half_->Find(entries_, propertyType), hi_, lo_, propertyType);
}

bool StateCacheConfigTable::GetRuntimePropertyValue(const std::string& objectId, uint32_t propertyType,
                                                    std::string* value) const {
  const ConfigCacheEntry* entry = runtime_->Find(objectId, propertyType);
  if (entry == nullptr) {
    HAVLO_LOG(kLogDebug, "ConfigCache: state does not exist: %1, %2", Outside(objectId),
              PropertyTypeToString(propertyType));
    return false;
  }
  // Here an INVALID_PROPERTY entry counts as success: the function returns true but leaves *value
  // alone. The desired-half GetPropertyValue returns false for the same property, so a caller must
  // set *value beforehand if it reads it after asking for INVALID_PROPERTY.
  if (propertyType != Prop::INVALID_PROPERTY) {
    *value = entry->propertyValue;
    return true;
  }
  HAVLO_LOG(kLogDebug, "ConfigCache: Object %1 with state %2 has no property value", Outside(objectId),
            PropertyTypeToString(propertyType));
  return true;
}

// A property's value is a serialised message of the whole object's type, from which the one field
// is picked. If the field is absent the function still returns true, with a default uuid in *lsId.
bool StateCacheConfigTable::GetLogSwitchIdOfPort(const db::UuidMsg& lspId, db::UuidMsg* lsId) const {
  std::string value;
  if (!GetPropertyValue(lspId, Prop::LSP_SWITCH_ID, &value)) return false;
  *lsId = ParseValue<db::LogSwitchPortConfigMsg>(value).switch_id();
  return true;
}

// True says that the LS_VLAN entry exists; a value without the field yields the message's default
// for vlan.
bool StateCacheConfigTable::GetLogSwitchVlan(const db::UuidMsg& lsId, uint32_t* vlan) const {
  std::string value;
  if (!GetPropertyValue(lsId, Prop::LS_VLAN, &value)) return false;
  *vlan = ParseValue<db::LogSwitchConfigMsg>(value).vlan();
  return true;
}

bool StateCacheConfigTable::GetLogSwitchVni(const db::UuidMsg& lsId, uint32_t* vni) const {
  db::LogSwitchConfigMsg ls;
  // Unlike GetLogSwitchVlan this goes through FirstValue, so the value is not copied before
  // parsing and a miss leaves no log line.
  if (!FirstValue(*desired_, UuidKey(lsId).View(), Prop::LS_VNI, &ls)) return false;
  *vni = ls.vni();
  return true;
}

// lsId is the serialised uuid, the form used as key in the half, not its printable text;
// GetTransportSwitchByLsp passes it that way.
bool StateCacheConfigTable::GetTransportZoneIdOfLogSwitch(const std::string& lsId, db::UuidMsg* tzId) const {
  db::LogSwitchConfigMsg ls;
  if (!FirstValue(*desired_, lsId, Prop::LS_TRANSPORT_ZONE_ID, &ls)) {
    HAVLO_LOG(kLogDebug, "ConfigCache: object does not exist: objectId %1", UuidBytesToString(lsId));
    return false;
  }
  *tzId = ls.transport_zone_id();
  return true;
}

// The result is not always a port id: without an attachment, a vif or a port id in it, the
// printable uuid of the LSP is returned instead. Callers cannot tell the two cases apart from the
// return value.
std::string StateCacheConfigTable::GetPortIdByLsp(const std::string& lspId) const {
  db::LogSwitchPortConfigMsg port;
  // The order matters: FirstValue fills port, and the presence checks after it read what was
  // parsed.
  if (FirstValue(*desired_, lspId, Prop::LSP_ATTACHMENT, &port) && port.attachment().has_vif() &&
      port.attachment().vif().has_port_id()) {
    HAVLO_LOG(kLogDebug, "ConfigCache: Find QVPortID %1 by LSP %2", Outside(port.attachment().vif().port_id()),
              UuidBytesToString(lspId));
    return port.attachment().vif().port_id();
  }
  return UuidBytesToString(lspId);
}

std::string StateCacheConfigTable::GetVifIdByLsp(const std::string& lspId) const {
  db::LogSwitchPortConfigMsg port;
  if (FirstValue(*desired_, lspId, Prop::LSP_ATTACHMENT, &port) && port.attachment().has_vif() &&
      port.attachment().vif().has_vif_id()) {
    HAVLO_LOG(kLogDebug, "ConfigCache: Find VIFID %1 by LSP %2", Outside(port.attachment().vif().vif_id()),
              UuidBytesToString(lspId));
    return port.attachment().vif().vif_id();
  }
  // No fallback to the LSP's own uuid here, in contrast to GetPortIdByLsp: an empty string means
  // no VIF id was found.
  return {};
}

// Scans the LS_VNI values of all switches, as there is no index by VNI. If two switches carry the
// same VNI, the first in index order is returned.
bool StateCacheConfigTable::FindLogSwitchIdByVni(uint32_t vni, db::UuidMsg* lsId) const {
  return FindByValue<db::LogSwitchConfigMsg>(
      *desired_, ObjType::LOG_SWITCH_CONFIG, Prop::LS_VNI, [vni](const auto& ls) { return ls.vni() == vni; }, lsId);
}

bool StateCacheConfigTable::FindLogSwitchIdByVlan(uint32_t vlan, db::UuidMsg* lsId) const {
  return FindByValue<db::LogSwitchConfigMsg>(
      *desired_, ObjType::LOG_SWITCH_CONFIG, Prop::LS_VLAN, [vlan](const auto& ls) { return ls.vlan() == vlan; }, lsId);
}

// Unset submessages read as default instances, so the chain down to vif_id needs no presence
// checks; a port without a vif compares as having an empty id.
bool StateCacheConfigTable::FindLogSwitchPortIdByAttachment(const std::string& attachmentId, db::UuidMsg* lspId) const {
  return FindByValue<db::LogSwitchPortConfigMsg>(
      *desired_, ObjType::LOG_SWITCH_PORT_CONFIG, Prop::LSP_ATTACHMENT,
      [&attachmentId](const auto& port) { return port.attachment().vif().vif_id() == attachmentId; }, lspId);
}

bool StateCacheConfigTable::FindLogSwitchPortIdByLinkAttachment(const db::UuidMsg& linkId, db::UuidMsg* lspId) const {
  return FindByValue<db::LogSwitchPortConfigMsg>(
      *desired_, ObjType::LOG_SWITCH_PORT_CONFIG, Prop::LSP_ATTACHMENT,
      [&linkId](const auto& port) {
        const auto& attachment = port.attachment();
        // The presence checks keep ports without a link out: their link id would read as hi = 0,
        // lo = 0 and so equal an all-zero linkId.
        return attachment.has_link() && attachment.link().has_link_id() &&
               attachment.link().link_id().hi() == linkId.hi() && attachment.link().link_id().lo() == linkId.lo();
      },
      lspId);
}

bool StateCacheConfigTable::GetTransportZoneIdsOfHostSwitch(const std::string& hostSwitchId,
                                                            std::list<db::UuidMsg>* tzIds) const {
  for (const ConfigCacheEntry& entry :
       desired_->OfTypeAndProperty(ObjType::TRANSPORT_NODE_CONFIG, Prop::TN_TRANSPORT_SWITCHES)) {
    const auto node = ParseValue<db::TransportNodeConfigMsg>(entry.propertyValue);
    for (const db::TransportSwitchMsg& transportSwitch : node.transport_switches()) {
      if (transportSwitch.host_switch_id() != hostSwitchId) continue;
      // The first transport switch with this host switch id settles the answer. If it lists no
      // zones the result is false, and later switches or nodes with the same id are not tried.
      if (transportSwitch.transport_zone_ids_size() == 0) return false;
      for (const db::UuidMsg& zone : transportSwitch.transport_zone_ids()) {
        HAVLO_LOG(kLogDebug, "ConfigCache: Host switch Id %1 TZoneId %2", Outside(hostSwitchId),
                  Uuid(zone).ToString());
        tzIds->push_back(zone);
      }
      // Leaves both loops after one switch, so tzIds gets the zones of that switch only, appended
      // to what it held.
      return true;
    }
  }
  return false;
}

void StateCacheConfigTable::GetAllLogSwitchPortIds(std::vector<std::string>* out) const {
  // The INVALID_PROPERTY entry stands for the object itself, so walking that property visits ports
  // without parsing values or meeting a port once per property.
  for (const ConfigCacheEntry& entry :
       desired_->OfTypeAndProperty(ObjType::LOG_SWITCH_PORT_CONFIG, Prop::INVALID_PROPERTY)) {
    // Gives the printable uuid, whereas GetVifDiscoveredBindings hands out the id bytes as stored.
    out->push_back(UuidBytesToString(desired_->IdOf(entry).Str()));
  }
}

void StateCacheConfigTable::GetAllAttachmentIds(std::set<std::string>* ids) const {
  for (const ConfigCacheEntry& entry :
       desired_->OfTypeAndProperty(ObjType::LOG_SWITCH_PORT_CONFIG, Prop::LSP_ATTACHMENT)) {
    // The set drops duplicate ids. Ports whose attachment has no vif all contribute the same empty
    // string, so the result can contain one.
    ids->insert(ParseValue<db::LogSwitchPortConfigMsg>(entry.propertyValue).attachment().vif().vif_id());
  }
}

bool StateCacheConfigTable::GetTransportSwitchByTransportZone(const db::UuidMsg& transportZoneId,
                                                              std::string* hostSwitchId) const {
  // Serialised once, ahead of three nested loops that compare against it.
  const std::string zone = transportZoneId.SerializeAsString();
  for (const ConfigCacheEntry& entry :
       desired_->OfTypeAndProperty(ObjType::TRANSPORT_NODE_CONFIG, Prop::TN_TRANSPORT_SWITCHES)) {
    const auto node = ParseValue<db::TransportNodeConfigMsg>(entry.propertyValue);
    for (const db::TransportSwitchMsg& transportSwitch : node.transport_switches()) {
      for (const db::UuidMsg& id : transportSwitch.transport_zone_ids()) {
        // Zones are equal when their serialised bytes are, rather than by comparing hi and lo. The
        // first switch listing the zone wins, in index order of the nodes and then in the order of
        // the switches within a node.
        if (id.SerializeAsString() != zone) continue;
        *hostSwitchId = transportSwitch.host_switch_id();
        return true;
      }
    }
  }
  return false;
}

// Follows a chain through the desired half: port to logical switch, switch to transport zone, zone
// to host switch. Each broken link logs its own error and ends the search, and *hostSwitchId is
// written only when the last step succeeds.
bool StateCacheConfigTable::GetTransportSwitchByLsp(const std::string& lspId, std::string* hostSwitchId) const {
  db::LogSwitchPortConfigMsg port;
  if (!FirstValue(*desired_, lspId, Prop::LSP_SWITCH_ID, &port)) {
    HAVLO_LOG(kLogError, "ConfigCache: object does not exist: objectId %1", UuidBytesToString(lspId));
    return false;
  }
  // Turns the parsed uuid back into bytes, because the next lookup takes the id in its serialised
  // form.
  const std::string lsId = port.switch_id().SerializeAsString();
  db::UuidMsg zone;
  if (!GetTransportZoneIdOfLogSwitch(lsId, &zone)) {
    HAVLO_LOG(kLogError, "ConfigCache: transport zone does not exist for logSwitch %1", UuidBytesToString(lsId));
    return false;
  }
  if (!GetTransportSwitchByTransportZone(zone, hostSwitchId)) {
    HAVLO_LOG(kLogError, "ConfigCache: qvs does not exist for transport zone %1", Uuid(zone).ToString());
    return false;
  }
  return true;
}

void StateCacheConfigTable::GetVifDiscoveredBindings(std::list<std::string>* vifIds) const {
  constexpr uint32_t kDiscoveredByIpDiscovery = 4;
  // Reads the runtime half, unlike the lookups of switches and ports above, and skips the other
  // properties of each VIF by hand.
  for (const ConfigCacheEntry& entry : runtime_->OfType(ObjType::VIF_STATE)) {
    if (entry.propertyType != Prop::VIF_IP_DISCOVEREDBINDING) continue;
    const auto state = ParseValue<db::VifStateMsg>(entry.propertyValue);
    for (const db::VifDiscoveredBindingMsg& binding : state.discovered_bindings()) {
      if (binding.has_discovery_method() && binding.discovery_method() == kDiscoveredByIpDiscovery) {
        vifIds->push_back(runtime_->IdOf(entry).Str());
        // Leaves the loop over bindings, not the one over VIFs: a VIF with three matching bindings
        // is listed once, and the walk goes on with the next entry.
        break;
      }
    }
  }
}

// Picks the message class by object type and parses value into it; the caller owns the result.
// Null means an unknown type only: a value that fails to parse still returns a message, with the
// fields read so far. A new object type needs a case here, or its values end in the error branch.
std::unique_ptr<google::protobuf::Message> StateCacheConfigTable::NewMessageByObjectType(const std::string& value,
                                                                                         uint32_t objectType) {
  std::unique_ptr<google::protobuf::Message> message;
  switch (objectType) {
    case ObjType::VIF_STATE:
      message = std::make_unique<db::VifStateMsg>();
      break;
    case ObjType::LOG_SWITCH_CONFIG:
      message = std::make_unique<db::LogSwitchConfigMsg>();
      break;
    case ObjType::LOG_SWITCH_PORT_CONFIG:
      message = std::make_unique<db::LogSwitchPortConfigMsg>();
      break;
    case ObjType::TRANSPORT_NODE_CONFIG:
      message = std::make_unique<db::TransportNodeConfigMsg>();
      break;
    case ObjType::BRIDGE_CLUSTER_CONFIG:
      message = std::make_unique<db::BridgeClusterConfigMsg>();
      break;
    case ObjType::PORT_MIRROR_SESSION:
      message = std::make_unique<db::PortMirrorSessionMsg>();
      break;
    case ObjType::IPFIX_CONFIGURATION:
      message = std::make_unique<db::IpfixConfigurationMsg>();
      break;
    // Both container types share one message class, so the type of the returned message does not
    // tell them apart.
    case ObjType::CONTAINER:
    case ObjType::INTERNAL_CONTAINER:
      message = std::make_unique<db::ContainerMsg>();
      break;
    case ObjType::PROFILE:
      message = std::make_unique<db::ProfileMsg>();
      break;
    case ObjType::LOG_SWITCH_PORT_EIP_BINDING:
      message = std::make_unique<db::LogSwitchPortEipBindingMsg>();
      break;
    case ObjType::HOST_SWITCH_SMARTNIC_BACKING:
      message = std::make_unique<db::HostSwitchSmartnicBackingMsg>();
      break;
    case ObjType::NSG_MEMBERSHIP_STATUS:
      message = std::make_unique<db::NsgMembershipStatusMsg>();
      break;
    default:
      HAVLO_LOG(kLogError, "ConfigCache: Invalid object type %1", objectType);
      // Must return here: message is still null, and the parse after the switch dereferences it.
      return nullptr;
  }
  (void)message->ParseFromString(value);
  return message;
}

// Adds to both counters instead of setting them, so the caller must initialise them. The logged
// figures are the totals after adding: a counter that came in as 100 with a half of 45 bytes logs
// 145.
void StateCacheConfigTable::GetCacheSize(uint32_t* runtimeBytes, uint32_t* desiredBytes) const {
  // Held over both walks, so the two halves are measured in the same state. The other queries here
  // take no lock themselves.
  GlobalLock lock(*GlobalRecursiveMutex());
  *runtimeBytes += HalfBytes(*runtime_);
  HAVLO_LOG(kLogInfo, "ConfigCache: Config runtime cache size(bytes): %1", *runtimeBytes);
  *desiredBytes += HalfBytes(*desired_);
  HAVLO_LOG(kLogInfo, "ConfigCache: Config desired cache size(bytes): %1", *desiredBytes);
}

}  // namespace Havlo
