// The binary config update: the header, every entry layout against golden bytes, the drops of
// the writers and how the size pass and the write pass agree.
#include <cstring>
#include <functional>

#include "platform/pelqfw/FwLbAbi.h"
#include "tests/lbapp/LbFixture.h"

namespace Havlo::test {
namespace {

using LbMessageTest = LbAppTestBase;

TEST_F(LbMessageTest, OneServiceDeleteIsFortyBytes) {
  List().AddEntry(LBS_DELETE, LbKey(7));
  const std::vector<uint8_t> m = Message();
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(Hex(m.data(), 16), "01000000" "28000000" "28000000" "00000000");
  EXPECT_EQ(Hex(m.data() + 16, 8), "02000000" "18000000");
  EXPECT_EQ(Hex(m.data() + 24, 16), LbWireHex(7));
}

TEST_F(LbMessageTest, FullSyncByteAndUnknownTypes) {
  List().AddEntry(LBS_DELETE, LbKey(1));
  List().AddEntry(9, LbKey(2));  // neither sized nor written
  const std::vector<uint8_t> m = Message(true);
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(m[12], 1);
  EXPECT_TRUE(logs_.Contains("LB: Invalid config update message type 9"));
}

// One entry of a transaction, its size and the bytes at an offset of it.
struct LayoutCase {
  const char* name;
  std::function<void(LbAppImpl&)> setup;  // the caches and the one entry in the list
  uint32_t entryLen;
  uint32_t offset;  // within the entry
  std::string hex;
};

db::LbServiceMsg NamedService(uint64_t n, size_t nameLength) {
  db::LbServiceMsg s = Service(n);
  s.set_display_name(std::string(nameLength, 'x'));
  return s;
}

void CacheService(LbAppImpl& app, const db::LbServiceMsg& s) {
  app._serviceCache[ToUuidKey(s.id())].msg = std::make_unique<db::LbServiceMsg>(s);
}
void CacheServer(LbAppImpl& app, const db::LbVirtualServerMsg& v, uint64_t service) {
  auto& r = app._virtualServerCache[ToUuidKey(v.id())];
  r.msg = std::make_unique<db::LbVirtualServerMsg>(v);
  r.serviceId = LbKey(service);
}
void CachePool(LbAppImpl& app, const db::LbPoolMsg& p, std::vector<uint64_t> services) {
  auto& r = app._poolCache[ToUuidKey(p.id())];
  r.msg = std::make_unique<db::LbPoolMsg>(p);
  for (uint64_t s : services) r.services.insert(LbKey(s));
}
std::function<void(LbAppImpl&)> ServiceWithLevel(uint32_t level) {
  return [level](LbAppImpl& app) {
    db::LbServiceMsg s = Service(1);
    s.set_log_level(level);
    CacheService(app, s);
    app._updateCache.AddEntry(LBS_UPDATE, LbKey(1));
  };
}
std::function<void(LbAppImpl&)> ServerWith(std::function<void(db::LbVirtualServerMsg&)> edit,
                                            std::function<void(LbAppImpl&)> more = nullptr) {
  return [=](LbAppImpl& app) {
    db::LbVirtualServerMsg v = Server(3, 5);
    edit(v);
    CacheServer(app, v, 1);
    if (more) more(app);
    app._updateCache.AddEntry(VS_UPDATE, LbKey(3));
  };
}
std::function<void(LbAppImpl&)> AppProfile(uint32_t type, uint32_t idle, uint32_t close) {
  return ServerWith([](db::LbVirtualServerMsg& v) { *v.mutable_application_profile_id() = LbId(9); },
                    [=](LbAppImpl& app) {
                      db::LbApplicationProfileMsg p;
                      *p.mutable_id() = LbId(9);
                      p.set_type(type);
                      if (type == 2) {
                        p.mutable_tcp()->set_idle_timeout(idle);
                        p.mutable_tcp()->set_close_timeout(close);
                      } else {
                        p.mutable_udp()->set_idle_timeout(idle);
                      }
                      app._appProfileCache[LbKey(9)].msg = std::make_unique<db::LbApplicationProfileMsg>(p);
                    });
}

const LayoutCase kLayouts[] = {
    {"service delete", [](LbAppImpl& app) { app._updateCache.AddEntry(LBS_DELETE, LbKey(1)); }, 24, 0,
     "02000000180000000d0c0b0a11100f0e0000000001000000"},
    {"vs delete of a server gone", [](LbAppImpl& app) { app._updateCache.AddEntry(VS_DELETE, LbKey(3)); }, 40, 24,
     std::string(32, '0')},
    {"man-made vs delete names its service",
     [](LbAppImpl& app) { app._updateCache.AddManMadeEntry(VS_DELETE, LbKey(3), LbKey(1)); }, 40, 24, LbWireHex(1)},
    {"pool delete of a pool gone", [](LbAppImpl& app) { app._updateCache.AddEntry(POOL_DELETE, LbKey(5)); }, 32, 24,
     "0000000000000000"},
    {"pool delete lists the pool's services",
     [](LbAppImpl& app) {
       CachePool(app, Pool(5), {1, 2});
       app._updateCache.AddEntry(POOL_DELETE, LbKey(5));
     },
     64, 24, "02000000" "00000000" + LbWireHex(1) + LbWireHex(2)},
    {"man-made pool delete", [](LbAppImpl& app) { app._updateCache.AddManMadeEntry(POOL_DELETE, LbKey(5), LbKey(2)); },
     48, 24, "01000000" "00000000" + LbWireHex(2)},
    {"service without attachment", ServiceWithLevel(1), 144, 132, "00000000" "01" "06" "000000000000"},
    {"service log level 2", ServiceWithLevel(2), 144, 137, "07"},
    {"service log level 6", ServiceWithLevel(6), 144, 137, "05"},
    {"service log level 4", ServiceWithLevel(4), 144, 137, "06"},
    {"service create time",
     [](LbAppImpl& app) {
       db::LbServiceMsg s = Service(1);
       s.set_create_time(0x0102030405060708ull);
       CacheService(app, s);
       app._updateCache.AddEntry(LBS_UPDATE, LbKey(1));
     },
     144, 24, "0807060504030201"},
    {"a 120-byte name keeps 99 bytes and a zero",
     [](LbAppImpl& app) {
       CacheService(app, NamedService(1, 120));
       app._updateCache.AddEntry(LBS_UPDATE, LbKey(1));
     },
     144, 32 + 98, "7800" "00000000"},
    {"service attached to a container with two ports",
     [](LbAppImpl& app) {
       db::LbServiceMsg s = Service(1);
       *s.mutable_attachment()->mutable_target_id() = LbId(40);
       CacheService(app, s);
       app._containerLspMap[LbKey(40)] = {LbKey(21), LbKey(22)};
       app._updateCache.AddEntry(LBS_UPDATE, LbKey(1));
     },
     176, 132, "02000000" "00" "06" "000000000000" + LbWireHex(21) + LbWireHex(22)},
    {"service attached to a container without ports",
     [](LbAppImpl& app) {
       db::LbServiceMsg s = Service(1);
       *s.mutable_attachment()->mutable_target_id() = LbId(40);
       CacheService(app, s);
       app._updateCache.AddEntry(LBS_UPDATE, LbKey(1));
     },
     144, 132, "00000000" "00"},
    {"vs port text 80", ServerWith([](db::LbVirtualServerMsg&) {}), 192, 84, "0050" "06" "01"},
    {"vs service, pool and IPv4 address", ServerWith([](db::LbVirtualServerMsg&) {}), 192, 24,
     LbWireHex(1) + LbWireHex(5) + "0a000001" + std::string(24, '0')},
    {"vs UDP over IPv6",
     ServerWith([](db::LbVirtualServerMsg& v) {
       v.set_ip_protocol(2);
       v.mutable_ip_address()->Clear();
       v.mutable_ip_address()->set_ipv6(std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01");
       v.set_port(" +443x");
     }),
     192, 56, "20010db8000000000000000000000001" + std::string(24, '0') + "01bb" "11" "00"},
    {"vs flags", ServerWith([](db::LbVirtualServerMsg& v) {
       v.set_access_log_enabled(true);
       v.set_log_significant_event_only(true);
     }),
     192, 188, "01010000"},
    {"tcp profile timeouts of 0", AppProfile(2, 0, 0), 192, 72, "00000000" "08070000" "08000000"},
    {"tcp profile timeouts kept", AppProfile(2, 60, 5), 192, 76, "3c000000" "05000000"},
    {"udp profile timeout of 0", AppProfile(3, 0, 0), 192, 72, "00000000" "2c010000" "00000000"},
    {"unknown profile type", AppProfile(7, 60, 5), 192, 72, std::string(24, '0')},
    {"source persistence timeout",
     ServerWith([](db::LbVirtualServerMsg& v) { *v.mutable_persistence_profile_id() = LbId(10); },
                [](LbAppImpl& app) {
                  db::LbPersistenceProfileMsg p;
                  *p.mutable_id() = LbId(10);
                  p.set_type(1);
                  p.mutable_source_ip()->set_timeout("300");
                  app._persistProfileCache[LbKey(10)].msg = std::make_unique<db::LbPersistenceProfileMsg>(p);
                }),
     192, 72, "2c010000"},
    {"pool with one service and members",
     [](LbAppImpl& app) {
       db::LbPoolMsg p = Pool(5);
       p.set_algorithm(3);
       auto* m = p.add_members();
       m->mutable_ip_address()->set_ipv4(0x0a000102);
       m->set_port("8080");
       m->set_weight(0x10005);
       p.add_members()->mutable_ip_address()->set_ipv4(0xc0a80001);
       CachePool(app, p, {1});
       app._updateCache.AddEntry(POOL_UPDATE, LbKey(5));
     },
     136 + 16 + 48, 124,
     "03000000" "01000000" "02000000" + LbWireHex(1) + "01000000" "0a000102" + std::string(24, '0') + "1f90" "0500" +
         "01000000" "c0a80001" + std::string(24, '0') + "0000" "0100"},
    {"pool members from a container by IP revision",
     [](LbAppImpl& app) {
       db::LbPoolMsg p = Pool(5);
       *p.mutable_member_group()->mutable_container_id() = LbId(40);
       p.mutable_member_group()->set_ip_revision(2);
       p.mutable_member_group()->set_port("53");
       CachePool(app, p, {1});
       db::ContainerMsg c;
       *c.mutable_id() = LbId(40);
       c.add_ip_addresses()->set_ipv4(0x0a000009);  // IPv4 only: filtered
       auto* dual = c.add_ip_addresses();
       dual->set_ipv4(0x0a00000a);
       dual->set_ipv6(std::string(16, '\x11'));
       c.add_ip_addresses()->set_ipv6(std::string(16, '\x22'));
       app._containerCache[LbKey(40)].msg = std::make_unique<db::ContainerMsg>(c);
       app._updateCache.AddEntry(POOL_UPDATE, LbKey(5));
     },
     136 + 16 + 48, 152,
     "01000000" "0a00000a" + std::string(24, '0') + "0035" "0100" + "00000000" + std::string(32, '2') + "0035" "0100"},
};

TEST_F(LbMessageTest, EntryLayouts) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    app_ = new LbAppImpl(nullptr, nullptr, nullptr);
    c.setup(*app_);
    const std::vector<uint8_t> m = Message();
    FwLbMsgHeader header;
    std::memcpy(&header, m.data(), sizeof header);
    ASSERT_EQ(header.entryCount, 1u);
    EXPECT_EQ(header.dataLen, 16 + c.entryLen);
    EXPECT_EQ(header.bufLen, m.size());
    FwLbEntryHeader entry;
    std::memcpy(&entry, m.data() + 16, sizeof entry);
    EXPECT_EQ(entry.entryLen, c.entryLen);
    ASSERT_LE(16 + c.offset + c.hex.size() / 2, m.size());
    EXPECT_EQ(Hex(m.data() + 16 + c.offset, c.hex.size() / 2), c.hex);
  }
}

// Entries a writer drops: the header counts only what was written, buf_len what was sized.
struct DropCase {
  const char* name;
  std::function<void(LbAppImpl&)> setup;
  uint32_t bufLen;
  uint32_t dataLen;
  uint32_t entries;
  const char* log;
};

const DropCase kDrops[] = {
    {"man-made vs update beside its plain twin",
     [](LbAppImpl& app) {
       CacheServer(app, Server(3), 1);
       app._updateCache.AddManMadeEntry(VS_UPDATE, LbKey(3), LbKey(1));
       app._updateCache.AddEntry(VS_UPDATE, LbKey(3));
     },
     16 + 2 * 192, 16 + 192, 1, "LB: Skipping man_made msg (vs update)"},
    {"vs update with protocol 3",
     ServerWith([](db::LbVirtualServerMsg& v) { v.set_ip_protocol(3); }), 16 + 192, 16, 0,
     "LB: Write entry (vs update) error - invalid protocol"},
    {"vs update without address",
     ServerWith([](db::LbVirtualServerMsg& v) { v.clear_ip_address(); }), 16 + 192, 16, 0,
     "LB: Write entry (vs update) error - invalid IP address"},
    {"plain vs update without service",
     [](LbAppImpl& app) {
       CacheServer(app, Server(3), 0);
       app._virtualServerCache[LbKey(3)].serviceId = LbUuidKey{};
       app._updateCache.AddEntry(VS_UPDATE, LbKey(3));
     },
     16 + 192, 16, 0, "LB: Write entry (vs update) error - lbs uuid invalid"},
    {"pool without services is sized 0",
     [](LbAppImpl& app) {
       CachePool(app, Pool(5), {});
       app._updateCache.AddEntry(POOL_UPDATE, LbKey(5));
       app._updateCache.AddManMadeEntry(POOL_DELETE, LbKey(5), LbKey(1));
     },
     16 + 48, 16 + 48, 1, "LB: Write entry (pool update) error - skipping 0-length entry"},
    {"plain pool delete of a pool without services is sized 0",
     [](LbAppImpl& app) {
       CachePool(app, Pool(5), {});
       app._updateCache.AddEntry(POOL_DELETE, LbKey(5));
     },
     16, 16, 0, "LB: get pool delete entry size error: lbs cnt is 0"},
    {"man-made pool update of a pool with three services",
     [](LbAppImpl& app) {
       CachePool(app, Pool(5), {1, 2, 4});
       app._updateCache.AddManMadeEntry(POOL_UPDATE, LbKey(5), LbKey(2));
     },
     16 + 136 + 48, 16 + 136 + 16, 1, "LB: Total message size 184"},
    {"service update of a service gone",
     [](LbAppImpl& app) { app._updateCache.AddEntry(LBS_UPDATE, LbKey(1)); }, 16 + 144, 16, 0,
     "LB: Write entry (lbs update) error - lbs not found"},
};

TEST_F(LbMessageTest, WritersDropWhatTheyCannotWrite) {
  Logger::logLevel = kLogDebug;
  for (const DropCase& c : kDrops) {
    SCOPED_TRACE(c.name);
    app_ = new LbAppImpl(nullptr, nullptr, nullptr);
    c.setup(*app_);
    const std::vector<uint8_t> m = Message();
    FwLbMsgHeader header;
    ASSERT_GE(m.size(), sizeof header);
    std::memcpy(&header, m.data(), sizeof header);
    EXPECT_EQ(header.bufLen, c.bufLen);
    EXPECT_EQ(header.dataLen, c.dataLen);
    EXPECT_EQ(header.entryCount, c.entries);
    EXPECT_TRUE(logs_.Contains(c.log));
  }
  Logger::logLevel = kLogInfo;
}

// A man-made entry is dropped only beside a plain entry of the same type and uuid in the same
// list: not for a twin of a list cleared before, of another type or of another object.
TEST_F(LbMessageTest, ManMadeEntriesDropOnlyForAPlainTwinInTheirList) {
  CacheServer(*app_, Server(3), 1);
  CacheServer(*app_, Server(4), 1);
  List().AddEntry(VS_UPDATE, LbKey(3));
  List().Clear();
  List().AddManMadeEntry(VS_UPDATE, LbKey(3), LbKey(1));
  List().AddEntry(VS_DELETE, LbKey(3));
  List().AddEntry(VS_UPDATE, LbKey(4));
  List().AddManMadeEntry(VS_UPDATE, LbKey(4), LbKey(1));
  const std::vector<uint8_t> m = Message();
  FwLbMsgHeader header;
  ASSERT_GE(m.size(), sizeof header);
  std::memcpy(&header, m.data(), sizeof header);
  EXPECT_EQ(header.entryCount, 3u);
  EXPECT_EQ(header.dataLen, 16u + 192 + 40 + 192);
}

// Every member the pool writer places is traced field by field: its address in the form it
// carries, then its port and weight; group members take their index among the container's
// addresses.
TEST_F(LbMessageTest, PoolMembersAreTracedFieldByField) {
  ScopedLogLevel debug(kLogDebug);
  db::LbPoolMsg p = Pool(5);
  auto* m = p.add_members();
  m->mutable_ip_address()->set_ipv4(0x0a000102);
  m->set_port("8080");
  m->set_weight(5);
  p.add_members();  // no address: skipped without a line
  p.add_members()->mutable_ip_address()->set_ipv6(std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01");
  p.add_members()->mutable_ip_address()->set_ipv6(std::string("\x20\x01\x0d\xb8", 4));
  *p.mutable_member_group()->mutable_container_id() = LbId(40);
  p.mutable_member_group()->set_port("53");
  CachePool(*app_, p, {1});
  db::ContainerMsg c;
  *c.mutable_id() = LbId(40);
  c.add_ip_addresses()->set_ipv4(0x0a000009);
  c.add_ip_addresses()->set_ipv6(std::string(16, '\x11'));
  c.add_ip_addresses()->set_ipv6("\x0a\x0b\x0c");
  app_->_containerCache[LbKey(40)].msg = std::make_unique<db::ContainerMsg>(c);
  List().AddEntry(POOL_UPDATE, LbKey(5));
  const std::vector<uint8_t> message = Message();
  FwLbPoolUpdateEntry entry;
  ASSERT_GE(message.size(), 16 + sizeof entry);
  std::memcpy(&entry, message.data() + 16, sizeof entry);
  EXPECT_EQ(entry.memberCount, 6u);
  std::vector<std::string> traced;
  for (const std::string& line : logs_.Lines()) {
    const size_t at = line.find("LB: (pool update): ");
    if (at != std::string::npos && line.find("pm [", at) != std::string::npos) traced.push_back(line.substr(at + 19));
  }
  const std::vector<std::string> want = {
      "pm [0]: ipv4, addr = 167772418",
      "pm [0]: port = 36895",  // the field as written: 8080 in network order
      "pm [0]: weight = 5",
      "pm [1]: ipv6, 20010db8-0-0-1",
      "pm [1]: port = 0",
      "pm [1]: weight = 1",
      "pm [2]: ipv6, 20010db8, size 4",
      "pm [2]: port = 0",
      "pm [2]: weight = 1",
      "group-pm [0]: ipv4, addr = 167772169",
      "group-pm [0]: port = 13568",
      "group-pm [1]: ipv6, 11111111-11111111-11111111-11111111",
      "group-pm [1]: port = 13568",
      "group-pm [2]: ipv6, 0a0b0c, size 3",
      "group-pm [2]: port = 13568",
  };
  EXPECT_EQ(traced, want);
}

TEST_F(LbMessageTest, UuidWordsAndAddresses) {
  uint8_t uuid[16];
  for (int i = 0; i < 16; ++i) uuid[i] = static_cast<uint8_t>(i);
  LbConfigUpdateCache::SwapUuidWords(uuid);
  EXPECT_EQ(Hex(uuid, 16), "04050607000102030c0d0e0f08090a0b");
  uint8_t addr[16];
  for (int i = 0; i < 16; ++i) addr[i] = static_cast<uint8_t>(i);
  LbConfigUpdateCache::IpToNetworkOrder(true, addr);
  EXPECT_EQ(Hex(addr, 16), "03020100" "0405060708090a0b0c0d0e0f");
  LbConfigUpdateCache::IpToNetworkOrder(false, addr);
  EXPECT_EQ(Hex(addr, 16), "00010203" "07060504" "0b0a0908" "0f0e0d0c");
}

TEST_F(LbMessageTest, IoctlRequestIsTwentyPackedBytes) {
  uint8_t buffer[40] = {};
  const LbFwIoctlRequest request = MakeLbFwIoctlRequest(buffer, 40);
  ASSERT_EQ(sizeof request, 20u);
  uint8_t bytes[20];
  std::memcpy(bytes, &request, 20);
  EXPECT_EQ(Hex(bytes, 12), "2b000000" "00000000" "28000000");
  uint64_t address;
  std::memcpy(&address, bytes + 12, 8);
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(buffer));
}

}  // namespace
}  // namespace Havlo::test
