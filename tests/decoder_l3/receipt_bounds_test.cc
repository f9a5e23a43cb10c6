// The receipts of the decoders that log whole messages (routers, router ports, routing and ARP
// tables, overlay forwarding tables, VTEP groups) stay a few KiB a line however large the
// object the database holds: each message's text is bounded and marked where it is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cairndb/decoder/Decoder.h"
#include "tests/decoder_l3/DecoderCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Records = UpdateRecordList;
using Update = db::MonitorUpdateMsg;

constexpr int kEntries = 20000;
constexpr size_t kLongestLine = 8192;

// An object, its op and its old body, each holding kEntries elements; the decoder's receipts.
struct Case {
  const char* name;
  std::function<void()> decode;
};

template <class Obj, class Op>
void Run(uint32_t type, const Obj& object, const Op& op, const Obj& old,
         void (*decode)(const Update&, Obj&, Op&, Records&)) {
  const std::string oldBody = old.SerializeAsString();
  const Update update = MakeUpdate({type, object.SerializeAsString(), op.SerializeAsString(), &oldBody});
  Obj o;
  Op p;
  Records out;
  decode(update, o, p, out);
}

db::LogSwitchVtepEntryMsg Vtep(int i) {
  db::LogSwitchVtepEntryMsg v;
  v.mutable_vtep_ip()->set_ipv4(0x0a000000u + static_cast<uint32_t>(i));
  v.mutable_vtep_label()->set_label(static_cast<uint32_t>(i));
  return v;
}

// An overlay forwarding table of kEntries VTEP entries, each inserted.
template <class Obj, class Op>
void OverlayFib(uint32_t type, void (*decode)(const Update&, Obj&, Op&, Records&)) {
  Obj fib;
  *fib.mutable_id() = Id(1);
  auto op = OpOf<Op>(7);
  for (int i = 0; i < kEntries; ++i) {
    *fib.add_vtep_entries() = Vtep(i);
    op.add_vtep_entries()->mutable_op()->set_op(db::OpMsg::INSERT);
  }
  Run(type, fib, op, fib, decode);
}

std::vector<Case> Cases() {
  return {
      {"LOG_ROUTER_CONFIG: long texts and an unknown field of 1 MiB",
       [] {
         db::LogRouterConfigMsg router;
         *router.mutable_id() = Id(1);
         router.set_policy_path(std::string(1 << 20, 'p'));
         router.set_tgw_id(std::string(1 << 20, '\n'));
         router.GetReflection()->MutableUnknownFields(&router)->AddLengthDelimited(99, std::string(1 << 20, 'u'));
         auto op = OpOf<db::LogRouterConfigOpMsg>(7);
         op.mutable_policy_path()->set_op(db::OpMsg::SET);
         Run(3, router, op, router, &Decoder::DecodeLogRouterConfig);
       }},
      {"LOG_ROUTER_PORT_CONFIG: subnets",
       [] {
         db::LogRouterPortConfigMsg port;
         *port.mutable_id() = Id(1);
         for (int i = 0; i < kEntries; ++i) {
           auto* s = port.add_subnets();
           s->add_ipv4(0x0a000000u + static_cast<uint32_t>(i));
           s->set_prefix_length(24);
         }
         Run(4, port, OpOf<db::LogRouterPortConfigOpMsg>(7), port, &Decoder::DecodeLogRouterPortConfig);
       }},
      {"FIB: next hops",
       [] {
         db::FibMsg fib;
         *fib.mutable_id() = Id(1);
         auto op = OpOf<db::FibOpMsg>(7);
         for (int i = 0; i < kEntries; ++i) {
           fib.add_next_hops()->mutable_ip()->set_ipv4(static_cast<uint32_t>(i));
           op.add_next_hops()->mutable_op()->set_op(db::OpMsg::INSERT);
         }
         const std::string oldBody = fib.SerializeAsString();
         const Update update = MakeUpdate({49, fib.SerializeAsString(), op.SerializeAsString(), &oldBody});
         db::FibMsg o;
         db::FibOpMsg p;
         Records out, demux;
         Decoder::DecodeFib(update, o, p, out, demux);
       }},
      {"ARP_TABLE_CONFIG: entries",
       [] {
         db::ArpTableConfigMsg arp;
         *arp.mutable_id() = Id(1);
         auto op = OpOf<db::ArpTableConfigOpMsg>(7);
         for (int i = 0; i < kEntries; ++i) {
           auto* e = arp.add_entries();
           e->mutable_ip()->set_ipv4(static_cast<uint32_t>(i));
           e->mutable_mac()->set_mac(static_cast<uint64_t>(i));
           op.add_entries()->mutable_op()->set_op(db::OpMsg::INSERT);
         }
         Run(82, arp, op, arp, &Decoder::DecodeArpTableConfig);
       }},
      {"LOG_SWITCH_FIB: VTEP entries", [] { OverlayFib(27, &Decoder::DecodeLogSwitchFib); }},
      {"ROUTING_DOMAIN_FIB: VTEP entries", [] { OverlayFib(28, &Decoder::DecodeRoutingDomainFib); }},
      {"L2_VTEP_GROUP: members",
       [] {
         db::VtepGroupMsg group;
         group.set_label(5);
         for (int i = 0; i < kEntries; ++i) *group.add_vtep_entries() = Vtep(i);
         Run(162, group, OpOf<db::VtepGroupOpMsg>(7), group, &Decoder::DecodeVtepGroup);
       }},
  };
}

TEST(ReceiptBoundsTest, EveryLineOfAHugeObjectsReceiptStaysAFewKiB) {
  ScopedLogLevel info(kLogInfo);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    c.decode();
    const auto lines = logs.SyslogLines();
    ASSERT_FALSE(lines.empty());
    size_t longest = 0, cut = 0;
    for (const auto& l : lines) {
      longest = std::max(longest, l.line.size());
      cut += l.line.find("...(cut from ") != std::string::npos;
    }
    EXPECT_LE(longest, kLongestLine);
    EXPECT_GT(cut, 0u) << "the receipt shows where it was cut";
  }
}

}  // namespace
}  // namespace Havlo
