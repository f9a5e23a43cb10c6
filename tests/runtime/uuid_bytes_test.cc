// A serialised UuidMsg read in place gives protobuf's answer, for the database's form and for
// truncated and lying ones, each in a heap block of exactly its size.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "ostrad/xal/cairndb.pb.h"
#include "runtime/UuidBytes.h"

namespace Havlo {
namespace {

std::string Form(uint64_t hi, uint64_t lo) {
  ostrad::xal::cairndb::UuidMsg m;
  m.set_hi(hi);
  m.set_lo(lo);
  return m.SerializeAsString();
}

TEST(UuidBytes, GivesProtobufsAnswer) {
  const std::string form = Form(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  ASSERT_EQ(form.size(), 18u);
  std::string swapped = form.substr(9) + form.substr(0, 9);
  std::string loTwice = form;
  loTwice[0] = 0x11;
  std::string varintHi = form;
  varintHi[0] = 0x08;  // field 1 as a varint: protobuf takes it as an unknown field
  std::string withUnknown = form + std::string("\x18\x05", 2);
  std::string endGroup = form;
  endGroup[9] = 0x0c;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"database form", form},
      {"zero halves", Form(0, 0)},
      {"empty", std::string()},
      {"hi only", form.substr(0, 9)},
      {"truncated in lo", form.substr(0, 17)},
      {"truncated in hi", form.substr(0, 5)},
      {"tag alone", form.substr(0, 1)},
      {"fields swapped", swapped},
      {"lo twice", loTwice},
      {"hi as varint", varintHi},
      {"unknown field after", withUnknown},
      {"end group for lo", endGroup},
      {"lo again, another value", form + Form(0, 7).substr(9)},
  };
  for (const auto& c : cases) {
    ostrad::xal::cairndb::UuidMsg want;
    const bool wantOk = want.ParseFromString(c.bytes);
    // The bytes alone in a heap block: a read past them is caught by the sanitiser.
    const std::unique_ptr<char[]> block(new char[c.bytes.size() + (c.bytes.empty() ? 1 : 0)]);
    std::copy(c.bytes.begin(), c.bytes.end(), block.get());
    const std::string_view bytes(block.get(), c.bytes.size());
    uint64_t hi = 1, lo = 2;
    EXPECT_EQ(ParseUuidBytes(bytes, hi, lo), wantOk) << c.name;
    EXPECT_EQ(hi, want.hi()) << c.name;
    EXPECT_EQ(lo, want.lo()) << c.name;
  }
}

}  // namespace
}  // namespace Havlo
