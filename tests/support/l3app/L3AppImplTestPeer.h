// Test and benchmark access to a routing app's state and hooks: the router, port, profile,
// prefix-list, route and bridge-endpoint state it keeps, what it read from its settings, and the
// sender that stands in for the channel.
//
// Contract: reads and writes as the app's own code does (caller holds the process-wide mutex
// where the app's handlers would, or the app is idle); the peer holds a reference, so the app
// outlives it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "l3app/L3AppImpl.h"

namespace Havlo {

class L3AppImplTestPeer {
 public:
  using RelationMap = L3AppImpl::RelationMap;

  explicit L3AppImplTestPeer(L3AppImpl& app) : app_(app) {}

  const std::map<std::string, L3AppImpl::LrInfo>& LrInfoMap() const { return app_._lrInfoMap; }
  std::map<std::string, L3AppImpl::LrpInfo>& LrpInfoMap() { return app_._lrpInfoMap; }
  const RelationMap& DadProfileLrMap() const { return app_._dadProfileLrMap; }
  const std::map<std::string, std::string>& LrDadProfileMap() const { return app_._lrDadProfileMap; }
  const RelationMap& NdraProfileLrpMap() const { return app_._ndraProfileLrpMap; }
  const std::map<std::string, int32_t>& PrefixListRefMap() const { return app_._prefixListRefMap; }
  const std::set<std::string>& PendingLrps() const { return app_._pendingLrps; }
  const std::map<std::string, uint8_t>& FibRouteScopeMap() const { return app_._fibRouteScopeMap; }
  const std::map<std::string, L3AppImpl::BridgeEndpointEntry>& BridgeEndpointMap() const {
    return app_._bridgeEndpointMap;
  }
  std::map<std::string, std::string>& LspLrpMap() { return app_._lspLrpMap; }
  const std::map<std::string, std::map<std::string, L3AppImpl::LifDadEntry>>& LifDadStateMap() const {
    return app_._lifDadStateMap;
  }
  const RelationMap& MulticastConfigLrMap() const { return app_._multicastConfigLrMap; }
  bool SoftRssEnabled() const { return app_._softRssEnabled; }
  const std::string& ChannelName() const { return app_.channelName_; }

  // Messages go to send (which owns them) instead of the channel.
  void SetSender(L3AppImpl::Sender send) { app_.testSender_ = std::move(send); }

 private:
  L3AppImpl& app_;
};

}  // namespace Havlo
