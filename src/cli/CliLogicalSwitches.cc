// The logical-switch queries: the desired config cache's switch entries put back together into
// one object per switch.
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "cli/CliCommandTable.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cli/CliDumps.h"
#include "cli/CliJson.h"
#include "cli/CliServerImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace cdb = ostrad::xal::cairndb;

namespace {

// The client gets one of these two general texts for any failure in its query; the particular
// reason, such as a bad id or an unknown vni, goes to the log alone.
constexpr const char* kSwitchesFail = "Query logical switches fail";
constexpr const char* kSwitchFail = "Query logical switch fail";

CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }

// Logged at debug level, since an absent field just means that its key is left out of the reply.
// The text becomes part of the log format, so pass fixed words and not outside data.
void Missing(const char* what) { HAVLO_LOG(kLogDebug, (std::string("CLI: logical switch ") + what + " has no value").c_str()); }

// Adds the one property that a cache entry carries. The value is a serialized LogSwitchConfigMsg,
// and the property type decides which of its fields is read, so a call adds at most one key. An
// entry with an empty value is passed over without a log line.
void LogicalSwitchPropertyToJson(uint32_t propertyType, const std::string& value, Json& object) {
  if (value.empty()) return;
  cdb::LogSwitchConfigMsg ls;
  ls.ParseFromString(value);
  switch (propertyType) {
    case Prop::LS_VNI:
      if (ls.has_vni()) object.PutInt("vni", ls.vni()); else Missing("vni");
      break;
    case Prop::LS_REPLICATION_MODE:
      // Modes 1 and 2 have a text. Any other number is dropped silently, so the reply then has no
      // replication_mode key although the field was set.
      if (!ls.has_replication_mode()) {
        Missing("replication mode");
      } else if (ls.replication_mode() == 1) {
        object.Put("replication_mode", "source node");
      } else if (ls.replication_mode() == 2) {
        object.Put("replication_mode", "unicast mtep");
      }
      break;
    case Prop::LS_TRANSPORT_BINDING: {
      // Indexed directly by the binding number, so slot 0 is a filler and 3 gives "GENEVE". The
      // check for 1 to 3 below keeps the index within the array; extend both together.
      static const char* const kBindings[] = {nullptr, "VXSTT", "VLAN", "GENEVE"};
      if (!ls.has_transport_binding()) {
        Missing("transport binding");
      } else if (ls.transport_binding() >= 1 && ls.transport_binding() <= 3) {
        object.Put("transport_binding", kBindings[ls.transport_binding()]);
      }
      break;
    }
    case Prop::LS_VLAN:
      if (ls.has_vlan()) object.PutInt("vlan_id", ls.vlan()); else Missing("vlan");
      break;
    case Prop::LS_ADMIN_STATE_UP:
      if (ls.has_admin_state_up()) object.PutBool("ls_admin_state_up", ls.admin_state_up()); else Missing("admin state up");
      break;
    case Prop::LS_ROUTING_DOMAIN_ID:
      // An id needs both 64-bit halves. With one of them absent no key is written, and this is
      // logged as an error, unlike the plain fields.
      if (ls.routing_domain_id().has_hi() && ls.routing_domain_id().has_lo()) {
        object.Put("routing_domain_id", Uuid(ls.routing_domain_id()).ToString());
      } else {
        HAVLO_LOG(kLogError, "CLI: logical switch routing domain id has no value").AddTag("errorCode:LCP00704");
      }
      break;
    case Prop::LS_VLAN_TRUNK:
      // Each range becomes a two-element array, so 100 to 200 is written as [100,200] within the
      // outer array. No trunk setting is not worth a log line here.
      if (ls.has_vlan_trunk()) {
        object.Put("trunk_vlan_ranges", ArrayOf(ls.vlan_trunk().ranges(), [](const auto& range) {
                     Json pair = Json::Array();
                     pair.Add(Json::Integer(range.start())).Add(Json::Integer(range.end()));
                     return pair;
                   }));
      }
      break;
    case Prop::LS_SWITCH_NAME:
      if (ls.has_switch_name()) object.Put("switch_name", ls.switch_name()); else Missing("name");
      break;
    case Prop::LS_SUBNET_ACCESS_MODE:
      if (ls.has_subnet_access_mode()) object.PutInt("subnet_access_mode", ls.subnet_access_mode()); else Missing("subnet access mode");
      break;
    case Prop::LS_SEGMENT_PATH:
      if (ls.has_segment_path()) object.Put("segment_path", ls.segment_path()); else Missing("segment path ");
      break;
    default:
      // A type not handled above adds nothing, and the switch is still listed with its other
      // properties.
      HAVLO_LOG(kLogDebug, "CLI: logical switch does not have any property");
      break;
  }
}

// The switch id of an entry, or false (logged) when a half is missing.
bool SwitchId(const StateCacheEntry& entry, std::string* text) {
  // objectId holds the bytes of a serialized UuidMsg, not readable text. On failure the output
  // string is left as it was, so callers must test the result before using it.
  cdb::UuidMsg id;
  id.ParseFromString(entry.objectId);
  if (!id.has_hi() || !id.has_lo()) {
    HAVLO_LOG(kLogError, "CLI: logical switch UUID has no value").AddTag("errorCode:LCP00704");
    return false;
  }
  *text = Uuid(id).ToString();
  return true;
}

// Lexical conversion to 32 bits: an optional sign, then one or more digits that fit.
bool ParseU32(const std::string& text, uint32_t* out) {
  // A minus sign is accepted and wraps modulo 2^32: "-1" gives 4294967295. An empty text, a lone
  // sign, a space or a trailing letter is refused, and then the output is not written.
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return false;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    // Checked after each digit, so before the next one the value is below 2^32 and ten times that
    // plus 9 cannot overflow 64 bits. "4294967295" passes and "4294967296" is refused.
    if (value > 0xffffffffULL) return false;
  }
  *out = negative ? static_cast<uint32_t>(0 - value) : static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Gathers entries by switch, so those of one switch need not be adjacent in the list. The map is
// keyed by the raw id bytes, and the output follows the order of those bytes and not that of the
// cache.
std::string LogicalSwitchesToJson(const std::list<StateCacheEntry>& entries) {
  std::map<std::string, Json> switches;
  for (const StateCacheEntry& entry : entries) {
    if (entry.objectType != ObjType::LOG_SWITCH_CONFIG) continue;
    auto it = switches.find(entry.objectId);
    if (it == switches.end()) {
      std::string id;
      // Skipped before the map is touched, so an undecodable id leaves no empty object in the
      // reply. As nothing is stored for it, each further entry with that id is tried and logged
      // again.
      if (!SwitchId(entry, &id)) continue;
      it = switches.emplace(entry.objectId, Json::Object()).first;
      it->second.Put("uuid", id);
    }
    LogicalSwitchPropertyToJson(entry.propertyType, entry.propertyValue, it->second);
  }
  Json out = Json::Array();
  for (auto& [id, object] : switches) out.Add(std::move(object));
  return out.Text();
}

// Writes into a single object without grouping, so the caller must pass the entries of one switch;
// those of two would be mixed together. If no entry qualifies, the result is an empty object
// without a uuid.
std::string LogicalSwitchToJson(const std::list<StateCacheEntry>& entries) {
  Json object = Json::Object();
  for (const StateCacheEntry& entry : entries) {
    if (entry.objectType != ObjType::LOG_SWITCH_CONFIG) continue;
    std::string id;
    if (!SwitchId(entry, &id)) continue;
    object.Put("uuid", id);
    LogicalSwitchPropertyToJson(entry.propertyType, entry.propertyValue, object);
  }
  return object.Text();
}

void HandleLogicalSwitches(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<StateCacheEntry> entries;
  StateCacheConfigTable* table = Server(context).GetConfigTable();
  // Stays false when there is no table or the copy fails, and both are answered with an error.
  // This differs from the list commands, which answer an empty array when their app is absent.
  bool copied = false;
  if (table != nullptr) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    copied = table->GetDesiredStateEntries(&entries);
  }
  if (!copied) {
    HAVLO_LOG(kLogError, "CLI: Get logical switches fail").AddTag("errorCode:LCP00702");
    CliReplyError(conn, kSwitchesFail);
    return;
  }
  const std::string text = LogicalSwitchesToJson(entries);
  CliReplyLogged(conn, "CLI: logical switches json %1", text);
}

// Works in three steps: turn the given type and value into a switch id, fetch that object's
// entries, and print them. A "uuid" is parsed directly, while "vni" and "vlan" are looked up in
// the desired config cache. Each failing step sends its own error reply and returns, so one
// request gets one answer.
void HandleLogicalSwitch(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  const std::string type = argv[1];
  const std::string value = argv[2];
  StateCacheConfigTable* table = Server(context).GetConfigTable();
  cdb::UuidMsg id;
  if (type == "uuid") {
    Uuid uuid;
    if (!uuid.FromString(value)) {
      HAVLO_LOG(kLogError, "CLI: LS UUID invalid %1", Outside(value)).AddTag("errorCode:LCP00703");
      CliReplyError(conn, kSwitchFail);
      return;
    }
    HAVLO_LOG(kLogDebug, "CLI: Get Logical switch for LS uuid left %1, uuid right %2", uuid.high, uuid.low);
    // The cache is queried with the message form of the id, so the parsed halves are copied over,
    // high to hi and low to lo.
    id.set_hi(uuid.high);
    id.set_lo(uuid.low);
  } else if (type == "vni" || type == "vlan") {
    uint32_t number = 0;
    if (!ParseU32(value, &number)) {
      // The type may be joined into the format because it can only be "vni" or "vlan" at this
      // point; the value from the client is passed as an argument.
      HAVLO_LOG(kLogError, ("CLI: Bad " + type + " value %1").c_str(), Outside(value)).AddTag("errorCode:LCP00703");
      CliReplyError(conn, kSwitchFail);
      return;
    }
    // The mutex is released after this lookup and taken again for the query below. If the object
    // leaves the cache in between, the query no longer finds it and the client gets the error
    // reply.
    bool found = false;
    if (table != nullptr) {
      GlobalLockGuard lock(*GlobalRecursiveMutex());
      found = type == "vni" ? table->FindLogSwitchIdByVni(number, &id) : table->FindLogSwitchIdByVlan(number, &id);
    }
    if (!found) {
      HAVLO_LOG(kLogError, ("CLI: Get LS UUID for " + type + " %1 fail").c_str(), number).AddTag("errorCode:LCP00704");
      CliReplyError(conn, kSwitchFail);
      return;
    }
  } else {
    HAVLO_LOG(kLogError, "CLI: Unknown LS id type %1", Outside(type)).AddTag("errorCode:LCP00703");
    CliReplyError(conn, kSwitchFail);
    return;
  }
  std::list<StateCacheEntry> entries;
  bool queried = false;
  if (table != nullptr) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    // An object the cache holds under another type (a switch port, say) has no switch entries:
    // it answers the empty object, only an id the cache does not hold fails.
    queried = table->QueryObjectPropertiesById(id, ObjType::LOG_SWITCH_CONFIG, &entries) ||
              table->FindDesiredObject(id.hi(), id.lo()).Exists();
  }
  if (!queried) {
    HAVLO_LOG(kLogError, "CLI: Get logical switch fail for %1", Outside(value)).AddTag("errorCode:LCP00704");
    CliReplyError(conn, kSwitchFail);
    return;
  }
  const std::string text = LogicalSwitchToJson(entries);
  CliReplyLogged(conn, "CLI: logical switch json %1", text);
}

}  // namespace Havlo
