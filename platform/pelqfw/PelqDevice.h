// The firewall device model: what the kernel firewall holds behind "/dev/xal-pelq". The same
// model answers the library's calls (FwApi.h, FwDeviceCalls.h) in process for unit tests and,
// in the datapath simulator, at the device's socket for the daemon (FwDeviceWire.h).
//
// State: the kernel's filter records (the filter list of FW_Ioctl 20/21); per filter port
// (name and agent of the port descriptor) its rule sets with their rules, its root rule sets,
// its address sets and containers, its export version, fast-path flag and shared-address-set
// mode, intrusion-detection mode and oversubscription toggle; the IP-reputation chunks in 256
// slots; the packet-log limit of command 59; the load-balancer configuration of command 43.
//
// Contract: every member thread-safe under one mutex. Instance() is the process-wide model of
// the unit tests: making it has the library call it instead of the device's socket
// (xal::kdev::UseInProcessModels). The simulator makes a model of its own. Tests seed state
// (AddFilter, SeedRuleSet, SeedAddrSet), read it (Port, Chunks, PacketLog, Dump), make the
// device absent (SetPresent) and inject faults and lying replies (FailNext, LieInNextList) that
// apply to the next matching call only. Reset empties everything; the handles FW_Initialize
// issued are the library's and stay valid for the life of the process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/FwDeviceCalls.h"
#include "platform/pelqfw/PelqCommand.h"
#include "platform/pelqfw/PelqLbConfig.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace PelqFirewall {

// The pseudo filter that holds the shared address sets.
inline constexpr const char* kFwSharedAddrSetFilterName = "shared-addrset-filter-";
inline constexpr const char* kFwSharedAddrSetFilterAgent = "ostrad-sfw";
inline constexpr uint32_t kFwIpRepChunkSlots = 256;
inline constexpr uint32_t kFwIpRepEntryBytes = 16;

struct FwPortKey {
  std::string name;
  std::string agent;
  auto operator<=>(const FwPortKey&) const = default;
};

// The key of a port descriptor: its name and agent up to their first NUL within the field.
FwPortKey PortKeyOf(const qvs_port_& port);
// A descriptor for a key (name cut to 63, agent to 31 characters, kind 7).
qvs_port_ PortOf(const FwPortKey& key);

struct FwAddrSetState {
  bool container = false;  // made by a create-container command
  uint32_t type = 0;
  std::vector<std::string> elements;  // address or attribute texts, in list order
  std::optional<uint64_t> lastModified;
  uint32_t seededAnchorRefs = 0;  // references of filters the model does not hold (tests)
  bool operator==(const FwAddrSetState&) const = default;
};

struct FwRuleSetState {
  std::string parent;
  std::vector<std::string> rules;  // CPelqFWRule::toString() of each rule, in order
  std::vector<std::string> references;  // names the rules refer to
  bool operator==(const FwRuleSetState&) const = default;
};

struct FwPortState {
  std::map<std::string, FwRuleSetState> ruleSets;
  std::optional<std::pair<std::string, std::string>> root;  // layer 3, layer 2
  std::map<std::string, FwAddrSetState> addrSets;
  std::optional<uint32_t> exportVersion;
  std::optional<uint32_t> fastPathFlag;
  bool sharedAddrSets = false;
  std::optional<std::array<uint8_t, 6>> mac;  // FW_DeleteLurewatch
  std::optional<bool> idsMode;
  std::optional<bool> oversubscription;
  std::optional<FWFloodCfg> flood;                  // FW_SetFloodCfg
  std::optional<FWTimeoutCfg> timeout;              // FW_SetTimeout
  std::optional<std::pair<uint8_t, uint32_t>> dns;  // FW_SetDnsConfigProfile: flag, TTL
  uint64_t featureCalls = 0;                        // successful calls of the three
  uint64_t idsModeCalls = 0;  // successful FW_SetIDSMode calls
  uint64_t oversubscriptionCalls = 0;
  uint64_t evaluations = 0;  // lists applied
  uint64_t activations = 0;  // FW_ActivateAddrSets on this port
  uint64_t cleanups = 0;     // FW_CleanupAddrSets on this port
};

struct FwIpRepChunkState {
  std::array<uint8_t, 16> id{};
  int32_t bucket = 0;
  std::vector<uint8_t> entries;  // count x 16 bytes
};

// The device's path under XAL_ROOT.
inline constexpr const char* kFwDevicePath = "/dev/xal-pelq";

class FwDevice final : public FwDeviceCalls {
 public:
  // The process-wide in-process model; making it installs the in-process models.
  static FwDevice& Instance();
  FwDevice();
  FwDevice(const FwDevice&) = delete;
  FwDevice& operator=(const FwDevice&) = delete;

  void Reset();
  void SetPresent(bool present);
  bool Present() const;
  // The device path FW_Initialize must name; by default $XAL_ROOT/dev/xal-pelq (read at Reset).
  void SetPath(const std::string& path);
  std::string Path() const;

  // The kernel's filter list: a record with the name and agent of an existing one replaces it.
  void AddFilter(const FwFilterInfo& filter);
  bool RemoveFilter(const std::string& name, const std::string& agent);
  std::vector<FwFilterInfo> Filters() const;
  size_t FilterCount() const;

  FwPortState Port(const FwPortKey& port) const;  // an empty state for a port never configured
  std::vector<FwPortKey> Ports() const;
  void SeedRuleSet(const FwPortKey& port, const std::string& name);
  void SeedAddrSet(const FwPortKey& port, const std::string& name, const FwAddrSetState& state);
  // Anchor references of a shared address set: filters in shared mode whose rules refer to
  // it, plus the seeded count.
  uint32_t AnchorRefCount(const std::string& name) const;

  std::map<uint32_t, FwIpRepChunkState> Chunks() const;  // slot -> chunk
  std::array<uint32_t, 5> PacketLog() const;             // the five fields of command 59
  uint64_t PacketLogUpdates() const;

  // The next call of that kind fails: a status for the FW_ calls, an errno for FW_Ioctl.
  void FailNext(FwCall call, int32_t statusOrErrno);
  // The next list reply writes `extra` more entries to *returned than it wrote, fills every
  // name field to its end without a NUL (unterminatedNames), or repeats its first name in its
  // second entry (repeatFirstName).
  void LieInNextList(uint32_t extra, bool unterminatedNames, bool repeatFirstName = false);

  // The library's verbosity of each component; FW_GetLibVerboseLevel answers only the first
  // `answered` components (all by default) and counts FW_SetLibVerboseLevel calls.
  void SetLibComponentsAnswered(uint32_t answered);
  std::array<uint32_t, kFwLibComponents> LibVerboseLevels() const;
  uint64_t LibVerboseLevelSets() const;

  // The next command 20 reports `count` filters whatever the list holds; the next command 21
  // reports `extra` more records than it wrote.
  void LieInNextFilterCount(uint32_t count);
  void LieInNextFilterRead(uint32_t extra);
  // The filter queries received (commands 20, 21 and 30), their payloads as sent, in order.
  struct FilterQueryCall {
    uint32_t command;
    FwFilterQueryPayload sent;
  };
  std::vector<FilterQueryCall> FilterQueries() const;

  // Every port's state as text, one line per object, ports in key order.
  std::string Dump() const;
  // The load-balancer configuration of the config updates (command 43), and as text.
  FwLbState LbConfig() const;
  std::string LbDump() const;
  std::string LbStatus() const;  // LbStatusText

  // ---- the library's side (FwDeviceCalls.h) ----
  FWStatus_t Open(const std::string& path) override;
  int Ioctl(uint32_t command, void* request) override;
  FWStatus_t SetExportVersion(const qvs_port_& port, uint32_t version) override;
  FWStatus_t SetFastPath(const qvs_port_& port, uint32_t flag) override;
  FWStatus_t SetSharedAddrSets(const qvs_port_& port, bool shared) override;
  FWStatus_t SetIdsMode(const qvs_port_& port, bool enable) override;
  FWStatus_t SetOversubscription(const qvs_port_& port, bool enable) override;
  FWStatus_t SetFloodCfg(const qvs_port_& port, const FWFloodCfg& cfg) override;
  FWStatus_t SetTimeout(const qvs_port_& port, const FWTimeoutCfg& cfg) override;
  FWStatus_t SetDnsConfigProfile(const qvs_port_& port, uint8_t flag, uint32_t ttl) override;
  FWStatus_t Activate(const qvs_port_& port, FwActivateResult* result) override;
  FWStatus_t CleanupShared(const qvs_port_& port, uint32_t* deleted) override;
  FWStatus_t SetMac(const qvs_port_& port, const FwMacAddr& mac) override;
  FWStatus_t GetLibLevel(uint32_t component, uint32_t* level) override;
  FWStatus_t SetLibLevel(uint32_t component, uint32_t level) override;
  FWStatus_t ListAddrSets(const qvs_port_& port, FwCall call, std::vector<FwListedSet>* out, FwListLie* lie) override;
  FWStatus_t ListRuleSets(const qvs_port_& port, FwCall call, std::vector<std::string>* out, FwListLie* lie) override;
  FwEvaluation Evaluate(const std::vector<FwEvalCommand>& commands, const qvs_port_& port) override;
  using ListLie = FwListLie;

 private:
  uint32_t AnchorRefCountLocked(const std::string& name) const XAL_REQUIRES(mu_);
  bool TakeFaultLocked(FwCall call, int32_t* value) XAL_REQUIRES(mu_);
  // Applies one per-filter setting to a known port's state (a fault of `call` first).
  template <class Set>
  FWStatus_t OnKnownPort(FwCall call, const qvs_port_& port, Set&& set);

  mutable xal::Mutex mu_;
  bool present_ XAL_GUARDED_BY(mu_) = true;
  std::string path_ XAL_GUARDED_BY(mu_);
  std::vector<FwFilterInfo> filters_ XAL_GUARDED_BY(mu_);
  std::map<FwPortKey, FwPortState> ports_ XAL_GUARDED_BY(mu_);
  std::map<uint32_t, FwIpRepChunkState> chunks_ XAL_GUARDED_BY(mu_);
  std::array<uint32_t, 5> packetLog_ XAL_GUARDED_BY(mu_){};
  uint64_t packetLogUpdates_ XAL_GUARDED_BY(mu_) = 0;
  FwLbState lb_ XAL_GUARDED_BY(mu_);
  std::map<FwCall, int32_t> faults_ XAL_GUARDED_BY(mu_);
  std::vector<FilterQueryCall> filterQueries_ XAL_GUARDED_BY(mu_);
  std::array<uint32_t, kFwLibComponents> libLevels_ XAL_GUARDED_BY(mu_){};
  uint32_t libAnswered_ XAL_GUARDED_BY(mu_) = kFwLibComponents;
  uint64_t libLevelSets_ XAL_GUARDED_BY(mu_) = 0;
  std::optional<uint32_t> filterCountLie_ XAL_GUARDED_BY(mu_);
  uint32_t filterReadLie_ XAL_GUARDED_BY(mu_) = 0;
  FwListLie lie_ XAL_GUARDED_BY(mu_);
};

// The library's logger (FW_RegisterLogger); messages above its level are dropped.
void FwSetLibraryLogger(FWLogCallback_t callback, int maxLevel);
void FwLibraryLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace PelqFirewall
