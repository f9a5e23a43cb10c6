// Havlo::LbConfigUpdateCache: the load-balancer changes of one transaction that the datapath
// must learn, and their send as one binary config update (platform/pelqfw/FwLbAbi.h) through
// FW_Ioctl command 43.
//
// Contract: used on the dispatcher thread only, no lock. An entry names an object and the kind
// of change; the content is read from the caches when the message is written, so an object
// changed several times in one transaction goes out in its final state. A plain entry comes
// from the object's own record, a man-made one from a change of a relation (and may name one
// service); a man-made entry is dropped at write time when a plain twin (same type and uuid)
// is in the list. SendConfigUpdate orders, sizes, writes and sends, and always empties the
// list. A failed or aborted send makes the next send a full update (every cached service,
// pool and virtual server, full_sync 1), and so does the send after the device lost what it
// held (`deviceLost`); a delta whose entries all size 0 (a pool that no service uses yet)
// sends nothing and leaves that flag; a full update or full sync that leaves nothing to write
// still goes out (without entries) so that the datapath drops what it holds.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_set>

#include "lbapp/LbCaches.h"
#include "platform/pelqfw/FwDeviceAbi.h"

namespace Havlo {

enum LbUpdateType : uint8_t {
  NONE = 0,
  LBS_UPDATE = 1,
  LBS_DELETE = 2,
  VS_UPDATE = 3,
  VS_DELETE = 4,
  POOL_UPDATE = 5,
  POOL_DELETE = 6,
};
const char* LbUpdateTypeName(uint32_t type);

struct LbConfigUpdateEntry {
  uint8_t type = NONE;
  uint32_t size = 0;  // set by the size pass; 0: not written
  LbUuidKey uuid{};
  LbUuidKey lbsUuid{};  // man-made entries for one service only
  bool manMade = false;
};

// The request of FW_Ioctl command 43.
using LbFwIoctlRequest = FwIoctlRequestHeader;
LbFwIoctlRequest MakeLbFwIoctlRequest(const uint8_t* buffer, uint32_t length);

class LbConfigUpdateCache {
 public:
  explicit LbConfigUpdateCache(const LbCacheRefs& caches) : caches_(caches) {}
  ~LbConfigUpdateCache() { Clear(); }
  LbConfigUpdateCache(const LbConfigUpdateCache&) = delete;
  LbConfigUpdateCache& operator=(const LbConfigUpdateCache&) = delete;

  void Clear();
  void AddEntry(uint8_t type, const LbUuidKey& uuid);
  void AddManMadeEntry(uint8_t type, const LbUuidKey& uuid);
  void AddManMadeEntry(uint8_t type, const LbUuidKey& uuid, const LbUuidKey& lbsUuid);
  bool HasPlainEntry(uint8_t type, const LbUuidKey& uuid) const;
  void AdjustMessageOrder();

  // Fills the list from the caches.
  void AddPoolUpdatesForContainer(const LbContainerRecord& container);
  void AddServiceUpdatesForContainer(const LbUuidKey& container);
  void BuildFullUpdate();

  // Size pass: every entry's size; 16 plus their sum, 0 for an empty list.
  uint32_t GetTotalSize();
  // Write pass into a zeroed buffer of the length GetTotalSize returned.
  void WriteEntries(uint8_t* buffer, uint32_t length, bool fullSync);

  void SendConfigUpdate(bool fullSync);

  const std::list<std::unique_ptr<LbConfigUpdateEntry>>& Entries() const { return entries_; }
  uint8_t fullUpdatePending = 0;
  // The device lost what it was sent (its side restarted): the next send is a full update,
  // whatever its outcome; it does not count as a failure.
  bool deviceLost = false;

  static void SwapUuidWords(uint8_t uuid[16]);
  static void IpToNetworkOrder(bool isIpv4, uint8_t addr[16]);

 private:
  void Append(uint8_t type, const LbUuidKey& uuid, const LbUuidKey* lbsUuid, bool manMade);
  uint32_t GetLbsUpdateSize(const LbConfigUpdateEntry& e) const;
  uint32_t GetLbsDeleteSize(const LbConfigUpdateEntry& e) const;
  uint32_t GetVsUpdateSize(const LbConfigUpdateEntry& e) const;
  uint32_t GetVsDeleteSize(const LbConfigUpdateEntry& e) const;
  uint32_t GetPoolUpdateSize(const LbConfigUpdateEntry& e) const;
  uint32_t GetPoolDeleteSize(const LbConfigUpdateEntry& e) const;
  bool WriteLbsUpdateEntry(const LbConfigUpdateEntry& e, uint8_t* at) const;
  bool WriteLbsDeleteEntry(const LbConfigUpdateEntry& e, uint8_t* at) const;
  bool WriteVsUpdateEntry(const LbConfigUpdateEntry& e, uint8_t* at) const;
  bool WriteVsDeleteEntry(const LbConfigUpdateEntry& e, uint8_t* at) const;
  bool WritePoolUpdateEntry(const LbConfigUpdateEntry& e, uint8_t* at) const;
  bool WritePoolDeleteEntry(const LbConfigUpdateEntry& e, uint8_t* at) const;
  bool DropManMade(const LbConfigUpdateEntry& e) const;

  // The (type, uuid) of every plain entry in the list, for the man-made twins' test.
  struct PlainKey {
    uint8_t type;
    LbUuidKey uuid;
    bool operator==(const PlainKey&) const = default;
  };
  struct PlainKeyHash {
    size_t operator()(const PlainKey& k) const noexcept;
  };

  std::list<std::unique_ptr<LbConfigUpdateEntry>> entries_;
  std::unordered_set<PlainKey, PlainKeyHash> plain_;
  LbCacheRefs caches_;
};

}  // namespace Havlo
