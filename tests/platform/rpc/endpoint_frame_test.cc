// Endpoint texts and the frame layout of the RPC protocol.
#include <gtest/gtest.h>

#include "platform/rpc/Endpoint.h"
#include "platform/rpc/Frame.h"

namespace {

using xal::net::Endpoint;

TEST(Endpoint, ParsesOnlyTcpIpv4WithPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:4097", true, "127.0.0.1", 4097},
      {"tcp://0.0.0.0:0", true, "0.0.0.0", 0},
      {"tcp://10.1.2.3:65535", true, "10.1.2.3", 65535},
      {"tcp://10.1.2.3:65536", false, "", 0},
      {"tcp://127.0.0.1", false, "", 0},
      {"tcp://127.0.0.1:", false, "", 0},
      {"tcp://:4097", false, "", 0},
      {"tcp://localhost:4097", false, "", 0},
      {"tcp://127.0.0.1:40a7", false, "", 0},
      {"tcp://127.0.0.1:-1", false, "", 0},
      {"udp://127.0.0.1:4097", false, "", 0},
      {"127.0.0.1:4097", false, "", 0},
      {"tcp://[::1]:4097", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    Endpoint e("unchanged", 7);
    EXPECT_EQ(Endpoint::Parse(c.text, e), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(e.address(), c.address) << c.text;
      EXPECT_EQ(e.port(), c.port) << c.text;
      EXPECT_EQ(e.ToString(), c.text);
    } else {
      EXPECT_EQ(e, Endpoint("unchanged", 7)) << c.text;
    }
  }
}

TEST(Frame, HeaderIsBigEndianBodyLength) {
  ostrad::xal::rpc::FrameMsg frame;
  frame.set_kind(ostrad::xal::rpc::FrameMsg::REQUEST);  // field 1 varint: 08 01
  frame.set_call_id(300);                               // field 2 varint: 10 ac 02
  const std::string bytes = xal::rpc::EncodeFrame(frame);
  const std::string expected("\x00\x00\x00\x05\x08\x01\x10\xac\x02", 9);
  EXPECT_EQ(bytes, expected);
}

TEST(Frame, LengthOutsideOneToLimitIsRejected) {
  struct Case {
    unsigned char header[4];
    bool ok;
    uint32_t length;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, false, 0},
      {{0, 0, 0, 1}, true, 1},
      {{0, 0x40, 0, 0}, true, xal::rpc::kMaxFrameBytes},
      {{0, 0x40, 0, 1}, false, 0},
      {{0xff, 0xff, 0xff, 0xff}, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t length = 0;
    EXPECT_EQ(xal::rpc::DecodeFrameLength(c.header, length), c.ok);
    EXPECT_EQ(length, c.length);
  }
}

TEST(Frame, OversizedFrameIsNotEncoded) {
  ostrad::xal::rpc::FrameMsg frame;
  frame.set_kind(ostrad::xal::rpc::FrameMsg::REQUEST);
  frame.set_call_id(1);
  frame.set_payload(std::string(xal::rpc::kMaxFrameBytes, 'x'));
  EXPECT_TRUE(xal::rpc::EncodeFrame(frame).empty());
}

}  // namespace
