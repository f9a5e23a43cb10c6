// What the firewall library asks of its device "/dev/xal-pelq": the calls that FwApi.cc makes
// once it has checked its handle and arguments, answered by the in-process model (FwDevice,
// PelqDevice.h) or, through the device's socket, by the same model in the datapath simulator
// (FwDeviceWire.h).
//
// Contract: every call is thread-safe. A call that the device fails for an injected fault
// (FwDevice::FailNext) returns that fault. Over the socket a call that reaches no device
// returns FW_STATUS_NO_DEVICE (Ioctl: -1 with the transport's errno).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/PelqCommand.h"

namespace PelqFirewall {

// Calls a fault can be injected into.
enum class FwCall : uint8_t {
  kIoctl,
  kSetExportVersion,
  kFastPath,
  kAddrSetCount,
  kAddrSetList,
  kAddrSetStatList,
  kRuleSetCount,
  kRuleSetList,
  kEvaluate,
  kConfigSharedAddrSet,
  kActivateAddrSets,
  kCleanupAddrSets,
  kDeleteLurewatch,
  kGetLibVerboseLevel,
  kSetIdsMode,
  kSetOversubscription,
  kSetFloodCfg,
  kSetTimeout,
  kSetDnsConfigProfile,
};

// How the next list reply lies (FwDevice::LieInNextList).
struct FwListLie {
  uint32_t extra = 0;
  bool unterminated = false;
  bool repeatFirst = false;
};

// One entry of the kernel's address-set list of a filter.
struct FwListedSet {
  std::string name;
  bool container = false;
  uint32_t type = 0;
  uint32_t elements = 0;
  uint32_t anchorRefs = 0;
  uint64_t lastModified = 0;
};

// One command of a command list as the device takes it: what the library reads of the
// command's objects (rule and element texts, chunk bytes), and what it found wrong in them.
struct FwEvalCommand {
  FWCmdType type = FWCmdType::kCreateRuleSet;
  std::string name;     // rule set, address set or container
  std::string parent;   // create ruleset
  bool detach = false;  // set root
  std::string layer3, layer2;
  uint32_t setType = 0;                 // address set or container type
  std::vector<std::string> texts;       // the rules' or the elements' texts, in order
  std::vector<std::string> references;  // names the rules refer to
  std::optional<uint64_t> lastModified;
  std::array<uint8_t, 16> chunkId{};
  int32_t bucket = 0;
  std::vector<uint8_t> entries;  // the chunk's 16-byte entries
  uint32_t index = 0;            // destroy chunk
  std::string refusal;           // "null rule", "null address", "bad chunk data"; empty when none
};

// The commands of a list, in order.
std::vector<FwEvalCommand> EvalCommandsOf(const CPelqFWCmdList& list);

struct FwEvaluation {
  FWStatus_t status = FW_STATUS_OK;
  uint32_t failed = 0;  // 1 + the index of the failing command; 0 when none failed or the port was refused
  std::string why;
};

// The library's text of a command type ("create ruleset", ...).
const char* FwCommandName(FWCmdType type);

class FwDeviceCalls {
 public:
  virtual FWStatus_t Open(const std::string& path) = 0;
  // FW_Ioctl: 0 or more, or -1 with errno.
  virtual int Ioctl(uint32_t command, void* request) = 0;
  virtual FWStatus_t SetExportVersion(const qvs_port_& port, uint32_t version) = 0;
  virtual FWStatus_t SetFastPath(const qvs_port_& port, uint32_t flag) = 0;
  virtual FWStatus_t SetSharedAddrSets(const qvs_port_& port, bool shared) = 0;
  virtual FWStatus_t SetIdsMode(const qvs_port_& port, bool enable) = 0;
  virtual FWStatus_t SetOversubscription(const qvs_port_& port, bool enable) = 0;
  virtual FWStatus_t SetFloodCfg(const qvs_port_& port, const FWFloodCfg& cfg) = 0;
  virtual FWStatus_t SetTimeout(const qvs_port_& port, const FWTimeoutCfg& cfg) = 0;
  virtual FWStatus_t SetDnsConfigProfile(const qvs_port_& port, uint8_t flag, uint32_t ttl) = 0;
  virtual FWStatus_t Activate(const qvs_port_& port, FwActivateResult* result) = 0;
  virtual FWStatus_t CleanupShared(const qvs_port_& port, uint32_t* deleted) = 0;
  virtual FWStatus_t SetMac(const qvs_port_& port, const FwMacAddr& mac) = 0;
  virtual FWStatus_t GetLibLevel(uint32_t component, uint32_t* level) = 0;
  virtual FWStatus_t SetLibLevel(uint32_t component, uint32_t level) = 0;
  // The filter's address sets (call: kAddrSetCount, kAddrSetList or kAddrSetStatList) or rule
  // sets (kRuleSetCount, kRuleSetList); a list call also takes the lie asked for.
  virtual FWStatus_t ListAddrSets(const qvs_port_& port, FwCall call, std::vector<FwListedSet>* out,
                                  FwListLie* lie) = 0;
  virtual FWStatus_t ListRuleSets(const qvs_port_& port, FwCall call, std::vector<std::string>* out,
                                  FwListLie* lie) = 0;
  // Applies the commands to the filter as one unit.
  virtual FwEvaluation Evaluate(const std::vector<FwEvalCommand>& commands, const qvs_port_& port) = 0;

 protected:
  ~FwDeviceCalls() = default;
};

}  // namespace PelqFirewall
