// The kernel channel's messages: endpoint reports become service-VM status writes; anything
// else, short or lying, is dropped. Every message sits in a heap block of exactly its size.
#include <algorithm>

#include "siapp/SiChannelMessage.h"
#include "tests/siapp/SiFixture.h"
#include "tests/support/dpsim/ExactBlock.h"

namespace Havlo::test {
namespace {

using SiChannelTest = SiAppTest;

// Builds a kernel message: type and length as two big-endian bytes each, then the body. The length
// counts the header too, and lengthDelta falsifies it: body "vif-a" makes 9 bytes, so delta 1
// writes 10 and delta -2 writes 7.
xal::dpsim::Bytes Message(uint16_t type, const std::string& body, int lengthDelta = 0) {
  xal::dpsim::Bytes b(4 + body.size());
  b[0] = static_cast<uint8_t>(type >> 8);
  b[1] = static_cast<uint8_t>(type);
  std::copy(body.begin(), body.end(), b.begin() + 4);
  const size_t length = b.size() + lengthDelta;
  b[2] = static_cast<uint8_t>(length >> 8);
  b[3] = static_cast<uint8_t>(length);
  return b;
}

TEST_F(SiChannelTest, EndpointReportsBecomeStatusWrites) {
  // Type 2 writes status false, 3 writes true and 4 deletes the object. The id ends at the first
  // NUL or at the end of the message, so "vif-c", NUL, "junk" gives vif-c. Bodies with a NUL need
  // the explicit length, as a plain literal would be cut there. An empty id is still written.
  const struct {
    xal::dpsim::Bytes msg;
    std::vector<std::string> writes;
    const char* log;
  } cases[] = {
      {Message(2, std::string("vif-a\0", 6)), {"put vif-a false"}, "vifID =  vif-a"},
      {Message(3, "vif-b"), {"put vif-b true"}, "vifID  =  vif-b"},
      {Message(4, std::string("vif-c\0junk", 10)), {"delete vif-c"}, "vifID  =  vif-c"},
      {Message(3, ""), {"put  true"}, "vifID  =  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    writes_.clear();
    logs_.Clear();
    ExactBlock block(c.msg);
    app_->DataplanePktHandler(block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(writes_, c.writes);
    EXPECT_TRUE(logs_.Contains(c.log));
    EXPECT_TRUE(logs_.Contains("DataplanePktHandler: received a message from kernel type"));
  }
}

TEST_F(SiChannelTest, OtherShortAndLyingMessagesWriteNothing) {
  // Type 7 has a correct length, so only its type is refused. The 3-byte message names a known
  // type but ends inside the length field, and must be dropped before that field is read. The last
  // two carry a known type and a wrong length.
  const struct {
    const char* name;
    xal::dpsim::Bytes msg;
    const char* log;
  } cases[] = {
      {"type 7", Message(7, "vif-a"), "DataplanePktHandler: unknown pelq msg 7"},
      {"header only, 3 bytes", {0, 3, 0}, "DataplanePktHandler: pelq msg of 3 bytes"},
      {"empty", {}, "DataplanePktHandler: pelq msg of 0 bytes"},
      {"length beyond the bytes", Message(3, "vif-a", 1), "pelq msg of 9 bytes with length 10 dropped"},
      {"length short of the bytes", Message(3, "vif-a", -2), "pelq msg of 9 bytes with length 7 dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writes_.clear();
    logs_.Clear();
    ExactBlock block(c.msg);
    app_->DataplanePktHandler(block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(writes_.empty());
    EXPECT_TRUE(logs_.HasTag("errorCode:LCP00901", c.log)) << c.log;
  }
}

TEST_F(SiChannelTest, TheVifIdEntersTheLogEscaped) {
  ExactBlock block(Message(3, "vif\x01\nx"));
  app_->DataplanePktHandler(block.data(), static_cast<int>(block.size()));
  // The id is not refused for its control characters: the write still happens, and only the log
  // text is escaped.
  ASSERT_EQ(writes_.size(), 1u);
  for (const auto& line : logs_.Lines()) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x01'), std::string::npos);
  }
}

TEST_F(SiChannelTest, StatusOfOtherLinksIsIgnored) {
  // The app compares the link with its own channel; any other pointer, null included, is passed
  // over before anything is logged.
  app_->OnLinkStatusChange(nullptr, DataplaneLink::kLinkUp);
  EXPECT_FALSE(logs_.Contains("OnLinkStatusChange"));
  app_->OnLinkStatusChange(Peer().Channel(), DataplaneLink::kLinkDown);
  EXPECT_TRUE(logs_.Contains("OnLinkStatusChange: Received xal_pelq_si_pyxlink down notification"));
}

TEST(SiChannelParseTest, ReadsWithinTheBytes) {
  SiChannelMessage m;
  // The length 7 is 4 header bytes plus 3 of id. No NUL follows, so the id must be bounded by the
  // length.
  const unsigned char full[] = {0, 3, 0, 7, 'a', 'b', 'c'};
  EXPECT_EQ(ParseSiChannelMessage(full, sizeof full, &m), SiChannelParse::kOk);
  EXPECT_EQ(m.vifId, "abc");
  // Fewer than 4 bytes is reported as short before the length field counts; with 6 bytes the
  // header is complete, but its 7 no longer matches.
  EXPECT_EQ(ParseSiChannelMessage(full, 3, &m), SiChannelParse::kShort);
  EXPECT_EQ(ParseSiChannelMessage(nullptr, 0, &m), SiChannelParse::kShort);
  EXPECT_EQ(ParseSiChannelMessage(full, 6, &m), SiChannelParse::kLengthMismatch);
}

}  // namespace
}  // namespace Havlo::test
