// The configuration object dumps: desired objects of one type, the decoded port mirror
// sessions and the logical port status table.
#include <boost/thread/lock_guard.hpp>
#include <cstring>
#include <string_view>

#include "cli/CliCommandTable.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cli/CliDumps.h"
#include "cli/CliServerImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/smartnic/SNUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace cdb = ostrad::xal::cairndb;

namespace {

// Ties a command name to the object type it dumps, letting one handler serve them all.
struct TypeDump {
  const char* command;
  uint32_t objectType;
};
// Searched by HandleConfigObjects with the exact command name, for example "havlo/config/lport"
// selects type 2. A command registered for that handler but lacking a row here is answered with
// "unknown command".
constexpr TypeDump kTypeDumps[] = {
    {"havlo/config/lswitch", 1},  {"havlo/config/lport", 2},     {"havlo/config/tnode", 5},
    {"havlo/config/bcluster", 6}, {"havlo/config/mirror", 22},   {"havlo/config/ipfix", 23},
    {"havlo/config/profile", 105}, {"havlo/config/grelation", 11111}, {"havlo/config/container", 31},
};

CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }

std::string UuidOf(const cdb::UuidMsg& id) { return Uuid(id).ToString(); }

// The card's uplink name when the host uplink has a mapping, else the host name.
std::string MappedPnic(const CliServerImpl& server, const std::string& hostPnic) {
  // Filled by the lookup and used just when that reports success. The null test has to come first,
  // because a server may have no SmartNIC operations, in which case the host name is returned.
  std::string cardPnic;
  if (server.GetSnOps() != nullptr && server.GetSnOps()->GetSNPnicByHostPnic(hostPnic, cardPnic)) return cardPnic;
  return hostPnic;
}

// Writes IPv4 as its stored number and IPv6 as text. IPv4 wins when both are set, and an address
// with neither gives an empty object.
Json AddressObject(const cdb::IpAddressMsg& ip) {
  Json out = Json::Object();
  if (ip.has_ipv4()) {
    out.PutInt("ipv4", ip.ipv4());
  } else if (ip.has_ipv6()) {
    out.Put("ipv6", Ipv6Text(ip.ipv6(), Ipv6Form::kFull));
  }
  return out;
}

// Unlike AddressObject, a prefix without IPv4 gets the ipv6 key whether or not that field is set.
// The length is left out when absent, so a missing length can be told from 0.
Json PrefixObject(const cdb::IpPrefixMsg& prefix) {
  Json out = Json::Object();
  if (prefix.has_ipv4()) {
    out.PutInt("ipv4", prefix.ipv4());
  } else {
    out.Put("ipv6", Ipv6Text(prefix.ipv6(), Ipv6Form::kFull));
  }
  if (prefix.has_prefix_length()) out.PutInt("prefix_length", prefix.prefix_length());
  return out;
}

Json IpList(const cdb::PortMirrorIpListMsg& list) {
  Json out = Json::Object();
  out.Put("ip_address", ArrayOf(list.ip_address(), PrefixObject));
  return out;
}

// A missing end leaves its key out rather than repeating the start: port 80 alone gives just start
// 80.
Json PortRange(const cdb::PortMirrorPortRangeMsg& range) {
  Json out = Json::Object();
  out.PutInt("start", range.start());
  if (range.has_end()) out.PutInt("end", range.end());
  return out;
}

// An empty list writes no key at all, so a session shows just the kinds of mirroring it has.
template <class List, class Build>
void PutList(Json& object, const char* name, const List& list, Build build) {
  if (list.empty()) return;
  object.Put(name, ArrayOf(list, build));
}

// Turns one decoded session into JSON, with one key per non-empty session list. The id comes from
// the cache entry as raw UUID bytes, not from the message. Flags are written as 1 or 0, and uplink
// names pass through MappedPnic so that a mapped one appears under the card's name.
Json MirrorSessionJson(const CliServerImpl& server, const std::string& id, const cdb::PortMirrorSessionMsg& session) {
  Json out = Json::Object();
  out.Put("id", UuidBytesToString(id));
  PutList(out, "logical_port_mirror_session", session.logical_port_sessions(), [](const auto& s) {
    Json o = Json::Object();
    o.PutInt("direction", s.direction())
        .Put("source_port_id", UuidOf(s.source_port_id()))
        .Put("destination_port_id", UuidOf(s.destination_port_id()))
        .PutInt("snap_length", s.snap_length())
        .PutInt("logical_lspan", s.logical_lspan() ? 1 : 0);
    return o;
  });
  PutList(out, "uplink_port_mirror_session", session.uplink_port_sessions(), [&server](const auto& s) {
    Json o = Json::Object();
    o.PutInt("direction", s.direction())
        .Put("source_pnic", MappedPnic(server, s.source_pnic()))
        .Put("destination_port_id", UuidOf(s.destination_port_id()))
        .PutInt("snap_length", s.snap_length())
        .PutInt("encapsulated", s.encapsulated() ? 1 : 0);
    return o;
  });
  // Here the uplink is the destination of the mirrored traffic, so the mapping applies to that
  // name and the source is a port id.
  PutList(out, "rspan_src_mirror_session", session.rspan_src_sessions(), [&server](const auto& s) {
    Json o = Json::Object();
    o.PutInt("direction", s.direction())
        .Put("source_port_id", UuidOf(s.source_port_id()))
        .Put("destination_pnic", MappedPnic(server, s.destination_pnic()))
        .PutInt("snap_length", s.snap_length())
        .PutInt("encapsulation_vlan", s.encapsulation_vlan())
        .PutInt("preserve_original_vlan", s.preserve_original_vlan() ? 1 : 0);
    return o;
  });
  PutList(out, "rspan_dest_mirror_session", session.rspan_dst_sessions(), [](const auto& s) {
    Json o = Json::Object();
    o.PutInt("direction", s.direction())
        .Put("destination_port_id", UuidOf(s.destination_port_id()))
        .PutInt("source_vlan", s.source_vlan())
        .PutInt("snap_length", s.snap_length());
    return o;
  });
  // Optional fields are written when set, so an absent key or ERSPAN id differs from 0. The
  // destination is written in any case and is an empty object when it holds no address.
  PutList(out, "l3span_mirror_session", session.l3span_sessions(), [](const auto& s) {
    Json o = Json::Object();
    o.PutInt("type", s.type()).PutInt("direction", s.direction());
    if (s.has_source_port_id()) o.Put("source_port_id", UuidOf(s.source_port_id()));
    if (s.has_source_switch_id()) o.Put("source_switch_id", UuidOf(s.source_switch_id()));
    o.Put("destination", AddressObject(s.destination()));
    if (s.has_key()) o.PutInt("key", s.key());
    if (s.has_erspan_id()) o.PutInt("erspan_id", s.erspan_id());
    o.PutInt("snap_length", s.snap_length());
    // Reduced to a flag: a mirror_stack of 2 is shown as 1.
    if (s.has_mirror_stack()) o.PutInt("mirror_stack", s.mirror_stack() != 0 ? 1 : 0);
    return o;
  });
  // An absent address list or port range leaves its key out, while the protocol and the action are
  // written for each filter.
  PutList(out, "mirror_filter", session.filters(), [](const auto& f) {
    Json o = Json::Object();
    if (f.has_src_ips()) o.Put("src_ips", IpList(f.src_ips()));
    if (f.has_dst_ips()) o.Put("dst_ips", IpList(f.dst_ips()));
    if (f.has_src_ports()) o.Put("src_ports", PortRange(f.src_ports()));
    if (f.has_dst_ports()) o.Put("dst_ports", PortRange(f.dst_ports()));
    o.PutInt("ip_protocol", f.ip_protocol()).PutInt("filter_action", f.filter_action() != 0 ? 1 : 0);
    return o;
  });
  return out;
}

// Pads with blanks but does not cut: "down" in width 8 gets four blanks, and text as long as the
// width or longer is returned unchanged, with no blank before the next column.
std::string Column(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Used for the heading and for each port row, which keeps them aligned. The widths 40, 8, 52, 40
// and 40 make a line of 180 characters plus the newline when every text fits.
std::string StatusLine(const std::string& port, const std::string& status, const std::string& qvSwitch,
                       const std::string& logicalSwitch, const std::string& qvPort) {
  return Column(port, 40) + Column(status, 8) + Column(qvSwitch, 52) + Column(logicalSwitch, 40) +
         Column(qvPort, 40) + "\n";
}

}  // namespace

// Takes the lock just for the query; the rows are built afterwards. The result is not capped, and
// ids are formatted from UUID bytes.
Json BuildConfigObjectsJson(const CliServerImpl& server, uint32_t objectType) {
  std::list<StateCacheEntry> entries;
  if (StateCacheConfigTable* table = server.GetConfigTable()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    table->QueryObjectsByType(objectType, &entries);
  }
  return ConfigEntriesToJson(entries, false);
}

void HandleConfigObjects(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  for (const TypeDump& dump : kTypeDumps) {
    if (std::strcmp(argv[0], dump.command) == 0) {
      Server(context).Reply(conn, BuildConfigObjectsJson(Server(context), dump.objectType).Text());
      return;
    }
  }
  CliReplyError(conn, "unknown command");
}

// Decodes the sessions after the lock is released, working on the collected list. Without a config
// table the reply is an empty array.
void HandleMirrorSessions(Unixctl::Connection* conn, int, const char*[], void* context) {
  CliServerImpl& server = Server(context);
  std::list<StateCacheEntry> entries;
  if (StateCacheConfigTable* table = server.GetConfigTable()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    table->QueryObjectsByType(ObjType::PORT_MIRROR_SESSION, &entries);
  }
  Json out = Json::Array();
  for (const StateCacheEntry& entry : entries) {
    // Property type 0 entries are not read as sessions; without this test each would add a session
    // row of its own.
    if (entry.propertyType == 0) continue;
    cdb::PortMirrorSessionMsg session;
    session.ParseFromString(entry.propertyValue);
    out.Add(MirrorSessionJson(server, entry.objectId, session));
  }
  server.Reply(conn, out.Text());
}

// Replies with a plain text table, not JSON. It keeps the global lock for the whole loop, since
// each row combines several lookups that should describe the same state.
void HandleLportStatus(Unixctl::Connection* conn, int, const char*[], void* context) {
  CliServerImpl& server = Server(context);
  // The counted pointers hold a reference to the table and the app until the handler returns.
  const boost::intrusive_ptr<StateCacheConfigTable> table(server.GetConfigTable());
  const boost::intrusive_ptr<ConfigApp> configApp = server.GetConfigApp();
  // Built before the table test, so a server without a config table still answers with the heading
  // alone.
  std::string text = StatusLine("Logical Port UUID", "Status", "QVSwitch ID", "Logical Switch", "QVPort ID");
  if (table) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    std::vector<std::string> ports;
    table->GetAllLogSwitchPortIds(&ports);
    for (const std::string& portText : ports) {
      // The lookups want the id in different forms: the config app takes the text,
      // GetPropertyValue the message, and GetPortIdByLsp the serialized message.
      cdb::UuidMsg portId;
      StringToUuidMsg(portText, portId);
      std::string qvSwitch;
      if (configApp) configApp->GetQVSwitchIdByLsp(portText, &qvSwitch);
      const std::string qvPort = table->GetPortIdByLsp(portId.SerializeAsString());
      // The default for each failed lookup below. A port is "up" just when both its own and its
      // switch's admin state are found and true, so an enabled port on a disabled switch shows
      // "down".
      std::string status = "down";
      std::string logicalSwitch;
      std::string value;
      if (table->GetPropertyValue(portId, Prop::LSP_SWITCH_ID, &value)) {
        cdb::LogSwitchPortConfigMsg port;
        port.ParseFromString(value);
        logicalSwitch = UuidOf(port.switch_id());
        std::string switchValue;
        std::string portValue;
        // The switch is looked up by the id decoded from the port's own property, which is why
        // that property has to be read first.
        if (table->GetPropertyValue(port.switch_id(), Prop::LS_ADMIN_STATE_UP, &switchValue) &&
            table->GetPropertyValue(portId, Prop::LSP_ADMIN_STATE_UP, &portValue)) {
          cdb::LogSwitchConfigMsg ls;
          ls.ParseFromString(switchValue);
          cdb::LogSwitchPortConfigMsg lsp;
          lsp.ParseFromString(portValue);
          if (ls.admin_state_up() && lsp.admin_state_up()) status = "up";
        }
      }
      text += StatusLine(Uuid(portId).ToString(), status, qvSwitch, logicalSwitch, qvPort);
    }
  }
  server.Reply(conn, text);
}

}  // namespace Havlo
