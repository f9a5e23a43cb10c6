// The L2 table and VTEP queries over the L2 cache's desired ("remote") and runtime ("local")
// halves.
#include <boost/thread/lock_guard.hpp>
#include <optional>

#include "cli/CliCommandTable.h"
#include "cairndb/decoder/L2Types.h"
#include "cli/CliJson.h"
#include "cli/CliServerImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/L2StateCacheEntry.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace cdb = ostrad::xal::cairndb;

namespace {

using Values = std::list<std::string>;
using Entries = std::list<L2StateCacheEntry>;

CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }

// The two families are tested separately, so an address that has both gives two members and one
// that has neither gives none.
void PutAddress(Json& o, const char* v4, const char* v6, const cdb::IpAddressMsg& ip) {
  if (ip.has_ipv4()) o.Put(v4, Ipv4Text(ip.ipv4()));
  if (ip.has_ipv6()) o.Put(v6, Ipv6Text(ip.ipv6(), Ipv6Form::kFull));
}

// The VTEP members of a routing domain's VTEP (without "uuid").
Json RoutingDomainVtep(const cdb::LogSwitchVtepEntryMsg& vtep) {
  // Fields missing from the message are left out of the object, not written as empty or zero.
  Json o = Json::Object();
  if (vtep.has_vtep_ip()) PutAddress(o, "vtep_ip", "vtep_ipv6", vtep.vtep_ip());
  if (vtep.has_segment_id()) PutAddress(o, "segment_id", "segment_id_v6", vtep.segment_id());
  if (vtep.has_tn_binding_type()) o.Put("encap_type", TransportBindingName(vtep.tn_binding_type()));
  return o;
}

// Node types 4 and 10 form one group: flag true keeps only those, false keeps all others. An entry
// without a node type is kept either way.
bool KeptByNodeType(const cdb::LogSwitchVtepEntryMsg& vtep, bool flag) {
  if (!vtep.has_node_type()) return true;
  const bool edge = vtep.node_type() == 4 || vtep.node_type() == 10;
  return flag ? edge : !edge;
}

// Each value is a serialized message whose type follows from propertyType, so the two must come
// from the same query. The ipv6 argument matters only for L2_VM_IP and flag only for L2_VTEP.
void L2ValuesToJson(const Values& values, uint32_t propertyType, bool ipv6, bool flag, Json& array) {
  for (const std::string& value : values) {
    Json o = Json::Object();
    switch (propertyType) {
      case L2::L2_VM_IP: {
        cdb::LogSwitchIpEntryMsg entry;
        entry.ParseFromString(value);
        // The entry must have an address of the requested family. One that lacks it gets neither
        // "ip" nor "mac" but still adds an empty object to the array.
        const bool has = entry.has_ip() && (ipv6 ? entry.ip().has_ipv6() : entry.ip().has_ipv4());
        if (has) {
          o.Put("ip", ipv6 ? Ipv6Text(entry.ip().ipv6(), Ipv6Form::kFull) : Ipv4Text(entry.ip().ipv4()));
          if (entry.mac().has_mac()) o.Put("mac", MacText(entry.mac().mac()));
        }
        break;
      }
      case L2::L2_VM_MAC: {
        cdb::LogSwitchMacEntryMsg entry;
        entry.ParseFromString(value);
        // An unset submessage reads as its default instance, so asking has_mac() on it is enough;
        // there is no need to ask first whether the entry has a mac.
        if (entry.mac().has_mac()) o.Put("vm_mac", MacText(entry.mac().mac()));
        if (entry.has_vtep_ip()) PutAddress(o, "vtep_ip", "vtep_ipv6", entry.vtep_ip());
        if (entry.vtep_mac().has_mac()) o.Put("vtep_mac", MacText(entry.vtep_mac().mac()));
        break;
      }
      case L2::L2_VTEP: {
        cdb::LogSwitchVtepEntryMsg vtep;
        vtep.ParseFromString(value);
        // This continue belongs to the for loop and skips the Add below. A break would only leave
        // the switch and append an empty object for the filtered VTEP.
        if (!KeptByNodeType(vtep, flag)) continue;
        if (vtep.has_vtep_ip()) PutAddress(o, "vtep_ip", "vtep_ipv6", vtep.vtep_ip());
        if (vtep.vtep_label().has_device_name()) o.Put("dev_name", vtep.vtep_label().device_name());
        if (vtep.vtep_label().has_label()) o.PutInt("vtep_label", vtep.vtep_label().label());
        if (vtep.has_segment_id()) PutAddress(o, "segment_id", "segment_id_v6", vtep.segment_id());
        if (vtep.vtep_mac().has_mac()) o.Put("vtep_mac", MacText(vtep.vtep_mac().mac()));
        break;
      }
      case L2::L2_VTEP_GROUP_LABEL: {
        cdb::VtepLabelMsg label;
        label.ParseFromString(value);
        HAVLO_LOG(kLogInfo, "L2_VTEP_GROUP_LABEL");
        HAVLO_LOG(kLogInfo, "label %1", label.label());
        o.PutInt("tep_group_label", label.label());
        break;
      }
      default:
        continue;
    }
    array.Add(std::move(o));
  }
}

std::string RdUuidText(const std::string& objectId) {
  cdb::UuidMsg id;
  id.ParseFromString(objectId);
  // Both halves must be present. Otherwise the error is logged and the text of a default Uuid is
  // used, so the entry still appears in the reply.
  if (!id.has_hi() || !id.has_lo()) {
    HAVLO_LOG(kLogError, "UUID has no value").AddTag("errorCode:LCP00704");
    return Uuid().ToString();
  }
  return Uuid(id).ToString();
}

// Entries of other property types are passed over. With groups null, the labels go into the vteps
// array among the VTEPs, where only their members tell them apart.
void RoutingDomainEntriesToJson(const Entries& entries, Json& vteps, Json* groups) {
  for (const L2StateCacheEntry& entry : entries) {
    if (entry.propertyType == L2::L2_VTEP) {
      cdb::LogSwitchVtepEntryMsg vtep;
      vtep.ParseFromString(entry.propertyValue);
      Json o = RoutingDomainVtep(vtep);
      o.Put("uuid", RdUuidText(entry.objectId));
      vteps.Add(std::move(o));
    } else if (entry.propertyType == L2::L2_VTEP_GROUP_LABEL) {
      cdb::VtepLabelMsg label;
      label.ParseFromString(entry.propertyValue);
      Json o = Json::Object();
      o.Put("uuid", RdUuidText(entry.objectId)).PutInt("tep_group_label", label.label());
      (groups != nullptr ? *groups : vteps).Add(std::move(o));
    }
  }
}

// Queries one half under the mutex; false when the table is absent or has nothing.
bool Query(const CliServerImpl& server, bool desired, const std::string& key, uint32_t propertyType, Values* out) {
  StateCacheL2Table* table = server.GetL2Table();
  if (table == nullptr) return false;
  // Held for the query alone; callers decode the strings copied to *out after it is released.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // The table takes the property type by address; what it gets is the address of this function's
  // own copy.
  return desired ? table->QueryDesiredProperties(key, &propertyType, out)
                 : table->QueryRuntimeProperties(key, &propertyType, out);
}

bool QueryObjects(const CliServerImpl& server, bool desired, int32_t objectType, Entries* out) {
  StateCacheL2Table* table = server.GetL2Table();
  if (table == nullptr) return false;
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  return desired ? table->QueryDesiredObjectsByType(objectType, out) : table->QueryRuntimeObjectsByType(objectType, out);
}

std::string BuildL2PropertyJson(const CliServerImpl& server, const Uuid& id, uint32_t propertyType, bool ipv6,
                                bool flag) {
  // The table is asked by the serialized UuidMsg, not by the UUID's text, so the id is packed into
  // a message first.
  cdb::UuidMsg msg;
  msg.set_hi(id.high);
  msg.set_lo(id.low);
  const std::string key = msg.SerializeAsString();
  Json out = Json::Object();
  Values remote;
  // The two halves are independent: one that is absent or empty is logged and its member left out,
  // while the other is still reported. If both are missing the reply is {}, not an error.
  if (Query(server, true, key, propertyType, &remote) && !remote.empty()) {
    Json array = Json::Array();
    L2ValuesToJson(remote, propertyType, ipv6, flag, array);
    out.Put("remote_cache", std::move(array));
  } else {
    HAVLO_LOG(kLogError, "CLI: Get L2 property %1 from remote cache fail for objectID %2", propertyType, id.ToString())
        .AddTag("errorCode:LCP00704");
  }
  // Group labels are a property of their own, so a VTEP query needs this second lookup. It asks
  // the desired half only, and finding none is not logged.
  if (propertyType == L2::L2_VTEP) {
    Values labels;
    if (Query(server, true, key, L2::L2_VTEP_GROUP_LABEL, &labels) && !labels.empty()) {
      Json array = Json::Array();
      // The false is only a placeholder, since the node type filter is not applied to labels.
      L2ValuesToJson(labels, L2::L2_VTEP_GROUP_LABEL, ipv6, false, array);
      out.Put("remote_tn_tep_group_cache", std::move(array));
    }
  }
  Values local;
  if (Query(server, false, key, propertyType, &local) && !local.empty()) {
    Json array = Json::Array();
    L2ValuesToJson(local, propertyType, ipv6, flag, array);
    out.Put("local_cache", std::move(array));
  } else {
    HAVLO_LOG(kLogError, "CLI: Get L2 property %1 from local cache fail for objectID %2", propertyType, id.ToString())
        .AddTag("errorCode:LCP00704");
  }
  return out.Text();
}

// What sets one switch table command apart from the others; HandleL2SwitchTable serves them all.
struct SwitchTable {
  const char* command;
  uint32_t propertyType;
  bool ipv6;
  const char* logText;
  const char* error;
};
// L2arp and L2ND read the same property and differ only in the address family they show. They also
// share the same error text.
constexpr SwitchTable kSwitchTables[] = {
    {"havlo/statecache/L2arp", L2::L2_VM_IP, false, "CLI: arp table json %1", "Query logical switch ARP Table fail"},
    {"havlo/statecache/L2mac", L2::L2_VM_MAC, false, "CLI: mac table json %1", "Query logical switch MAC Table fail"},
    {"havlo/statecache/L2vtep", L2::L2_VTEP, false, "CLI: vtep table json %1", "Query logical switch VTEP Table fail"},
    {"havlo/statecache/L2ND", L2::L2_VM_IP, true, "CLI: nd table json %1", "Query logical switch ARP Table fail"},
};

}  // namespace

void HandleL2SwitchTable(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  // Made a std::string so that the comparison with the table's command is by content, not by
  // address.
  const std::string command = argv[0];
  for (const SwitchTable& t : kSwitchTables) {
    if (command != t.command) continue;
    Uuid id;
    if (!id.FromString(argv[1])) {
      HAVLO_LOG(kLogError, "CLI: LS UUID invalid %1", Outside(argv[1])).AddTag("errorCode:LCP00703");
      CliReplyError(conn, t.error);
      return;
    }
    // Only the VTEP command reads a second argument, and only the exact word "True" sets the flag;
    // "true" or "1" leaves it false. argc is tested before argv[2] is read.
    const bool flag = t.propertyType == L2::L2_VTEP && argc > 2 && std::string(argv[2]) == "True";
    CliReplyLogged(conn, t.logText, BuildL2PropertyJson(Server(context), id, t.propertyType, t.ipv6, flag));
    return;
  }
  CliReplyError(conn, "unknown command");
}

void HandleRdVteps(Unixctl::Connection* conn, int, const char*[], void* context) {
  Entries entries;
  // Unlike the per-switch tables, an empty result is an error reply here.
  if (!QueryObjects(Server(context), true, 28, &entries) || entries.empty()) {
    HAVLO_LOG(kLogError, "CLI: Get RD VTEPs fail").AddTag("errorCode:LCP00702");
    CliReplyError(conn, "Query RD VTEPs fail");
    return;
  }
  Json vteps = Json::Array();
  Json groups = Json::Array();
  // Passing &groups keeps the labels out of the VTEP array, so the reply has one list for each.
  RoutingDomainEntriesToJson(entries, vteps, &groups);
  Json out = Json::Object();
  out.Put("remote_vteps", std::move(vteps)).Put("remote_tep_groups", std::move(groups));
  CliReplyLogged(conn, "CLI: RD VTEPs json %1", out.Text());
}

void HandleRdVtepsOfUuid(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  Uuid id;
  if (!id.FromString(argv[1])) {
    HAVLO_LOG(kLogError, "CLI: RD UUID invalid %1", Outside(argv[1])).AddTag("errorCode:LCP00703");
    CliReplyError(conn, "Query Routing Domain fail");
    return;
  }
  cdb::UuidMsg msg;
  msg.set_hi(id.high);
  msg.set_lo(id.low);
  const std::string key = msg.SerializeAsString();
  Values vtepValues;
  Values labelValues;
  // The results of both queries are ignored on purpose of the next test: what counts is whether
  // either list has something. One VTEP without labels, or one label without VTEPs, is enough for
  // a good reply, in which the other list is empty.
  Query(Server(context), true, key, L2::L2_VTEP, &vtepValues);
  Query(Server(context), true, key, L2::L2_VTEP_GROUP_LABEL, &labelValues);
  if (vtepValues.empty() && labelValues.empty()) {
    HAVLO_LOG(kLogError, "CLI: Get RD VTEPs uuid fail").AddTag("errorCode:LCP00702");
    CliReplyError(conn, "Query RD VTEPs uuid fail");
    return;
  }
  // The rows carry no "uuid", unlike those of HandleRdVteps, because the caller named the one
  // routing domain asked for.
  Json vteps = ArrayOf(vtepValues, [](const std::string& value) {
    cdb::LogSwitchVtepEntryMsg vtep;
    vtep.ParseFromString(value);
    return RoutingDomainVtep(vtep);
  });
  Json groups = ObjectArray(labelValues, [](Json& o, const std::string& value) {
    cdb::VtepLabelMsg label;
    label.ParseFromString(value);
    o.PutInt("tep_group_label", label.label());
  });
  Json out = Json::Object();
  out.Put("remote_vteps", std::move(vteps)).Put("remote_tep_groups", std::move(groups));
  CliReplyLogged(conn, "CLI: RD VTEPs uuid json %1", out.Text());
}

void HandleDrVtep(Unixctl::Connection* conn, int, const char*[], void* context) {
  Entries entries;
  // The false asks the runtime half; the other object queries in these handlers ask the desired
  // half.
  if (!QueryObjects(Server(context), false, 26, &entries) || entries.empty()) {
    HAVLO_LOG(kLogError, "CLI: Get Local DR VTEP fail").AddTag("errorCode:LCP00702");
    CliReplyError(conn, "Query Local DR VTEP fail");
    return;
  }
  Json vteps = Json::Array();
  // With no separate group array, any label entries land in "local_vtep" together with the VTEPs.
  RoutingDomainEntriesToJson(entries, vteps, nullptr);
  Json out = Json::Object();
  out.Put("local_vtep", std::move(vteps));
  CliReplyLogged(conn, "CLI: Local DR VTEP json %1", out.Text());
}

void HandleTnTepGroup(Unixctl::Connection* conn, int, const char*[], void* context) {
  Entries entries;
  if (!QueryObjects(Server(context), true, 162, &entries) || entries.empty()) {
    HAVLO_LOG(kLogError, "CLI: Get VTEP GROUP fail").AddTag("errorCode:LCP00702");
    CliReplyError(conn, "Query VTEP GROUP fail");
    return;
  }
  Json groups = Json::Array();
  for (const L2StateCacheEntry& entry : entries) {
    // Objects of this type may come with other properties, whose values would not decode as a
    // VtepGroupMsg.
    if (entry.propertyType != L2::L2_VTEP_GROUP) continue;
    cdb::VtepGroupMsg group;
    group.ParseFromString(entry.propertyValue);
    Json o = Json::Object();
    // Only groups of type 3 get members. A group of another type still adds an empty object, so
    // the array has one element for each group entry.
    if (group.group_type() == 3) {
      Json members = ObjectArray(group.vtep_entries(), [](Json& m, const auto& vtep) {
        if (vtep.has_vtep_ip()) PutAddress(m, "vtep_ip", "vtep_ipv6", vtep.vtep_ip());
        // The label and the MAC are written without asking whether they are set, so a missing one
        // shows its default value. The two addresses are left out when missing.
        m.PutInt("vtep_label", vtep.vtep_label().label());
        if (vtep.has_segment_id()) PutAddress(m, "segment_id", "segment_id_v6", vtep.segment_id());
        m.Put("vtep_mac", MacText(vtep.vtep_mac().mac()));
      });
      o.PutInt("tep_group_label", group.label()).Put("vteps", std::move(members));
    }
    groups.Add(std::move(o));
  }
  Json out = Json::Object();
  out.Put("vtep_groups", std::move(groups));
  CliReplyLogged(conn, "CLI: VTEP GROUP json %1", out.Text());
}

}  // namespace Havlo
