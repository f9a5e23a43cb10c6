// xala-ctl's messages: a file of text-format messages each ended by SEND (the last one may end
// with the file), with the line of the first that does not parse; the agent's frames read as
// they arrive in pieces, each in a heap block of exactly its size, and the frames the link
// does not have (wrong type, shorter than the header, longer than the link takes, a payload
// that does not parse) ending the stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/xala-ctl/MessageText.h"

namespace xal::xalactl {
namespace {

using ostrad::xal::lcp::LcpDpMsg;

TEST(XalaCtlMessages, AFileHoldsMessagesEndedBySend) {
  struct Case {
    const char* name;
    const char* text;
    size_t count;        // messages read
    const char* error;   // nullptr: none; else the start of the complaint
  };
  const Case cases[] = {
      {"two, the last without SEND",
       "# a path trace\npathsonde_msg { packet_out_request { packet: \"\\x01\" } }\nSEND\n"
       "livetrace_msg { delete_request { metadata { session_id: 7 } } }\n",
       2, nullptr},
      {"SEND with blanks around it", "pathsonde_msg { packet_out_request { } }\n  SEND \t\n\n# done\n", 1, nullptr},
      {"nothing", "# nothing to send\n\n", 0, nullptr},
      {"a field the message has not", "pathsonde_msg { }\nSEND\nlivetrace_msg { colour: 1 }\n", 0, "line 3 "},
      {"an empty message between two SENDs", "pathsonde_msg { packet_out_request { } }\nSEND\n\nSEND\n", 0,
       "line 3: an empty message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LcpDpMsg> got;
    std::string error;
    const bool ok = ParseMessages(c.text, &got, &error);
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (c.error != nullptr) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(got.size(), c.count);
    }
  }
  std::vector<LcpDpMsg> got;
  std::string error;
  ASSERT_TRUE(ParseMessages("livetrace_msg { delete_request { slot: 3 } }\n", &got, &error)) << error;
  EXPECT_EQ(MessageLine(got[0]), "livetrace_msg { delete_request { slot: 3 } }");
}

TEST(XalaCtlMessages, AddressesAndIdsArePrintedInTheirUsualText) {
  LcpDpMsg m;
  auto* in = m.mutable_pathsonde_msg()->mutable_packet_in_request();
  in->mutable_metadata()->mutable_round_id()->set_hi(0x4000);
  in->mutable_metadata()->mutable_round_id()->set_lo(0x8000000000005101);
  in->mutable_observation()->mutable_forwarded()->mutable_remote_ip()->set_ipv4(0xc0000202);
  const std::string line = MessageLine(m);
  EXPECT_NE(line.find("round_id: 00000000-0000-4000-8000-000000005101"), std::string::npos) << line;
  EXPECT_NE(line.find("remote_ip: 192.0.2.2"), std::string::npos) << line;
  EXPECT_EQ(line.find("ipv4"), std::string::npos) << line;
}

// Feeds the bytes to a reader in pieces of `piece`, each in a block of exactly its size; the
// messages read, and whether the stream went bad.
std::pair<std::vector<std::string>, bool> ReadInPieces(const std::string& bytes, size_t piece) {
  FrameReader reader;
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
    std::copy_n(bytes.data() + at, n, block.get());
    reader.Append(block.get(), n);
    while (auto m = reader.Next()) out.push_back(MessageLine(*m));
  }
  return {out, reader.bad()};
}

TEST(XalaCtlFrames, FramesAreReadAsTheyArriveAndBadOnesEndTheStream) {
  LcpDpMsg a, b;
  a.mutable_livetrace_msg()->mutable_delete_request()->set_slot(3);
  b.mutable_pathsonde_msg()->mutable_packet_out_request()->set_packet(std::string(300, 'x'));
  const std::string two = Frame(a) + Frame(b);
  for (size_t piece : {size_t{1}, size_t{5}, size_t{7}, two.size()}) {
    SCOPED_TRACE(piece);
    const auto [got, bad] = ReadInPieces(two, piece);
    EXPECT_EQ(got, (std::vector<std::string>{MessageLine(a), MessageLine(b)}));
    EXPECT_FALSE(bad);
  }
  // A frame cut short waits for the rest and reads nothing.
  for (size_t cut = 0; cut < Frame(a).size(); ++cut) {
    const auto [got, bad] = ReadInPieces(Frame(a).substr(0, cut), 3);
    EXPECT_TRUE(got.empty()) << cut;
    EXPECT_FALSE(bad) << cut;
  }

  auto header = [](char type, uint32_t total) {
    return std::string{0, type, static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                       static_cast<char>(total >> 8), static_cast<char>(total)};
  };
  struct Bad {
    const char* name;
    std::string bytes;
  };
  const Bad bad[] = {
      {"type 2", header(2, 6)},
      {"shorter than its header", header(1, 5)},
      {"longer than the link takes", header(1, static_cast<uint32_t>(kMaxFrame + 1))},
      {"a payload that does not parse", header(1, 8) + std::string("\xff\xff", 2)},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    const auto [got, isBad] = ReadInPieces(Frame(a) + c.bytes + Frame(a), 4);
    EXPECT_EQ(got, std::vector<std::string>{MessageLine(a)}) << "what came before stays read";
    EXPECT_TRUE(isBad);
  }
  EXPECT_EQ(FrameLength(reinterpret_cast<const uint8_t*>(header(1, 6).data())), 6u);
}

}  // namespace
}  // namespace xal::xalactl
