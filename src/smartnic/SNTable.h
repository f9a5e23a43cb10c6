// Havlo::SNTable: the SmartNIC backing of every host switch of a SmartNIC host: its vdb, its
// active, standby and current-active cards, and the full-sync version that last wrote it.
//
// Contract: every operation holds the table's recursive mutex for its whole run and calls only
// the logger and the UUID text conversion under it, so the mutex is a leaf for every caller. The
// fan-out owner writes the table at each barrier of the main vdb; the demultiplexer reads it
// (ISNTable); the CLI thread dumps it. Card ids are serialized UuidMsg bytes (an absent id is the
// serialization of an empty UuidMsg). At most one entry per host switch and one per vdb.
#pragma once

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "smartnic/DemuxPeers.h"
#include "smartnic/FanoutRows.h"

namespace Havlo {

class SNTable : public ISNTable {
 public:
  struct BackingEntry {
    std::string hostSwitchId;
    std::string activeSn;
    std::string standbySn;
    std::string currentActiveSn;
    uint32_t vdbId = 0;
    uint32_t version = 0;
  };

  SNTable() = default;
  SNTable(const SNTable&) = delete;
  SNTable& operator=(const SNTable&) = delete;

  void UpdateFullSyncVersion();
  // Adds or rewrites the entry of the message's host switch. hostSwitchId and newVdbId take the
  // message's, oldVdbId the entry's vdb before (0 for a new host switch); currentActiveChanged
  // is set when a known host switch's current-active card changed. False when the message's
  // vdb is another host switch's: the entry was not added (new host switch) or was removed
  // (known host switch), which is logged as an error.
  bool UpdateBackingTable(const ostrad::xal::cairndb::HostSwitchSmartnicBackingMsg& msg, uint32_t& newVdbId,
                          uint32_t& oldVdbId, std::string& hostSwitchId, bool& currentActiveChanged);
  // Erases the entry and gives its vdb (unchanged when there is none).
  void DeleteHostSwitch(const std::string& hostSwitchId, uint32_t& vdbId);
  // Erases the entries of the previous full-sync version and records host switch -> vdb.
  void DeleteOldVersionEntries(std::map<std::string, uint32_t>& deleted);
  void GetHostSwitchMappingTable(std::list<HostSwitchMappingRow>& rows);

  void GetAllVdbIds(std::set<uint32_t>& vdbIds) override;
  bool GetVdbIdByHostSwitchId(const std::string& hostSwitchId, uint32_t& vdbId) override;
  bool GetHostSwitchIdByVdbId(uint32_t vdbId, std::string& hostSwitchId) override;
  bool GetSmartNicsByVdbId(uint32_t vdbId, SmartNicIdsSet& cards) override;

 private:
  struct ByHostSwitch {};
  struct ByVersion {};
  struct ByVdb {};
  using Table = boost::multi_index_container<
      BackingEntry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<ByHostSwitch>,
              boost::multi_index::member<BackingEntry, std::string, &BackingEntry::hostSwitchId>>,
          boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByVersion>,
                                                 boost::multi_index::member<BackingEntry, uint32_t, &BackingEntry::version>>,
          boost::multi_index::ordered_unique<boost::multi_index::tag<ByVdb>,
                                             boost::multi_index::member<BackingEntry, uint32_t, &BackingEntry::vdbId>>>>;

  // The entry that holds the vdb, or nullptr (logged).
  const BackingEntry* FindByVdb(uint32_t vdbId) const XAL_REQUIRES(mutex_);

  Table backingTable_ XAL_GUARDED_BY(mutex_);
  xal::BasicMutex<boost::recursive_mutex> mutex_;
  uint32_t fullSyncVersion_ XAL_GUARDED_BY(mutex_) = 0;
};

}  // namespace Havlo
