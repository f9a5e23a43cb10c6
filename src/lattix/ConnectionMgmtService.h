// The connection management service that a guest's container agent calls over the connection
// the RPC server keeps to it: VersionCheck (first) and Echo (its keepalive). It also keeps the
// management state of every guest endpoint and resolves which guest a call comes from.
//
// Contract: intrusively counted. Calls arrive on the provider's loop; Echo and
// GetConnectionState take LattixGlobalLock themselves, VersionCheck replies first and takes it
// for its bookkeeping only; the state operations and GetClientEndpoint expect their caller to
// hold it. The runtime-version operations take it only to reach the protocol versions (Stop
// drops them) and rely on the protocol-version object's own lock for the rest.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <map>
#include <memory>
#include <string>

#include "lattix/Channel.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/ProtocolVersion.h"
#include "platform/provider/AsioXalProvider.h"
#include "platform/rpc/LcpServices.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

// The endpoint id of the one local client of a node whose channel type is not 1.
extern const std::string kLocalClientEndpoint;  // "tcp://127.0.0.1:2345"

// The endpoint id of a call's client: on a hypervisor node the VIF that owns the peer's link
// IP, elsewhere kLocalClientEndpoint.
bool ClientEndpointOf(Channel* channel, const xal::rpc::ServerContext& context, std::string& out)
    XAL_REQUIRES(lattixMutex);

struct MgmtState {
  std::shared_ptr<xal::RepeatedTimer> timer;
  uint32_t logCount = 0;
  bool versionChecked = false;
  ostrad::xal::ProductVersionMsg clientVersion;
};

class ConnectionMgmtService : public ostrad::xal::lcp::ConnectionMgmt::Service,
                              public xal::RefCounted<ConnectionMgmtService, xal::IRefCountable> {
 public:
  ConnectionMgmtService(const boost::intrusive_ptr<Channel>& channel,
                        const boost::intrusive_ptr<ProtocolVersion>& versions);
  ~ConnectionMgmtService() override;

  void Echo(const xal::rpc::ServerContext& context, const ostrad::xal::lcp::EchoMsg& request,
            const xal::rpc::CallHandle& call) override;
  void VersionCheck(const xal::rpc::ServerContext& context, const ostrad::xal::lcp::VersionRequestMsg& request,
                    const xal::rpc::CallHandle& call) override;

  bool GetClientEndpoint(const xal::rpc::ServerContext& context, std::string& out) XAL_REQUIRES(lattixMutex);
  void AddMgmtState(const std::string& endpoint, std::shared_ptr<xal::RepeatedTimer> timer)
      XAL_REQUIRES(lattixMutex);
  void RemoveMgmtState(const std::string& endpoint) XAL_REQUIRES(lattixMutex);
  bool GetMgmtState(const std::string& endpoint, MgmtState* out) XAL_REQUIRES(lattixMutex);
  bool SetVersionChecked(const std::string& endpoint, bool checked, const ostrad::xal::ProductVersionMsg& version)
      XAL_REQUIRES(lattixMutex);
  void IncrementLogCount(const std::string& endpoint) XAL_REQUIRES(lattixMutex);
  // The result is whether the version check was done; healthy whether the count of bad
  // timer rounds is still within the initial time.
  bool GetConnectionState(const std::string& endpoint, bool* healthy);
  uint32_t GetRuntimeVersion(const std::string& endpoint);
  void RemoveRuntimeVersion(const std::string& endpoint);
  void GetValidatedVersions(std::map<std::string, std::string>& out);
  // Drops the channel and the protocol versions (the service root's stop).
  void Stop();

 private:
  // The protocol versions, or null after Stop.
  boost::intrusive_ptr<ProtocolVersion> Versions();

  boost::intrusive_ptr<Channel> channel_ XAL_GUARDED_BY(lattixMutex);
  boost::unordered_map<std::string, MgmtState> mgmtStates_ XAL_GUARDED_BY(lattixMutex);
  boost::intrusive_ptr<ProtocolVersion> protocolVersion_ XAL_GUARDED_BY(lattixMutex);
};

}  // namespace xal::Lattix
