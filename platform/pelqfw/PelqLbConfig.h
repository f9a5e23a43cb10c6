// The load-balancer configuration as the datapath keeps it from the config updates of
// FW_Ioctl command 43 (FwLbAbi.h): services, virtual servers and pools by UUID text.
//
// Contract: ApplyLbConfig reads the message only within its length and applies it as one
// unit: a message that is inconsistent anywhere (lengths, counts, types) changes nothing and
// says why. The whole message is checked first, then applied in place, so a delta costs in
// proportion to its entries. A message with full_sync set replaces the whole configuration. Plain data; the
// device (PelqDevice.h) guards it with its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace PelqFirewall {

struct FwLbServiceState {
  uint64_t createTime = 0;
  std::string name;
  uint8_t defaultLbs = 0;
  uint8_t logLevel = 0;
  std::vector<std::string> lsps;
};

struct FwLbVirtualServerState {
  std::string service;
  std::string pool;  // empty: none
  std::string address;
  uint16_t port = 0;
  uint8_t protocol = 0;
  uint32_t idleTimeout = 0;
  uint32_t closeTimeout = 0;
  uint32_t persistTimeout = 0;
  std::string name;
  uint8_t accessLog = 0;
  uint8_t significantOnly = 0;
};

struct FwLbPoolMemberState {
  std::string address;
  uint16_t port = 0;
  uint16_t weight = 0;
};

struct FwLbPoolState {
  std::string name;
  uint32_t algorithm = 0;
  std::set<std::string> services;
  std::vector<FwLbPoolMemberState> members;
};

struct FwLbState {
  std::map<std::string, FwLbServiceState> services;
  std::map<std::string, FwLbVirtualServerState> virtualServers;
  std::map<std::string, FwLbPoolState> pools;
  uint64_t updates = 0;    // messages applied
  uint64_t fullSyncs = 0;  // of which full
  std::string lastRefusal;  // why the last refused message was refused
};

// Applies one message of `length` bytes; false with *why when it is refused.
bool ApplyLbConfig(const uint8_t* message, uint32_t length, FwLbState& state, std::string* why);

// One line per object, services, then virtual servers, then pools, each by UUID.
std::string LbDumpText(const FwLbState& state);
// "lb-updates N full-syncs M" and, after a refused message, " refused: <why>"; empty while no
// message came.
std::string LbStatusText(const FwLbState& state);

}  // namespace PelqFirewall
