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
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/ICairndbClient.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/CairnDbClient.h"
#include "runtime/Uuid.h"
#include "smartnic/DemuxPeers.h"
#include "smartnic/FanoutWriter.h"
#include "tests/support/cairndb/RequestText.h"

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

  void GetAllVdbIds(std::set<uint32_t>& vdbs) override {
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
  bool GetHostSwitchIdByVdbId(uint32_t vdb, std::string& hostSwitchId) override {
    for (const Entry& e : entries) {
      if (e.vdb == vdb) {
        hostSwitchId = e.hostSwitchId;
        return true;
      }
    }
    return false;
  }
  bool GetSmartNicsByVdbId(uint32_t vdb, SmartNicIdsSet& cards) override {
    for (const Entry& e : entries) {
      if (e.vdb == vdb) {
        cards.insert({e.active, e.standby, e.current});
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
  void UpdateCairndbBarrier(const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                            const std::set<uint32_t>& vdbs) override {
    ostrad::xal::cairndb::BarrierMsg barrier;
    (void)barrier.ParseFromString(update.object_body());
    barriers.emplace_back(barrier.barrier_number(), vdbs);
  }
};

class RecordingDbClient : public ICairndbClient {
 public:
  void WriteMessageList(std::list<ostrad::xal::cairndb::ModifyRequestMsg> msgs) override {
    std::lock_guard<std::mutex> lock(mu_);
    lists_.push_back(std::move(msgs));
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

// The fan-out's writes through the database client: every request list and every report, as
// one line each ("Put 24 [1] ...", "barrier 1 42", "status 1 2 errors").
class RecordingWriter : public IFanoutWriter {
 public:
  void WriteMessageList(std::list<ostrad::xal::cairndb::ModifyRequestMsg> msgs) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& m : msgs) lines_.push_back(xal::cairndb::testing::Describe(m));
  }
  void RegisterLattixVifMonitorCB() override {}
  void WriteProcessedBarrier(uint32_t verticalId, uint64_t barrierNum) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back("barrier " + std::to_string(verticalId) + " " + std::to_string(barrierNum));
  }
  void WriteRuntimeStatus(uint32_t componentId,
                          const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string line = "status ";
    line += std::to_string(componentId);
    for (const auto& e : errors) {
      line += ' ';
      line += std::to_string(e.error_code());
    }
    lines_.push_back(line);
  }
  // The lines written since the last call.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The database library as the fan-out opens and closes card vdbs on it: each call is recorded as
// a line ("AddVdb 5", "Register 101 5", "Configure +24,225,... -. 101 5", "RemoveVdb 5"), and the
// callbacks registered per vdb can be driven by the test. Calls return `succeed`.
class FakeDbLibrary : public xal::cairndb::CairnDbClientInterface {
 public:
  bool succeed = true;

  void StartAsync() override {}
  void Stop() override {}
  bool IsConnected() const override { return true; }
  void RegisterChannelStatusCallback(ChannelStatusCallback) override {}
  bool RegisterMonitorCallbacks(uint32_t monitorId, UpdateCallback onUpdate, BarrierCallback onBarrier,
                                uint16_t vdb) override {
    calls.push_back("Register " + std::to_string(monitorId) + " " + std::to_string(vdb));
    callbacks[vdb] = {std::move(onUpdate), std::move(onBarrier)};
    return succeed;
  }
  bool AddVdb(uint16_t vdb) override {
    calls.push_back("AddVdb " + std::to_string(vdb));
    return succeed;
  }
  bool RemoveVdb(uint16_t vdb) override {
    calls.push_back("RemoveVdb " + std::to_string(vdb));
    return succeed;
  }
  bool ConfigureMonitor(const StatementList& add, const StatementList& remove, uint32_t monitorId,
                        uint16_t vdb) override {
    auto types = [](const StatementList& list) {
      std::string out;
      for (const auto& s : list) {
        if (!out.empty()) out += ',';
        out += std::to_string(s.statement().object_type());
      }
      return out.empty() ? std::string(".") : out;
    };
    calls.push_back("Configure +" + types(add) + " -" + types(remove) + " " + std::to_string(monitorId) + " " +
                    std::to_string(vdb));
    return succeed;
  }
  void Modify(const std::list<ostrad::xal::cairndb::ModifyRequestMsg>&, ModifyCallback) override {}
  void Query(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>&, QueryCallback, uint16_t) override {}
  bool Echo(const std::string&, EchoCallback) override { return false; }

  // Delivers one transaction of a card vdb: its updates, then its barrier.
  void Deliver(uint16_t vdb, const std::vector<ostrad::xal::cairndb::MonitorUpdateMsg>& updates) {
    auto it = callbacks.find(vdb);
    if (it == callbacks.end()) return;
    for (ostrad::xal::cairndb::MonitorUpdateMsg u : updates) it->second.first(u);  // the library's copy
    it->second.second();
  }

  std::vector<std::string> calls;
  std::map<uint16_t, std::pair<UpdateCallback, BarrierCallback>> callbacks;
};

}  // namespace Havlo::test
