// The overlay app over real config and L2 caches, without a channel: what it sends is captured
// (thread-safe), kernel messages are delivered in heap blocks of exactly their size, and the
// kernel's session, VNI and instance messages are built here.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/l2app/L2Bytes.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;

// What the app sends, in order; any thread.
class SentMessages {
 public:
  void Add(const unsigned char* msg) {
    std::lock_guard<std::mutex> lock(mu_);
    msgs_.emplace_back(msg, msg + vxlan::MsgLength(msg));
    std::free(const_cast<unsigned char*>(msg));
  }
  std::vector<Bytes> All() const {
    std::lock_guard<std::mutex> lock(mu_);
    return msgs_;
  }
  // The messages of one type.
  std::vector<Bytes> OfType(uint16_t type) const {
    std::vector<Bytes> out;
    for (const Bytes& m : All())
      if (vxlan::MsgType(m.data()) == type) out.push_back(m);
    return out;
  }
  size_t Count(const Bytes& msg) const {
    size_t n = 0;
    for (const Bytes& m : All()) n += m == msg;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    msgs_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Bytes> msgs_;
};

// Kernel messages of the overlay module.
namespace kernel {
inline Bytes SessionCtrl(uint8_t kind, uint32_t id) { return Msg(13, Tlv(1, Cat({{kind}, Be32(id)}))); }
inline Bytes VniChange(uint32_t vni, uint32_t switchId, uint8_t op) { return Msg(3, Cat({Be32(switchId), Be32(vni), {op}})); }
inline Bytes InstanceChange(uint32_t switchId, uint8_t op) { return Msg(15, Cat({Be32(switchId), {op}})); }
inline Bytes OutOfSyncReport(uint8_t flag) { return Msg(12, Tlv(1, {flag})); }
}  // namespace kernel

inline const std::string kLsText = "11111111-1111-4111-8111-111111111111";
inline const std::string kLs2Text = "22222222-2222-4222-8222-222222222222";

inline db::UuidMsg UuidOf(const std::string& text) {
  db::UuidMsg id;
  StringToUuidMsg(text, id);
  return id;
}
inline std::string IdBytes(const std::string& text) { return UuidOf(text).SerializeAsString(); }

class L2AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogDebug;
    app_ = new L2AppImpl("", configTable_.get(), l2Table_.get(), nullptr);
    app_->SetSenderForTesting([this](const unsigned char* m) { sent_.Add(m); });
    app_->Start();
  }
  void TearDown() override {
    app_->Stop();
    app_.reset();
    Logger::logLevel = savedLevel_;
  }

  void Deliver(const Bytes& msg) {
    const ExactBlock block(msg);
    app_->OnReceive(block.data(), static_cast<int>(block.size()));
  }
  uint32_t Session() const { return vxlan::mappingSessionId.load(); }
  void LinkUp() { app_->OnLinkStatusChange(nullptr, DataplaneLink::kLinkUp); }
  // Channel up and the module's Open ACK (and, when asked, its Full Sync End).
  void OpenSession(bool fullSyncEnd) {
    LinkUp();
    Deliver(kernel::SessionCtrl(vxlan::kSessionOpenAck, Session()));
    if (fullSyncEnd) Deliver(kernel::SessionCtrl(vxlan::kSessionFullSyncEnd, Session()));
  }

  // A logical switch of the config cache as the decoder gives it (one record per property).
  void ConfigureSwitch(const std::string& lsText, uint32_t vni, bool fullSync = true) {
    db::LogSwitchConfigMsg ls;
    StringToUuidMsg(lsText, *ls.mutable_id());
    ls.set_vni(vni);
    std::list<CairnDBUpdateMsg> records;
    records.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdBytes(lsText), OPERATION_UPDATE, Prop::LS_VNI,
                         ls.SerializeAsString());
    configTable_->UpdateDesiredState(records, fullSync);
  }

  boost::intrusive_ptr<StateCacheConfigTable> configTable_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL2Table> l2Table_{new StateCacheL2Table()};
  SentMessages sent_;
  boost::intrusive_ptr<L2AppImpl> app_;
  int32_t savedLevel_ = 0;
};

}  // namespace Havlo::test
