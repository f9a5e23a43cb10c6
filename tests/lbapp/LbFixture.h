// A load-balancer app without dispatcher or config table, the firewall device model reset, and
// builders of the database messages the app reads.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "lbapp/LbAppImpl.h"
#include "platform/pelqfw/PelqDevice.h"
#include "runtime/GlobalLock.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/runtime/CompactHex.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;

// Object n: the UUID 0a0b0c0d-0e0f-1011-0000-0000000000nn.
inline db::UuidMsg LbId(uint64_t n) {
  db::UuidMsg id;
  id.set_hi(0x0a0b0c0d0e0f1011ull);
  id.set_lo(n);
  return id;
}
inline LbUuidKey LbKey(uint64_t n) { return ToUuidKey(LbId(n)); }
// The UUID of object n in message form, as hex.
inline std::string LbWireHex(uint64_t n) {
  char text[33];
  std::snprintf(text, sizeof text, "0d0c0b0a11100f0e00000000%02x000000", static_cast<unsigned>(n & 0xff));
  return text;
}

inline std::string Hex(const uint8_t* p, size_t n) { return CompactHex(p, n); }

inline db::LbServiceMsg Service(uint64_t n, std::vector<uint64_t> servers = {}) {
  db::LbServiceMsg m;
  *m.mutable_id() = LbId(n);
  m.set_log_level(1);
  for (uint64_t s : servers) *m.add_virtual_server_ids() = LbId(s);
  return m;
}
inline db::LbVirtualServerMsg Server(uint64_t n, uint64_t pool = 0) {
  db::LbVirtualServerMsg m;
  *m.mutable_id() = LbId(n);
  m.mutable_ip_address()->set_ipv4(0x0a000001);
  m.set_port("80");
  m.set_ip_protocol(1);
  if (pool != 0) *m.mutable_pool_id() = LbId(pool);
  return m;
}
inline db::LbPoolMsg Pool(uint64_t n) {
  db::LbPoolMsg m;
  *m.mutable_id() = LbId(n);
  return m;
}

class LbAppTestBase : public ::testing::Test {
 protected:
  LbAppTestBase() { PelqFirewall::FwDevice::Instance().Reset(); }
  ~LbAppTestBase() override { PelqFirewall::FwDevice::Instance().Reset(); }

  // One transaction of (type, message, operation) records.
  struct Rec {
    uint32_t type;
    std::string value;
    uint32_t op = OPERATION_UPDATE;
  };
  void Apply(const std::vector<Rec>& recs, bool fullSync = false) {
    std::list<CairnDBUpdateMsg> updates;
    for (const Rec& r : recs) updates.emplace_back(r.type, std::string(), r.op, 0u, r.value);
    app_->UpdateDesiredState(updates, fullSync);
  }
  template <class M>
  static Rec Put(uint32_t type, const M& m, uint32_t op = OPERATION_UPDATE) {
    return Rec{type, m.SerializeAsString(), op};
  }
  // A VIF port learnt from the config table.
  void VifPort(uint64_t n, uint32_t op = OPERATION_UPDATE) {
    db::LogSwitchPortConfigMsg port;
    port.mutable_attachment()->mutable_vif();
    std::list<CairnDBUpdateMsg> updates;
    updates.emplace_back(2u, LbId(n).SerializeAsString(), op, 51u, port.SerializeAsString());
    GlobalLockGuard lock(*GlobalRecursiveMutex());  // as the config cache calls its observers
    app_->ProcessConfigDesiredStateUpdate(updates, false);
  }
  LbConfigUpdateCache& List() { return app_->_updateCache; }
  // The types of the list's entries, with the low byte of each uuid.
  std::vector<std::pair<int, int>> EntryTypes() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : app_->_updateCache.Entries()) out.emplace_back(e->type, e->uuid[8]);
    return out;
  }
  // Sizes and writes the list into a heap block of exactly its size.
  std::vector<uint8_t> Message(bool fullSync = false) {
    const uint32_t size = List().GetTotalSize();
    auto block = std::make_unique<uint8_t[]>(size);
    std::fill(block.get(), block.get() + size, 0);
    List().WriteEntries(block.get(), size, fullSync);
    return std::vector<uint8_t>(block.get(), block.get() + size);
  }
  std::string Dump() const { return PelqFirewall::FwDevice::Instance().LbDump(); }

  LogCapture logs_;
  boost::intrusive_ptr<LbAppImpl> app_{new LbAppImpl(nullptr, nullptr, nullptr)};
};

}  // namespace Havlo::test
