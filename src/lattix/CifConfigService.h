// The CIF configuration service that a guest's container agent calls: Session gives it its
// client key, Subscribe opens the stream on which the service writes one CifConfigResponseMsg
// per CIF of that guest, at once for what is complete and later for every change. The changes
// come from the CIF cache, of which the service is an observer (types 1, 2, 4, 16 and 8).
//
// Contract: intrusively counted. Session, Subscribe, GetCallHandleStatusText and Stop take
// LattixGlobalLock; everything else runs under it already (the cache's
// UpdateCache, the RPC server's timer and channel events), so writes on a guest's stream never
// run while Subscribe replaces that stream's handle. Stream writes are posted to the provider's loop.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <list>
#include <optional>
#include <string>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/Channel.h"
#include "lattix/ConnectionMgmtService.h"
#include "lattix/LattixGlobalLock.h"
#include "platform/rpc/LcpServices.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

struct CifConfigInfo {
  std::string appId;
  uint16_t vlan = 0;
  uint32_t nsgStatus = 0;
  ostrad::xal::cairndb::MacAddressMsg mac;
  ostrad::xal::cairndb::IpPrefixMsg ip;
  ostrad::xal::cairndb::IpPrefixMsg gateway;
  std::string endpoint;
  std::string cifId;
};

struct CifConfigState {
  bool vifSet = false;
  bool addrSet = false;
  bool gwSet = false;
  CifConfigInfo config;
  std::string lsId;
  std::string gwLrpId;
};

// "HEALTHY" for an open call; else the status text up to its first ':'.
void StatusToText(const xal::rpc::Status& status, std::string& out);
// "IPv4: a.b.c.d" or "IPv6: ...", ", MAC: ...", ", Gateway IPv4: ..." or ", Gateway IPv6: ...".
std::string ConfigText(const CifConfigInfo& config);

class CifConfigService : public CacheCIFConfigTableObserver,
                         public ostrad::xal::lcp::CifConfigService::Service,
                         public xal::RefCounted<CifConfigService, xal::IRefCountable> {
 public:
  CifConfigService(const boost::intrusive_ptr<Channel>& channel,
                   const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                   const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmt);
  ~CifConfigService() override;

  void Session(const xal::rpc::ServerContext& context, const ostrad::xal::lcp::SessionRequestMsg& request,
               const xal::rpc::CallHandle& call) override;
  void Subscribe(const xal::rpc::ServerContext& context, const ostrad::xal::lcp::SubscribeRequestMsg& request,
                 const xal::rpc::CallHandle& call) override;
  void ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) override XAL_REQUIRES(lattixMutex);

  bool GetClientEndpoint(const xal::rpc::ServerContext& context, std::string& out) XAL_REQUIRES(lattixMutex);
  std::optional<xal::rpc::Status> GetCallHandleStatus(const std::string& endpoint) XAL_REQUIRES(lattixMutex);
  bool GetCallHandleStatusText(const std::string& endpoint, std::string& out);
  void DeleteCallHandle(const std::string& endpoint) XAL_REQUIRES(lattixMutex);
  void SendCIFConfigUpdate(const std::list<CifConfigInfo>& configs, bool isSet) XAL_REQUIRES(lattixMutex);
  void BuildCifConfigResponse(const CifConfigInfo& cfg, ostrad::xal::lcp::CifConfigResponseMsg* out, bool isSet)
      XAL_REQUIRES(lattixMutex);
  // Unregisters from the cache and drops the cache, the channel and the connection management
  // service (the service root's stop).
  void Stop();

 private:
  friend class CifConfigServiceTestPeer;

  void ProcessLSPUpdate(const CIFUpdateInfo& info, uint16_t type, const std::string& lspId,
                        const std::string& spanContext) XAL_REQUIRES(lattixMutex);
  void ProcessLRPUpdate(const CIFUpdateInfo& info, uint16_t type, const std::string& lrpId) XAL_REQUIRES(lattixMutex);
  void ProcessAttachment(const CIFUpdateInfo& info, const std::string& lspId) XAL_REQUIRES(lattixMutex);
  void ProcessAddressBinding(const CIFUpdateInfo& info, const std::string& lspId) XAL_REQUIRES(lattixMutex);
  void ProcessSwitchId(const CIFUpdateInfo& info, const std::string& lspId) XAL_REQUIRES(lattixMutex);
  void DeleteGateways(const std::string& lrpId, std::list<CifConfigInfo>& out) XAL_REQUIRES(lattixMutex);
  void UpdateGatewayIp(const std::string& id, bool byLsp, std::list<CifConfigInfo>& out) XAL_REQUIRES(lattixMutex);
  void AppendConfigIfComplete(const CifConfigState& state, std::list<CifConfigInfo>& out) XAL_REQUIRES(lattixMutex);
  void RemoveFromEndpoint(const std::string& endpoint, const std::string& lspId) XAL_REQUIRES(lattixMutex);
  bool OnHypervisor() const XAL_REQUIRES(lattixMutex);

  boost::unordered_map<std::string, xal::rpc::CallHandle> callHandles_ XAL_GUARDED_BY(lattixMutex);
  boost::unordered_map<std::string, CifConfigState> cifStates_ XAL_GUARDED_BY(lattixMutex);
  boost::unordered_map<std::string, std::list<std::string>> endpointCifs_ XAL_GUARDED_BY(lattixMutex);
  boost::intrusive_ptr<Channel> channel_ XAL_GUARDED_BY(lattixMutex);
  boost::intrusive_ptr<CacheCIFConfigTable> cache_ XAL_GUARDED_BY(lattixMutex);
  boost::intrusive_ptr<ConnectionMgmtService> connectionMgmt_ XAL_GUARDED_BY(lattixMutex);
};

}  // namespace xal::Lattix
