// The texts a decoding thread keeps to share, and the property values the decoders make with them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/KeptTexts.h"

namespace Havlo {
namespace {

// Equal bytes share one block; bytes that differ anywhere (past the first line too) do not.
TEST(KeptTextsTest, EqualBytesShareOneBlockAndNoOthers) {
  const std::string longText(100, 'a');
  std::string tailDiffers = longText;
  tailDiffers.back() = 'b';
  const struct Case {
    const char* name;
    std::string first;
    std::string second;
  } cases[] = {
      {"short, equal", "up", "up"},
      {"short, one byte apart", "up", "uq"},
      {"a prefix", "down", "dow"},
      {"with a zero byte", std::string("a\0b", 3), std::string("a\0c", 3)},
      {"long, equal", longText, longText},
      {"long, the last byte apart", longText, tailDiffers},
  };
  for (const Case& c : cases) {
    KeptTexts kept(64);
    const SharedText first = kept.Text(c.first);
    const SharedText second = kept.Text(c.second);
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(second, c.second) << c.name;
    EXPECT_EQ(first.SharesWith(second), c.first == c.second) << c.name;
  }
  KeptTexts kept(64);
  EXPECT_TRUE(kept.Text("").empty());
}

// Around the lengths held with room for 64 bytes, every text keeps its bytes; those of 48 to 63
// bytes have that room, so that the caches' values do not share the records' size class.
TEST(KeptTextsTest, TextsNearTheRecordNodeSizeKeepTheirBytesAndTheirRoom) {
  KeptTexts kept(256);
  for (size_t size = 40; size <= 72; ++size) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + (i * 7 + size) % 26));
    const SharedText text = kept.Text(bytes);
    EXPECT_EQ(text.str(), bytes) << size;
    EXPECT_EQ(text.str().size(), size) << size;
    if (size >= 48 && size < 64) {
      EXPECT_GE(text.str().capacity(), 64u) << size;
    }
    EXPECT_TRUE(kept.Text(bytes).SharesWith(text)) << size;
  }
}

// One set of four: a fifth text drops the one used longest ago; whatever the set drops or lets
// go, the texts given out keep their bytes.
TEST(KeptTextsTest, AFullSetDropsTheTextUsedLongestAgoAndGivenTextsStay) {
  KeptTexts kept(KeptTexts::kWays);
  std::vector<SharedText> given;
  for (const char* text : {"a", "b", "c", "d"}) given.push_back(kept.Text(text));
  EXPECT_TRUE(kept.Text("a").SharesWith(given[0]));  // "b" is now the one used longest ago
  given.push_back(kept.Text("e"));
  EXPECT_FALSE(kept.Text("b").SharesWith(given[1]));  // dropped, then kept again (drops "c")
  EXPECT_TRUE(kept.Text("a").SharesWith(given[0]));
  EXPECT_TRUE(kept.Text("d").SharesWith(given[3]));
  EXPECT_TRUE(kept.Text("e").SharesWith(given[4]));
  EXPECT_FALSE(kept.Text("c").SharesWith(given[2]));

  kept.Clear();
  EXPECT_FALSE(kept.Text("a").SharesWith(given[0]));
  const char* const expected[] = {"a", "b", "c", "d", "e"};
  for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i], expected[i]) << i;
}

// Clear lets go of every kept text, whether it empties the sets a few texts went to or frees the
// table after many; the texts given out keep their bytes, and keeping starts again.
TEST(KeptTextsTest, ClearLetsGoOfFewAndOfManyTexts) {
  for (const size_t count : {size_t{1}, size_t{3}, size_t{64}, size_t{65}, size_t{1000}}) {
    SCOPED_TRACE(count);
    KeptTexts kept(4096);
    std::vector<SharedText> given;
    for (size_t i = 0; i < count; ++i) given.push_back(kept.Text("text-" + std::to_string(i)));
    kept.Clear();
    for (size_t i = 0; i < count; ++i) {
      const SharedText again = kept.Text("text-" + std::to_string(i));
      EXPECT_FALSE(again.SharesWith(given[i])) << i;
      EXPECT_EQ(given[i], "text-" + std::to_string(i));
      EXPECT_TRUE(kept.Text(again).SharesWith(again)) << i;
    }
  }
}

// Each thread keeps its own values; a value made on a thread that has ended stays whole, and the
// release lets go of the calling thread's values alone.
TEST(ValueTextTest, ValuesOutliveTheirThreadAndTheRelease) {
  const std::string switchId = "\x0a\x10switch-0001-id--";
  std::vector<SharedText> fromWorker;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) fromWorker.push_back(ValueText(switchId));
  });
  worker.join();
  ASSERT_EQ(fromWorker.size(), 3u);
  for (const SharedText& value : fromWorker) {
    EXPECT_EQ(value, switchId);
    EXPECT_TRUE(value.SharesWith(fromWorker[0]));
  }

  const SharedText here = ValueText(switchId);
  EXPECT_FALSE(here.SharesWith(fromWorker[0]));
  EXPECT_TRUE(ValueText(switchId).SharesWith(here));
  ReleaseValueTexts();
  EXPECT_EQ(here, switchId);
  EXPECT_FALSE(ValueText(switchId).SharesWith(here));

  // Values longer than those kept are made apart each time.
  const std::string longValue(kValueTextBytes + 1, 'v');
  EXPECT_FALSE(ValueText(longValue).SharesWith(ValueText(longValue)));
  EXPECT_EQ(ValueText(longValue), longValue);
  ReleaseValueTexts();
}

}  // namespace
}  // namespace Havlo
