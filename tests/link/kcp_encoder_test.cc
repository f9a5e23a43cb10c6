// KCP encoder: exact bytes of every message the agent builds, and how updates are cut into
// messages that stay within the 10240 bytes the agent advertises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "link/KCPMsgConvertor.h"
#include "link/KcpMessage.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tools/dpsim/Hex.h"

namespace Havlo {
namespace {

using xal::dpsim::Bytes;
using test::Cat;
using test::Field;
using test::H;
using xal::dpsim::ParseHex;
using xal::dpsim::ToHex;

// Copies every message the encoder hands over, and frees it as the channel would.
class RecordingSink : public IKCPMsgSink {
 public:
  void SendMsg(const unsigned char* msg) override {
    msgs.emplace_back(msg, msg + kcp::MsgLength(msg));
    std::free(const_cast<unsigned char*>(msg));
  }
  std::vector<size_t> Sizes() const {
    std::vector<size_t> s;
    for (const auto& m : msgs) s.push_back(m.size());
    return s;
  }
  std::vector<bool> MoreFlags() const {
    std::vector<bool> f;
    for (const auto& m : msgs) f.push_back(m.size() > 4 && (m[4] & kcp::kMoreFlag));
    return f;
  }
  std::vector<Bytes> msgs;
};

class KcpEncoderTest : public ::testing::Test {
 protected:
  RecordingSink sink;
  KCPMsgConvertor enc{&sink};
  test::LogCapture logs;
};

QVSEntityUpdate OneProperty(uint32_t entityType, const std::string& id, uint16_t type, std::string value,
                            uint8_t op = kcp::kOpUpdate) {
  QVSEntityUpdate u;
  u.entityType = entityType;
  u.op = op;
  u.entities[id].props.push_back({type, std::move(value)});
  return u;
}

// Golden bytes of the messages built from entity updates and lists.
TEST_F(KcpEncoderTest, EntityUpdatesAndListsHaveTheirExactBytes) {
  ASSERT_TRUE(enc.SendQVSEntityUpdate(OneProperty(1, "p1", 5, "ab")));
  ASSERT_TRUE(enc.SendQVSEntityUpdate(OneProperty(2, "pyxnic0", 3, "1", kcp::kOpDelete)));
  ASSERT_TRUE(enc.SendQVSEntityUpdate(OneProperty(1, "p2", 9, "", 9)));  // unknown op: FULL SYNC
  ASSERT_TRUE(enc.SendEmptyListUpdate(kcp::kContainerListUpdate));
  ASSERT_TRUE(enc.SendQSWListFullSync({"sw-1"}));
  ASSERT_TRUE(enc.SendPortListFullSync({"cvif"}, {"port-a"}, {"pyxnic1"}));

  const std::vector<Bytes> expected = {
      Cat({H("00 02 00 42 00 00 02 00 3d 01"), Field("p1", 48), H("00 38 00 05 00 06 61 62")}),
      Cat({H("00 02 00 21 00 00 04 00 1c 02"), Field("pyxnic0", 16), H("00 17 00 03 00 05 31")}),
      Cat({H("00 02 00 40 00 00 02 00 3b 03"), Field("p2", 48), H("00 36 00 09 00 04")}),
      H("00 02 00 09 00 00 08 00 04"),
      Cat({H("00 02 00 49 00 00 0a 00 44"), Field("sw-1", 64)}),
      Cat({H("00 02 00 39 00 00 08 00 34"), Field("cvif", 48)}),
      Cat({H("00 02 00 39 00 00 03 00 34"), Field("port-a", 48)}),
      Cat({H("00 02 00 19 00 00 05 00 14"), Field("pyxnic1", 16)}),
  };
  ASSERT_EQ(sink.msgs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ToHex(sink.msgs[i]), ToHex(expected[i])) << "message " << i;
}

TEST_F(KcpEncoderTest, QswPropertyAndContainerMessagesHaveTheirExactBytes) {
  std::list<QSWPropertyItem> items(2);
  items.front().switchId = "sw1";
  items.front().tlvLength = 6;
  items.front().tlv = static_cast<unsigned char*>(std::malloc(6));
  std::memcpy(items.front().tlv, "\x00\x02\x00\x06xy", 6);
  items.back().switchId = "";  // every switch, no property
  ASSERT_TRUE(enc.SendQSWPropertyUpdate(kcp::kOpUpdate, items));
  EXPECT_TRUE(items.empty());

  ContainerRecord r;
  r.cifId = "cif";
  r.portId = "port";
  r.vmPortId = "vmport";
  r.vmVifId = "vmvif";
  r.vlanId = 100;
  std::memcpy(r.mac, "\x02\x00\x00\x00\x00\x01", 6);
  ContainerIpMac v4;
  v4.kind = 4;
  v4.ipv4 = 0x0a010203;
  std::memcpy(v4.mac, "\x02\x00\x00\x00\x00\x02", 6);
  ContainerIpMac v6;
  v6.kind = 0;
  for (int i = 0; i < 16; ++i) v6.ipv6[i] = static_cast<unsigned char>(0xf0 + i);
  std::memcpy(v6.mac, "\x02\x00\x00\x00\x00\x03", 6);
  r.ipMacs = {v4, v6};
  std::list<ContainerRecord> records{r};
  ASSERT_TRUE(enc.SendContainerUpdate(records));
  EXPECT_TRUE(records.empty());

  std::list<std::string> none;
  ASSERT_TRUE(enc.SendPortContainerListUpdate(none, "hostvif"));
  std::list<std::string> two{"c1", "c2"};
  ASSERT_TRUE(enc.SendPortContainerListUpdate(two, "hostvif"));
  EXPECT_TRUE(two.empty());

  const std::vector<Bytes> expected = {
      Cat({H("00 02 00 52 80 00 06 00 4d"), Field("sw1", 64), H("01 00 49 00 02 00 06 78 79")}),
      Cat({H("00 02 00 4c 00 00 06 00 47"), Field("", 64), H("01 00 43")}),
      Cat({H("00 02 01 01 00 00 07 00 fc"), Field("cif", 48), Field("port", 48), Field("vmport", 48),
           Field("vmvif", 48), H("00 64 02 00 00 00 00 01 00 02"), H("04 0a 01 02 03"), Field("", 12),
           H("02 00 00 00 00 02"), H("00 f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff 02 00 00 00 00 03")}),
      Cat({H("00 02 00 39 00 00 09 00 34"), Field("hostvif", 48)}),
      Cat({H("00 02 00 99 00 00 09 00 94"), Field("hostvif", 48), Field("c1", 48), Field("c2", 48)}),
  };
  ASSERT_EQ(sink.msgs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ToHex(sink.msgs[i]), ToHex(expected[i])) << "message " << i;
}

TEST_F(KcpEncoderTest, FixedWidthFieldsAreCutOrTerminated) {
  const std::string id48(48, 'a');
  ASSERT_TRUE(enc.SendQVSEntityUpdate(OneProperty(1, id48 + "tail", 1, "v")));
  ASSERT_TRUE(enc.SendPortListFullSync({}, {id48}, {}));
  ASSERT_TRUE(enc.SendQSWListFullSync({std::string(70, 's')}));
  ASSERT_EQ(sink.msgs.size(), 4u);
  // A property update's port ID may fill its field; list entries keep a terminating zero.
  EXPECT_EQ(ToHex(sink.msgs[0]), ToHex(Cat({H("00 02 00 41 00 00 02 00 3c 01"), Field(id48, 48), H("00 37 00 01 00 05 76")})));
  EXPECT_EQ(ToHex(sink.msgs[2]), ToHex(Cat({H("00 02 00 39 00 00 03 00 34"), Field(std::string(47, 'a'), 48)})));
  EXPECT_EQ(ToHex(sink.msgs[3]), ToHex(Cat({H("00 02 00 49 00 00 0a 00 44"), Field(std::string(63, 's'), 64)})));
}

struct SplitCase {
  const char* name;
  std::function<QVSEntityUpdate()> make;
  std::vector<size_t> sizes;
  std::vector<bool> more;
};

TEST_F(KcpEncoderTest, EntityUpdatesSplitIntoMessagesOfAtMost10240Bytes) {
  const std::vector<SplitCase> cases = {
      {"205 ports without properties",
       [] {
         QVSEntityUpdate u;
         for (int i = 0; i < 205; ++i) u.entities["port" + std::to_string(1000 + i)];
         return u;
       },
       {10 + 204 * 50, 10 + 50},
       {true, false}},
      {"a 25000-byte port property", [] { return OneProperty(1, "p", 7, std::string(25000, 'x')); },
       {10240, 10240, 4712},
       {true, true, false}},
      {"a 25000-byte pyxnic property", [] { return OneProperty(2, "pyxnic0", 7, std::string(25000, 'x')); },
       {10240, 10240, 10 + 18 + 4 + 25000 - 2 * 10208},
       {true, true, false}},
      {"a property that does not fit the room left travels alone",
       [] {
         QVSEntityUpdate u;
         u.entities["a"].props.push_back({1, std::string(9000, 'a')});
         u.entities["b"].props.push_back({2, std::string(2000, 'b')});
         u.entities["b"].props.push_back({3, std::string(10, 'c')});
         return u;
       },
       {10 + 50 + 9004, 10 + 50 + 2004, 10 + 50 + 14},
       {true, true, false}},
      {"an entity that fits after others shares their message",
       [] {
         QVSEntityUpdate u;
         u.entities["a"].props.push_back({1, std::string(5000, 'a')});
         u.entities["b"].props.push_back({2, std::string(5000, 'b')});
         return u;
       },
       {10 + 2 * (50 + 5004)},
       {false}},
      {"a property exactly filling a message", [] { return OneProperty(1, "p", 7, std::string(10176, 'x')); },
       {10240},
       {false}},
      {"entities one byte more than a message",
       [] {
         QVSEntityUpdate u;
         u.entities["a"].props.push_back({1, std::string(5000, 'a')});
         u.entities["b"].props.push_back({2, std::string(5123, 'b')});
         return u;
       },
       {10 + 50 + 5004, 10 + 50 + 5127},
       {true, false}},
      {"no entities", [] { return QVSEntityUpdate{}; }, {}, {}},
  };
  for (const auto& c : cases) {
    sink.msgs.clear();
    EXPECT_TRUE(enc.SendQVSEntityUpdate(c.make())) << c.name;
    EXPECT_EQ(sink.Sizes(), c.sizes) << c.name;
    EXPECT_EQ(sink.MoreFlags(), c.more) << c.name;
  }
}

// Rebuilds entity -> property -> value from Port Property Update messages.
std::map<std::string, std::vector<std::pair<uint16_t, std::string>>> Decode(const std::vector<Bytes>& msgs) {
  std::map<std::string, std::vector<std::pair<uint16_t, std::string>>> out;
  for (const auto& m : msgs) {
    EXPECT_EQ(kcp::GetBe16(m.data() + 7), m.size() - 5);
    size_t pos = 10;
    while (pos < m.size()) {
      const std::string id(reinterpret_cast<const char*>(&m[pos]), strnlen(reinterpret_cast<const char*>(&m[pos]), 48));
      const size_t end = pos + kcp::GetBe16(&m[pos + 48]);
      for (size_t p = pos + 50; p < end; p += kcp::GetBe16(&m[p + 2]))
        out[id].emplace_back(kcp::GetBe16(&m[p]),
                             std::string(reinterpret_cast<const char*>(&m[p + 4]), kcp::GetBe16(&m[p + 2]) - 4u));
      pos = end;
    }
  }
  return out;
}

TEST_F(KcpEncoderTest, SplitKeepsEntityAndPropertyOrderAndEveryByte) {
  QVSEntityUpdate u;
  std::string big(25000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  u.entities["a"].props = {{1, "one"}, {2, big}, {3, "three"}};
  u.entities["b"].props = {{4, std::string(3000, 'b')}};
  ASSERT_TRUE(enc.SendQVSEntityUpdate(u));
  for (size_t s : sink.Sizes()) EXPECT_LE(s, kcp::kAgentMaxMsgLength);
  auto decoded = Decode(sink.msgs);
  ASSERT_EQ(decoded["a"].size(), 5u);  // one, big in three pieces, three
  std::string joined;
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(decoded["a"][i].first, 2);
    joined += decoded["a"][i].second;
  }
  EXPECT_EQ(joined, big);
  EXPECT_EQ(decoded["a"][0].second, "one");
  EXPECT_EQ(decoded["a"][4].second, "three");
  EXPECT_EQ(decoded["b"][0].second, std::string(3000, 'b'));
}

QSWPropertyItem QswItem(size_t tlvLength) {
  QSWPropertyItem item;
  item.switchId = "sw";
  item.tlvLength = static_cast<uint32_t>(tlvLength);
  item.tlv = static_cast<unsigned char*>(std::calloc(tlvLength, 1));
  kcp::PutBe16(item.tlv, 4);
  kcp::PutBe16(item.tlv + 2, static_cast<uint16_t>(tlvLength));
  for (size_t i = 4; i < tlvLength; ++i) item.tlv[i] = static_cast<unsigned char>(i);
  return item;
}

TEST_F(KcpEncoderTest, QswPropertiesOfMoreThan10164BytesAreCut) {
  struct Case {
    size_t tlvLength;
    std::vector<size_t> sizes;
  } cases[] = {{10164, {10240}}, {10165, {10240, 81}}, {30000, {10240, 10240, 76 + 4 + 29996 - 2 * 10160}}};
  for (const auto& c : cases) {
    sink.msgs.clear();
    std::list<QSWPropertyItem> items{QswItem(c.tlvLength)};
    ASSERT_TRUE(enc.SendQSWPropertyUpdate(kcp::kOpUpdate, items));
    EXPECT_EQ(sink.Sizes(), c.sizes) << c.tlvLength;
    std::string value;
    for (size_t i = 0; i < sink.msgs.size(); ++i) {
      const Bytes& m = sink.msgs[i];
      EXPECT_EQ(bool(m[4] & kcp::kMoreFlag), i + 1 < sink.msgs.size());
      EXPECT_EQ(kcp::GetBe16(&m[76]), 4);                      // the property's type in every piece
      EXPECT_EQ(kcp::GetBe16(&m[78]), m.size() - 76);          // piece TLV length
      EXPECT_EQ(kcp::GetBe16(&m[74]), 67 + (m.size() - 76));   // entity length
      value.append(reinterpret_cast<const char*>(&m[80]), m.size() - 80);
    }
    ASSERT_EQ(value.size(), c.tlvLength - 4);
    for (size_t i = 0; i < value.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(value[i]), (i + 4) & 0xff);
  }
}

TEST_F(KcpEncoderTest, QswPropertyOfASwitchIdTooLongIsRefusedAndFreed) {
  std::list<QSWPropertyItem> items{QswItem(10), QswItem(10)};
  items.front().switchId = std::string(65, 'x');
  EXPECT_FALSE(enc.SendQSWPropertyUpdate(kcp::kOpUpdate, items));
  EXPECT_EQ(sink.msgs.size(), 1u);
  EXPECT_FALSE(sink.msgs[0][4] & kcp::kMoreFlag);
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00502", "longer than 64 bytes"));
}

struct ListCase {
  const char* name;
  size_t count;
  std::vector<size_t> sizes;
};

TEST_F(KcpEncoderTest, ListsAreCutIntoChunksWithTheMoreFlagOnAllButTheLast) {
  auto ids = [](size_t n) {
    std::list<std::string> l;
    for (size_t i = 0; i < n; ++i) l.push_back("id" + std::to_string(i));
    return l;
  };
  for (const ListCase& c : std::vector<ListCase>{{"213 ports", 213, {10233}}, {"214 ports", 214, {10233, 57}}}) {
    sink.msgs.clear();
    ASSERT_TRUE(enc.SendPortListFullSync({}, ids(c.count), {}));
    sink.msgs.erase(sink.msgs.begin());  // the empty container list
    EXPECT_EQ(sink.Sizes(), c.sizes) << c.name;
    EXPECT_EQ(sink.MoreFlags().front(), c.sizes.size() > 1) << c.name;
  }
  for (const ListCase& c : std::vector<ListCase>{{"159 switches", 159, {10185}}, {"160", 160, {10185, 73}}, {"0", 0, {}}}) {
    sink.msgs.clear();
    ASSERT_TRUE(enc.SendQSWListFullSync(ids(c.count)));
    EXPECT_EQ(sink.Sizes(), c.sizes) << c.name;
  }
  for (const ListCase& c : std::vector<ListCase>{{"213 containers", 213, {10233, 105}}, {"212", 212, {10233}}}) {
    sink.msgs.clear();
    auto l = ids(c.count);
    ASSERT_TRUE(enc.SendPortContainerListUpdate(l, "host"));
    EXPECT_EQ(sink.Sizes(), c.sizes) << c.name;
    for (const auto& m : sink.msgs) EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[9])), "host");
    EXPECT_EQ(sink.MoreFlags().front(), c.sizes.size() > 1);
  }
}

TEST_F(KcpEncoderTest, PortListFullSyncSendsContainersThenPortsThenPyxnics) {
  ASSERT_TRUE(enc.SendPortListFullSync(std::list<std::string>(214, "c"), {"p"}, std::list<std::string>(640, "n")));
  std::vector<uint16_t> types;
  for (const auto& m : sink.msgs) types.push_back(kcp::GetBe16(&m[5]));
  EXPECT_EQ(types, (std::vector<uint16_t>{8, 8, 3, 5, 5}));
  EXPECT_EQ(sink.MoreFlags(), (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(sink.Sizes().back(), 9u + 16);

  sink.msgs.clear();
  ASSERT_TRUE(enc.SendPortListFullSync({}, {}, {}));
  ASSERT_EQ(sink.msgs.size(), 1u);
  EXPECT_EQ(ToHex(sink.msgs[0]), "00 02 00 09 00 00 08 00 04");
}

ContainerRecord Container(const std::string& id, size_t addresses) {
  ContainerRecord r;
  r.cifId = id;
  r.ipMacs.resize(addresses);
  return r;
}

TEST_F(KcpEncoderTest, ContainerUpdatesStayWithinTheAdvertisedLimit) {
  // Five records with 401 addresses between them make 10237 bytes of entries: more than one
  // message may carry, so the fifth record starts a second message.
  std::list<ContainerRecord> records;
  for (int i = 0; i < 4; ++i) records.push_back(Container("c" + std::to_string(i), 100));
  records.push_back(Container("c4", 1));
  ASSERT_TRUE(enc.SendContainerUpdate(records));
  EXPECT_EQ(sink.Sizes(), (std::vector<size_t>{9 + 4 * (202 + 2300), 9 + 202 + 23}));

  sink.msgs.clear();
  records = {Container("largest", 436)};
  ASSERT_TRUE(enc.SendContainerUpdate(records));
  EXPECT_EQ(sink.Sizes(), (std::vector<size_t>{10239}));
  for (const auto& m : sink.msgs) EXPECT_FALSE(m[4] & kcp::kMoreFlag);
}

TEST_F(KcpEncoderTest, ContainerRecordThatFitsNoMessageIsDroppedAndTheRestSent) {
  std::list<ContainerRecord> records{Container("a", 1), Container("huge", 437), Container("b", 1)};
  EXPECT_FALSE(enc.SendContainerUpdate(records));
  EXPECT_TRUE(records.empty());
  ASSERT_EQ(sink.msgs.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sink.msgs[0][9])), "a");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sink.msgs[1][9])), "b");
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00502", "container huge"));
}

TEST_F(KcpEncoderTest, EveryMessageIsLoggedAsItIsSent) {
  test::ScopedLogLevel level(kLogDebug);
  ASSERT_TRUE(enc.SendEmptyListUpdate(kcp::kPortListUpdate));
  EXPECT_TRUE(logs.Contains("KCPMsgConvertor sends message to dataplane"));
  EXPECT_TRUE(logs.Contains("KCP Message\n\tPortList Update: num = 0 len = 4\n"));
}

}  // namespace
}  // namespace Havlo
