/*
 * Answers a client's version handshake and keepalive, and keeps the per-endpoint state that
 * decides whether a keepalive is accepted. ClientEndpointOf maps a call to an endpoint id, which
 * is the key both of mgmtStates_ and of the runtime versions in the ProtocolVersion object.
 * AddMgmtState has to run for an endpoint before VersionCheck can mark it as checked, and Echo
 * succeeds only after that mark. Work on the protocol versions uses a counted reference taken
 * under the global lock, so Stop can drop the member meanwhile.
 */
#include "lattix/ConnectionMgmtService.h"

#include <arpa/inet.h>

#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "lattix/LattixSettings.h"

namespace xal::Lattix {

const std::string kLocalClientEndpoint = "tcp://127.0.0.1:2345";

namespace {

constexpr const char* kInvalidRequest = "Invalid client request";

}  // namespace

// Fails on a hypervisor node when the peer address does not parse or no VIF holds it. A call
// without a peer address, or a null channel, counts as the local client instead.
bool ClientEndpointOf(Channel* channel, const xal::rpc::ServerContext& context, std::string& out) {
  if (!context.peerAddress.empty() && channel != nullptr && channel->GetNodeType() == kNodeTypeHypervisor) {
    in_addr a{};
    const uint32_t lip = inet_pton(AF_INET, context.peerAddress.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
    IPManager* manager = channel->GetIPManager();
    if (manager != nullptr && lip != 0 && manager->QueryVifByLip(lip, &out)) return true;
    LX_LOG(kLxError, "VIF %s [LIP:%s] doesn't exist", Text(out).c_str(), Ipv4Text(lip).c_str());
    return false;
  }
  out = kLocalClientEndpoint;
  return true;
}

ConnectionMgmtService::ConnectionMgmtService(const boost::intrusive_ptr<Channel>& channel,
                                             const boost::intrusive_ptr<ProtocolVersion>& versions)
    : channel_(channel), protocolVersion_(versions) {}

ConnectionMgmtService::~ConnectionMgmtService() = default;

// Afterwards Versions returns null and VersionCheck answers UNAVAILABLE. The management states
// stay until RemoveMgmtState or destruction.
void ConnectionMgmtService::Stop() {
  LattixLock lock(LattixGlobalLock());
  channel_.reset();
  protocolVersion_.reset();
}

bool ConnectionMgmtService::GetClientEndpoint(const xal::rpc::ServerContext& context, std::string& out) {
  return ClientEndpointOf(channel_.get(), context, out);
}

void ConnectionMgmtService::Echo(const xal::rpc::ServerContext& context, const ostrad::xal::lcp::EchoMsg& request,
                                 const xal::rpc::CallHandle& call) {
  LattixLock lock(LattixGlobalLock());
  std::string endpoint;
  if (!GetClientEndpoint(context, endpoint)) {
    LX_LOG(kLxError, "Failed to get endpoint for client echo request:%s", Text(request.message()).c_str())
        .tag("errorCode:LX00010");
    call->Finish(xal::rpc::AppStatus::NOT_FOUND(kInvalidRequest));
    return;
  }
  // The lookup must not create an entry: an endpoint without management state gets NOT_FOUND,
  // while one that has state but no version check gets FAILED_PRECONDITION.
  auto it = mgmtStates_.find(endpoint);
  if (it == mgmtStates_.end()) {
    call->Finish(xal::rpc::AppStatus::NOT_FOUND(kInvalidRequest));
    return;
  }
  if (it->second.versionChecked) {
    call->Reply(request);
    return;
  }
  call->Finish(xal::rpc::AppStatus::FAILED_PRECONDITION(
      "Version check is not done for the client before keepalive message"));
}

void ConnectionMgmtService::VersionCheck(const xal::rpc::ServerContext& context,
                                         const ostrad::xal::lcp::VersionRequestMsg& request,
                                         const xal::rpc::CallHandle& call) {
  boost::intrusive_ptr<ProtocolVersion> versions;
  {
    LattixLock lock(LattixGlobalLock());
    versions = protocolVersion_;
  }
  if (!versions) {
    call->Finish(xal::rpc::AppStatus::UNAVAILABLE("service stopped"));
    return;
  }
  ostrad::xal::ProductVersionMsg negotiated;
  uint32_t type = VERSION_NONE;
  // A mismatch does not end the call: the client is told the current version, and VERSION_NONE is
  // what gets recorded as its runtime version.
  if (!versions->FindCompatible(request.version(), &negotiated, &type)) {
    std::string supported;
    versions->SupportedVersionsText(supported);
    LX_LOG(kLxError, "Incompatibility between server <version list: %s> and client <version: %s>, ",
           Text(supported).c_str(), Text(request.version().ShortDebugString()).c_str())
        .tag("errorCode:LX00206");
    negotiated = versions->CurrentVersion();
    type = VERSION_NONE;
  }
  ostrad::xal::lcp::VersionResponseMsg reply;
  *reply.mutable_version() = negotiated;
  call->Reply(reply);

  LattixLock lock(LattixGlobalLock());
  std::string endpoint;
  if (!GetClientEndpoint(context, endpoint)) {
    LX_LOG(kLxError, "Failed to get endpoint for client version check request").tag("errorCode:LX00010");
    call->Finish(xal::rpc::AppStatus::NOT_FOUND(kInvalidRequest));
    return;
  }
  LX_LOG(kLxInfo, "Compatible protocol version for endpoint %s is: %s", Text(endpoint).c_str(),
         negotiated.ShortDebugString().c_str());
  versions->SetRuntimeVersion(endpoint, type);
  // The flag records that the exchange took place, not that the versions matched; the runtime
  // version tells that. The stored version is the one the client sent, not the negotiated one.
  // Without management state nothing is marked.
  if (SetVersionChecked(endpoint, true, request.version()))
    LX_LOG(kLxDebug, "Version check done for endpoint %s", Text(endpoint).c_str());
}

void ConnectionMgmtService::AddMgmtState(const std::string& endpoint, std::shared_ptr<xal::RepeatedTimer> timer) {
  if (mgmtStates_.count(endpoint) != 0) return;  // the new handle is released here
  MgmtState state;
  state.timer = std::move(timer);
  mgmtStates_.emplace(endpoint, std::move(state));
}

// Erasing also drops this map's share of the timer. A later AddMgmtState starts again with a zero
// count and an unchecked version.
void ConnectionMgmtService::RemoveMgmtState(const std::string& endpoint) { mgmtStates_.erase(endpoint); }

// The result is a snapshot: changes to its count or flag do not reach the map, but its timer
// handle is shared with the entry.
bool ConnectionMgmtService::GetMgmtState(const std::string& endpoint, MgmtState* out) {
  auto it = mgmtStates_.find(endpoint);
  if (it == mgmtStates_.end()) return false;
  *out = it->second;
  return true;
}

bool ConnectionMgmtService::SetVersionChecked(const std::string& endpoint, bool checked,
                                              const ostrad::xal::ProductVersionMsg& version) {
  auto it = mgmtStates_.find(endpoint);
  if (it == mgmtStates_.end()) return false;
  it->second.versionChecked = checked;
  it->second.clientVersion = version;
  return true;
}

void ConnectionMgmtService::IncrementLogCount(const std::string& endpoint) {
  auto it = mgmtStates_.find(endpoint);
  if (it != mgmtStates_.end()) ++it->second.logCount;
}

bool ConnectionMgmtService::GetConnectionState(const std::string& endpoint, bool* healthy) {
  LattixLock lock(LattixGlobalLock());
  *healthy = true;
  auto it = mgmtStates_.find(endpoint);
  if (it == mgmtStates_.end()) return false;
  const uint32_t frequency = LattixSettings.connTimerFrequency;
  // The division is by whole numbers and the limit itself is still healthy: with an initial time
  // of 30 and a frequency of 10, a count of 3 passes and 4 does not. A frequency of 0 skips the
  // test, which also avoids dividing by zero.
  if (frequency != 0 && it->second.logCount > LattixSettings.connInitialTime / frequency) *healthy = false;
  return it->second.versionChecked;
}

// Returning a counted reference lets callers use the object after the lock is released, even if
// Stop runs in between.
boost::intrusive_ptr<ProtocolVersion> ConnectionMgmtService::Versions() {
  LattixLock lock(LattixGlobalLock());
  return protocolVersion_;
}

uint32_t ConnectionMgmtService::GetRuntimeVersion(const std::string& endpoint) {
  boost::intrusive_ptr<ProtocolVersion> versions = Versions();
  return versions ? versions->GetRuntimeVersion(endpoint) : VERSION_NONE;
}

void ConnectionMgmtService::RemoveRuntimeVersion(const std::string& endpoint) {
  boost::intrusive_ptr<ProtocolVersion> versions = Versions();
  if (versions) versions->RemoveRuntimeVersion(endpoint);
}

// After Stop the map is left as the caller passed it.
void ConnectionMgmtService::GetValidatedVersions(std::map<std::string, std::string>& out) {
  boost::intrusive_ptr<ProtocolVersion> versions = Versions();
  if (versions) versions->GetAllRuntimeVersions(out);
}

}  // namespace xal::Lattix
