// Havlo::Mux: the runtime-state multiplexer of a SmartNIC host. It keeps the VIF_STATE,
// TRAVANT_STATUS, LOG_SWITCH_STATE and ROUTING_DOMAIN_VTEP objects the cards report in their
// vdbs, merges them with the host's own runtime messages and writes the host view into vdb 1:
// after the channel comes up the host's own full sync is held until the host's vdb and every
// open card vdb passed their full-sync barrier, and is then written with a Put of every cached
// card object; from then on changes go out as they come. The global ROUTING_DOMAIN_VTEP (nil
// routing domain) is written only as one object joining the host's VTEPs and every card's.
//
// Contract: every public operation holds the multiplexer's recursive mutex for its whole run;
// under it the multiplexer calls the tracker (own mutex inside) and its writer (leaf lock). It
// never takes the process-wide mutex; the host's runtime writes arrive holding it, so that one
// always comes first. Callers: the database library's callbacks (card updates and barriers,
// channel status, vdb set-up and tear-down), the runtime-state writers and the CLI.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/RefCounted.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "smartnic/FanoutRows.h"
#include "smartnic/FanoutWriter.h"
#include "smartnic/Rtf.h"

namespace Havlo {

struct MuxCacheEntry {
  std::string objectId;  // the id text (24, 225) or the serialized UuidMsg (25, 26)
  int32_t objectType = 0;
  std::string object;    // the body as the card wrote it
  uint32_t vdbId = 0;
  uint32_t version = 0;
};

using MuxCache = boost::multi_index_container<
    MuxCacheEntry,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::composite_key<
            MuxCacheEntry, boost::multi_index::member<MuxCacheEntry, int32_t, &MuxCacheEntry::objectType>,
            boost::multi_index::member<MuxCacheEntry, std::string, &MuxCacheEntry::objectId>,
            boost::multi_index::member<MuxCacheEntry, uint32_t, &MuxCacheEntry::vdbId>>>,
        // One entry per object, except the global ROUTING_DOMAIN_VTEP: each card reports its own
        // VTEPs in it (UpdateObject keeps the rule).
        boost::multi_index::ordered_non_unique<boost::multi_index::composite_key<
            MuxCacheEntry, boost::multi_index::member<MuxCacheEntry, int32_t, &MuxCacheEntry::objectType>,
            boost::multi_index::member<MuxCacheEntry, std::string, &MuxCacheEntry::objectId>>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::member<MuxCacheEntry, int32_t, &MuxCacheEntry::objectType>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::member<MuxCacheEntry, uint32_t, &MuxCacheEntry::version>>>>;

class Mux : public xal::RefCounted<Mux, xal::IRefCountable> {
 public:
  using Requests = std::list<ostrad::xal::cairndb::ModifyRequestMsg>;
  using Update = ostrad::xal::cairndb::MonitorUpdateMsg;
  static constexpr uint32_t kHostVdb = 1;

  // The writer must outlive the multiplexer.
  Mux(IFanoutWriter& writer, const boost::intrusive_ptr<Rtf>& rtf);
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  // ---- Card vdbs ----
  void SmartNicMonitorUpdateCB(uint32_t vdbId, const Update& update);
  void SmartNicMonitorBarrierCB(uint32_t vdbId);
  void InitVdbData(uint32_t vdbId);
  void DestroyVdbData(uint32_t vdbId);

  // ---- Full sync and the host's own writes ----
  void ChannelStatusChangeCB(bool up);
  void MainVdbFullsync();
  // The host's own VIF_STATE and TRAVANT_STATUS requests; held ones are moved out of msgs.
  void WriteLocalConfig(bool fullSync, Requests& msgs);
  // The host's own LOG_SWITCH_STATE and ROUTING_DOMAIN_VTEP requests, and in globalMsgs those of
  // the nil routing domain (never written as they are).
  void WriteLocalL2(bool fullSync, Requests& msgs, Requests& globalMsgs);

  // ---- CLI ----
  void GetMuxConfigInfoList(std::list<MuxInfo>& rows);
  void GetMuxL2InfoList(std::list<MuxInfo>& rows);
  void GetMuxGlobalVtepList(std::list<std::string>& rows);

 protected:
  void GenerateCairndbMessage(uint32_t op, uint32_t objectType, const std::string& object, Requests& out,
                              const std::string& objectId, uint32_t vdbId);
  void UpdateObject(uint32_t objectType, uint32_t op, const std::string& objectId, uint32_t vdbId, MuxCache& cache,
                    const Update& update, Requests& out) XAL_REQUIRES(mutex_);
  void UpdateConfigRuntimeState(uint32_t objectType, uint32_t vdbId, const Update& update, Requests& out)
      XAL_REQUIRES(mutex_);
  void UpdateL2RuntimeState(uint32_t vdbId, uint32_t objectType, const Update& update, bool& globalTouched,
                            Requests& out) XAL_REQUIRES(mutex_);
  void PutAllObjects(MuxCache& cache, Requests& out) XAL_REQUIRES(mutex_);
  void ClearCache(MuxCache& cache, uint32_t vdbId, Requests& out) XAL_REQUIRES(mutex_);
  // Deletes the vdb's entries written before `current`: what the vdb's full sync did not re-send.
  void DeleteOldVersionObjects(uint32_t vdbId, uint32_t current, MuxCache& cache, Requests& out) XAL_REQUIRES(mutex_);
  // True when the vdb's entry of the global ROUTING_DOMAIN_VTEP is cached.
  bool ReportsGlobalVteps(uint32_t vdbId) const XAL_REQUIRES(mutex_);
  void UpdateGlobalRoutingDomainVtep(const Requests& globalMsgs) XAL_REQUIRES(mutex_);
  void PrepareGlobalRoutingDomainVtep(Requests& out, bool fullSync) XAL_REQUIRES(mutex_);
  bool IsAllVdbFullsyncDone() const XAL_REQUIRES(mutex_);
  bool IsNoVdbFullsyncDone() const XAL_REQUIRES(mutex_);
  void ClearVdbFullsyncFlags() XAL_REQUIRES(mutex_);
  // Writes a held list with every cached object of its cache (and, for L2, the merged global
  // object), empties it and marks its stream written.
  void WriteHeldConfig() XAL_REQUIRES(mutex_);
  void WriteHeldL2() XAL_REQUIRES(mutex_);
  // When every vdb is full-synced, writes each stream still held (with its record).
  void WriteHeldIfAllVdbFullsyncDone() XAL_REQUIRES(mutex_);
  // Hands msgs to the writer and leaves it empty.
  void Write(Requests& msgs);
  // Parses a card update's op and object bodies; false (logged) when either is unreadable.
  static bool Parsed(google::protobuf::Message& op, google::protobuf::Message& object, const Update& update,
                     uint32_t vdbId);

  xal::BasicMutex<boost::recursive_mutex> mutex_ XAL_ACQUIRED_AFTER(processMutex);
  IFanoutWriter& writer_;
  uint32_t fullsyncVersion_ XAL_GUARDED_BY(mutex_) = 0;
  bool channelUp_ XAL_GUARDED_BY(mutex_) = false;
  uint32_t localConfigStatus_ XAL_GUARDED_BY(mutex_) = 0;  // 0 no own full sync yet, 1 held, 2 written
  Requests heldConfigMsgs_ XAL_GUARDED_BY(mutex_);
  MuxCache configRuntimeCache_ XAL_GUARDED_BY(mutex_);
  uint32_t localL2Status_ XAL_GUARDED_BY(mutex_) = 0;
  Requests heldL2Msgs_ XAL_GUARDED_BY(mutex_);
  MuxCache l2RuntimeCache_ XAL_GUARDED_BY(mutex_);
  std::map<uint32_t, std::list<Update>> vdbMessageMap_ XAL_GUARDED_BY(mutex_);
  std::map<uint32_t, bool> vdbFullsyncMap_ XAL_GUARDED_BY(mutex_);
  boost::intrusive_ptr<Rtf> rtf_;
  ostrad::xal::cairndb::RoutingDomainVtepMsg globalRoutingDomainVtep_ XAL_GUARDED_BY(mutex_);
};

}  // namespace Havlo
