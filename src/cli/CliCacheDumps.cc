// The state-cache dumps: config, L2 and L3 halves as object rows.
#include <boost/thread/lock_guard.hpp>
#include <memory>

#include "cli/CliCommandTable.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "cli/CliDumps.h"
#include "cli/CliServerImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"
#include "statecache/L2StateCacheEntry.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace cdb = ostrad::xal::cairndb;

namespace {

// The row shape shared by the config, L2 and L3 dumps. The two type numbers are shown as names,
// while value must already be readable text: each caller decodes its own property value, since the
// decoding differs per cache.
Json ObjectRow(const std::string& id, uint32_t objectType, uint32_t fullSyncVersion, uint32_t propertyType,
               const std::string& value) {
  Json row = Json::Object();
  row.Put("ObjectID", id)
      .Put("ObjectType", ObjTypeToString(objectType))
      .PutInt("FullSyncVersion", fullSyncVersion)
      .Put("PropertyType", PropertyTypeToString(propertyType))
      .Put("PropertyValue", value);
  return row;
}

// Gives empty text for property type 0, which is not decoded at all, and also when the table
// offers no message for the object type. In both cases the caller still prints the row, so the
// object stays visible in the dump.
std::string ConfigValueText(const StateCacheEntry& entry) {
  if (entry.propertyType == 0) return std::string();
  std::unique_ptr<google::protobuf::Message> message =
      StateCacheConfigTable::NewMessageByObjectType(entry.propertyValue, entry.objectType);
  return message ? message->DebugString() : std::string();
}

// Chooses how the id is shown. With idIsText, or for HOST_SWITCH_SMARTNIC_BACKING objects, the id
// goes out as it is stored; other ids are taken as raw UUID bytes and formatted. Passing the wrong
// flag would treat text as bytes or print raw bytes.
Json ConfigRow(const StateCacheEntry& entry, bool idIsText) {
  const std::string id = idIsText || entry.objectType == ObjType::HOST_SWITCH_SMARTNIC_BACKING ? entry.objectId
                                                                                      : UuidBytesToString(entry.objectId);
  return ObjectRow(id, entry.objectType, entry.fullSyncVersion, entry.propertyType, ConfigValueText(entry));
}

// The cache name is joined into the format here, while %1 and %2 stay for the logger. The count is
// the size of the full list, not the number of rows shown.
void WarnCapped(const char* cache, size_t count) {
  HAVLO_LOG(kLogWarn, (std::string("CliServer: ") + cache + " cache number %1 exceeds the maximum number %2 displayed by havlo cli").c_str(),
            count, kCliDisplayCap);
}

// IPv4 text when the address carries IPv4, else empty.
std::string AddressV4(const cdb::IpAddressMsg& ip) { return ip.has_ipv4() ? Ipv4Text(ip.ipv4()) : std::string(); }
std::string AddressV6(const cdb::IpAddressMsg& ip) {
  return ip.has_ipv6() ? Ipv6Text(ip.ipv6(), Ipv6Form::kFull) : std::string();
}
std::string Mac(const cdb::MacAddressMsg& mac) { return mac.has_mac() ? MacText(mac.mac()) : std::string(); }

// Shared by the single VTEP case and by each member of a VTEP group, so a change here alters both
// outputs. Absent fields leave their key out. An address with IPv4 goes under the plain key alone,
// even if it has IPv6 too; without IPv4 the v6 key is used.
void L2VtepEntryToJson(Json& object, const cdb::LogSwitchVtepEntryMsg& vtep) {
  if (vtep.has_vtep_ip()) {
    if (vtep.vtep_ip().has_ipv4()) {
      object.Put("vtep_ip", AddressV4(vtep.vtep_ip()));
    } else {
      object.Put("vtep_ipv6", AddressV6(vtep.vtep_ip()));
    }
  }
  if (vtep.has_vtep_label()) object.Put("vtep_label", vtep.vtep_label().DebugString());
  if (vtep.has_segment_id()) {
    if (vtep.segment_id().has_ipv4()) {
      object.Put("segment_id", AddressV4(vtep.segment_id()));
    } else {
      object.Put("segment_idv6", AddressV6(vtep.segment_id()));
    }
  }
  if (vtep.has_vtep_mac()) object.Put("vtep_mac", Mac(vtep.vtep_mac()));
  if (vtep.has_tn_binding_type()) object.Put("tn_binding_type", TransportBindingName(vtep.tn_binding_type()));
  // Tests the lowest bit alone: flags 3 give true, flags 2 give false.
  if (vtep.has_vtep_flags()) object.PutBool("bfd_enabled", (vtep.vtep_flags() & 1) != 0);
  if (vtep.has_node_type()) object.Put("node_type", std::to_string(vtep.node_type()));
}

}  // namespace

// Renders the whole list with no row limit; the capped variant below is for lists that may be
// long.
Json ConfigEntriesToJson(const std::list<StateCacheEntry>& entries, bool idIsText) {
  return ArrayOf(entries, [idIsText](const StateCacheEntry& entry) { return ConfigRow(entry, idIsText); });
}

// Stops at kCliDisplayCap rows and logs one warning. Ids are taken as raw UUID bytes here.
Json ConfigEntriesToJsonCapped(const std::list<StateCacheEntry>& entries) {
  Json rows = Json::Array();
  for (const StateCacheEntry& entry : entries) {
    // Tested before adding, so a list of exactly kCliDisplayCap entries is shown in full without a
    // warning; one more entry triggers it.
    if (rows.Size() == kCliDisplayCap) {
      WarnCapped("config", entries.size());
      break;
    }
    rows.Add(ConfigRow(entry, false));
  }
  return rows;
}

// Collects the entries under the global lock and renders them after the guard's block has ended,
// so the slow decoding does not hold up other users of the lock. Without a config table the list
// stays empty and the answer has no rows.
Json BuildConfigCacheJson(const CliServerImpl& server, bool local) {
  std::list<StateCacheEntry> entries;
  if (StateCacheConfigTable* table = server.GetConfigTable()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    if (local) {
      table->GetRuntimeStateEntries(&entries);
    } else {
      table->GetDesiredStateEntries(&entries);
    }
  }
  // The two halves differ in form: runtime entries carry text ids and are shown in full, desired
  // entries carry UUID bytes and are capped.
  return local ? ConfigEntriesToJson(entries, true) : ConfigEntriesToJsonCapped(entries);
}

// Decodes one L2 property by its type and returns JSON as text, which the row then holds as a
// plain string. A type without a case here gives the value "None", so a new L2 property needs its
// own case to become readable.
std::string L2ValueToJsonText(const std::string& value, uint32_t propertyType) {
  Json object = Json::Object();
  switch (propertyType) {
    case L2::L2_VM_IP: {
      cdb::LogSwitchIpEntryMsg entry;
      entry.ParseFromString(value);
      if (entry.has_mac()) object.Put("mac", Mac(entry.mac()));
      // Both keys are written once an address is present; the family it lacks shows as empty text.
      // The MAC case below instead leaves out the key of a missing family.
      if (entry.has_ip()) object.Put("ip", AddressV4(entry.ip())).Put("ipv6", AddressV6(entry.ip()));
      break;
    }
    case L2::L2_VM_MAC: {
      cdb::LogSwitchMacEntryMsg entry;
      entry.ParseFromString(value);
      if (entry.has_vtep_ip()) {
        // Two separate tests, so an address carrying both families yields both keys, unlike in
        // L2VtepEntryToJson.
        if (entry.vtep_ip().has_ipv4()) object.Put("vtep_ip", AddressV4(entry.vtep_ip()));
        if (entry.vtep_ip().has_ipv6()) object.Put("vtep_ipv6", AddressV6(entry.vtep_ip()));
      }
      if (entry.has_vtep_mac()) object.Put("vtep_mac", Mac(entry.vtep_mac()));
      if (entry.has_mac()) object.Put("mac", Mac(entry.mac()));
      break;
    }
    case L2::L2_VTEP: {
      cdb::LogSwitchVtepEntryMsg entry;
      entry.ParseFromString(value);
      L2VtepEntryToJson(object, entry);
      break;
    }
    case L2::L2_VTEP_GROUP_LABEL: {
      cdb::VtepLabelMsg label;
      label.ParseFromString(value);
      if (label.has_device_name()) object.Put("dev_name", label.device_name());
      if (label.has_label()) object.Put("label", std::to_string(label.label()));
      break;
    }
    case L2::L2_VTEP_GROUP: {
      cdb::VtepGroupMsg group;
      group.ParseFromString(value);
      if (group.has_label()) object.Put("id", std::to_string(group.label()));
      if (group.has_transport_zone_id()) object.Put("transport_zone_id", Uuid(group.transport_zone_id()).ToString());
      if (group.has_group_type()) object.Put("type", std::to_string(group.group_type()));
      if (group.has_ha_mode()) object.Put("ha_mode", std::to_string(group.ha_mode()));
      if (group.has_activeness_protocol()) {
        object.Put("activeness_protocol", std::to_string(group.activeness_protocol()));
      }
      Json vteps = Json::Array();
      for (const auto& vtep : group.vtep_entries()) {
        Json one = Json::Object();
        L2VtepEntryToJson(one, vtep);
        vteps.Add(std::move(one));
      }
      // The list is stored as its serialized text, not as a nested array, so a reader has to parse
      // this field once more.
      object.Put("vtep", vteps.Text());
      break;
    }
    default:
      object.Put("value", "None");
      break;
  }
  return object.PrettyText();
}

// Follows the same lock-then-render order as the config dump, but caps both halves, and formats
// ids as UUID bytes in both.
Json BuildL2CacheJson(const CliServerImpl& server, bool local) {
  std::list<L2StateCacheEntry> entries;
  if (StateCacheL2Table* table = server.GetL2Table()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    if (local) {
      table->GetRuntimeStateEntries(&entries);
    } else {
      table->GetDesiredStateEntries(&entries);
    }
  }
  Json rows = Json::Array();
  for (const L2StateCacheEntry& entry : entries) {
    if (rows.Size() == kCliDisplayCap) {
      WarnCapped("L2", entries.size());
      break;
    }
    rows.Add(ObjectRow(UuidBytesToString(entry.objectId), entry.objectType, entry.fullSyncVersion,
                       entry.propertyType, L2ValueToJsonText(entry.propertyValue, entry.propertyType)));
  }
  return rows;
}

// Covers desired entries alone and has no row cap. The message is picked by object type and
// property type together, whereas the config cache needs just the object type. A null message or
// property type 0 leaves the value empty.
Json BuildL3CacheJson(const CliServerImpl& server) {
  std::list<StateCacheEntry> entries;
  if (StateCacheL3Table* table = server.GetL3Table()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    table->GetDesiredStateEntries(&entries);
  }
  return ArrayOf(entries, [](const StateCacheEntry& entry) {
    std::string value;
    if (entry.propertyType != 0) {
      std::unique_ptr<google::protobuf::Message> message(
          StateCacheL3Table::NewMessageByType(entry.propertyValue, static_cast<int32_t>(entry.objectType),
                                              entry.propertyType));
      if (message) value = message->DebugString();
    }
    return ObjectRow(UuidBytesToString(entry.objectId), entry.objectType, entry.fullSyncVersion, entry.propertyType,
                     value);
  });
}

namespace {
// The cast is unchecked, so a handler using it must be registered with the server as its context.
CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }
}  // namespace

void HandleConfigLocal(Unixctl::Connection* conn, int, const char*[], void* context) {
  Server(context).Reply(conn, BuildConfigCacheJson(Server(context), true).Text());
}

void HandleConfigRemote(Unixctl::Connection* conn, int, const char*[], void* context) {
  Server(context).Reply(conn, BuildConfigCacheJson(Server(context), false).Text());
}

void HandleL2Local(Unixctl::Connection* conn, int, const char*[], void* context) {
  Server(context).Reply(conn, BuildL2CacheJson(Server(context), true).Text());
}

void HandleL2Remote(Unixctl::Connection* conn, int, const char*[], void* context) {
  Server(context).Reply(conn, BuildL2CacheJson(Server(context), false).Text());
}

void HandleL3Remote(Unixctl::Connection* conn, int, const char*[], void* context) {
  Server(context).Reply(conn, BuildL3CacheJson(Server(context)).Text());
}

// Joins the five dumps in one object. Each builder takes and releases the lock by itself, so the
// parts may show slightly different moments. The caps of the single commands apply here too.
void HandleCacheTable(Unixctl::Connection* conn, int, const char*[], void* context) {
  const CliServerImpl& server = Server(context);
  Json out = Json::Object();
  out.Put("local_config_cache", BuildConfigCacheJson(server, true));
  out.Put("remote_config_cache", BuildConfigCacheJson(server, false));
  out.Put("local_l2_cache", BuildL2CacheJson(server, true));
  out.Put("remote_l2_cache", BuildL2CacheJson(server, false));
  out.Put("remote_l3_cache", BuildL3CacheJson(server));
  Server(context).Reply(conn, out.Text());
}

}  // namespace Havlo
