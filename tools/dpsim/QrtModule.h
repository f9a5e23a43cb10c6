// The kernel's routing module on the routing channel, with state (module name "qrt"): keeps the
// instances (QRT INSTANCE LIST), their logical interfaces (LIF UPDATE items), routes with their
// next hops (ROUTE UPDATE and next-hop update items), static ARP entries per interface and the
// prefix lists, counts the full-sync markers, and sends instance reports and duplicate-address
// reports on command.
//
// A soft flush of a kind (GENERIC FLUSH ALL LIF or ALL FIB) marks the instance's interfaces or
// routes stale; the empty LIF or ROUTE UPDATE that closes the instance's sync drops those not
// sent again since.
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
  const std::map<uint32_t, Instance>& Instances() const { return instances_; }
  // Per instance, per LIF name.
  const std::map<uint32_t, std::map<std::string, Lif>>& Lifs() const { return lifs_; }
  unsigned FullSyncEnds() const { return fullSyncEnds_; }
  // Per instance, per prefix text ("10.1.0.0/16").
  const std::map<uint32_t, std::map<std::string, Route>>& Routes() const { return routes_; }
  // Per instance, per LIF name, per address text: the MAC text.
  const std::map<uint32_t, std::map<std::string, std::map<std::string, std::string>>>& Arp() const { return arp_; }
  const std::map<std::string, PrefixList>& PrefixLists() const { return prefixLists_; }

 private:
  void HandleUpdate(const Bytes& msg);
  void HandleInstanceList(const Bytes& msg);
  void HandleLifItem(const uint8_t* item, size_t len);
  void HandleFlush(const Bytes& msg);
  void HandleRouteItem(const uint8_t* item, size_t len);
  void HandleNextHopItem(const uint8_t* item, size_t len);
  void HandleArpItem(const uint8_t* item, size_t len);
  void HandlePrefixListItem(const uint8_t* item, size_t len);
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
  unsigned syncStarts_ = 0;
  unsigned syncEnds_ = 0;
  unsigned fullSyncEnds_ = 0;
  unsigned updates_ = 0;
  unsigned malformed_ = 0;
};

}  // namespace xal::dpsim
