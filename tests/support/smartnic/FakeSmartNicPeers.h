// Test fakes of what the demultiplexer uses: a backing table kept as a list of entries, a
// barrier tracker that records its calls, and a database client that records each list handed
// to WriteMessageList.
//
// Contract: header-only; plain data that tests set and read on their own thread, except the
// recording client, whose lists are guarded (a real client may hand over from its callback
// thread).
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/ICairndbClient.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Uuid.h"
#include "smartnic/DemuxPeers.h"

namespace Havlo::test {

// The serialized UuidMsg of a UUID text (ids of SmartNICs and of objects).
inline std::string UuidBytes(const std::string& text) {
  ostrad::xal::cairndb::UuidMsg id;
  StringToUuidMsg(text, id);
  return id.SerializeAsString();
}

class FakeSNTable : public ISNTable {
 public:
  struct Entry {
    std::string hostSwitchId;
    std::string active;   // serialized UuidMsg
    std::string standby;  // serialized UuidMsg
    std::string current;  // serialized UuidMsg or empty
    uint32_t vdb = 0;
  };
  std::vector<Entry> entries;

  FakeSNTable& Back(const std::string& hostSwitchId, uint32_t vdb, const std::string& active = {},
                    const std::string& standby = {}, const std::string& current = {}) {
    entries.push_back({hostSwitchId, active, standby, current, vdb});
    return *this;
  }

  void GetVdbIdSet(std::set<uint32_t>& vdbs) override {
    for (const Entry& e : entries) vdbs.insert(e.vdb);
  }
  bool GetVdbIdByHostSwitchId(const std::string& hostSwitchId, uint32_t& vdb) override {
    for (const Entry& e : entries) {
      if (e.hostSwitchId == hostSwitchId) {
        vdb = e.vdb;
        return true;
      }
    }
    return false;
  }
  bool GetHostSwitchIdByVdb(uint32_t vdb, std::string& hostSwitchId) override {
    for (const Entry& e : entries) {
      if (e.vdb == vdb) {
        hostSwitchId = e.hostSwitchId;
        return true;
      }
    }
    return false;
  }
  bool GetSmartnicsByVdb(uint32_t vdb, SmartnicPairMap& smartnics) override {
    for (const Entry& e : entries) {
      if (e.vdb == vdb) {
        smartnics[e.active] = {e.standby, e.current};
        return true;
      }
    }
    return false;
  }
};

class FakeRtf : public xal::RefCounted<FakeRtf, IRtf> {
 public:
  std::vector<uint32_t> deletedVdbs;
  // (barrier number, vdbs) of each recorded BARRIER.
  std::vector<std::pair<uint64_t, std::set<uint32_t>>> barriers;

  void DeleteVdbId(uint32_t vdb) override { deletedVdbs.push_back(vdb); }
  void HandleCairndbBarrier(const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                            const std::set<uint32_t>& vdbs) override {
    ostrad::xal::cairndb::BarrierMsg barrier;
    (void)barrier.ParseFromString(update.object_body());
    barriers.emplace_back(barrier.barrier_number(), vdbs);
  }
};

class RecordingDbClient : public ICairndbClient {
 public:
  void WriteMessageList(const std::list<ostrad::xal::cairndb::ModifyRequestMsg>& msgs) override {
    std::lock_guard<std::mutex> lock(mu_);
    lists_.push_back(msgs);
  }
  void RegisterLattixVifMonitorCB() override {}

  std::vector<std::list<ostrad::xal::cairndb::ModifyRequestMsg>> Lists() {
    std::lock_guard<std::mutex> lock(mu_);
    return lists_;
  }
  // The requests of every list handed over since the last call, in order.
  std::list<ostrad::xal::cairndb::ModifyRequestMsg> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::list<ostrad::xal::cairndb::ModifyRequestMsg> out;
    for (auto& l : lists_) out.splice(out.end(), l);
    lists_.clear();
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::list<ostrad::xal::cairndb::ModifyRequestMsg>> lists_;
};

}  // namespace Havlo::test
