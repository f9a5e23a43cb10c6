// The IPFIX app's worker: computes each switch port's IPFIX configuration (port property 121)
// from the IPFIX switch profiles of the profile-update service, keeps the host firewall's IPFIX
// rule file in step with the collectors' ports, and reacts to config-cache records (PROFILE
// and logical switch port objects) and profile-update callbacks.
//
// Contract:
// - Intrusively counted; the app holds it from construction to stop, each queued firewall
//   command for its own life.
// - Every operation but the firewall commands runs with the process-wide recursive mutex held
//   (the config cache's notification holds it; the profile-update handler takes it itself; the
//   converter's and the CLI's callers hold it). Port updates leave through the observer's own
//   KCP encoder on the config app's sink, on the calling thread.
// - The host commands run on the work group, one at a time and in the order they were queued
//   (a drain item takes them from a FIFO under a leaf mutex, which is not held while a command
//   runs); they take no other lock and never touch the converter or the caches. They never run
//   on the queueing thread: when the work group refuses the drain item, they wait in the FIFO
//   for the item of the next command queued.
// - The converter and the config cache view are not owned: the converter owns the app that
//   owns this observer, and stop() forgets both.
// - A port's work (GetPortIpfixConfigUpdate, which builds on lanes call at once) reads the
//   global profile and the collector profiles cut to a record's eight collectors, from a memo
//   under a leaf lock of its own; the memo holds for one desired notification of the config
//   cache and until the next profile-update callback.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/propconv/ConfigTableView.h"
#include "link/KCPMsgConvertor.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/upm/UPMService.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "runtime/RefCount.h"
#include "runtime/WorkItem.h"
#include "statecache/SCConfigTableObserver.h"

namespace Havlo {

class QVSPropConvertor;
class StateCacheConfigTable;

// The rule file and the host commands of the IPFIX rule set.
inline constexpr const char* kIpfixRuleFile = "/etc/ostrad/firewall/ipfixRuleset.xml";
inline constexpr const char* kIpfixFirewallRefresh = "tessctl network firewall refresh > /dev/null 2>&1";
inline constexpr const char* kIpfixFirewallEnable = "tessctl network firewall ruleset set -e 1 -r ipfix > /dev/null 2>&1";
inline constexpr const char* kIpfixFirewallDisable =
    "tessctl network firewall ruleset set -e 0 -r ipfix > /dev/null 2>&1";

struct IpfixObserverDeps {
  IKCPMsgSink* sink = nullptr;                // the config app's channel
  IConfigTableView* view = nullptr;           // desired-state reads
  StateCacheConfigTable* table = nullptr;     // registration; null: none (tests)
  boost::shared_ptr<xal::upm::UPMService> upm;
  QVSPropConvertor* converter = nullptr;
  // Where the firewall work items go; empty: the process's work group.
  std::function<bool(const boost::shared_ptr<WorkItem>&)> enqueue;
};

class IpfixConfigObserver : public RefCounter<IpfixConfigObserver>, public SCConfigTableObserver {
 public:
  using ProfileUpdates = std::list<xal::upm::ProfileUpdate>;

  explicit IpfixConfigObserver(IpfixObserverDeps deps);
  ~IpfixConfigObserver() override;

  void start() XAL_REQUIRES(processMutex);
  void stop() XAL_REQUIRES(processMutex);

  // ---- Config cache ----
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& /*updates*/, bool /*isFullSync*/) override XAL_REQUIRES(processMutex) {}
  // It reads every record but the switch port records that cannot refresh the port's IPFIX
  // property: it reads an attachment set and extra configs whose value holds the nested
  // transport node's key bytes.
  bool SelectsRecords() const override { return true; }
  bool Reads(const CairnDBUpdateMsg& record) const override;
  void ProcessLogSwitchPortConfig(const CairnDBUpdateMsg& record) XAL_REQUIRES(processMutex);
  void ProcessIpfixProfileUpdate(const CairnDBUpdateMsg& record) XAL_REQUIRES(processMutex);
  void HandleIpfixCollectorProfileUpdate(const CairnDBUpdateMsg& record) XAL_REQUIRES(processMutex);

  // ---- Profile-update service ----
  void IpfixXALProcessUpdatesFromUpm(xal::upm::EntityType entityType, const ProfileUpdates& updates);
  void IpfixUpmProcessLSPUpdates(const ProfileUpdates& updates) XAL_REQUIRES(processMutex);
  void IpfixUpmProcessTNUpdates() XAL_REQUIRES(processMutex);

  // ---- Port configuration ----
  bool GetPortIpfixConfigUpdate(const ostrad::xal::cairndb::UuidMsg& portId, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  bool GetPortEffectiveProfile(const std::string& portKey, ostrad::xal::cairndb::ProfileMsg* out) XAL_REQUIRES(processMutex);
  bool ShouldSkipGlobalProfile(const std::string& portKey) XAL_REQUIRES(processMutex);
  // (port text, profile id text): an empty profile id text adds the clear.
  bool GeneratePortIpfixConfig(const std::pair<std::string, std::string>& port, QVSEntityUpdate& update,
                               const ostrad::xal::cairndb::IpfixSwitchProfileMsg* profile) XAL_REQUIRES(processMutex);
  // listed: how many collectors the profile lists, when more than those given (cut to the
  // record's slots before the port's work).
  void BuildIpfixXalPortPropUpdateData(const std::string& portText,
                                       const std::vector<ostrad::xal::cairndb::IpfixCollectorMsg>& collectors,
                                       uint32_t domainId, uint32_t activeTimeout, uint32_t probability,
                                       uint8_t location, uint32_t idleTimeout, QVSEntityUpdate& update,
                                       size_t listed = 0) XAL_REQUIRES(processMutex);
  void ClearPortIpfixConfig(const std::string& portText, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  // A resync has sent the port's entity with its IPFIX property as GetPortIpfixConfigUpdate
  // gives it now: the records the config cache notifies before it applies any more (those of a
  // notification under way) need not send that property again.
  void NoteRestated(uint64_t hi, uint64_t lo) XAL_REQUIRES(processMutex);

  // ---- Firewall rule file ----
  void UpdateIpfixFirewall() XAL_REQUIRES(processMutex);
  void GenerateIpfixFirewallPortList(std::set<int>& ports, const ostrad::xal::cairndb::IpfixSwitchProfileMsg& profile) XAL_REQUIRES(processMutex);
  void SetIpfixFirewall(const std::set<int>& ports) XAL_REQUIRES(processMutex);
  void EnableIpfixFirewall();
  void DisableIpfixFirewall();

  // ---- Read access (tests) ----
  const std::set<int>& FirewallPorts() const { return _firewallPorts; }
  bool FirewallDisabled() const { return _firewallDisabled; }
  const std::string& RuleFile() const { return ruleFile_; }

 private:
  using Command = void (IpfixConfigObserver::*)();
  using Collectors = std::vector<ostrad::xal::cairndb::IpfixCollectorMsg>;
  // A profile as the port work reads it: its switch profile's collectors cut to the record's
  // slots, and how many it listed.
  struct BoundedProfile {
    ostrad::xal::cairndb::ProfileMsg profile;
    size_t listed = 0;
  };
  struct BoundedCollectors {
    bool found = false;  // the config cache holds the collector profile
    Collectors collectors;
    size_t listed = 0;
  };
  // What the port work has read of the global configuration and of the collector profiles,
  // cut to what a record uses, so that the cost of a port does not grow with the collectors.
  // Valid within one desired notification of the config cache (whose desired half holds the
  // collector profiles) until the next profile-update callback (the global configuration
  // changes only with one to follow); without a config table it is not kept.
  struct ProfileMemo {
    bool valid = false;
    uint64_t notification = 0;
    bool globalRead = false;
    std::optional<BoundedProfile> global;
    std::map<std::string, BoundedCollectors> collectorProfiles;  // by serialised id
  };
  static BoundedProfile Bounded(ostrad::xal::cairndb::ProfileMsg profile);
  // The memo made valid for now; false when none is kept.
  bool MemoNow() XAL_REQUIRES(processMutex, memoMutex_);
  void ForgetMemo();
  // The global configuration cut to the record's slots; false when none.
  bool BoundedGlobal(BoundedProfile* out) XAL_REQUIRES(processMutex);
  // The profile that applies to the port, cut to the record's slots (GetPortEffectiveProfile's
  // answer for the port's work).
  bool BoundedEffectiveProfile(const std::string& portKey, BoundedProfile* out) XAL_REQUIRES(processMutex);
  BoundedCollectors CollectorProfile(const ostrad::xal::cairndb::UuidMsg& id) XAL_REQUIRES(processMutex);
  bool GenerateBounded(const std::pair<std::string, std::string>& port, QVSEntityUpdate& update,
                       const ostrad::xal::cairndb::IpfixSwitchProfileMsg* profile, size_t listed) XAL_REQUIRES(processMutex);
  // The global IPFIX configuration: the first transport-node record whose effective profile is
  // an IPFIX switch profile; false when none.
  bool GlobalProfile(ostrad::xal::cairndb::ProfileMsg* out) const XAL_REQUIRES(processMutex);
  ProfileUpdates EffectiveProfiles(xal::upm::EntityType entityType) const XAL_REQUIRES(processMutex);
  void AddPortProperty(const std::string& portText, std::string value, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  bool SendUpdate(const QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  // Whether NoteRestated told the port since the config cache's last notification began.
  bool RestatedSinceNotified(uint64_t hi, uint64_t lo) XAL_REQUIRES(processMutex);
  void QueueFirewallCommand(Command command);
  void RunFirewallCommands();

  KCPMsgConvertor _kcpMsgConvertor;
  IConfigTableView* view_;
  StateCacheConfigTable* _configTable;
  boost::shared_ptr<xal::upm::UPMService> _upmService;
  bool _firewallDisabled = true;
  QVSPropConvertor* _qvsPropConvertor;
  std::set<int> _firewallPorts;
  const std::string ruleFile_;
  std::function<bool(const boost::shared_ptr<WorkItem>&)> enqueue_;
  // The ports NoteRestated told, during the table's desired notification restatedAt_.
  std::vector<std::pair<uint64_t, uint64_t>> restated_;
  uint64_t restatedAt_ = 0;
  bool restatedSorted_ = true;
  // Port builds on lanes read it at once: a leaf, taken inside the process-wide mutex.
  xal::Mutex memoMutex_ XAL_ACQUIRED_AFTER(processMutex);
  ProfileMemo memo_ XAL_GUARDED_BY(memoMutex_);
  // The firewall commands waiting for the drain item, and whether one is queued or running.
  xal::Mutex commandMutex_;
  std::deque<Command> commands_ XAL_GUARDED_BY(commandMutex_);
  bool draining_ XAL_GUARDED_BY(commandMutex_) = false;
};

}  // namespace Havlo
