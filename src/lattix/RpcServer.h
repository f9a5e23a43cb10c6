// The host side of the container channel's RPC: for every VIF the link-IP manager gives a link
// IP, a kept connection to the guest's container agent at "tcp://" + LIP + ":" + serverPort,
// over which the guest calls the connection management and CIF configuration services; and a
// repeated timer per VIF that watches the version check and the subscription stream.
//
// Contract: intrusively counted; the service root builds it, hands it the services and the
// server builder (RegisterServices) and stops it. OnChannelEvent runs with LattixGlobalLock
// held by the link-IP manager's caller; CheckCallHandles (the timers, on the provider's loop)
// and the endpoint queries take it themselves. Keepers and timers are released under the lock;
// both close on the provider's loop. Without a provider only the management states are kept.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <map>
#include <memory>
#include <string>

#include "lattix/Channel.h"
#include "lattix/CifConfigService.h"
#include "lattix/ConnectionMgmtService.h"
#include "lattix/LattixGlobalLock.h"
#include "platform/rpc/ConnectionKeeper.h"
#include "platform/rpc/Server.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

class RpcServer : public ChannelObserver, public xal::RefCounted<RpcServer, xal::IRefCountable> {
 public:
  RpcServer(const boost::intrusive_ptr<Channel>& channel, xal::AsioXalProvider* provider, uint16_t serverPort,
            const xal::RetryPolicy& initialRetryPolicy, const xal::RetryPolicy& reconnectRetryPolicy,
            const xal::net::ConnectionOptions& connectionOptions);
  ~RpcServer() override;

  void RegisterServices(const boost::intrusive_ptr<CifConfigService>& cifConfigService,
                        const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmt,
                        xal::rpc::ServerBuilder* builder);
  void Stop();
  void OnChannelEvent(const LipEvent& event) override;
  std::shared_ptr<xal::rpc::ConnectionKeeper> CreateConnectionKeeper(const std::string& vifId, const std::string& uri)
      XAL_REQUIRES(lattixMutex);
  void CheckCallHandles(const std::string& vifId);

  bool GetConnectionEndpoint(const std::string& vifId, std::string& out);
  void GetAllConnectionEndpoints(std::map<std::string, std::string>& out);
  void GetAllValidatedVersions(std::map<std::string, std::string>& out);

  // "tcp://" + the LIP dotted + ":" + the port.
  static std::string GuestUri(uint32_t lip, uint16_t port);
  // The address and port of a keeper's text: after the last '/' or '\' up to the last ']'.
  static std::string EndpointOfKeeperText(const std::string& text);

 private:
  friend class RpcServerTestPeer;

  boost::intrusive_ptr<Channel> channel_ XAL_GUARDED_BY(lattixMutex);
  xal::AsioXalProvider* provider_;
  std::unique_ptr<xal::rpc::Server> server_;  // built by RegisterServices, dropped by Stop (main thread)
  boost::intrusive_ptr<ConnectionMgmtService> connectionMgmt_ XAL_GUARDED_BY(lattixMutex);
  boost::intrusive_ptr<CifConfigService> cifConfigService_ XAL_GUARDED_BY(lattixMutex);
  boost::unordered_map<std::string, std::shared_ptr<xal::rpc::ConnectionKeeper>> keepers_ XAL_GUARDED_BY(lattixMutex);
  uint16_t serverPort_;
  xal::RetryPolicy initialRetryPolicy_;
  xal::RetryPolicy reconnectRetryPolicy_;
  xal::net::ConnectionOptions connectionOptions_;
};

}  // namespace xal::Lattix
