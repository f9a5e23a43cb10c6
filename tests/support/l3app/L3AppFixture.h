// The routing app over real config and L3 caches, with its messages captured instead of sent
// and its database writes recorded; builders of the database objects and update records the
// caches receive.
//
// Contract: one fixture per test, single-threaded use by the test (the caches take the
// process-wide mutex themselves). The app observes both caches as start-up would have it do;
// its channel is never started. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L3Types.h"
#include "l3app/L3AppImpl.h"
#include "l3app/QrtMessage.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {

namespace l3db = ostrad::xal::cairndb;

inline l3db::UuidMsg Id(const std::string& text) {
  l3db::UuidMsg id;
  StringToUuidMsg(text, id);
  return id;
}
inline std::string IdBytes(const std::string& text) { return Id(text).SerializeAsString(); }

// A record of a whole object (property 0).
inline CairnDBUpdateMsg ObjectRecord(uint32_t type, const std::string& idText, const google::protobuf::Message& value,
                                     uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, IdBytes(idText), op, 0, value.SerializeAsString());
}
inline CairnDBUpdateMsg PropertyRecord(uint32_t type, const std::string& idText, uint32_t property,
                                       const google::protobuf::Message& value, uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, IdBytes(idText), op, property, value.SerializeAsString());
}

inline l3db::LogRouterConfigMsg Router(const std::string& idText, uint32_t qrtId) {
  l3db::LogRouterConfigMsg m;
  *m.mutable_id() = Id(idText);
  m.set_qrt_id(qrtId);
  return m;
}

inline l3db::BarrierMsg Barrier(uint64_t n) {
  l3db::BarrierMsg b;
  *b.mutable_id() = Id("00000000-0000-0000-0000-0000000000b0");
  b.set_barrier_number(n);
  return b;
}
inline CairnDBUpdateMsg BarrierRecord(uint64_t n) {
  return ObjectRecord(L3::BARRIER, "00000000-0000-0000-0000-0000000000b0", Barrier(n));
}

class L3AppFixture : public ::testing::Test {
 protected:
  L3AppFixture() : savedLevel_(Logger::logLevel.exchange(kLogDebug)) {
    L3AppDatabase database;
    database.updateProcessedBarrier = [this](int32_t vertical, uint64_t n) { processed_.emplace_back(vertical, n); };
    database.putDadState = [this](const L3AppDatabase::DadState& m) { dadWrites_.emplace_back("put", m); };
    database.removeDadStateEntries = [this](const L3AppDatabase::DadState& m) {
      dadWrites_.emplace_back("remove", m);
    };
    database.deleteDadState = [this](const L3AppDatabase::DadState& m) { dadWrites_.emplace_back("delete", m); };
    app_ = new L3AppImpl(boost::property_tree::ptree(), config_.get(), l3_.get(), std::move(database));
    app_->SetSenderForTesting([this](const unsigned char* m) {
      sent_.emplace_back(m, m + qrt::GetBe16(m + 2));
      std::free(const_cast<unsigned char*>(m));
    });
    l3_->RegisterDesiredStateObserver(app_.get());
    for (ObjectType t : {ObjType::LOG_SWITCH_CONFIG, ObjType::LOG_SWITCH_PORT_CONFIG, ObjType::TRANSPORT_NODE_CONFIG})
      config_->RegisterDesiredStateObserver(t, app_.get());
  }
  ~L3AppFixture() override {
    l3_->UnregisterDesiredStateObserver(app_.get());
    config_->UnregisterDesiredStateObserver(app_.get());
    app_.reset();
    Logger::logLevel = savedLevel_;
  }

  // One L3 transaction through the cache.
  void Apply(std::list<CairnDBUpdateMsg> records, bool fullSync = false) {
    l3_->UpdateDesiredState(records, fullSync);
  }
  void ApplyConfig(std::list<CairnDBUpdateMsg> records, bool fullSync = false) {
    config_->UpdateDesiredState(records, fullSync);
  }
  // The first transaction runs the full sync; afterwards nothing is captured.
  void Prime() {
    Apply({BarrierRecord(1)});
    ApplyConfig({}, true);
    Clear();
  }
  void Clear() {
    sent_.clear();
    processed_.clear();
    dadWrites_.clear();
    log_.Clear();
  }
  // A copy of msg in a heap block of exactly its size, handed to the app as the channel would.
  void Deliver(const Bytes& msg) {
    auto* block = static_cast<unsigned char*>(std::malloc(msg.size() ? msg.size() : 1));
    std::copy(msg.begin(), msg.end(), block);
    app_->OnReceive(block, static_cast<int>(msg.size()));
    std::free(block);
  }

  LogCapture log_;
  boost::intrusive_ptr<StateCacheConfigTable> config_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL3Table> l3_{new StateCacheL3Table()};
  boost::intrusive_ptr<L3AppImpl> app_;
  std::vector<Bytes> sent_;
  std::vector<std::pair<int32_t, uint64_t>> processed_;
  std::vector<std::pair<std::string, L3AppDatabase::DadState>> dadWrites_;

 private:
  int32_t savedLevel_;
};

}  // namespace Havlo::test
