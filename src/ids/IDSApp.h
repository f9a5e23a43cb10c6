// Havlo::IDSApp: the agent's intrusion-detection app, the one object of the "ids" entry of the
// app list.
//
// It owns the IDS message cache (registered with the dispatcher as component 9) and the engine
// client. Its worker loop (processRequest, a long-lived work item) wakes when the cache took in
// a transaction or the engine (re)connected, takes the cache's change flags and copies of what
// they name under the IDS state lock, then, holding no IDS lock, switches the datapath's IDS mode
// and oversubscription through the firewall library and pushes signature reloads, profiles and
// rules to the engine; it reports the realisation status (component 13) and the processed
// barrier (vertical 10) to the database. A failed pass makes the next wake-up push everything.
//
// Contract: intrusively counted; start-up creates it, calls startApp once and stopApp at
// shutdown on the main thread. Locks: the IDS state lock (the cache's state, running, the
// cache-side queries) comes before the notify lock (the wake-up flags); the worker holds
// neither while it calls the firewall library or the engine. The CLI queries may run on any
// thread.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/mutex.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ids/IDSEngine.h"
#include "ids/IDSMsgCache.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/RefCount.h"

namespace Havlo {

class StateCacheConfigTable;
class MsgDispatcher;
class CairndbClient;

inline constexpr const char* kIdsPushFailureText =
    "failed to apply idps config to the engine, check idps process status on host using 'xalcli -c get ids engine "
    "status'";
inline constexpr int32_t kIdsVerticalId = 10;
inline constexpr int32_t kIdsComponentId = 13;

class IDSApp : public xal::RefCounted<IDSApp, xal::IRefCountable>, public IDSEngineOwner, public IDSCacheOwner {
 public:
  IDSApp(StateCacheConfigTable* configTable, MsgDispatcher* dispatcher, CairndbClient* client,
         IDSEngineLimits engineLimits = {});
  ~IDSApp() override;
  IDSApp(const IDSApp&) = delete;
  IDSApp& operator=(const IDSApp&) = delete;

  void startApp(const boost::property_tree::ptree& tree);
  void stopApp();
  void setHasUpdate() override;
  void setIdsConnected() override;
  void processRequest();
  bool updateMode(bool enable) XAL_EXCLUDES(_stateLock, _notifyLock);
  bool updateOversubscription(bool enable) XAL_EXCLUDES(_stateLock, _notifyLock);
  void updateRuntimeStatus(uint32_t errorCode, const std::string& message) override;

  // CLI queries.
  void getStatus(bool fromEngine, uint8_t* status, uint64_t* uptime);
  void getProfiles(bool fromEngine, std::set<std::string>* profileIds);
  void getRules(bool fromEngine, std::map<uint32_t, uint8_t>* rules);
  void getLogLevel(bool fromEngine, uint32_t* level);
  bool setLogLevel(bool fromEngine, uint32_t level);
  bool getSignAction(uint32_t first, const std::string& text, uint32_t second, std::string* action);
  void dumpCounters(std::string* out, const std::string& name);
  void getProfileStatus(std::string* out, const std::string& profileId);
  bool setAlertLog(bool enable);
  bool getAlertLog(bool* enabled);
  bool dumpSignatures();
  bool dumpProfile(const std::string& profileId);

 protected:
  // The two database writes (tests record them instead).
  virtual void ReportProcessedBarrier(uint64_t barrier);
  virtual void ReportRuntimeStatus(const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors);

 private:
  friend class IDSAppTestPeer;

  bool setFirewallToggle(const char* op, bool enable, bool mode) XAL_EXCLUDES(_stateLock, _notifyLock);
  void RunPass();

  boost::intrusive_ptr<StateCacheConfigTable> _configTable;
  boost::intrusive_ptr<MsgDispatcher> _dispatcher;
  boost::intrusive_ptr<CairndbClient> _client;
  boost::intrusive_ptr<IDSEngine> _engine;
  boost::intrusive_ptr<IDSMsgCache> _cache;
  xal::Mutex _notifyLock XAL_ACQUIRED_AFTER(_stateLock);
  std::condition_variable _notifyCond;
  bool _hasUpdate XAL_GUARDED_BY(_notifyLock) = false;
  bool _running XAL_GUARDED_BY(_stateLock) = false;
  bool _wake XAL_GUARDED_BY(_notifyLock) = false;
  bool _engineRestarted XAL_GUARDED_BY(_notifyLock) = false;
  // The worker's: startApp clears it before the worker starts.
  bool _primed = false;
  bool _retry XAL_GUARDED_BY(_notifyLock) = false;
  IdsStateMutex _stateLock;
  int64_t _startSeconds XAL_GUARDED_BY(_stateLock) = 0;
  // Set by startApp before the worker starts, read-only afterwards.
  std::string _confDir;
  std::string _commandSocketPath;
  std::string _ruleFile;
  std::string _sigDumpDir;
};

}  // namespace Havlo
