// Havlo::SIAppImpl: the service-insertion app. Dispatcher component 7 for redirection policies
// (109), service chains (140) and service paths (141); a config-table observer of VIF states
// (24) and logical switches (1) whose callbacks do nothing; the owner of the kernel channel
// "xal_pelq_si_pyxlink", whose service-VM endpoint reports (types 2, 3, 4) become service-VM
// status writes (type 142).
//
// Contract: UpdateDesiredState runs on the dispatcher thread and changes the six maps under the
// process-wide recursive mutex, then wakes the process loop (NotifyUpdate, after releasing it).
// The process loop, one work-group worker for the app's life, runs each datapath pass holding
// the app mutex and then the process-wide mutex; the CLI's path queries take the same two in
// the same order and copy. Lock order: app mutex, process-wide mutex, then the kernel model's
// leaf lock; the loop mutex is a leaf. The channel's receive loop touches only the database
// writers. Stop ends the loop, unregisters, empties the maps, detaches the alarm reporter and
// stops the channel; it is called on the main thread. When the channel comes up again after it
// went down (the kernel's side came back, maybe restarted and empty), the loop's next pass
// gives the kernel every live policy's failure-policy and chain entries again (the paths' NSH
// entries, fail states and MAC-table entries go out in every pass), with the slots as they
// were; the first up of the channel does nothing more than log.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/DataplanePyxlink.h"
#include "link/OwnLinkStatus.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "siapp/SIApp.h"
#include "siapp/SiKernelRequests.h"
#include "siapp/SiPathEntry.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

// The service-VM status writers the app uses (the database client's, or a test's).
struct SiAppDatabase {
  std::function<void(const std::string& vifId, bool status)> putServiceVmStatus;
  std::function<void(const std::string& vifId)> deleteServiceVmStatus;
};

inline constexpr const char* kSiChannelName = "xal_pelq_si_pyxlink";
inline constexpr unsigned kSiChannelBufSize = 4096;

class SIAppImpl : public SIApp, public SCConfigTableObserver {
 public:
  using SiRedirectionPolicyMsg = ostrad::xal::cairndb::SiRedirectionPolicyMsg;
  using SiServiceChainMsg = ostrad::xal::cairndb::SiServiceChainMsg;
  using SiServicePathMsg = ostrad::xal::cairndb::SiServicePathMsg;
  // Draws the random start of a slot spread (rand() unless a test sets one).
  using RandomSource = std::function<int()>;

  SIAppImpl(const boost::property_tree::ptree& config, StateCacheConfigTable* configTable,
            const boost::intrusive_ptr<MsgDispatcher>& dispatcher, SiAppDatabase database);
  // Detaches the alarm reporter: without the process-wide mutex.
  ~SIAppImpl() override XAL_EXCLUDES(processMutex);

  void Start() override;
  void Stop() override XAL_EXCLUDES(appMutex_, loopMutex_, processMutex);

  // ---- Component and observer ----
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);

  // ---- Process loop and channel ----
  virtual void NotifyUpdate() XAL_EXCLUDES(appMutex_, loopMutex_);
  void ProcessLoop() XAL_EXCLUDES(appMutex_, loopMutex_);
  void DataplanePktHandler(const unsigned char* msg, int len);
  void OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) XAL_EXCLUDES(loopMutex_);
  // Marks what a kernel that came back lost: every live policy's failure-policy entry is sent
  // again and its chain entry, when programmed, with its slots as they are. The pass follows.
  void RestoreDatapath() XAL_REQUIRES(appMutex_, processMutex);
  virtual bool QueryRuntimeState(const std::string& key) XAL_REQUIRES(processMutex);
  StateCacheConfigTable* GetConfigTable() const { return configTable_.get(); }

  // ---- Desired-state caches (from UpdateDesiredState, or a pass) ----
  bool setSiPolicyCache(const std::string& uuid, const SiRedirectionPolicyMsg& msg) XAL_REQUIRES(processMutex);
  bool setSiChainCache(const std::string& uuid, const SiServiceChainMsg& msg) XAL_REQUIRES(processMutex);
  bool setSiPathCache(const std::string& uuid, const SiServicePathMsg& msg) XAL_REQUIRES(processMutex);
  void setSiPolicyDelEntry(const std::string& uuid) XAL_REQUIRES(processMutex);
  void setSiChainDelEntry(const std::string& uuid) XAL_REQUIRES(processMutex);
  void setSiPathDelEntry(const std::string& uuid) XAL_REQUIRES(processMutex);
  static bool validateSiPolicy(const SiRedirectionPolicyMsg& msg);
  static bool validateSiChain(const SiServiceChainMsg& msg);
  static bool validateSiPath(const SiServicePathMsg& msg);
  void dumpSiPolicies() XAL_REQUIRES(processMutex);
  void dumpSiChains() XAL_REQUIRES(processMutex);
  void dumpSiPaths() XAL_REQUIRES(processMutex);
  void deselectSiPath(std::map<std::string, SiPathEntry>::iterator at) XAL_REQUIRES(processMutex);
  void Update_Path(const SiServicePathMsg& msg, SiPathEntry& record) XAL_REQUIRES(processMutex);
  static bool comparePathsLocalFirst(const SiPathEntry& a, const SiPathEntry& b);
  static bool comparePathsFewestCrossings(const SiPathEntry& a, const SiPathEntry& b);
  static bool comparePathsSlotsPicked(const SiPathEntry& a, const SiPathEntry& b);

  // ---- Datapath pass ----
  bool processSiUpdates() XAL_REQUIRES(appMutex_, processMutex);
  bool handlePolicyDelete() XAL_REQUIRES(appMutex_, processMutex);
  bool handleChainDelete() XAL_REQUIRES(appMutex_, processMutex);
  bool handlePathUpdate() XAL_REQUIRES(appMutex_, processMutex);
  virtual void SendNshEntries(const SiPathEntry* path) XAL_REQUIRES(processMutex);
  virtual void SendNshDelEntries(const SiPathEntry* path) XAL_REQUIRES(processMutex);

  // ---- Path selection ----
  using Candidates = std::vector<SiPathEntry>;
  bool handleSiMsgUpdates() XAL_REQUIRES(appMutex_, processMutex);
  uint32_t countSelectedPaths(const Candidates& list, uint32_t n) XAL_REQUIRES(appMutex_, processMutex);
  uint32_t getNumSlotsUsed(const Candidates& list, uint32_t n) XAL_REQUIRES(appMutex_, processMutex);
  uint32_t pickFreeSlot(const Candidates& list, uint32_t n) XAL_REQUIRES(appMutex_, processMutex);
  void assignSlot(const Candidates& list, uint32_t index, uint32_t slot) XAL_REQUIRES(appMutex_, processMutex);
  uint32_t getLeastUsedPath(const Candidates& list, uint32_t n) XAL_REQUIRES(appMutex_, processMutex);
  uint32_t releaseSlotAboveLimit(const Candidates& list, uint32_t n, uint32_t limit)
      XAL_REQUIRES(appMutex_, processMutex);
  void clearSelectedPaths(const Candidates& list, uint32_t n) XAL_REQUIRES(appMutex_, processMutex);
  void clearUnusedPaths(const Candidates& list, uint32_t start) XAL_REQUIRES(appMutex_, processMutex);
  void dumpServicePaths(const Candidates& list);
  bool addMultipathChainEntry(SiMpChainEntry* entry, const Candidates& list, uint32_t n)
      XAL_REQUIRES(appMutex_, processMutex);
  // The CLI's queries: they take the app mutex and then the process-wide mutex, and copy.
  bool GetSelectedServicePaths(std::vector<SiPathEntry>* out, uint32_t chainId) override XAL_EXCLUDES(appMutex_);
  bool GetOrderedServicePaths(std::vector<SiPathEntry>* out, uint32_t chainId, uint32_t filter) override
      XAL_EXCLUDES(appMutex_);

  // ---- Kernel requests ----
  virtual bool SetMultipathChainEntries(const SiMpChainEntry* entry);
  virtual bool DeleteChainEntries(const SiChainDelEntry* entry);
  bool setNshEntries(const SiNshEntry* entry);
  bool deleteNshEntries(const SiNshDelEntry* entry);
  bool sendFailUnfailSpiEntry(const SiFailUnfailEntry* entry);
  void sendFailUnfail(uint32_t spi, bool fail);
  bool AddDelMACTableEntry(uint64_t mac, bool add) XAL_REQUIRES(processMutex);

  std::map<std::string, SiRedirectionPolicyMsg> SiRedirectionPolicyMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, SiServiceChainMsg> SiServiceChainMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, SiServicePathMsg> SiServicePathMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, SiPolicyEntry> SiPolicyCache XAL_GUARDED_BY(processMutex);
  std::map<std::string, SiChainEntry> SiChainCache XAL_GUARDED_BY(processMutex);
  std::map<std::string, SiPathEntry> SiPathCache XAL_GUARDED_BY(processMutex);

 private:
  friend class SIAppImplTestPeer;

  // The records of SiPathCache by the decimal text of their chain_id, each list in key order;
  // valid while no record enters or leaves the cache.
  using SiMutex = xal::BasicMutex<boost::mutex, boost::unique_lock>;
  using PathsByChain = std::unordered_map<std::string, std::vector<std::map<std::string, SiPathEntry>::iterator>>;
  PathsByChain pathsByChain() XAL_REQUIRES(processMutex);
  static bool usable(const SiPathEntry& p);
  SiPathEntry* cached(const SiPathEntry& copy) XAL_REQUIRES(processMutex);
  void SendHalf(const SiPathHalf& half, uint32_t length, bool forward) XAL_REQUIRES(processMutex);
  void DeleteHalf(const SiPathHalf& half, uint32_t length, bool forward) XAL_REQUIRES(processMutex);

  boost::intrusive_ptr<MsgDispatcher> dispatcher_;
  SiAppDatabase database_;
  boost::intrusive_ptr<StateCacheConfigTable> configTable_;
  std::atomic<bool> running_{true};
  // A leaf: held only to hand the loop its wake-up.
  SiMutex loopMutex_ XAL_ACQUIRED_AFTER(appMutex_, processMutex);
  // Serialises the datapath passes and the CLI's queries; taken before the process-wide mutex.
  SiMutex appMutex_ XAL_ACQUIRED_BEFORE(processMutex);
  boost::condition_variable loopCondition_;
  bool wake_ XAL_GUARDED_BY(loopMutex_) = false;
  bool hasUpdate_ XAL_GUARDED_BY(loopMutex_) = false;
  bool restore_ XAL_GUARDED_BY(loopMutex_) = false;  // the next pass restores the kernel first
  LinkComeback comeback_;
  // Policies (keys of SiPolicyCache) whose programmed chain entry the kernel lost.
  std::set<std::string> chainResend_ XAL_GUARDED_BY(appMutex_);
  boost::intrusive_ptr<DataplanePyxlink> link_;
  RandomSource random_;
  std::atomic<uint64_t> passes_{0};
  std::atomic<bool> loopActive_{false};
  bool started_ = false;
};

}  // namespace Havlo
