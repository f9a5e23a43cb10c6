// The capture file's blocks against the pcapng block layout, byte for byte, and, where tshark
// is installed, read back by it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/support/app/TempRoot.h"
#include "tools/dpsim/Hex.h"
#include "trace/livetrace/PcapngBlocks.h"

namespace Havlo {
namespace {

using namespace pcapng;
using xal::dpsim::ToHex;

// Builds capture file blocks in memory and checks them at fixed offsets against the pcapng layout,
// first the two blocks that head a file, then packet comments and packet blocks. Hex shows a whole
// block as text, while U32At and U16At read single fields. The last test writes a small file and
// has tshark read it, so the layout is also judged by a program that does not share this code.
std::string Hex(const std::string& s) { return ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
// Reads in the host's byte order, and through memcpy because the offset need not be aligned. The
// caller keeps at + 4 within the string.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t U16At(const std::string& s, size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

TEST(PcapngBlocksTest, FileHeadIsTheSectionHeaderAndTheInterface) {
  // The total length stands at both ends of a block: 2c is 44 bytes here and 18 is 24 for the
  // interface, together 68. Eight ff bytes mean that the section's length is not given.
  EXPECT_EQ(Hex(SectionHeaderBlock()),
            "0a 0d 0d 0a 2c 00 00 00 4d 3c 2b 1a 01 00 00 00 ff ff ff ff ff ff ff ff 03 00 08 00 68 76 78 69 00 00 "
            "00 00 00 00 00 00 2c 00 00 00");
  EXPECT_EQ(Hex(InterfaceDescriptionBlock()),
            "01 00 00 00 18 00 00 00 01 00 00 00 ff ff 00 00 00 00 00 00 18 00 00 00");
  EXPECT_EQ(SectionHeaderBlock().size() + InterfaceDescriptionBlock().size(), 68u);
}

TEST(PcapngBlocksTest, CommentsNameThePacketAndItsOffloads) {
  struct Case {
    PacketFields fields;
    std::string text;
  };
  PacketFields vlan;
  vlan.packetId = 7;
  vlan.vlanValid = true;
  vlan.vlanId = 10;
  vlan.csum = true;
  PacketFields all;
  all.packetId = 4294967295u;
  all.vniValid = true;
  all.vni = 5001;
  all.tso = all.csum = all.csumVfd = all.innerOffload = all.innerCsumVfd = true;
  // The VLAN and VNI words appear only when their valid flag is set, the offload flags always, as
  // 0 or 1. The largest 32-bit id shows that it is printed unsigned.
  const Case cases[] = {
      {vlan, "PKTID 7 VLAN 10 TSO 0 CSUM 1 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0"},
      {all, "PKTID 4294967295 VNI 5001 TSO 1 CSUM 1 CSUMVFD 1 ENCAP 1 ENCAPCSUMVFD 1"},
      {PacketFields{}, "PKTID 0 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(PacketComment(c.fields), c.text);
}

TEST(PcapngBlocksTest, PacketBlocksArePaddedToFourBytes) {
  struct Case {
    uint32_t length;
    std::string comment;
    uint32_t total, option;
  };
  PacketFields one;
  one.packetId = 1;
  // The total is 40 fixed bytes plus the padded packet and the padded comment: 40 + 60 + 56 = 156.
  // A comment gets at least one zero byte, so "abcd" takes 8 and an empty one 4.
  const Case cases[] = {
      {60, PacketComment(one), 156, 56},  // a 53-character comment
      {61, "abc", 40 + 64 + 4, 4},
      {0, "", 40 + 0 + 4, 4},
      {1, "abcd", 40 + 4 + 8, 8},
  };
  for (const Case& c : cases) {
    std::string data(c.length, '\x5a');
    const std::string b =
        EnhancedPacketBlock(0x0000000100000002ull, reinterpret_cast<const unsigned char*>(data.data()), c.length, c.comment);
    ASSERT_EQ(b.size(), c.total) << c.length;
    EXPECT_EQ(U32At(b, 0), 6u);
    EXPECT_EQ(U32At(b, 4), c.total);
    EXPECT_EQ(U32At(b, 8), 0u);
    // The timestamp is split, high half first: 0x0000000100000002 reads as 1, then 2.
    EXPECT_EQ(U32At(b, 12), 1u);
    EXPECT_EQ(U32At(b, 16), 2u);
    EXPECT_EQ(U32At(b, 20), c.length);
    EXPECT_EQ(U32At(b, 24), c.length);
    EXPECT_EQ(b.substr(28, c.length), data);
    // The comment option follows the padded packet: for 61 bytes it starts at 28 + 64 = 92.
    const size_t opt = 28 + Padded(c.length);
    EXPECT_EQ(b.substr(28 + c.length, opt - 28 - c.length), std::string(opt - 28 - c.length, '\0')) << c.length;
    EXPECT_EQ(U16At(b, opt), 1u);
    // The option's stored length counts the comment's zero bytes as well.
    EXPECT_EQ(U16At(b, opt + 2), c.option);
    EXPECT_EQ(b.substr(opt + 4, c.comment.size()), c.comment);
    EXPECT_EQ(b.substr(opt + 4 + c.comment.size(), c.option - c.comment.size()),
              std::string(c.option - c.comment.size(), '\0'));
    // The end-of-options mark, just before the repeated total.
    EXPECT_EQ(U32At(b, c.total - 8), 0u);
    EXPECT_EQ(U32At(b, c.total - 4), c.total);
  }
}

TEST(PcapngBlocksTest, TsharkReadsTheFile) {
  if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  test::TempRoot root;
  const std::string path = root.Under("capture.pcapng");
  PacketFields fields;
  fields.packetId = 7;
  fields.vlanValid = true;
  fields.vlanId = 10;
  fields.csum = true;
  std::string frame(60, '\0');
  for (int i = 0; i < 6; ++i) frame[i] = '\xff';  // broadcast
  frame[12] = '\x08';                              // IPv4 ethertype
  {
    // The inner scope closes the stream, so the file is complete before tshark opens it. The
    // second packet has 59 bytes, which makes the reader step over padding.
    std::ofstream out(path, std::ios::binary);
    out << SectionHeaderBlock() << InterfaceDescriptionBlock()
        << EnhancedPacketBlock(1700000000000000ull, reinterpret_cast<const unsigned char*>(frame.data()), 60,
                               PacketComment(fields))
        << EnhancedPacketBlock(1700000000000001ull, reinterpret_cast<const unsigned char*>(frame.data()), 59, "x");
  }
  // The shell's last command is echo, so tshark's own exit code is printed into the output,
  // together with its error text.
  const std::string cmd = "/usr/bin/tshark -r " + path + " -T fields -e frame.len -e frame.comment 2>&1; echo rc=$?";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  ::pclose(p);
  EXPECT_NE(output.find("60\tPKTID 7 VLAN 10 TSO 0 CSUM 1 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0"), std::string::npos) << output;
  EXPECT_NE(output.find("59\tx"), std::string::npos) << output;
  EXPECT_NE(output.find("rc=0"), std::string::npos) << output;
}

}  // namespace
}  // namespace Havlo
