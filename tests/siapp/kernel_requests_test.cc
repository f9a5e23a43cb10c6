// The service-insertion kernel request formats against golden bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "siapp/SiKernelRequests.h"
#include "tests/support/runtime/CompactHex.h"

namespace Havlo {
namespace {

// The bytes are read from the object as it lies in memory, so field offsets and byte order show in
// the text. The default length is the whole object: a caller that passes an offset must pass a
// length too, or the read runs past the end.
template <class T>
std::string Hex(const T& value, size_t from = 0, size_t n = sizeof(T)) {
  return test::CompactHex(reinterpret_cast<const uint8_t*>(&value) + from, n);
}

// Forward MACs count up per hop from a last octet of ff, so hop 1 gives aa0000000100 and shows the
// carry. The reverse hops share one MAC and leave can_decrement_si at its default, which the
// golden bytes expect as 00.
SiPathEntry Path(uint32_t chain, uint32_t fwdLen, uint32_t revLen) {
  SiPathEntry p;
  p.chain_id = chain;
  p.fwd_len = fwdLen;
  p.rev_len = revLen;
  p.fwd.path_id = 0x101;
  p.rev.path_id = 0x202;
  for (uint32_t i = 0; i < 16; ++i) {
    p.fwd.hops[i].mac = 0xaa00000000ffull + i;
    p.fwd.hops[i].can_decrement_si = true;
    p.rev.hops[i].mac = 0xbb0000000001ull;
  }
  return p;
}

TEST(SiKernelRequestsTest, FailUnfailEntry) {
  // The SPI goes out little-endian: 7 becomes 07000000, then 01 for a failed path, then a closing
  // ff that does not depend on the flag.
  EXPECT_EQ(Hex(MakeFailUnfailEntry(7, true)), "0700000001ff");
  EXPECT_EQ(Hex(MakeFailUnfailEntry(0x01020304, false)), "0403020100ff");
}

TEST(SiKernelRequestsTest, NshEntriesCountTheServiceIndexDown) {
  const SiPathEntry p = Path(5, 3, 0);
  const struct {
    uint32_t hop;
    std::string hex;
  } cases[] = {
      {0, "01010000" "03" "aa00000000ff" "01" "01" "01" "00" "00"},
      {1, "01010000" "02" "aa0000000100" "01" "01" "01" "00" "00"},
      {2, "01010000" "01" "aa0000000101" "01" "01" "01" "00" "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hop);
    EXPECT_EQ(Hex(MakeNshEntry(p.fwd, p.fwd_len, c.hop)), c.hex);
  }
}

TEST(SiKernelRequestsTest, ChainEntryFieldByField) {
  const std::string policy = "0a0b0c0d-0e0f-1011-1213-141516171819";
  // Slot i starts at 37 + 36 * i, after the policy text and its NUL, and its reverse half lies 18
  // bytes further on, so seven slots end at 289. Chain ids above 255 exercise both bytes: 1023 is
  // ff 03.
  const SiPathEntry high = Path(1023, 3, 0);
  const SiPathEntry mid = Path(256, 2, 1);
  const SiMpChainEntry e = MakeMpChainEntry(policy, 0x1ff & 0xff, {&high, &mid, nullptr, nullptr, nullptr, nullptr, &high}, 3);
  EXPECT_EQ(std::string(e.policy, 36), policy);
  EXPECT_EQ(e.policy[36], 0);
  const struct {
    const char* name;
    size_t offset;
    std::string hex;
  } cases[] = {
      {"slot 0 forward: SPI, SI 3, chain 1023, MAC, present, mode, decrement, liveness, action", 37,
       "01010000" "03" "ff" "03" "aa00000000ff" "01" "01" "01" "00" "00"},
      {"slot 0 reverse of length 0 stays zero", 37 + 18, std::string(36, '0')},
      {"slot 1 forward: chain 256", 37 + 36 + 4, "02" "00" "01"},
      {"slot 1 reverse present", 37 + 36 + 18, "02020000" "01" "00" "01" "bb0000000001" "01" "01" "00" "00" "00"},
      {"slot 2 empty", 37 + 72, std::string(72, '0')},
      {"slot 6 is the first path again", 37 + 6 * 36 + 5, "ff03"},
      {"failure policy and slot count", 289, "ff" "03000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(e, c.offset, c.hex.size() / 2), c.hex);
  }
  const SiChainDelEntry d = MakeChainDelEntry(std::string(40, 'x'), true);
  // The length is given explicitly because all 37 bytes are expected to hold text, with no NUL to
  // stop at.
  EXPECT_EQ(std::string(d.policy, 37), std::string(37, 'x'));
  EXPECT_EQ(d.failurePolicyEntry, 1);
}

TEST(SiKernelRequestsTest, MacTableEntry) {
  const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
  const std::string name(70, 'h');
  const auto e = MakeMacTableEntry(name.c_str(), 0x123456, mac);
  // Asserted first, since the loop below takes its bound from the size. Checking every offset
  // catches stray writes too: the 70-character name must end after 64 bytes, at 144.
  ASSERT_EQ(e.size(), 249u);
  for (size_t i = 0; i < e.size(); ++i) {
    if (i >= 81 && i < 145) {
      EXPECT_EQ(e[i], 'h') << i;
    } else if (i >= 149 && i < 153) {
      EXPECT_EQ(e[i], (0x123456u >> (8 * (i - 149))) & 0xff) << i;
    } else if (i >= 173 && i < 179) {
      EXPECT_EQ(e[i], mac[i - 173]) << i;
    } else if (i == 201) {
      EXPECT_EQ(e[i], 16) << i;
    } else {
      EXPECT_EQ(e[i], 0) << i;
    }
  }
  std::string text;
  MacBytesToString(text, mac);
  EXPECT_EQ(text, "00:50:56:01:02:03");
}

}  // namespace
}  // namespace Havlo
