// Reassembly of fragmented live-trace messages, each fragment in a heap block of its exact size.
#include <gtest/gtest.h>

#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime/LogCapture.h"
#include "trace/livetrace/FragmentChains.h"

namespace Havlo {
namespace {

using test::ExactBlock;
using test::LogCapture;
using xal::dpsim::Bytes;

// A fragment: type 50, total length, chain id, kind, reassembled type 22, remaining, data bytes
// counting up from `first`.
Bytes Fragment(uint8_t id, uint8_t kind, uint32_t remaining, size_t data, uint8_t first = 0, uint16_t type = 22) {
  const size_t total = 12 + data;
  Bytes b{0, 50, uint8_t(total >> 8), uint8_t(total), id, kind, uint8_t(type >> 8), uint8_t(type),
          uint8_t(remaining >> 24), uint8_t(remaining >> 16), uint8_t(remaining >> 8), uint8_t(remaining)};
  for (size_t i = 0; i < data; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}

std::optional<FragmentChains::Body> Feed(FragmentChains& chains, const Bytes& msg, time_t now = 100) {
  ExactBlock block(msg);
  return chains.Handle(block.data(), block.size(), now);
}

TEST(FragmentChainsTest, ChainsCompleteInOrderAndOnlyInOrder) {
  FragmentChains chains("LivetraceApp");
  EXPECT_FALSE(Feed(chains, Fragment(5, 0, 100, 50, 0)));
  EXPECT_FALSE(Feed(chains, Fragment(5, 1, 50, 50, 50)));
  const auto body = Feed(chains, Fragment(5, 1, 0, 50, 100));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->type, 22u);
  ASSERT_EQ(body->bytes.size(), 150u);
  for (size_t i = 0; i < 150; ++i) ASSERT_EQ(body->bytes[i], uint8_t(i));
  EXPECT_EQ(chains.Size(), 0u);

  // A following fragment that does not continue where the chain ended frees it.
  LogCapture log;
  EXPECT_FALSE(Feed(chains, Fragment(6, 0, 100, 50)));
  EXPECT_FALSE(Feed(chains, Fragment(6, 1, 40, 50)));
  EXPECT_EQ(chains.Size(), 0u);
  EXPECT_FALSE(Feed(chains, Fragment(6, 1, 0, 50)));
  EXPECT_TRUE(log.Contains("LivetraceApp: Fragment chain 6 not found"));

  // A first fragment for a running chain is dropped, the chain kept; other kinds are ignored.
  EXPECT_FALSE(Feed(chains, Fragment(7, 0, 10, 5)));
  EXPECT_FALSE(Feed(chains, Fragment(7, 0, 10, 5)));
  EXPECT_TRUE(log.Contains("LivetraceApp: Fragment chain 7 already exists"));
  EXPECT_FALSE(Feed(chains, Fragment(7, 2, 5, 5)));
  EXPECT_TRUE(Feed(chains, Fragment(7, 1, 0, 10)));
}

TEST(FragmentChainsTest, MalformedAndOversizedFragmentsStartNothing) {
  struct Case {
    const char* name;
    Bytes msg;
    std::string record;  // empty: none
  };
  Bytes eleven = Fragment(1, 0, 0, 0);
  eleven.pop_back();
  eleven[3] = 11;
  const Case cases[] = {
      {"total length 11", eleven, "LivetraceApp, Invalid LTR_FragMsg length 7"},
      {"a body beyond 32 bits", Fragment(2, 0, 0xffffffffu, 1), "Livetrace: Payload length exceeds UINT32_MAX"},
      {"a body of exactly the 32-bit limit", Fragment(3, 0, 0xffffffffu, 0), ""},
      {"a body beyond the cap", Fragment(4, 0, FragmentChains::kMaxBody, 1),
       "LivetraceApp: Fragment chain 4 of 1048577 bytes exceeds the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    FragmentChains chains("LivetraceApp");
    LogCapture log;
    EXPECT_FALSE(Feed(chains, c.msg)) << c.name;
    EXPECT_EQ(chains.Size(), 0u) << c.name;
    if (c.record.empty()) {
      EXPECT_TRUE(log.Lines().empty()) << c.name;
    } else {
      EXPECT_TRUE(log.Contains(c.record)) << c.name;
    }
  }
  FragmentChains chains("LivetraceApp");
  EXPECT_FALSE(Feed(chains, Fragment(4, 0, FragmentChains::kMaxBody - 1, 1)));  // at the cap: kept
  EXPECT_EQ(chains.Size(), 1u);
}

// Fragments without data (also a chain of no bytes at all, whose buffer is empty) copy nothing.
TEST(FragmentChainsTest, FragmentsWithoutDataCopyNothing) {
  struct Case {
    const char* name;
    std::vector<Bytes> fragments;
    size_t body;
  };
  const Case cases[] = {
      {"an empty chain", {Fragment(9, 0, 0, 0), Fragment(9, 1, 0, 0)}, 0},
      {"an empty first fragment", {Fragment(9, 0, 4, 0), Fragment(9, 1, 0, 4)}, 4},
      {"an empty following fragment", {Fragment(9, 0, 0, 4), Fragment(9, 1, 0, 0)}, 4},
  };
  for (const Case& c : cases) {
    FragmentChains chains("LivetraceApp");
    std::optional<FragmentChains::Body> body;
    for (const Bytes& f : c.fragments) body = Feed(chains, f);
    ASSERT_TRUE(body) << c.name;
    EXPECT_EQ(body->bytes.size(), c.body) << c.name;
    EXPECT_EQ(chains.Size(), 0u) << c.name;
  }
}

TEST(FragmentChainsTest, ChainsOlderThanThreeSecondsExpire) {
  FragmentChains chains("LivetraceApp");
  Feed(chains, Fragment(1, 0, 10, 1), 100);
  Feed(chains, Fragment(2, 0, 10, 1), 101);
  LogCapture log;
  chains.Expire(103);
  EXPECT_EQ(chains.Size(), 2u);  // 3 seconds old: kept
  chains.Expire(104);
  EXPECT_EQ(chains.Size(), 1u);
  EXPECT_TRUE(log.Contains("LivetraceApp: Fragment chain 1 is timeout"));
  EXPECT_FALSE(Feed(chains, Fragment(1, 1, 9, 9), 104));
  EXPECT_TRUE(log.Contains("LivetraceApp: Fragment chain 1 not found"));
}

}  // namespace
}  // namespace Havlo
