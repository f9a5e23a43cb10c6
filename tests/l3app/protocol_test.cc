// The routing channel's message protocol: the fixed messages byte for byte, the batching of
// items into UPDATE messages, and the debug dump (never reading outside the message).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "l3app/QrtDump.h"
#include "l3app/QrtMessage.h"
#include "runtime/GlobalLock.h"
#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

Bytes Take(unsigned char* m) {
  Bytes b(m, m + qrt::GetBe16(m + 2));
  std::free(m);
  return b;
}

TEST(QrtFixedMessages, AreTheBytesTheModuleReads) {
  struct Case {
    const char* name;
    unsigned char* message;
    std::string hex;
  } cases[] = {
      {"flush all lif", BuildGenericFlushMsg(4097, qrt::kCmdAllLif), "00 06 00 0e 00 06 00 0a 00 00 10 01 02 01"},
      {"flush all fib", BuildGenericFlushMsg(7, qrt::kCmdAllFib), "00 06 00 0e 00 06 00 0a 00 00 00 07 01 01"},
      {"instance sync start", BuildInstanceSyncMarker(0), "00 0b 00 05 00"},
      {"instance sync end", BuildInstanceSyncMarker(1), "00 0b 00 05 01"},
      {"bridge endpoint sync start", BuildBridgeEndpointSyncMarker(0), "00 0d 00 05 00"},
      {"bridge endpoint sync end", BuildBridgeEndpointSyncMarker(1), "00 0d 00 05 01"},
      {"full sync end", BuildFullSyncEndMsg(), "00 0c 00 04"},
      {"empty lif update", BuildEmptyLifUpdate(4097), "00 04 00 10 00 04 00 0c 00 00 10 01 00 00 00 00"},
      {"empty route update", BuildEmptyRouteUpdate(4097), "00 04 00 10 00 05 00 0c 00 00 10 01 00 00 00 00"},
  };
  for (auto& c : cases) EXPECT_EQ(Hex(Take(c.message)), Hex(H(c.hex))) << c.name;
}

class BatchTest : public L3AppFixture {
 protected:
  // A zero-filled item of type 5 and len bytes, its bytes 4.. numbered so copies can be checked.
  static unsigned char* Item(size_t len) {
    auto* item = static_cast<unsigned char*>(std::calloc(len, 1));
    qrt::PutBe16(item, qrt::kItemRouteUpdate);
    qrt::PutBe16(item + 2, static_cast<uint16_t>(len));
    for (size_t i = 4; i < len; ++i) item[i] = static_cast<unsigned char>(i);
    return item;
  }
  // Appends the items to one batch and ends it as every operation does.
  void Run(const std::vector<size_t>& items) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    QrtMsgBatch batch;
    for (size_t len : items) app_->AppendToBatch(Item(len), batch);
    if (batch.totalLength != 0) app_->SendUpdateMsg(batch, batch.totalLength);
  }
  std::vector<size_t> SentLengths() const {
    std::vector<size_t> out;
    for (const auto& m : sent_) {
      EXPECT_EQ(qrt::GetBe16(m.data()), qrt::kMsgUpdate);
      EXPECT_EQ(qrt::GetBe16(m.data() + 2), m.size());
      out.push_back(m.size());
    }
    return out;
  }
};

TEST_F(BatchTest, UpdatesStayBelowTheBufferUnlessOneItemAloneIsTooLong) {
  struct Case {
    const char* name;
    std::vector<size_t> items;
    std::vector<size_t> updates;
    bool oversize;
  } cases[] = {
      {"2000 and 2092 reach 4096 together", {2000, 2092}, {2004, 2096}, false},
      {"2000 and 2091 fit in 4095", {2000, 2091}, {4095}, false},
      {"a first item of 4092 flushes the empty batch", {4092}, {4, 4096}, false},
      {"5000 alone, after an empty flush", {5000}, {4, 5004}, true},
      {"5000 after a small item", {100, 5000, 100}, {104, 5004, 104}, true},
      {"many small items", {1000, 1000, 1000, 1000, 1000}, {4004, 1004}, false},
  };
  for (const auto& c : cases) {
    Clear();
    Run(c.items);
    EXPECT_EQ(SentLengths(), c.updates) << c.name;
    EXPECT_EQ(log_.HasTag("errorCode:LCP00913", "l3: QrtMsg (type 5, len 5000) exceeds allowed Max Buf size 4096"),
              c.oversize)
        << c.name;
  }
}

TEST_F(BatchTest, ItemsAreCopiedWholeInOrder) {
  Run({10, 20});
  ASSERT_EQ(sent_.size(), 1u);
  Bytes expected = H("00 04 00 22");
  for (size_t len : {10, 20}) {
    unsigned char* item = Item(len);
    expected.insert(expected.end(), item, item + len);
    std::free(item);
  }
  EXPECT_EQ(Hex(sent_[0]), Hex(expected));
  EXPECT_TRUE(log_.Contains("l3: Send Update to dataplane, payload len: 30"));
}

TEST_F(BatchTest, AnItemTheUpdateLengthCannotCountIsNotSent) {
  Run({65533});
  // The empty flush before it goes out; the item itself would need a length of 65537.
  EXPECT_EQ(SentLengths(), std::vector<size_t>{4});
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00913", "exceeds the message length field"));
}

// The dump of msg read from a heap block of exactly its size, so that a read past it is caught.
std::string DumpOf(const Bytes& msg) {
  ExactBlock block(msg);
  return FormatQrtMsg(block.data(), block.size());
}

TEST(QrtDump, ShowsEachMessageKind) {
  Bytes instance(409);
  std::memcpy(instance.data(), H("00 08 01 99 00 01 01 91 00 00 00 05").data(), 12);
  std::memcpy(instance.data() + 12, "11111111-2222-4333-8444-555555555555", 36);
  struct Case {
    const char* name;
    Bytes msg;
    std::string text;
  } cases[] = {
      {"full sync end", H("00 0c 00 04"), "QRT Message\n"},
      {"marker", H("00 0b 00 05 00"), "QRT Message\n"},
      {"instance list of one router", instance,
       "QRT Message\n\tQRT INSTANCE LIST: len = 409\n\tTYPE:ADD\n\tNumber of QRTs: 1\n\tQRTs:\tQRT NAME : "
       "11111111-2222-4333-8444-555555555555, QRT ID :5\n"},
      {"flush all lif", H("00 06 00 0e 00 06 00 0a 00 00 10 01 02 01"),
       "QRT Message\n\tGENERIC FLUSH: len = 14\n\tQrtID:4097 \n\tCmd: UNSPECIFIED\n\tType:Soft\n"},
      {"empty lif update", H("00 04 00 10 00 04 00 0c 00 00 10 01 00 00 00 00"),
       "QRT Message\n\tLIF UPDATE: len = 16\n\tQrtID:4097 \n\tNum of removed entries: 0\n\tNum of added entries: 0\n"},
      {"instance report", H("00 04 00 1d 00 03 00 19 00000000000000000000000000000000 ff ff ff ff 02"),
       "QRT Message\n\tINSTANCE REPORT: len = 29\n\tQRTID: 4294967295, Change: JOIN\n"},
      {"global update", H("00 04 00 13 00 1a 00 0f 02 dc 05 00 00 50 c3 00 00 01 02"),
       "QRT Message\n\tGLOBAL UPDATE: len = 19\n\tL3FORWARDINGMODE:2 \n\tLRPMTU:1500 \n\tECMP MODE:1 \n"},
      {"unknown item", H("00 04 00 0c 00 63 00 08 01 02 03 04"),
       "QRT Message\n\tUpdate: unsupported data type 99, len 8"},
      {"unknown message", H("00 63 00 06 01 02"), "QRT Message\n"},
      {"init", H("00 01 00 04"), "QRT Message\n\tINIT: len = 4\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpOf(c.msg), c.text) << c.name;
}

TEST(QrtDump, ReadsOnlyTheBytesReceived) {
  // Messages whose header claims more than arrived, and items longer than their message.
  const Bytes cases[] = {
      H("00 08 01 99 00 01 01 91 00 00"),  // an instance list cut after 10 bytes
      H("00 04 00 1d 00 03 00 19 00 00"),  // an instance report cut inside the item
      H("00 04 00 08 00 1a 00 0f"),        // a global update item without its body
      H("00 04 ff ff 00 12 01 00 00 00"),  // a tunable item beyond the message
      H("00 03 00 40 00 00 00 00 00"),     // a link change claiming entries
      H("00 04"),                          // half a header
  };
  for (const auto& msg : cases) {
    const std::string text = DumpOf(msg);
    EXPECT_EQ(text.rfind("QRT Message\n", 0), 0u) << Hex(msg);
  }
}

TEST(QrtDump, AnItemOfLengthZeroRepeatsUntilTheBudgetIsUsed) {
  const std::string text = DumpOf(H("00 04 00 10 00 04 00 00 00 00 10 01 00 00 00 00"));
  EXPECT_EQ(text.size(), kQrtDumpBudget);
  EXPECT_GT(text.find("\tLIF UPDATE: len = 16\n", 100), 100u);
}

}  // namespace
}  // namespace Havlo::test
