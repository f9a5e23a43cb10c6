/*
 * Answers queries about the service's cached entries, link IPs and connections as JSON over a Unix
 * control socket. Start registers the command table with Dispatch as the common callback and the
 * server object as its context. A request then passes through Dispatch and Handle to
 * LattixCommands::Run, whose answer goes back as a reply or as an error. Run builds cJSON trees
 * with the small helpers, and Array prints the finished tree and frees it. Stop joins the server
 * thread before it releases the cache and the channel, because the handlers read both on that
 * thread.
 */
#include "lattix/LattixCliServer.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "runtime/Paths.h"
#include "unixctl/Unixctl.h"
#include "runtime/Uuid.h"

namespace xal::Lattix {

namespace {

// cJSON_Delete frees a node with all its children, so only the root of a tree may be held this
// way.
struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Takes ownership of the array and frees it on return; the caller must not use it afterwards.
LattixCliAnswer Array(cJSON* array) {
  Json owned(array);
  char* text = cJSON_PrintUnformatted(array);
  // A failed print yields null; the answer is then an empty array and still counts as a success.
  LattixCliAnswer answer{true, text != nullptr ? text : "[]"};
  // The text came from cJSON's allocator and goes back to it; the answer already holds its own
  // copy.
  cJSON_free(text);
  return answer;
}

LattixCliAnswer Error(const char* text) { return {false, text}; }

// Any type other than the three listed ones is shown as "Link LSP", so a newly added type needs
// its own case.
const char* TypeText(uint32_t type) {
  switch (type) {
    case kEntryParentVif: return "Parent VIF";
    case kEntryChildCif: return "Child CIF";
    case kEntryIndependentVif: return "Independent VIF";
    default: return "Link LSP";
  }
}

// IPv6 wins when it is present; anything else is printed as IPv4.
std::string AddressText(const ostrad::xal::cairndb::IpPrefixMsg& ip) {
  return ip.has_ipv6() ? Ipv6BytesToString(ip.ipv6()) : Ipv4Text(ip.ipv4());
}

// cJSON copies the string, so callers may pass temporaries. The text ends at the first NUL byte of
// the value.
void Put(cJSON* object, const char* key, const std::string& value) {
  cJSON_AddStringToObject(object, key, value.c_str());
}

// The returned object has no owner yet: the caller must add it to an array, which then frees it.
cJSON* CifObject(const CIFConfigEntry& e) {
  cJSON* o = cJSON_CreateObject();
  Put(o, "Type", TypeText(e.type));
  Put(o, "AppID", e.appId);
  Put(o, "LSPID", GetUUIDFormatString(e.lspId));
  Put(o, "LRPID", GetUUIDFormatString(e.lrpId));
  Put(o, "VIFID", e.vifId);
  Put(o, "LSID", GetUUIDFormatString(e.lsId));
  Put(o, "MAC", MacToString(e.mac.mac()));
  Put(o, "IP", AddressText(e.ip));
  Put(o, "GatewayIP", AddressText(e.gateway));
  Put(o, "NsgStatus", NsgStatusToString(e.nsgStatus));
  cJSON_AddNumberToObject(o, "Vlan", e.vlan);
  cJSON_AddNumberToObject(o, "Version", e.version);
  return o;
}

// Joins the names of the set bits with "/": flags 5 (1 + 4) give
// "LSP_ATTACHMENT/VIF_LATTIX_ENABLE", and flags 0 give an empty text.
std::string StateText(uint16_t flags) {
  std::string out;
  for (const auto& [bit, name] : {std::pair<uint16_t, const char*>{1, "LSP_ATTACHMENT"}, {2, "VIF_CONNECT"},
                                  {4, "VIF_LATTIX_ENABLE"}}) {
    if ((flags & bit) == 0) continue;
    if (!out.empty()) out += "/";
    out += name;
  }
  return out;
}

// Shared by the link-IP tables and "vif/lip"; the latter has no flags at hand and passes 0, so its
// State is empty.
cJSON* VifLipObject(const std::string& vif, uint32_t lip, uint16_t flags) {
  cJSON* o = cJSON_CreateObject();
  Put(o, "VIFID", vif);
  Put(o, "IP", Ipv4Text(lip));
  Put(o, "State", StateText(flags));
  return o;
}

// Wraps a single object so that one-entry commands answer in the same array form as the tables.
// The array takes over the object, and Array frees both.
LattixCliAnswer One(cJSON* object) {
  cJSON* array = cJSON_CreateArray();
  cJSON_AddItemToArray(array, object);
  return Array(array);
}

// Creates the directories of path that are missing, each of mode 0755 whatever the umask (only
// the socket's own mode keeps other users out; a directory that others could write would let
// them put their own socket in its place). 0 or an errno value.
int MakeDirectories(const std::string& path) {
  std::string prefix;
  size_t at = 0;
  while (at != std::string::npos) {
    // Searching from at + 1 skips the slash found last. For "/var/run/ostrad" the prefixes are
    // "/var", "/var/run" and, once find returns npos, the whole path, which ends the loop.
    const size_t next = path.find('/', at + 1);
    prefix = path.substr(0, next);
    at = next;
    if (prefix.empty() || prefix == "/") continue;
    struct stat st {};
    // A directory that already exists keeps its mode; only those made below are set to 0755.
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      continue;
    }
    // EEXIST means that someone else made the entry after the stat above, which is no failure.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    // mkdir applies the umask, so with 077 the new directory would have mode 0700 until this call.
    if (::chmod(prefix.c_str(), 0755) != 0) return errno;
  }
  return 0;
}

}  // namespace

LattixCommands::LattixCommands(const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                               const boost::intrusive_ptr<Channel>& channel,
                               const boost::intrusive_ptr<RpcServer>& rpcServer,
                               const boost::intrusive_ptr<CifConfigService>& cifConfigService,
                               const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmtService)
    : cache_(cache),
      channel_(channel),
      rpcServer_(rpcServer),
      cifConfigService_(cifConfigService),
      connectionMgmtService_(connectionMgmtService) {}

const std::vector<LattixCliCommand>& LattixCommands::Commands() {
  // The names must match the strings compared in Run: a name listed only here would answer
  // "Unknown command". The two numbers are the least and greatest argument counts.
  static const std::vector<LattixCliCommand> commands{
      {"cif/table", "", 0, 0},          {"lsp/cif-config", "LSP", 1, 1},  {"app-id/cif-config", "APPID", 1, 1},
      {"vif-lip/table", "", 0, 0},      {"all-vif-lip/table", "", 0, 0},  {"vif/lip", "VIF", 1, 1},
      {"vif/table", "", 0, 0},          {"vif/connections", "", 0, 0},    {"vif/connection", "VIF", 1, 1},
      {"vif/connections-version", "", 0, 0}, {"lip/pool", "", 0, 0}};
  return commands;
}

// The pointers are reset without a lock, so no handler may be running. Afterwards "cif/table"
// answers an empty array and "vif/lip" answers "Not supported command".
void LattixCommands::Release() {
  cache_.reset();
  channel_.reset();
}

std::string LattixCommands::ConnectionStatus(const std::string& key) {
  std::string status = "N/A";
  bool withinInitialTime = true;
  // withinInitialTime stays true when there is no connection service, so the status is then
  // "INITIALIZING".
  const bool checked = connectionMgmtService_ && connectionMgmtService_->GetConnectionState(key, &withinInitialTime);
  if (checked) {
    // "N/A" remains unless the subscription lookup replaces it.
    if (cifConfigService_) cifConfigService_->GetCallHandleStatusText(key, status);
  } else {
    status = withinInitialTime ? "INITIALIZING" : "MISS_VERSION_HANDSHAKE";
  }
  return status;
}

LattixCliAnswer LattixCommands::Run(const std::string& command, const std::vector<std::string>& args) {
  // Commands without arguments get an empty text here; those that use it are registered with
  // exactly one argument.
  const std::string arg = args.empty() ? std::string() : args[0];
  if (command == "cif/table") {
    std::list<CIFConfigEntry> entries;
    if (cache_) cache_->GetAllEntries(&entries);
    cJSON* array = cJSON_CreateArray();
    for (const CIFConfigEntry& e : entries) cJSON_AddItemToArray(array, CifObject(e));
    return Array(array);
  }
  if (command == "lsp/cif-config" || command == "app-id/cif-config") {
    CIFConfigEntry entry;
    bool found = false;
    if (command == "lsp/cif-config") {
      uint64_t high = 0;
      uint64_t low = 0;
      // The parse serves only as a check, so that a malformed ID gets its own error instead of a
      // failed lookup; high and low are not used further.
      if (!Havlo::ParseUuidText(arg, high, low)) return Error("invalid logical switch port ID");
      ostrad::xal::cairndb::UuidMsg id;
      Havlo::StringToUuidMsg(arg, id);
      // The cache is keyed by the serialized UUID message, not by the text the user typed.
      found = cache_ && cache_->QueryByLspId(id.SerializeAsString(), &entry);
    } else {
      found = cache_ && cache_->QueryByAppId(arg, &entry);
    }
    if (!found) return Error("Entry doesn't exist");
    return One(CifObject(entry));
  }
  if (command == "vif-lip/table" || command == "all-vif-lip/table") {
    LattixLock lock(LattixGlobalLock());
    cJSON* array = cJSON_CreateArray();
    IPManager* manager = channel_ ? channel_->GetIPManager() : nullptr;
    // Other node types get an empty array here, whereas "vif/lip" answers them with an error.
    if (channel_ && channel_->GetNodeType() == kNodeTypeHypervisor && manager != nullptr) {
      std::list<VifLipEntry> entries;
      if (command == "vif-lip/table")
        manager->GetVifLipTable(&entries);
      else
        manager->GetAllVifLipTable(&entries);
      for (const VifLipEntry& e : entries) cJSON_AddItemToArray(array, VifLipObject(e.vifId, e.lip, e.flags));
    }
    return Array(array);
  }
  if (command == "vif/lip") {
    LattixLock lock(LattixGlobalLock());
    IPManager* manager = channel_ ? channel_->GetIPManager() : nullptr;
    // The node type is tested before the manager, so a released channel also reports an
    // unsupported command rather than a missing entry.
    if (!channel_ || channel_->GetNodeType() != kNodeTypeHypervisor) return Error("Not supported command");
    uint32_t lip = 0;
    if (manager == nullptr || !manager->QueryLipByVif(arg, &lip)) return Error("Entry doesn't exist");
    return One(VifLipObject(arg, lip, 0));
  }
  if (command == "vif/table") {
    std::map<std::string, uint32_t> versions;
    if (cache_) cache_->GetVifVersions(&versions);
    cJSON* array = cJSON_CreateArray();
    for (const auto& [vif, version] : versions) {
      cJSON* o = cJSON_CreateObject();
      Put(o, "VIFID", vif);
      cJSON_AddNumberToObject(o, "Version", version);
      cJSON_AddItemToArray(array, o);
    }
    return Array(array);
  }
  if (command == "vif/connections") {
    LattixLock lock(LattixGlobalLock());
    cJSON* array = cJSON_CreateArray();
    IPManager* manager = channel_ ? channel_->GetIPManager() : nullptr;
    // The manager is needed for the HostSwitchID of each row, so without it the list is empty even
    // if connections exist.
    if (manager != nullptr && rpcServer_) {
      std::map<std::string, std::string> endpoints;
      rpcServer_->GetAllConnectionEndpoints(endpoints);
      for (const auto& [vif, endpoint] : endpoints) {
        cJSON* o = cJSON_CreateObject();
        Put(o, "VIFID", vif);
        Put(o, "Connection", endpoint);
        // A connection that has no VIF yet is looked up by its endpoint instead.
        Put(o, "Status", ConnectionStatus(vif.empty() ? endpoint : vif));
        Put(o, "HostSwitchID", manager->QueryHostSwitchByVif(vif));
        cJSON_AddItemToArray(array, o);
      }
    }
    return Array(array);
  }
  if (command == "vif/connection") {
    std::string endpoint;
    if (!rpcServer_ || !rpcServer_->GetConnectionEndpoint(arg, endpoint)) return Error("Entry doesn't exist");
    cJSON* o = cJSON_CreateObject();
    Put(o, "VIFID", arg);
    Put(o, "Connection", endpoint);
    Put(o, "Status", ConnectionStatus(arg));
    return One(o);
  }
  if (command == "vif/connections-version") {
    std::map<std::string, std::string> versions;
    if (rpcServer_) rpcServer_->GetAllValidatedVersions(versions);
    cJSON* array = cJSON_CreateArray();
    for (const auto& [endpoint, version] : versions) {
      cJSON* o = cJSON_CreateObject();
      Put(o, "VIFID", endpoint);
      Put(o, "ValidatedVersion", version);
      cJSON_AddItemToArray(array, o);
    }
    return Array(array);
  }
  if (command == "lip/pool") {
    // Held until the answer has been printed, since the lock lives to the end of this block.
    LattixLock lock(LattixGlobalLock());
    cJSON* array = cJSON_CreateArray();
    IPManager* manager = channel_ ? channel_->GetIPManager() : nullptr;
    if (channel_ && channel_->GetNodeType() == kNodeTypeHypervisor && manager != nullptr) {
      std::map<std::string, LipPool> pools;
      manager->GetIpPools(&pools);
      for (const auto& [hostSwitch, pool] : pools) {
        cJSON* o = cJSON_CreateObject();
        Put(o, "HostSwitchID", hostSwitch);
        Put(o, "IPStart", Ipv4Text(pool.first));
        Put(o, "IPEnd", Ipv4Text(pool.last));
        cJSON_AddItemToArray(array, o);
      }
    }
    return Array(array);
  }
  return Error("Unknown command");
}

std::string LattixCliServer::SocketPath() { return Havlo::RootedPath(kSocketPath); }

LattixCliServer::LattixCliServer(const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                                 const boost::intrusive_ptr<Channel>& channel,
                                 const boost::intrusive_ptr<RpcServer>& rpcServer,
                                 const boost::intrusive_ptr<CifConfigService>& cifConfigService,
                                 const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmtService)
    : commands_(cache, channel, rpcServer, cifConfigService, connectionMgmtService) {
  LX_LOG(kLxInfo, "Lattix cli socket %s", Text(SocketPath()).c_str());
}

LattixCliServer::~LattixCliServer() { Stop(); }

void LattixCliServer::Start() {
  // A second call while the thread runs must not create another server on the same path.
  if (thread_.Started()) return;
  std::vector<Havlo::Unixctl::Command> commands;
  // Every command shares Dispatch, which finds its way back to this object through the last field.
  // That pointer is raw, so the object must outlive the server thread; the destructor sees to it
  // by calling Stop.
  for (const LattixCliCommand& c : LattixCommands::Commands())
    commands.push_back({c.name, c.usage, c.minArgs, c.maxArgs, Dispatch, this});
  const std::string path = SocketPath();
  // Only the part before the last slash is created as directories; the last component is the
  // socket itself.
  int error = MakeDirectories(path.substr(0, path.rfind('/')));
  std::unique_ptr<Havlo::Unixctl::Server> server;
  if (error == 0)
    error = Havlo::Unixctl::Server::Create(path, std::move(commands), &server, Havlo::Unixctl::Limits{},
                                           [](const std::string& line) { LX_LOG(kLxWarn, "%s", line.c_str()); });
  // Failure is logged but not returned: the service runs on without its command socket, and Stop
  // then takes its short branch.
  if (error != 0) {
    LX_LOG(kLxError, "Cannot create Lattix unixctl server: %s", std::strerror(error)).tag("errorCode:LX00404");
    return;
  }
  thread_.Start(std::move(server));
}

void LattixCliServer::Stop() {
  // Without a running thread there is nothing to join, but the cache and the channel must still be
  // let go.
  if (!thread_.Started()) {
    commands_.Release();
    return;
  }
  LX_LOG(kLxInfo, "Cli server is stopping");
  // A failed wake-up is only logged, and the join below still waits for the thread to end.
  if (!thread_.RequestStop()) LX_LOG(kLxError, "unixctl client create failed").tag("errorCode:LX00403");
  // The socket goes only after the thread has ended, so that the wake-up always finds it.
  thread_.Join();
  LX_LOG(kLxInfo, "Cli server terminated");
  // Only after the join, as a running handler could otherwise lose the cache or the channel
  // midway.
  commands_.Release();
  LX_LOG(kLxInfo, "Cli server is stopped");
}

void LattixCliServer::Reply(Havlo::Unixctl::Connection* conn, const std::string& text) {
  Havlo::Unixctl::Reply(conn, text.c_str());
}

// argv[0] is the command name and the rest are its arguments: with argc 2, args holds just
// argv[1]. aux is the server pointer registered in Start.
void LattixCliServer::Dispatch(Havlo::Unixctl::Connection* conn, int argc, const char* argv[], void* aux) {
  std::vector<std::string> args(argv + 1, argv + argc);
  static_cast<LattixCliServer*>(aux)->Handle(conn, argv[0], args);
}

void LattixCliServer::Handle(Havlo::Unixctl::Connection* conn, const std::string& command,
                             const std::vector<std::string>& args) {
  const LattixCliAnswer answer = commands_.Run(command, args);
  // Successful answers go through the virtual Reply, which a subclass can override; errors are
  // sent directly and bypass it.
  if (answer.ok)
    Reply(conn, answer.text);
  else
    Havlo::Unixctl::ReplyError(conn, answer.text.c_str());
}

}  // namespace xal::Lattix
