// The link-IP manager: gives every VIF that uses the container channel on this hypervisor a
// link IP (LIP) from the pool of its host switch, once its port has a VIF attachment, the VIF is
// connected and the channel is enabled on it; releases it when the first of the three goes.
// Each change goes to the agent's callback and then to the owner channel's observers.
//
// Contract: the channel implementation of node type 1, created and started by the root channel.
// All state is guarded by LattixGlobalLock: the cache calls ProcessCacheUpdateMsg with it held
// (which takes it again for its other callers); the queries take it themselves except
// QueryVifByLip and GetIpPools.
// The callback and the observers run on the calling thread with the lock held. Stop reports
// every assigned LIP as released, unregisters from the cache and drops the owner and cache
// references; nothing may be called after it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "lattix/Channel.h"
#include "lattix/LattixGlobalLock.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

// Flags of a VIF entry.
constexpr uint16_t kVifAttached = 1;
constexpr uint16_t kVifConnected = 2;
constexpr uint16_t kVifLattixEnabled = 4;
constexpr uint16_t kVifComplete = 7;

struct VifLipEntry {
  std::string vifId;
  std::string hostSwitchId;
  uint32_t lip = 0;
  uint16_t flags = 0;
};

struct LipPool {
  std::string pyxnicName;
  std::string hostSwitchId;
  uint32_t ip = 0;
  uint32_t mask = 0;
  uint32_t first = 0;
  uint32_t last = 0;  // first > last: an empty pool
  std::set<uint32_t> allocated;
  uint32_t next = 0;
  std::list<std::string> pending;  // VIFs waiting for an address, oldest first, each once
};

class IPManager : public Channel, public CacheCIFConfigTableObserver {
 public:
  // Pool of a pyxnic address: ip + 9 up to one below the subnet's broadcast address.
  static void PoolRange(uint32_t ip, uint32_t mask, uint32_t* first, uint32_t* last);

  IPManager() = default;
  ~IPManager() override;

  void Start(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, Channel* owner, uint32_t unused) override;
  void Stop() override;
  void SetCallback(const LipCallback& callback) override;
  void ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) override;
  void HandleMsgUpdate(const std::string& entityId, uint32_t type, const CIFUpdateInfo& info,
                       const std::string& spanContext) XAL_REQUIRES(lattixMutex);

  bool QueryLipByVif(const std::string& vifId, uint32_t* lip);
  std::string QueryHostSwitchByVif(const std::string& vifId);
  bool QueryVifByLip(const uint32_t& lip, std::string* vifId) XAL_REQUIRES(lattixMutex);
  void GetVifLipTable(std::list<VifLipEntry>* out);
  void GetAllVifLipTable(std::list<VifLipEntry>* out);
  void GetIpPools(std::map<std::string, LipPool>* out) XAL_REQUIRES(lattixMutex);

 private:
  uint32_t AllocLip(const std::string& vifId, const std::string& hostSwitchId) XAL_REQUIRES(lattixMutex);
  void ReleaseLip(const std::string& vifId, const std::string& hostSwitchId, uint32_t& lip) XAL_REQUIRES(lattixMutex);
  void AllocPendingLips(const std::string& hostSwitchId) XAL_REQUIRES(lattixMutex);
  void ReleaseHostSwitchLips(const std::string& hostSwitchId) XAL_REQUIRES(lattixMutex);
  void UpdateIpPool(const std::string& pyxnicName, const CIFUpdateInfo& info, bool isSet) XAL_REQUIRES(lattixMutex);
  void NotifyObservers(const std::string& vifId, uint32_t lip) XAL_REQUIRES(lattixMutex);
  void Report(const std::string& vifId, uint32_t lip, bool add) XAL_REQUIRES(lattixMutex);
  void ReplayVifStates();
  // Sets the flag; assigns a LIP when the entry has become complete without one.
  void SetFlag(VifLipEntry& entry, uint16_t flag) XAL_REQUIRES(lattixMutex);
  // Clears flags, releases the LIP, logs, and erases the entry when no flag is left.
  void ClearFlags(std::map<std::string, VifLipEntry>::iterator it, uint16_t flags, const char* reason)
      XAL_REQUIRES(lattixMutex);
  void HandleAttachment(const CIFUpdateInfo& info) XAL_REQUIRES(lattixMutex);
  void HandleVifState(const std::string& entityId, const CIFUpdateInfo& info) XAL_REQUIRES(lattixMutex);
  void HandleLattixEnable(const std::string& vifId, const CIFUpdateInfo& info) XAL_REQUIRES(lattixMutex);

  std::map<std::string, VifLipEntry> vifs_ XAL_GUARDED_BY(lattixMutex);
  std::map<std::string, LipPool> pools_ XAL_GUARDED_BY(lattixMutex);
  boost::intrusive_ptr<CacheCIFConfigTable> cache_ XAL_GUARDED_BY(lattixMutex);
  LipCallback callback_ XAL_GUARDED_BY(lattixMutex);
  boost::intrusive_ptr<Channel> owner_ XAL_GUARDED_BY(lattixMutex);
};

}  // namespace xal::Lattix
