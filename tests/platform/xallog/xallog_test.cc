/*
 * Checks what a Logger record hands to the installed forwarder, then string_format and SpinLock by
 * themselves. The fixture installs Capture, which copies each record into g_seen for the test to
 * read afterwards. g_seen has no lock, so records must come from the test's own thread.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <thread>
#include <vector>

#include "platform/xallog/Logger.h"
#include "platform/xallog/RefCounted.h"
#include "platform/xallog/SpinLock.h"
#include "platform/xallog/StringFormat.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal {
namespace {

struct Seen {
  LibraryLogLevel level;
  std::string text, messageId, entid, s2comp;
  std::vector<std::string> tags;
};
std::vector<Seen> g_seen;
void Capture(const Logger& r) {
  // S2comp() can be null, and building a std::string from null is undefined, so a marker text
  // stands in.
  g_seen.push_back({r.Level(), r.Text(), r.MessageId(), r.EntId(), r.S2comp() ? r.S2comp() : "(null)", r.Tags()});
}

class XalLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    Logger::SetForwarder(Capture);
  }
  void TearDown() override { Logger::SetForwarder(nullptr); }
};

TEST_F(XalLoggerTest, RecordParts) {
  std::string empty;
  // The temporary ends with this statement, so its record must have reached Capture by the next
  // line; null and empty arguments must leave no trace in it.
  Logger(3)
      .s2comp("lib")
      .entid("e1")
      .entid("")
      .entid(nullptr)
      .tag("a:b")
      .tag(nullptr)
      .tag("")
      .msgid("M")
      .put("x=%d", 5)
      .put(nullptr)
      .put(empty.c_str())
      .put(" y");
  ASSERT_EQ(g_seen.size(), 1u);
  const Seen& s = g_seen[0];
  EXPECT_EQ(s.level, 3u);
  EXPECT_EQ(s.text, "x=5 y");
  EXPECT_EQ(s.entid, "e1");
  EXPECT_EQ(s.s2comp, "lib");
  EXPECT_EQ(s.messageId, "M");
  EXPECT_EQ(s.tags, std::vector<std::string>{"a:b"});
  Logger(4);
  EXPECT_EQ(g_seen[1].s2comp, "(null)");
  EXPECT_EQ(g_seen[1].text, "");
}

TEST_F(XalLoggerTest, LongTextsAreWhole) {
  // Lengths on both sides of 1024 would show a text cut at that size.
  struct Case {
    size_t length;
  } cases[] = {{1023}, {1024}, {1025}, {5000}};
  for (const Case& c : cases) {
    g_seen.clear();
    std::string s(c.length, 'q');
    Logger(4).put("%s", s.c_str());
    EXPECT_EQ(g_seen.at(0).text, s) << c.length;
  }
}

TEST(StringFormat, ShortAndLong) {
  EXPECT_EQ(string_format("%lu != %lu", 1ul, 2ul), "1 != 2");
  std::string big(700, 'z');
  EXPECT_EQ(string_format("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(string_format(nullptr), "");
}

TEST(SpinLock, MutualExclusion) {
  SpinLock lock;
  uint64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        lock.lock();
        ++counter;
        lock.unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 20000 rounds; an update lost to a race would leave less.
  EXPECT_EQ(counter, 80000u);
  // The analysis cannot follow a try_lock whose result an expectation reads.
  [&]() XAL_NO_THREAD_SAFETY_ANALYSIS {
    EXPECT_TRUE(lock.try_lock());
    // The holder's second try must fail, where a recursive lock would succeed.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
  }();
}

}  // namespace
}  // namespace xal
