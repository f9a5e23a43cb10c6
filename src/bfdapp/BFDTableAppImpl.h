// Havlo::BFDTableAppImpl: the BFD session app. It derives the BFD sessions the overlay kernel
// module must run between this node's tunnel endpoints (the L2 cache's runtime half) and the
// remote ones (its desired half: switches, routing domains, VTEP groups), keeps them in a table
// with one reference per (local group, remote group) pair, and sends the module the 67-byte
// session records of what changed, plus the BFD configuration messages of the transport node
// and of the global BFD object. It owns no channel: it sends through the overlay app.
//
// Contract: every entry point runs with the process-wide recursive mutex held (the caches'
// notifications, the overlay app's callbacks, the CLI), except UpdateDesiredState (dispatcher
// thread; it touches no shared state) and Start/Stop (main thread; they take the mutex where the
// overlay app may be calling). No lock of its own; nothing blocks. Start registers with the
// config cache (types 1 and 5), both halves of the L2 cache, the overlay app's three callbacks
// and the dispatcher (component 11); Stop withdraws all of them, callbacks included, so the
// overlay app never calls a stopped app. The table and the group maps live as long as the app.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "bfdapp/BFDTableApp.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/SCL2TableObserver.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

class BFDTableAppImpl : public BFDTableApp, public SCConfigTableObserver, public SCL2TableObserver {
 public:
  using IpAddress = boost::asio::ip::address;
  using MsgList = std::list<unsigned char*>;
  using Records = std::list<CairnDBUpdateMsg>;

  enum BFDGroupType : uint32_t { kGroupLogicalSwitch = 1, kGroupRoutingDomain = 2, kGroupVtepGroup = 3 };
  enum BFDSessionType : uint32_t { kSessionTunnel = 1, kSessionEvpn = 2 };
  static constexpr uint32_t kTableAdd = 0;
  static constexpr uint32_t kTableDelete = 1;
  static constexpr uint32_t kNoSwitchId = 0xFFFFFFFF;
  static constexpr size_t kSessionRecordSize = 67;
  static constexpr size_t kBfdConfigMsgSize = 73;
  static constexpr size_t kEvpnBfdConfigMsgSize = 28;
  static constexpr size_t kQvsUuidSize = 48;
  static constexpr uint32_t kTnLabelFirst = 0x40000;
  static constexpr uint32_t kTnLabelEnd = 0x60000;  // not a TN label
  static constexpr uint32_t kGroupTypeTn = 3;
  static constexpr uint32_t kActivenessBfd = 2;  // MBR_VTEP_BFD

  struct BFDSessionKey {
    IpAddress localIP = IpAddress(boost::asio::ip::address_v6());
    IpAddress remoteIP = IpAddress(boost::asio::ip::address_v6());
    uint32_t localLabel = 0;
    uint32_t remoteLabel = 0;
    uint32_t tnVgLabel = 0;
    uint32_t sessionType = 0;
  };
  struct BFDSessionIds {
    std::string localID;
    std::string remoteID;
    uint32_t remoteType = 0;
  };
  struct BFDTableAppValue {
    uint32_t type = 0;
    std::list<std::string> localIDs;
  };
  using RemoteIdMap = std::map<std::string, BFDTableAppValue>;
  struct BFDTableEntry {
    BFDSessionKey key;
    std::shared_ptr<RemoteIdMap> remotes;
  };
  struct RemoteTep {
    IpAddress ip;
    uint32_t label = 0;
  };
  struct RemoteTepHash {
    size_t operator()(const IpAddress& a) const;
  };
  using RemoteTepMap = std::unordered_map<IpAddress, uint32_t, RemoteTepHash>;

  // The table's four orders.
  struct IdentityOf {
    using result_type = std::tuple<IpAddress, IpAddress, uint32_t, uint32_t, uint32_t>;
    result_type operator()(const BFDTableEntry& e) const {
      return {e.key.localIP, e.key.remoteIP, e.key.localLabel, e.key.remoteLabel, e.key.sessionType};
    }
  };
  struct LabelsOf {
    using result_type = std::tuple<IpAddress, IpAddress, uint32_t, uint32_t>;
    result_type operator()(const BFDTableEntry& e) const {
      return {e.key.localIP, e.key.remoteIP, e.key.localLabel, e.key.remoteLabel};
    }
  };
  struct PairOf {
    using result_type = std::tuple<IpAddress, IpAddress>;
    result_type operator()(const BFDTableEntry& e) const { return {e.key.localIP, e.key.remoteIP}; }
  };
  struct TypeOf {
    using result_type = uint32_t;
    result_type operator()(const BFDTableEntry& e) const { return e.key.sessionType; }
  };
  using BFDTable = boost::multi_index_container<
      BFDTableEntry,
      boost::multi_index::indexed_by<boost::multi_index::ordered_unique<IdentityOf>,
                                     boost::multi_index::ordered_non_unique<LabelsOf>,
                                     boost::multi_index::ordered_non_unique<PairOf>,
                                     boost::multi_index::ordered_non_unique<TypeOf>>>;

  BFDTableAppImpl(StateCacheConfigTable* configTable, StateCacheL2Table* l2Table,
                  const boost::intrusive_ptr<L2App>& l2App, const boost::intrusive_ptr<MsgDispatcher>& dispatcher);
  ~BFDTableAppImpl() override;

  // ---- The app (BFDApp.cc) ----
  void Start() override;
  void Stop() override;
  void UpdateDesiredState(Records& updates, bool isFullSync) override;
  void ProcessConfigDesiredStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(Records&, bool) override XAL_REQUIRES(processMutex) {}
  // The configuration messages, newly allocated (C allocator); the first is null when skipped.
  unsigned char* BFDPB2TLV(const ostrad::xal::cairndb::BfdMonitoringConfigMsg& config) const XAL_REQUIRES(processMutex);
  unsigned char* BFDPB2TLV(const ostrad::xal::cairndb::BfdGlobalConfigMsg& config) const;
  void SyncBFDSessionsToDataplane() XAL_REQUIRES(processMutex);
  void HandleVNIJoin(const std::string& lsId, bool joined) XAL_REQUIRES(processMutex);

  // ---- The session table and the group maps (BFDSessionTable.cc) ----
  void UpdateBFDTable(const BFDSessionKey& key, const BFDSessionIds& ids, const uint32_t* op, MsgList* out) XAL_REQUIRES(processMutex);
  bool AddBFDSessionToBFDTable(const BFDSessionKey& key, const BFDSessionIds& ids) XAL_REQUIRES(processMutex);
  bool DeleteBFDSessionFromBFDTable(const BFDSessionKey& key, const BFDSessionIds& ids) XAL_REQUIRES(processMutex);
  bool HasRemoteIDForIPPair(const IpAddress& local, const IpAddress& remote, const BFDSessionIds& ids) const XAL_REQUIRES(processMutex);
  void UpdateToBFDSessionInDataplane(const IpAddress& local, const IpAddress& remote, const BFDSessionIds& ids,
                                     const uint32_t* op, MsgList* out) XAL_REQUIRES(processMutex);
  unsigned char* BuildBFDSessionEntryMsg(const IpAddress& local, const IpAddress& remote, uint32_t vni,
                                         const unsigned char* routingDomain, uint32_t label, const uint32_t* op,
                                         uint32_t switchId) const XAL_REQUIRES(processMutex);
  void SetBFDInfoAndUpdateBFDTable(const bool* isTnGroup, const std::string& localId, const std::string& remoteGroup,
                                   const std::string& labelText, const RemoteTep& remote, const uint32_t* op,
                                   BFDSessionKey* key, MsgList* out) XAL_REQUIRES(processMutex);
  void GetBFDTable(std::list<BFDSessionInfo>* out) const override XAL_REQUIRES(processMutex);

  void UpdateLSVNIMap(const std::string& lsId, uint32_t vni, bool add) XAL_REQUIRES(processMutex);
  void UpdateVGLSMap(const ostrad::xal::cairndb::VtepLabelMsg& label, const ostrad::xal::cairndb::UuidMsg& lsId,
                     const uint32_t* op) XAL_REQUIRES(processMutex);
  void DeleteRDLSMapMember(const std::string& routingDomain, const std::string& lsId) XAL_REQUIRES(processMutex);
  std::list<std::string> GetLogicalSwitchesOfRoutingDomain(const std::string& routingDomain) const XAL_REQUIRES(processMutex);
  std::list<std::string> GetLogicalSwitchesOfVGLabel(const std::string& labelText) const XAL_REQUIRES(processMutex);
  bool GetRoutingDomainOfLogicalSwitch(const std::string& lsId, std::string* routingDomain) const XAL_REQUIRES(processMutex);
  bool GetVNIOfLogicalSwitch(const std::string& lsId, uint32_t* vni) const XAL_REQUIRES(processMutex);
  bool IsEVPNLogicalSwitch(const ostrad::xal::cairndb::UuidMsg& lsId) const XAL_REQUIRES(processMutex);

  // False (with a warning) when the entry does not parse or has no usable address.
  bool ParseVtepEntry(const std::string& serialized, uint32_t* label, IpAddress* address) const XAL_REQUIRES(processMutex);
  bool ParseVtepEntryAddress(const std::string& serialized, IpAddress* address) const XAL_REQUIRES(processMutex);
  bool VtepAddress(const ostrad::xal::cairndb::LogSwitchVtepEntryMsg& entry, IpAddress* address) const XAL_REQUIRES(processMutex);
  void CollectRemoteTeps(const std::string& labelText, const ostrad::xal::cairndb::VtepGroupMsg& group,
                         RemoteTepMap* out) const XAL_REQUIRES(processMutex);
  static const uint32_t* FindRemoteTep(const RemoteTepMap& map, const IpAddress& ip);
  static std::string Ipv6BytesToString(const std::string& bytes);
  // A decimal u32 text (a VTEP-group id); false for anything else.
  static bool LabelOfText(const std::string& text, uint32_t* label);
  static const char* GroupTypeToString(uint32_t type);
  static const char* SessionTypeToString(uint32_t type);
  // The session type an entry created for a remote group of this type has.
  static uint32_t SessionTypeOf(uint32_t remoteType);

  // ---- Sessions from remote state (BFDRemoteState.cc) ----
  int ProcessL2DesiredStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void SplitL2DesiredUpdates(const Records& in, Records& labelUpdates, Records& labelDeletes, Records& tnLabelUpdates,
                             Records& tnLabelDeletes, Records& others) XAL_REQUIRES(processMutex);
  void ProcessVGLabelUpdates(Records& labelRecords, Records& others, const uint32_t* op, MsgList* out) XAL_REQUIRES(processMutex);
  void VNIBasedBFDRemoteL2CacheUpdate(const ostrad::xal::cairndb::LogSwitchVtepEntryMsg& remoteVtep,
                                      const ostrad::xal::cairndb::UuidMsg& lsId, uint32_t op, MsgList* out) XAL_REQUIRES(processMutex);
  void RoutingDomainBasedBFDRemoteL2CacheUpdate(const ostrad::xal::cairndb::LogSwitchVtepEntryMsg& remoteVtep,
                                                const ostrad::xal::cairndb::UuidMsg& rdId, uint32_t op, MsgList* out) XAL_REQUIRES(processMutex);
  void VGBasedBFDRemoteL2CacheUpdate(const ostrad::xal::cairndb::VtepGroupMsg& group, const std::string& labelText,
                                     const uint32_t* op, MsgList* out) XAL_REQUIRES(processMutex);
  void VGLabelBasedBFDRemoteL2CacheUpdate(const ostrad::xal::cairndb::VtepLabelMsg& label, Records& others,
                                          const ostrad::xal::cairndb::UuidMsg& objectId, const uint32_t* objectType,
                                          const uint32_t* op, MsgList* out) XAL_REQUIRES(processMutex);
  bool IsTNVtepGroupMsg(const ostrad::xal::cairndb::VtepLabelMsg& label) XAL_REQUIRES(processMutex);
  void SetBFDInfoByTNGroupAndUpdateBFDTable(const std::string& localId, const std::string& boundId,
                                            const uint32_t* label, const uint32_t* op,
                                            const ostrad::xal::cairndb::VtepGroupMsg& group, BFDSessionKey* key,
                                            MsgList* out) XAL_REQUIRES(processMutex);
  void UpdateBFDTablebyTNVtepGroupLabel(const std::string& localId, const std::string& boundId, const uint32_t* op,
                                        BFDSessionKey* key, MsgList* out) XAL_REQUIRES(processMutex);

  // ---- Sessions from local state (BFDLocalState.cc) ----
  int ProcessL2RuntimeStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void VNIBasedBFDLocalL2CacheUpdate(const ostrad::xal::cairndb::LogSwitchVtepEntryMsg& localVtep,
                                     const ostrad::xal::cairndb::UuidMsg& lsId, uint32_t op, MsgList* out) XAL_REQUIRES(processMutex);
  void RoutingDomainBasedBFDLocalL2CacheUpdate(const ostrad::xal::cairndb::LogSwitchVtepEntryMsg& localVtep,
                                               const ostrad::xal::cairndb::UuidMsg& rdId, uint32_t op, MsgList* out) XAL_REQUIRES(processMutex);
  void UpdateRoutingDomainMap(const ostrad::xal::cairndb::LogSwitchConfigMsg& lsConfig,
                              const ostrad::xal::cairndb::UuidMsg& lsId, uint32_t op) XAL_REQUIRES(processMutex);
  void RoutingDomainOfLogicalSwitchUpdate(const ostrad::xal::cairndb::UuidMsg& lsId, const std::string& rdId,
                                          uint32_t op) XAL_REQUIRES(processMutex);
  void HandleStateCacheVNIUpdate(const std::string& lsId, uint32_t op, MsgList* out) XAL_REQUIRES(processMutex);

  const BFDTable& Table() const XAL_REQUIRES(processMutex) { return _bfdTable; }
  const std::map<std::string, std::list<std::string>>& RdLsListMap() const XAL_REQUIRES(processMutex) { return _rdLSListMap; }
  const std::map<std::string, uint32_t>& LsVniMap() const XAL_REQUIRES(processMutex) { return _lsVNIMap; }

 private:
  // The group of a label from the desired cache; false when it is not there or does not parse.
  bool LookUpGroup(uint32_t label, ostrad::xal::cairndb::VtepGroupMsg* group) const XAL_REQUIRES(processMutex);
  // The values of (object, property) of one half; empty when there are none.
  std::list<std::string> DesiredValues(const std::string& objectId, uint32_t property) const XAL_REQUIRES(processMutex);
  std::list<std::string> RuntimeValues(const std::string& objectId, uint32_t property) const XAL_REQUIRES(processMutex);
  // The local VTEPs of an object with their labels (unusable entries skipped).
  std::list<RemoteTep> LocalVteps(const std::string& objectId) const XAL_REQUIRES(processMutex);
  std::list<RemoteTep> RemoteVteps(const std::string& objectId) const XAL_REQUIRES(processMutex);
  std::list<uint32_t> BoundLabels(const std::string& objectId) const XAL_REQUIRES(processMutex);
  // The display text of a group id: UUID text, or the label text itself.
  static std::string IdText(const std::string& id, uint32_t type);
  static std::string UuidIdText(const std::string& id);
  uint32_t VniForLog(const std::string& lsId) const XAL_REQUIRES(processMutex);
  void SendBfdConfigs(const ostrad::xal::cairndb::TransportNodeConfigMsg& node) XAL_REQUIRES(processMutex);
  // Appends the messages of the node's BFD configuration: the global one last received and
  // the zone ones of every transport node's BFD property in the config cache.
  void AppendBfdConfigs(MsgList* out) const XAL_REQUIRES(processMutex);
  void SendUpdates(MsgList& records) XAL_REQUIRES(processMutex);
  // Joins or leaves (op 1 / 2) a switch's domain: the cross sessions and _rdLSListMap.
  void JoinRoutingDomain(const ostrad::xal::cairndb::UuidMsg& lsId, const std::string& rdId) XAL_REQUIRES(processMutex);
  void LeaveRoutingDomain(const ostrad::xal::cairndb::UuidMsg& lsId, const std::string& rdId) XAL_REQUIRES(processMutex);

  BFDTable _bfdTable XAL_GUARDED_BY(processMutex);
  boost::intrusive_ptr<StateCacheL2Table> _l2Table;
  boost::intrusive_ptr<StateCacheConfigTable> _configTable;
  boost::intrusive_ptr<L2App> _l2App;
  boost::intrusive_ptr<MsgDispatcher> _dispatcher;
  std::map<std::string, std::list<std::string>> _rdLSListMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::string> _lsRDMap XAL_GUARDED_BY(processMutex);
  std::multimap<std::string, std::string> _rdLSMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, uint32_t> _lsVNIMap XAL_GUARDED_BY(processMutex);
  std::multimap<std::string, std::string> _vgLSMap XAL_GUARDED_BY(processMutex);
  // The last global BFD configuration, sent again to a module that starts a new full sync.
  std::optional<ostrad::xal::cairndb::BfdGlobalConfigMsg> _globalConfig XAL_GUARDED_BY(processMutex);
  const std::string _name = "BFD";
};

}  // namespace Havlo
