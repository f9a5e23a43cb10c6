// The kernel's routing module on the routing channel, with state (module name "qrt"): keeps the
// instances (QRT INSTANCE LIST), their logical interfaces (LIF UPDATE items), routes with their
// next hops (ROUTE UPDATE and next-hop update items), static ARP entries per interface, the
// prefix lists, each instance's tunables (Tunable UPDATE), the global settings (GLOBAL UPDATE),
// the duplicate-address states per interface (DAD status update), each instance's multicast
// configuration and multicast route (Multicast UPDATE, multicast route) and the bridge
// endpoints (bridge endpoint add and delete), counts the full-sync markers, and sends instance
// reports and duplicate-address reports on command.
//
// A soft flush of a kind (GENERIC FLUSH ALL LIF or ALL FIB) marks the instance's interfaces or
// routes stale; the empty LIF or ROUTE UPDATE that closes the instance's sync drops those not
// sent again since. The BRIDGE ENDPOINT SYNC start marker marks every bridge endpoint stale
// and its end marker drops those not added again in between. Deleting an instance drops what it
// held.
//
// Settings (script "module <channel> ..." lines, control-socket "module" commands, or the
// channel's options separated by ','):
//   report <qrt id>|all <change>       an INSTANCE REPORT now (change 1 leave, 2 contents,
//                                      3 router)
//   dad <lif uuid> <ipv6> <status> <version>
//                                      a duplicate-address report now ("-" for an empty version)
//   sync-on-connect                    asks for a full sync of every instance (report all 2)
//                                      on each connection
//   statefile <path>                   writes the state text there after every change
//   state <path>                       writes the state text there now
//
// Contract: as every module, called on the simulator thread only. Messages are read only
// within their bytes; an item that does not fit is counted as malformed and the rest of its
// message skipped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class QrtModule : public Module {
 public:
  struct Instance {
    std::string name;
    uint32_t role = 0;
    uint8_t dadMode = 0;
    uint32_t dadWait = 0;
    uint32_t dadRetries = 0;
    std::string policyPath;
    std::string tgwId;
  };
  struct Lif {
    uint8_t type = 0;
    uint8_t numIp = 0;
    uint16_t flags = 0;
    uint32_t id = 0;  // VNI or VLAN
    uint32_t mtu = 0;
    std::string qvs;
    std::string alias;
    uint16_t length = 0;
  };

  struct NextHop {
    uint8_t type = 0;
    std::string egress;
    std::string address;
  };
  struct Route {
    uint32_t scopeFlag = 0;
    std::vector<NextHop> nextHops;
  };
  struct PrefixList {
    uint32_t index = 0;
    uint16_t entries = 0;
  };
  struct Global {
    uint8_t forwardingMode = 0;
    uint32_t lrpMtu = 0;
    uint32_t arpLimit = 0;
    uint8_t ecmpMode = 0;
    uint8_t softRss = 0;
  };
  struct DadEntry {
    std::string address;
    uint8_t state = 0;
  };
  struct Multicast {
    std::string router;
    uint8_t enabled = 0;
    std::string group;  // "a.b.c.d/len"
    uint16_t querierInterval = 0;
    uint16_t maxResponse = 0;
    uint16_t lastMemberInterval = 0;
    uint16_t robustness = 0;
  };
  struct BridgeEndpoint {
    std::string logicalSwitch;
    std::string qvs;
    std::string endpoint;
    std::string cluster;
    uint16_t vlan = 0;
    uint32_t vniType = 0;
    uint32_t vni = 0;
    uint16_t guestVlan = 0;
    uint16_t ha = 0;
  };

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  // UPDATE with one INSTANCE REPORT item: 29 bytes.
  static Bytes InstanceReport(uint32_t qrtId, uint8_t change);
  // UPDATE with one DAD STATUS REPORT item: the LIF name (64 bytes), the address, the status
  // and the version text with its NUL.
  static Bytes DadReport(const std::string& lifName, const uint8_t (&ipv6)[16], uint8_t status,
                         const std::string& version);

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;

  std::string StateText() const;
  std::optional<std::string> CurrentState() const override { return StateText(); }
  const std::map<uint32_t, Instance>& Instances() const { return instances_; }
  // Per instance, per LIF name.
  const std::map<uint32_t, std::map<std::string, Lif>>& Lifs() const { return lifs_; }
  unsigned FullSyncEnds() const { return fullSyncEnds_; }
  // Per instance, per prefix text ("10.1.0.0/16").
  const std::map<uint32_t, std::map<std::string, Route>>& Routes() const { return routes_; }
  // Per instance, per LIF name, per address text: the MAC text.
  const std::map<uint32_t, std::map<std::string, std::map<std::string, std::string>>>& Arp() const { return arp_; }
  const std::map<std::string, PrefixList>& PrefixLists() const { return prefixLists_; }
  // Per instance, per tunable name: the value.
  const std::map<uint32_t, std::map<std::string, uint32_t>>& Tunables() const { return tunables_; }
  // The last GLOBAL UPDATE; nullopt before one.
  const std::optional<Global>& GlobalSettings() const { return global_; }
  // Per instance, per LIF name, per version text: the entry of the last DAD status update.
  const std::map<uint32_t, std::map<std::string, std::map<std::string, DadEntry>>>& DadStates() const {
    return dad_;
  }
  const std::map<uint32_t, Multicast>& MulticastConfigs() const { return multicast_; }
  // Per instance: the next hops of its multicast route.
  const std::map<uint32_t, std::vector<std::string>>& MulticastRoutes() const { return multicastRoutes_; }
  // Per LIF name (the switch port).
  const std::map<std::string, BridgeEndpoint>& BridgeEndpoints() const { return bridgeEndpoints_; }

 private:
  void HandleUpdate(const Bytes& msg);
  void HandleInstanceList(const Bytes& msg);
  void HandleLifItem(const uint8_t* item, size_t len);
  void HandleFlush(const Bytes& msg);
  void HandleRouteItem(const uint8_t* item, size_t len);
  void HandleNextHopItem(const uint8_t* item, size_t len);
  void HandleArpItem(const uint8_t* item, size_t len);
  void HandlePrefixListItem(const uint8_t* item, size_t len);
  void HandleTunableItem(const uint8_t* item, size_t len);
  void HandleGlobalItem(const uint8_t* item, size_t len);
  void HandleDadItem(const uint8_t* item, size_t len);
  void HandleMulticastItem(const uint8_t* item, size_t len);
  void HandleMulticastRouteItem(const uint8_t* item, size_t len);
  void HandleBridgeAddItem(const uint8_t* item, size_t len);
  void HandleBridgeDeleteItem(const uint8_t* item, size_t len);
  void HandleBridgeSync(const Bytes& msg);
  void Changed() const;
  void WriteState(const std::string& path) const;

  ChannelPort* port_ = nullptr;
  std::string stateFile_;
  bool syncOnConnect_ = false;
  std::map<uint32_t, Instance> instances_;
  std::map<uint32_t, std::map<std::string, Lif>> lifs_;
  std::map<uint32_t, std::set<std::string>> staleLifs_;
  std::map<uint32_t, std::map<std::string, Route>> routes_;
  std::map<uint32_t, std::set<std::string>> staleRoutes_;
  std::map<uint32_t, std::map<std::string, std::map<std::string, std::string>>> arp_;
  std::map<std::string, PrefixList> prefixLists_;
  std::map<uint32_t, std::map<std::string, uint32_t>> tunables_;
  std::optional<Global> global_;
  std::map<uint32_t, std::map<std::string, std::map<std::string, DadEntry>>> dad_;
  std::map<uint32_t, Multicast> multicast_;
  std::map<uint32_t, std::vector<std::string>> multicastRoutes_;
  std::map<std::string, BridgeEndpoint> bridgeEndpoints_;
  std::optional<std::set<std::string>> staleBridgeEndpoints_;  // during a bridge-endpoint sync
  unsigned bridgeSyncStarts_ = 0;
  unsigned bridgeSyncEnds_ = 0;
  unsigned syncStarts_ = 0;
  unsigned syncEnds_ = 0;
  unsigned fullSyncEnds_ = 0;
  unsigned updates_ = 0;
  unsigned malformed_ = 0;
};

}  // namespace xal::dpsim
