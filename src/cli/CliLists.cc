// The configuration list commands, the cache sizes and the routing-domain map.
#include <boost/thread/lock_guard.hpp>

#include "cli/CliCommandTable.h"
#include "cli/CliJson.h"
#include "cli/CliServerImpl.h"
#include "configapp/ConfigApp.h"
#include "configapp/cif/CIFConfig.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace {

// Valid only for handlers whose table row selects the server as context, since the void pointer is
// cast back without a check.
CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }

Json SizeRow(const char* name, uint32_t bytes) {
  Json o = Json::Object();
  o.Put("TableName", name).PutInt("Size", bytes);
  return o;
}

}  // namespace

// The counters start at zero and stay so when a table is null. The reply therefore has the same
// five rows in the same order in any case, and a size of 0 can mean an empty cache or no table.
void HandleCacheSize(Unixctl::Connection* conn, int, const char*[], void* context) {
  const CliServerImpl& server = Server(context);
  uint32_t configRuntime = 0, configDesired = 0, l2Runtime = 0, l2Desired = 0, l3Desired = 0;
  if (server.GetConfigTable() != nullptr) server.GetConfigTable()->GetCacheSize(&configRuntime, &configDesired);
  if (server.GetL2Table() != nullptr) server.GetL2Table()->GetCacheSize(&l2Runtime, &l2Desired);
  // The L3 table reports a desired size alone, hence five rows for three tables.
  if (server.GetL3Table() != nullptr) server.GetL3Table()->GetCacheSize(&l3Desired);
  Json out = Json::Array();
  out.Add(SizeRow("RuntimeConfigCache", configRuntime))
      .Add(SizeRow("DesiredConfigCache", configDesired))
      .Add(SizeRow("RuntimeL2Cache", l2Runtime))
      .Add(SizeRow("DesiredL2Cache", l2Desired))
      .Add(SizeRow("DesiredL3Cache", l3Desired));
  Server(context).Reply(conn, out.Text());
}

// Copies the uplinks under the global mutex and builds the JSON after the lock is released, which
// keeps the locked section short. Without a config app the list stays empty and the client gets an
// empty array, not an error.
void HandleUplinks(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<ConfigAppUplink> uplinks;
  if (const auto& app = Server(context).GetConfigApp()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    app->GetUplinks(&uplinks);
  }
  const Json out = ObjectArray(uplinks, [](Json& o, const ConfigAppUplink& u) {
    o.Put("PortID", u.portId).Put("HostSwitchID", u.hostSwitchId).Put("ClientName", u.clientName).Put("Alias", u.alias);
  });
  Server(context).Reply(conn, out.Text());
}

void HandleLsPortList(Unixctl::Connection* conn, int, const char*[], void* context) {
  Json out = Json::Array();
  if (const auto& app = Server(context).GetConfigApp()) {
    // Here the rows are built while the mutex is still held, so the result of GetLsPortList is not
    // used after the unlock. Keep the conversion inside this block; the reply itself is sent
    // outside it.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    out = ObjectArray(app->GetLsPortList(), [](Json& o, const ConfigAppSwitchPort& p) {
      o.Put("PortID", p.portId)
          .Put("LogicalSwitchID", p.logicalSwitchId)
          .Put("LogicalSwitchPortID", p.logicalSwitchPortId)
          .Put("HostSwitchID", p.hostSwitchId)
          .Put("OutOfSync", BoolText(p.outOfSync));
    });
  }
  Server(context).Reply(conn, out.Text());
}

// One object per BFD table entry: its addresses, its group label and one pair per reference.
void HandleBfd(Unixctl::Connection* conn, int, const char*[], void* context) {
  // Filled under the mutex and read after it. It stays empty without a BFD app, which gives an
  // empty array.
  std::list<BFDSessionInfo> rows;
  if (const auto& app = Server(context).GetBfdApp()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    app->GetBFDTable(&rows);
  }
  // The reference count is not a stored value but the length of the session list in the same
  // object: three sessions give three elements in sessionTypeList and a refCount of 3.
  const Json out = ObjectArray(rows, [](Json& o, const BFDSessionInfo& row) {
    o.Put("localIP", row.localIP.to_string())
        .Put("remoteIP", row.remoteIP.to_string())
        .PutInt("remoteGroupLabel", row.remoteGroupLabel)
        .Put("sessionTypeList", ObjectArray(row.sessions, [](Json& s, const auto& ids) {
               // A session is a pair of ids, the local one first and the remote one second.
               s.Put("localID", ids.first).Put("remoteID", ids.second);
             }))
        .PutInt("refCount", static_cast<long long>(row.sessions.size()));
  });
  Server(context).Reply(conn, out.Text());
}

void HandleRoutingDomains(Unixctl::Connection* conn, int, const char*[], void* context) {
  L2App::RoutingDomainLSMap domains;
  if (const auto& app = Server(context).GetL2App()) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    app->GetRoutingDomainLSMap(domains);
  }
  // Domain and switch ids are held as raw UUID bytes, which are not fit for a JSON string, so both
  // levels go through UuidBytesToString. A domain without switches still appears, with an empty
  // LogicalSwitchList.
  const Json out = ObjectArray(domains, [](Json& o, const auto& domain) {
    o.Put("RoutingDomainID", UuidBytesToString(domain.first))
        .Put("LogicalSwitchList", ObjectArray(domain.second, [](Json& s, const std::string& ls) {
               s.Put("LogicalSwitchID", UuidBytesToString(ls));
             }));
  });
  Server(context).Reply(conn, out.Text());
}

namespace {

// The config app's tables; null without the app or for an app without them.
const ConfigAppCliView* AppTables(const CliServerImpl& server) {
  // The raw pointer takes no reference of its own, so use the result within the handler call and
  // do not store it. Callers treat both null cases alike and answer an empty array.
  const ConfigApp* app = server.GetConfigApp().get();
  return app != nullptr ? app->CliView() : nullptr;
}

// One row per (owner, key, value) of an extra-config table, built under the mutex.
void ReplyExtraConfigs(Unixctl::Connection* conn, void* context, const char* ownerName, bool ports) {
  Json out = Json::Array();
  if (const ConfigAppCliView* app = AppTables(Server(context))) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    // The flag selects the port or the switch table once, before the loop starts. Each pair
    // becomes its own row: an owner with two pairs gives two rows that repeat the owner, and an
    // owner without pairs gives none.
    for (const auto& [owner, pairs] : ports ? app->GetPortExtraConfigs() : app->GetSwitchExtraConfigs()) {
      for (const auto& [key, value] : pairs) {
        Json o = Json::Object();
        // ownerName is the JSON key and owner the value, so the same loop can write {"LSP": ...}
        // or {"LS": ...}.
        o.Put(ownerName, owner).Put("Key", key).Put("Value", value);
        out.Add(std::move(o));
      }
    }
  }
  Server(context).Reply(conn, out.Text());
}

}  // namespace

// The label and the flag must agree: "LSP" goes with true, which selects the port table. Swapping
// one alone would list switches under a port key or the reverse.
void HandleLspExtraConfigs(Unixctl::Connection* conn, int, const char*[], void* context) {
  ReplyExtraConfigs(conn, context, "LSP", true);
}

void HandleLsExtraConfigs(Unixctl::Connection* conn, int, const char*[], void* context) {
  ReplyExtraConfigs(conn, context, "LS", false);
}

void HandleLsAttachments(Unixctl::Connection* conn, int, const char*[], void* context) {
  Json out = Json::Array();
  if (const ConfigAppCliView* app = AppTables(Server(context))) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    out = ObjectArray(app->GetLsAttachments(), [](Json& o, const auto& attachment) {
      const auto& [ls, parent, vlan] = attachment;
      // Vlan is sent as text, "100" and not 100, while the CIF list sends its vlanID as a number.
      // Clients see the difference, so keep the types. The cast to int picks the std::to_string
      // overload whatever the type of the field.
      o.Put("LS", ls).Put("Parent", parent).Put("Vlan", std::to_string(static_cast<int>(vlan)));
    });
  }
  Server(context).Reply(conn, out.Text());
}

// The inner block ends the lock before the JSON is built from the copied list. The app lookup also
// happens under the mutex here, and a null result leaves the list empty.
void HandleCifList(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<CifListEntry> cifs;
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    if (const ConfigAppCliView* app = AppTables(Server(context))) app->GetCifList(&cifs);
  }
  const Json out = ObjectArray(cifs, [](Json& o, const CifListEntry& c) {
    o.Put("LogicalSwitchPortID", c.portId)
        .Put("CIFID", c.cifId)
        .Put("HostVIFID", c.hostVifId)
        .PutInt("vlanID", c.vlan)
        .Put("OutOfSync", BoolText(c.outOfSync));
  });
  Server(context).Reply(conn, out.Text());
}

// Follows the CIF list: copy within the locked block, then format. Address and mask are turned
// into text by Ipv4Text after the unlock, working on the copy alone.
void HandleLattixPyxnics(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<LattixPyxnicEntry> nics;
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    if (const ConfigAppCliView* app = AppTables(Server(context))) app->GetLattixPyxnicList(&nics);
  }
  const Json out = ObjectArray(nics, [](Json& o, const LattixPyxnicEntry& n) {
    o.Put("VIF", n.vif).Put("HostSwitchID", n.hostSwitchId).Put("IP", Ipv4Text(n.ip)).Put("IPMask", Ipv4Text(n.mask));
  });
  Server(context).Reply(conn, out.Text());
}

}  // namespace Havlo
