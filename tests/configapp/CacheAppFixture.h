// A config app over a real config cache (StateCacheConfigTable, so the cache queries of the
// mirroring and SPF code answer), its messages captured, the datapath session open; records
// written into the cache and handed to the converter as the config app does; the switch
// property updates decoded.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/ConfigAppImpl.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"

namespace Havlo::test {

inline ostrad::xal::cairndb::UuidMsg IdMsg(const std::string& text) {
  ostrad::xal::cairndb::UuidMsg m;
  StringToUuidMsg(text, m);
  return m;
}
inline std::string IdMsgBytes(const std::string& text) { return IdMsg(text).SerializeAsString(); }

// One switch property update: host switch, operation, the TLV (empty: none).
struct QswMessage {
  std::string switchId;
  uint8_t op;
  std::string tlv;
  bool operator==(const QswMessage&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const QswMessage& m) {
  return os << "{" << m.switchId << ", op " << int(m.op) << ", " << m.tlv.size() << " bytes}";
}

class CacheAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = new ConfigAppImpl(table_.get(), nullptr, ConfigAppDatabase(), nullptr);
    Peer().SetSender([this](const unsigned char* m) { sink_.SendMsg(m); });
    Populate();
    app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
    Deliver(dk::SessionControl(kcp::kSessionOpenAck, ConfigAppImpl::vifSessionId.load()));
    sink_.Clear();
  }
  void TearDown() override {
    app_->Stop();
    app_.reset();
  }
  // What the config cache holds before the session opens.
  virtual void Populate() {}
  // A fresh app over a fresh cache (one case of a table).
  void Restart() {
    TearDown();
    table_ = new StateCacheConfigTable();
    SetUp();
  }

  void Apply(std::list<CairnDBUpdateMsg> records) {
    GlobalLock lock(*GlobalRecursiveMutex());
    table_->UpdateDesiredState(records, false);
  }
  // The record to the converter as the config app hands it over (the cache unchanged).
  void Convert(uint32_t objectType, const std::string& id, uint32_t op, uint32_t prop, const std::string& value) {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->ProcessConfigPropertyUpdate(objectType, IdMsgBytes(id), op, prop, value);
  }
  // The record into the config cache, then to the converter.
  void Feed(uint32_t objectType, const std::string& id, uint32_t op, uint32_t prop,
            const google::protobuf::Message& value) {
    const std::string v = value.SerializeAsString();
    Apply({{objectType, IdMsgBytes(id), op, prop, v}});
    Convert(objectType, id, op, prop, v);
  }
  void Deliver(const xal::dpsim::Bytes& msg) { app_->OnMessage(msg.data(), static_cast<int>(msg.size())); }

  // The switch property updates sent (of one TLV type; 0: all).
  std::vector<QswMessage> SwitchMessages(uint16_t type = 0) const {
    std::vector<QswMessage> out;
    for (const auto& m : sink_.messages) {
      const auto* p = reinterpret_cast<const unsigned char*>(m.data());
      constexpr size_t kTlvAt = kcp::kUpdateFixedSize + kcp::kQswEntityHeader;
      if (m.size() < kTlvAt || kcp::GetBe16(p + 5) != kcp::kQswPropertyUpdate) continue;
      if (type != 0 && (m.size() < kTlvAt + 2 || kcp::GetBe16(p + kTlvAt) != type)) continue;
      out.push_back({FieldText(p + 9, kcp::kSwitchIdSize), p[9 + kcp::kSwitchIdSize], m.substr(kTlvAt)});
    }
    return out;
  }

  ThreadingForTest threads_;
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  RecordingSink sink_;
  boost::intrusive_ptr<ConfigAppImpl> app_;
  ConfigAppImplTestPeer Peer() { return ConfigAppImplTestPeer(*app_); }
};

}  // namespace Havlo::test
