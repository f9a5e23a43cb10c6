// The connection management service that a guest's container agent calls over the connection
// the RPC server keeps to it: VersionCheck (first) and Echo (its keepalive). It also keeps the
// management state of every guest endpoint and resolves which guest a call comes from.
//
// Contract: intrusively counted. Calls arrive on the provider's loop; Echo and
// GetConnectionState take LattixGlobalLock themselves, VersionCheck replies first and takes it
// for its bookkeeping only; the state operations and GetClientEndpoint expect their caller to
// hold it. The runtime versions rely on the protocol-version object's own lock.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <map>
#include <memory>
#include <string>

#include "lattix/Channel.h"
#include "lattix/ProtocolVersion.h"
#include "platform/provider/AsioXalProvider.h"
#include "platform/rpc/LcpServices.h"

namespace xal::Lattix {

// The endpoint id of the one local client of a node whose channel type is not 1.
extern const std::string kLocalClientEndpoint;  // "tcp://127.0.0.1:2345"

// The endpoint id of a call's client: on a hypervisor node the VIF that owns the peer's link
// IP, elsewhere kLocalClientEndpoint. The caller holds LattixGlobalLock.
bool ClientEndpointOf(Channel* channel, const xal::rpc::ServerContext& context, std::string& out);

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

  bool GetClientEndpoint(const xal::rpc::ServerContext& context, std::string& out);
  void AddMgmtState(const std::string& endpoint, std::shared_ptr<xal::RepeatedTimer> timer);
  void RemoveMgmtState(const std::string& endpoint);
  bool GetMgmtState(const std::string& endpoint, MgmtState* out);
  bool SetVersionChecked(const std::string& endpoint, bool checked, const ostrad::xal::ProductVersionMsg& version);
  void IncrementLogCount(const std::string& endpoint);
  // The result is whether the version check was done; healthy whether the count of bad
  // timer rounds is still within the initial time.
  bool GetConnectionState(const std::string& endpoint, bool* healthy);
  uint32_t GetRuntimeVersion(const std::string& endpoint);
  void RemoveRuntimeVersion(const std::string& endpoint);
  void GetValidatedVersions(std::map<std::string, std::string>& out);
  // Drops the channel and the protocol versions (the service root's stop).
  void Stop();

 private:
  boost::intrusive_ptr<Channel> channel_;
  boost::unordered_map<std::string, MgmtState> mgmtStates_;
  boost::intrusive_ptr<ProtocolVersion> protocolVersion_;
};

}  // namespace xal::Lattix
