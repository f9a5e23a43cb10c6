// The live-trace kernel messages: the least lengths of each type, the kernel code tables, the
// type names and the text dump (read only within the bytes given, cut at 511 characters).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime/LogCapture.h"
#include "tools/dpsim/Hex.h"
#include "tools/dpsim/LivetraceModule.h"
#include "trace/livetrace/LtrMessages.h"

namespace Havlo {
namespace {

using test::ExactBlock;
using test::LogCapture;
using xal::dpsim::Bytes;
namespace lt = ostrad::xal::livetrace;

Bytes Msg(unsigned type, size_t bodyLength) { return xal::dpsim::LivetraceModule::Message(type, Bytes(bodyLength)); }

std::optional<size_t> Needed(const Bytes& m) {
  ExactBlock b(m);
  return ltr::NeededLength(b.data(), b.size());
}

uint16_t Raw(uint16_t host) {
  const unsigned char b[2] = {static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
  uint16_t raw;
  std::memcpy(&raw, b, 2);
  return raw;
}

TEST(LtrMessages, EachTypeNeedsItsFixedPartAndWhatItCounts) {
  Bytes counter = Msg(20, 10 + 2 * 97);
  counter[13] = 2;
  Bytes counterShort = Msg(20, 10 + 97);
  counterShort[13] = 2;
  Bytes capture = Msg(22, 33 + 60);
  capture[29] = 60;
  Bytes captureShort = Msg(22, 33 + 59);
  captureShort[29] = 60;
  Bytes trace = Msg(21, 18 + 66);
  trace[5] = 3;
  Bytes traceShort = Msg(21, 18 + 65);
  traceShort[5] = 3;
  Bytes traceType = Msg(21, 18 + 200);
  traceType[5] = 11;
  struct Case {
    const char* name;
    Bytes msg;
    std::optional<size_t> need;
  };
  const Case cases[] = {
      {"invalidation", Msg(10, 11), 15},      {"invalidation short", Msg(10, 10), {}},
      {"barrier", Msg(11, 10), 14},           {"barrier short", Msg(11, 9), {}},
      {"onboarding", Msg(12, 8), 12},         {"onboarding short", Msg(12, 7), {}},
      {"counter of two", counter, 14 + 194},  {"counter counting more than it holds", counterShort, {}},
      {"counter without its count", Msg(20, 9), {}},
      {"capture of 60", capture, 97},         {"capture whose snapLen lies", captureShort, {}},
      {"capture without its fixed part", Msg(22, 32), {}},
      {"drop observation", trace, 88},        {"drop observation short", traceShort, {}},
      {"trace of another type: its fixed part only", traceType, 22},
      {"trace without its fixed part", Msg(21, 17), {}},
      {"fragment header", Msg(50, 8), 12},    {"fragment short", Msg(50, 7), {}},
      {"create is no kernel report", Msg(1, 44), {}},
      {"three bytes", Bytes{0, 10, 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Needed(c.msg), c.need) << c.name;
}

TEST(LtrMessages, CodeTablesAndTypeNames) {
  const int checkpoints[] = {17, 18, 3, 4, 13, 5, 6, 14, 7, 8, 15, 11, 12, 26, 19, 20, 21, 22, 23, 24, 25};
  for (uint16_t code = 0; code < 21; ++code) {
    lt::LivetraceCountResultMsg out;
    ltr::SetCheckpoint("LivetraceApp", Raw(code), &out);
    EXPECT_EQ(int(out.checkpoint()), checkpoints[code]) << code;
  }
  const int components[] = {0, 3, 2, 4, 1, 5, 12, 14};
  for (uint16_t code = 0; code < 8; ++code) {
    lt::LivetraceObservationMsg out;
    ltr::SetObservationComponent("LivetraceApp", Raw(code), &out);
    EXPECT_TRUE(out.has_component()) << code;
    EXPECT_EQ(int(out.component()), components[code]) << code;
  }
  LogCapture log;
  lt::LivetraceCountResultMsg count;
  ltr::SetCheckpoint("LivetraceApp", Raw(21), &count);
  EXPECT_FALSE(count.has_checkpoint());
  lt::LivetraceObservationMsg observation;
  ltr::SetObservationComponent("LivetraceApp", Raw(8), &observation);
  EXPECT_FALSE(observation.has_component());
  lt::LivetraceInvalidationMsg invalidation;
  ltr::SetInvalidationReason("LivetraceApp", Raw(13), &invalidation);
  EXPECT_FALSE(invalidation.has_reason());
  EXPECT_TRUE(log.Contains("LivetraceApp: invalid checkpoint type 21"));
  EXPECT_TRUE(log.Contains("LivetraceApp: invalid component 8"));
  EXPECT_TRUE(log.Contains("LivetraceApp: unsupported invalidation reason 13"));

  const std::pair<uint32_t, const char*> names[] = {{1, "CREATE"},    {2, "DELETE"},  {10, "INVALIDATE"},
                                                    {11, "BARRIER"},  {12, "ONBOARDING"}, {20, "COUNTER"},
                                                    {21, "TRACE"},    {22, "PKTCAP"},  {50, ""}};
  for (const auto& [type, name] : names) EXPECT_EQ(ltr::TypeName("LivetraceApp", type), name) << type;
  EXPECT_TRUE(log.Contains("LivetraceApp: unrecognized message type 50"));
}

TEST(LtrMessages, DumpsShowTheFieldsOfEachType) {
  auto hex = [](const std::string& h) { return *xal::dpsim::ParseHex(h); };
  Bytes counter = Msg(20, 10 + 97);
  counter[11] = 9;
  counter[13] = 1;
  std::memcpy(counter.data() + 14, "qv-11", 5);
  counter[14 + 85] = 2;   // checkpoint
  counter[14 + 87] = 1;   // hop bytes 00 01: 256 in this host's order
  counter[14 + 95] = 7;   // count
  counter[14 + 96] = 0x06;
  struct Case {
    const char* name;
    Bytes msg;
    std::string text;
  };
  const Case cases[] = {
      {"create with a filter block first",
       hex("00 01 00 56 00 00 00 00 00 00 00 09 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"
           " 00 00 00 00 00 00 11 11 00 00 00 00 00 00 22 22 02 58 03 00"
           " 00 00 00 0c 00 00 00 00 00 00 00 00 00 01 00 05 02 00 02 00 07 11 70 01 00 03 00 07 00 0a 00"
           " 00 05 00 07 00 00 01"),
       "Ltr Internal Message\nLTR_INTMSG_CREATE:\n\tsessionID:9, slot:3, qvsMostSigID:72623859790382856, "
       "qvsLeastSigID:651345242494996240, qvpMostSigID:4369, qvpLeastSigID:8738, timeout:600\n\n"
       "\tCounter Action Msg:\n\ttype:0\n\tTrace Action Msg:\n\tcount:4464, reverse:1\n\tPktcap Action Msg:\n"
       "\tcount:10, reverse:0\n\tDatapath statistics Action Msg:\n\tcount:0, reverse:1\n"},
      {"create whose block passes its end",
       hex("00 01 00 36 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
           " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 02 00 09 00 00"),
       "Ltr Internal Message\nLTR_INTMSG_CREATE:\n\tsessionID:9, slot:3, qvsMostSigID:0, qvsLeastSigID:0, "
       "qvpMostSigID:0, qvpLeastSigID:0, timeout:0\n\n"},
      {"delete", hex("00 02 00 0d 00 00 00 00 00 00 00 09 05"), "Ltr Internal Message\nLTR_DeleteMsg:\n\tsessionID:9, slot:5\n"},
      {"invalidation", hex("00 0a 00 0f 00 00 00 00 00 00 00 09 00 0b 02"),
       "Ltr Internal Message\nLTR_InvalidateMsg:\n\tsessionID:9, reason:11\n"},
      {"barrier", hex("00 0b 00 0e 00 00 00 00 00 00 00 09 02 03"),
       "Ltr Internal Message\nLTR_BarrierMsg:\n\tsessionID:9, direction:2, datapathStatsEnabled:1\n"},
      {"short barrier: its heading only", hex("00 0b 00 0d 00 00 00 00 00 00 00 09 02"),
       "Ltr Internal Message\nLTR_BarrierMsg:\n"},
      {"counter", counter,
       "Ltr Internal Message\nLTR_ResultCounterMsg:\n\tsessionID:9\n\tCounter entries, entries num:1\n"
       "\tqvpID:qv-11, checkpoint:2, hop:256, count:7, type:2\n"},
      {"receive observation",
       [] {
         Bytes t = Msg(21, 18 + 99);
         t[5] = 4;
         t[15] = 9;
         t[19] = 2;
         t[20] = 1;
         t[29] = 5;       // timestamp
         t[31] = 4;       // component
         t[33] = 2;       // receive-from type
         t[34] = 10, t[37] = 1, t[50] = 10, t[53] = 2;
         t[69] = 7;       // VTEP label
         t[72] = 'u', t[73] = '1';
         return t;
       }(),
       "Ltr Internal Message\nLTR_ResultTraceMsg:\nLTR_ObsvReceive Msg:\nsessionID:9, packetID:2, isReverse:1\n, "
       "timestamp:5, component:4, receiveFromType:2, localIP:10.0.0.1, remoteIP:10.0.0.2, vtepLabel:7, "
       "uplinkName:u1\n"},
      {"logical drop observation",
       [] {
         Bytes t = Msg(21, 18 + 146);
         t[5] = 8;
         t[33] = 2;       // reason
         t[35] = 6;       // ARP fail reason
         t[44] = 1;       // component UUID, most significant half
         t[56] = 9;       // ACL rule id
         t[165] = 4;      // service path index
         return t;
       }(),
       "Ltr Internal Message\nLTR_ResultTraceMsg:\nLTR_ObsvLogiDrop Msg:\nsessionID:0, packetID:0, isReverse:0\n, "
       "timestamp:0, component:0, reason:2, arpFailReason:6, compMostSigUUID:1, compLeastSigUUID:0, aclRuleID:9, "
       "logiPortMostSigUUID:0, logiPortLeastSigUUID:0, servicePathIndex:4, serviceInsertionSubtype:0\n"},
      {"trace of type 11", [] { Bytes t = Msg(21, 18); t[5] = 11; return t; }(),
       "Ltr Internal Message\nLTR_ResultTraceMsg:\n"},
      {"type 33", Msg(33, 0), "Ltr Internal Message\n"},
  };
  for (const Case& c : cases) {
    ExactBlock b(c.msg);
    EXPECT_EQ(ltr::Dump(b.data(), b.size()), c.text) << c.name;
  }
  // Many entries are cut at the buffer's end.
  Bytes many = Msg(20, 10 + 20 * 97);
  many[13] = 20;
  ExactBlock b(many);
  EXPECT_EQ(ltr::Dump(b.data(), b.size()).size(), 511u);
}

}  // namespace
}  // namespace Havlo
