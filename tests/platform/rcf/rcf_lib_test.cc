// The capture-filter compiler: pcap-filter expressions into packet-filter byte code, 8 bytes
// per instruction in network byte order, and the error text of an expression it rejects.
#include <gtest/gtest.h>

#include <string>

#include "platform/rcf/RcfLib.h"
#include "tools/dpsim/Hex.h"

namespace {

std::string Compile(xal::RcfLib& rcf, const std::string& text, bool* ok) {
  ostrad::xal::rcf::RcfRuleMsg rule;
  rule.set_text(text);
  *ok = rcf.SetFilterRules(rule);
  unsigned char* code = nullptr;
  const uint32_t length = rcf.FormatBuffer(code);
  return length ? xal::dpsim::ToHex(code, length) : std::string();
}

TEST(RcfLib, ExpressionsCompileToByteCodeInNetworkOrder) {
  xal::RcfLib rcf;
  bool ok = false;
  EXPECT_FALSE(rcf.SetFilterRules(ostrad::xal::rcf::RcfRuleMsg())) << "not initialised";
  ASSERT_TRUE(rcf.Init());
  // ldh [12]; jeq #0x800 jt 0 jf 1; ret #65535; ret #0
  EXPECT_EQ(Compile(rcf, "ip", &ok),
            "00 28 00 00 00 00 00 0c 00 15 00 01 00 00 08 00 00 06 00 00 00 00 ff ff 00 06 00 00 00 00 00 00");
  EXPECT_TRUE(ok);
  // The empty expression takes every packet: ret #65535.
  EXPECT_EQ(Compile(rcf, "", &ok), "00 06 00 00 00 00 ff ff");
  EXPECT_TRUE(ok);
  const std::string longer = Compile(rcf, "src net 10.0.0.0/8 and dst host 192.168.1.5 and tcp and dst port 443", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ((longer.size() + 1) % 24, 0u) << "whole instructions";

  EXPECT_EQ(Compile(rcf, "src hots 10.0.0.1", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(rcf.ErrorText().empty());
  unsigned char* code = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(rcf.FormatBuffer(code), 0u);
  EXPECT_EQ(code, nullptr) << "no byte code after a failed compile";
  EXPECT_EQ(Compile(rcf, "tcp", &ok).empty(), false) << "the compiler works again after a failure";
}

}  // namespace
