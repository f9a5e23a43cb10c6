// The live-trace request road: create and delete requests into their kernel messages byte for
// byte, the filter compiled into the create's filter block, the status replies the operations
// agent gets, and the road from an agent-link client to the simulator's module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/rcf/RcfLib.h"
#include "statecache/StateCache.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/trace/FilterTexts.h"
#include "tests/trace/LivetraceFixture.h"
#include "trace/livetrace/LtrMessages.h"

namespace Havlo {
namespace {

using namespace test;
using xal::dpsim::Bytes;
using xal::dpsim::ToHex;
using Status = lt::LivetraceStatusMsg;

// The fixed part of a create for session 9 from the known port: slot 3, timeout 600.
std::string CreateHead(unsigned length, unsigned direction = 0, unsigned slot = 3) {
  char head[32];
  std::snprintf(head, sizeof head, "00 01 %02x %02x", length >> 8, length & 0xff);
  char tail[16];
  std::snprintf(tail, sizeof tail, " 02 58 %02x %02x", slot, direction);
  return std::string(head) +
         " 00 00 00 00 00 00 00 09 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"
         " 00 00 00 00 00 00 11 11 00 00 00 00 00 00 22 22" +
         tail;
}

class LivetraceRequestsTest : public LivetraceAppFixture {
 protected:
  // The kernel message BuildLtrMsg makes, as hex ("" for none).
  std::string Build(const lt::LivetraceMsg& msg) {
    unsigned char* m = app_->BuildLtrMsg(msg);
    if (m == nullptr) return "";
    const std::string hex = ToHex(m, ltr::U16(m, 2));
    std::free(m);
    return hex;
  }
};

TEST_F(LivetraceRequestsTest, CreateRequestsBecomeTheirKernelMessage) {
  using Edit = std::function<void(lt::LivetraceRequestMsg&)>;
  auto actions = [](lt::LivetraceRequestMsg& r) { return r.mutable_action_config(); };
  const Edit allActions = [&](lt::LivetraceRequestMsg& r) {
    actions(r)->mutable_count_action_config()->set_direction(lt::DIRECTION_FORWARD);
    auto* t = actions(r)->mutable_trace_action_config();
    t->set_direction(lt::DIRECTION_BACKWARD);
    *t->mutable_sampling_config() = FirstN(70000);
    auto* p = actions(r)->mutable_pktcap_action_config();
    p->set_direction(lt::DIRECTION_FORWARD);
    *p->mutable_sampling_config() = FirstN(10);
    actions(r)->mutable_datapath_stats_action_config()->set_direction(lt::DIRECTION_BACKWARD);
  };
  const Edit countOnly = [&](lt::LivetraceRequestMsg& r) {
    actions(r)->mutable_count_action_config()->set_direction(lt::DIRECTION_BACKWARD);
  };
  auto then = [](Edit a, Edit b) { return Edit([a, b](lt::LivetraceRequestMsg& r) { a(r), b(r); }); };
  struct Case {
    const char* name;
    Edit edit;
    std::string bytes;                    // "" when no message is made
    std::optional<Status::Status> reply;  // the failure reply, when one is due
    std::string log;
  };
  const Case cases[] = {
      {"every action, no filter: 74 bytes, blocks at 48, 53, 60, 67", allActions,
       CreateHead(74) + " 00 01 00 05 00 00 02 00 07 11 70 01 00 03 00 07 00 0a 00 00 05 00 07 00 00 01", {}, ""},
      {"count backward sets bit 1", countOnly, CreateHead(53) + " 00 01 00 05 02", {}, ""},
      {"reverse flag true gives direction 2",
       then(countOnly, [](auto& r) { r.mutable_metadata()->set_is_reverse(true); }),
       CreateHead(53, 2) + " 00 01 00 05 02", {}, ""},
      {"reverse flag false gives direction 1",
       then(countOnly, [](auto& r) { r.mutable_metadata()->set_is_reverse(false); }),
       CreateHead(53, 1) + " 00 01 00 05 02", {}, ""},
      {"slot 31 is taken", then(countOnly, [](auto& r) { r.set_slot(31); }),
       CreateHead(53, 0, 31) + " 00 01 00 05 02", {}, ""},
      {"slot 32 is refused", then(countOnly, [](auto& r) { r.set_slot(32); }), "", Status::LCP_FAILURE,
       "LivetraceApp: invalid slot number 32"},
      {"timeout travels as its low 16 bits", then(countOnly, [](auto& r) { r.set_timeout(0x10258); }),
       CreateHead(53) + " 00 01 00 05 02", {}, ""},
      {"no action config", [](auto& r) { r.clear_action_config(); }, "", Status::LCP_FAILURE,
       "LivetraceApp: request has no action config"},
      {"no filter and no action", [](auto&) {}, "", Status::LCP_FAILURE,
       "LivetraceApp: request does not specify any actions"},
      {"no slot", then(countOnly, [](auto& r) { r.clear_slot(); }), "", Status::LCP_FAILURE,
       "LivetraceApp: missing slot in request"},
      {"no metadata", then(countOnly, [](auto& r) { r.clear_metadata(); }), "", Status::LCP_FAILURE,
       "LivetraceApp: missing metadata in request"},
      {"no session id", then(countOnly, [](auto& r) { r.mutable_metadata()->clear_session_id(); }), "",
       Status::LCP_FAILURE, "LivetraceApp: missing session ID in request"},
      {"source port with one half", then(countOnly, [](auto& r) { r.mutable_src_port()->clear_lo(); }), "",
       Status::LCP_FAILURE, "LivetraceApp: invalid source port"},
      {"unknown source port", then(countOnly, [](auto& r) { r.mutable_src_port()->set_lo(1); }), "",
       Status::LCP_FAILURE, "LivetraceApp: failed to query QVS ID from LS ID"},
      {"no timeout", then(countOnly, [](auto& r) { r.clear_timeout(); }), "", Status::LCP_FAILURE,
       "LivetraceApp: missing timeout in request"},
      {"count without direction",
       [&](auto& r) { actions(r)->mutable_count_action_config(); }, "", Status::LCP_FAILURE,
       "LivetraceApp: missing direction"},
      {"count with direction 0",
       [&](auto& r) { actions(r)->mutable_count_action_config()->set_direction(lt::DIRECTION_UNSPECIFIED); }, "",
       Status::LCP_FAILURE, "LivetraceApp: invalid direction 0"},
      {"trace without sampling",
       [&](auto& r) { actions(r)->mutable_trace_action_config()->set_direction(lt::DIRECTION_FORWARD); }, "",
       Status::LCP_FAILURE, "LivetraceApp: missing sampling config"},
      {"datapath statistics without sampling: count 0",
       [&](auto& r) { actions(r)->mutable_datapath_stats_action_config()->set_direction(lt::DIRECTION_FORWARD); },
       CreateHead(55) + " 00 05 00 07 00 00 00", {}, ""},
      {"sampling without a type",
       [&](auto& r) {
         auto* t = actions(r)->mutable_trace_action_config();
         t->set_direction(lt::DIRECTION_FORWARD);
         t->mutable_sampling_config()->mutable_first_n_args()->set_number(1);
       },
       "", Status::LCP_FAILURE, "LivetraceApp: missing sampling type"},
      {"another sampling type",
       [&](auto& r) {
         auto* t = actions(r)->mutable_trace_action_config();
         t->set_direction(lt::DIRECTION_FORWARD);
         t->mutable_sampling_config()->set_sampling_type(lt::SAMPLING_EVERY_NTH);
       },
       "", Status::LCP_FAILURE, "LivetraceApp: unsupported sampling type 2"},
      {"first-N with the other argument",
       [&](auto& r) {
         auto* t = actions(r)->mutable_trace_action_config();
         t->set_direction(lt::DIRECTION_FORWARD);
         t->mutable_sampling_config()->set_sampling_type(lt::SAMPLING_FIRST_N);
         t->mutable_sampling_config()->mutable_every_nth_args()->set_interval(4);
       },
       "", Status::LCP_FAILURE, "LivetraceApp: missing arguments for first-N sampling"},
      {"first-N without a number",
       [&](auto& r) {
         auto* t = actions(r)->mutable_trace_action_config();
         t->set_direction(lt::DIRECTION_FORWARD);
         t->mutable_sampling_config()->set_sampling_type(lt::SAMPLING_FIRST_N);
         t->mutable_sampling_config()->mutable_first_n_args();
       },
       "", Status::LCP_FAILURE, "LivetraceApp: missing sampling number"},
      {"a fields filter that cannot be written",
       then(countOnly, [](auto& r) { r.mutable_fields_filter()->set_protocol(lt::PROTOCOL_NONE); }), "",
       Status::LCP_FAILURE, "LivetraceApp: protocol type unknown at IpPrefixMsg"},
      {"a protocol the enumeration lacks",
       then(countOnly, [](auto& r) { ASSERT_TRUE(r.mutable_fields_filter()->MergeFromString(WireProtocol(5))); }),
       "", Status::LCP_FAILURE, "LivetraceApp: protocol type unknown at IpPrefixMsg"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    lt::LivetraceMsg msg = CreateRequest(9);
    c.edit(*msg.mutable_request());
    EXPECT_EQ(Build(msg), c.bytes) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    }
    if (c.reply) {
      auto reply = Next();
      ASSERT_TRUE(reply && reply->has_status()) << c.name;
      EXPECT_EQ(reply->status().status(), *c.reply) << c.name;
      EXPECT_EQ(reply->status().metadata().session_id(), msg.request().metadata().session_id()) << c.name;
      EXPECT_FALSE(reply->status().has_invalid_filter()) << c.name;
    }
  }
  EXPECT_FALSE(Next(std::chrono::milliseconds(100))) << "no reply beyond the failures";
}

TEST_F(LivetraceRequestsTest, FiltersAreCompiledIntoTheFilterBlock) {
  const std::string text = "src net 10.0.0.0/8 and dst host 192.168.1.5 and tcp and dst port 443";
  xal::RcfLib compiler;
  ASSERT_TRUE(compiler.Init());
  ostrad::xal::rcf::RcfRuleMsg rule;
  rule.set_text(text);
  ASSERT_TRUE(compiler.SetFilterRules(rule));
  unsigned char* code = nullptr;
  const uint32_t length = compiler.FormatBuffer(code);
  ASSERT_GT(length, 0u);
  ASSERT_EQ(length % 8, 0u);
  const std::string block = ToHex(code, length);

  // A fields filter wins over a rule beside it; a filter with no action is a create of its own.
  lt::LivetraceMsg msg = CreateRequest(9);
  auto* f = msg.mutable_request()->mutable_fields_filter();
  f->mutable_src_prefix()->set_ipv4(0x0a000000);
  f->mutable_src_prefix()->set_prefix_length(8);
  f->mutable_dst_prefix()->set_ipv4(0xc0a80105);
  f->mutable_dst_prefix()->set_prefix_length(32);
  f->set_protocol(lt::PROTOCOL_TCP);
  f->set_dst_port(443);
  msg.mutable_request()->mutable_rule()->set_text("udp");
  const unsigned total = 48 + 4 + length;
  char blockHead[32];
  std::snprintf(blockHead, sizeof blockHead, " 00 00 %02x %02x", (4 + length) >> 8, (4 + length) & 0xff);
  EXPECT_EQ(Build(msg), CreateHead(total) + blockHead + " " + block);

  // The same text as a ready rule, with a count action after the filter block.
  lt::LivetraceMsg ruled = CreateRequest(9);
  ruled.mutable_request()->mutable_rule()->set_text(text);
  ruled.mutable_request()->mutable_action_config()->mutable_count_action_config()->set_direction(
      lt::DIRECTION_FORWARD);
  EXPECT_EQ(Build(ruled), CreateHead(total + 5) + blockHead + " " + block + " 00 01 00 05 00");
}

TEST_F(LivetraceRequestsTest, AFilterThatDoesNotCompileIsAnInvalidFilterBeforeAnyOtherCheck) {
  LogCapture log;
  lt::LivetraceMsg msg = CreateRequest(9);
  msg.mutable_request()->clear_slot();
  msg.mutable_request()->clear_src_port();
  msg.mutable_request()->mutable_rule()->set_text("src hots 10.0.0.1");
  EXPECT_EQ(Build(msg), "");
  EXPECT_TRUE(log.HasTag("errorCode:LCP02109", "LivetraceApp: rcf filter rule parse error"));
  EXPECT_FALSE(log.Contains("missing slot"));
  auto reply = Next();
  ASSERT_TRUE(reply && reply->has_status());
  EXPECT_EQ(reply->status().status(), Status::INVALID_FILTER);
  ASSERT_TRUE(reply->status().has_invalid_filter());
  EXPECT_EQ(reply->status().invalid_filter().rule().text(), "src hots 10.0.0.1");
  EXPECT_FALSE(reply->status().invalid_filter().error().empty());
}

// A rule longer than a create message could hold, or of more terms than the compiler is given,
// is refused INVALID_FILTER before it is compiled (3,500 host terms once took minutes and
// gigabytes there): nothing reaches the kernel and no capture file is made. Up to the bound, the
// slowest filters still compile.
TEST_F(LivetraceRequestsTest, FiltersBeyondWhatTheCompilerIsGivenAreRefusedUncompiled) {
  struct Case {
    const char* name;
    std::string text;
    const char* log;    // "" when the filter is accepted
    const char* error;  // the error text of the reply
  };
  const Case cases[] = {
      {"a text longer than a create message", std::string(65536, ' ') + "ip",
       "LivetraceApp: rcf filter rule of 65538 bytes is longer than 65535, not compiled",
       "filter text of 65538 bytes is longer than the 65535 a create message holds"},
      {"3,500 host terms", OredFilters("host 1.%d.0.1", 3500),
       "LivetraceApp: rcf filter rule of 10499 terms is longer than 256, not compiled",
       "filter of 10499 terms is longer than the 256 the filter compiler is given"},
      {"one term over", "(" + OredFilters("tcp", 128) + ")",
       "LivetraceApp: rcf filter rule of 257 terms is longer than 256, not compiled",
       "filter of 257 terms is longer than the 256 the filter compiler is given"},
      {"as many terms as the compiler is given", "!" + OredFilters("tcp", 128), "", ""},
      {"port ranges, the slowest to compile, up to the bound", OredFilters("portrange %d-%d", 51), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    lt::LivetraceMsg msg = WithPktcap(CreateRequest(9));
    msg.mutable_request()->mutable_rule()->set_text(c.text);
    const std::string built = Build(msg);
    if (*c.log == '\0') {
      EXPECT_NE(built, "");
      EXPECT_FALSE(log.HasTag("errorCode:LCP02109"));
      lt::LivetraceMsg del;
      del.mutable_delete_request()->set_slot(3);
      del.mutable_delete_request()->mutable_metadata()->set_session_id(9);
      EXPECT_NE(Build(del), "");
      continue;
    }
    EXPECT_EQ(built, "");
    EXPECT_TRUE(log.HasTag("errorCode:LCP02109", c.log));
    EXPECT_FALSE(log.Contains("rcf filter rule parse error"));
    auto reply = Next();
    ASSERT_TRUE(reply && reply->has_status());
    EXPECT_EQ(reply->status().status(), Status::INVALID_FILTER);
    EXPECT_EQ(reply->status().invalid_filter().rule().text(), c.text);
    EXPECT_EQ(reply->status().invalid_filter().error(), c.error);
    EXPECT_EQ(app_->Sessions(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(Dir())) << "no capture file";
  }
  EXPECT_TRUE(FromAgent().empty());
}

// The request's text in its record is escaped once and cut once, however long its rule.
TEST_F(LivetraceRequestsTest, TheReceivedRequestIsLoggedEscapedOnceAndCutOnce) {
  struct Case {
    const char* name;
    std::string rule;
    const char* shown;  // what the record holds of the rule
    size_t cuts;
  };
  const Case cases[] = {
      {"a backslash", "ip proto \\tcp", "rule { text: ip proto \\\\tcp } ", 0},
      {"a rule longer than a text of a record", "ip" + std::string(1500, ' '), "rule { text: ip   ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    lt::LivetraceMsg msg = CreateRequest(9);
    msg.mutable_request()->mutable_rule()->set_text(c.rule);
    EXPECT_NE(Build(msg), "");
    std::string line;
    for (const auto& l : log.SyslogLines())
      if (l.line.find("LivetraceApp: received LivetraceRequestMsg: ") != std::string::npos) line = l.line;
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find(c.shown), std::string::npos) << line;
    size_t cuts = 0;
    for (size_t at = line.find("cut from"); at != std::string::npos; at = line.find("cut from", at + 1)) ++cuts;
    EXPECT_EQ(cuts, c.cuts) << line;
  }
}

// The length field holds at most 65,535: a filter whose byte code would make the create longer
// is refused after its compile, before any capture file is made (a raised bound on terms lets
// such a filter through to the compiler).
TEST_F(LivetraceRequestsTest, ACreateMessageLongerThan65535BytesIsRefused) {
  app_->SetFilterTermLimit(4096);
  LogCapture log;
  lt::LivetraceMsg msg = WithPktcap(CreateRequest(9));
  const std::string text = OredFilters("ip6 protochain %d", 240);
  msg.mutable_request()->mutable_rule()->set_text(text);
  EXPECT_EQ(Build(msg), "");
  EXPECT_TRUE(log.HasTag("errorCode:LCP02110", "makes the create message longer than 65535 bytes"));
  auto reply = Next();
  ASSERT_TRUE(reply && reply->has_status());
  EXPECT_EQ(reply->status().status(), Status::INVALID_FILTER);
  EXPECT_EQ(reply->status().invalid_filter().rule().text(), text);
  EXPECT_EQ(reply->status().invalid_filter().error(), "filter too long");
  EXPECT_EQ(app_->Sessions(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(Dir())) << "no capture file";
}

TEST_F(LivetraceRequestsTest, DeleteRequestsBecomeThirteenBytesAndCloseTheSessionFiles) {
  // A capturing session 9 with its forward file.
  ASSERT_NE(Build(WithPktcap(CreateRequest(9))), "");
  const std::string name = app_->FileName(9, true);
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(::access((Dir() + name).c_str(), F_OK), 0);

  struct Case {
    const char* name;
    std::function<void(lt::LivetraceDeleteMsg&)> edit;
    std::string bytes;
    std::string log;
  };
  const Case cases[] = {
      {"no session", [](auto&) {}, "00 02 00 0d 00 00 00 00 00 00 00 07 05", ""},
      {"slot 32", [](auto& d) { d.set_slot(32); }, "", "LivetraceApp: invalid slot number 32"},
      {"no slot: the files go all the same", [](auto& d) { d.clear_slot(); d.mutable_metadata()->set_session_id(9); },
       "", "LivetraceApp: missing slot in request"},
      {"no metadata", [](auto& d) { d.clear_metadata(); }, "", "LivetraceApp: missing metadata in request"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    lt::LivetraceMsg msg;
    msg.mutable_delete_request()->set_slot(5);
    msg.mutable_delete_request()->mutable_metadata()->set_session_id(7);
    c.edit(*msg.mutable_delete_request());
    EXPECT_EQ(Build(msg), c.bytes) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    }
  }
  EXPECT_EQ(app_->Sessions(), 0u);
  EXPECT_NE(::access((Dir() + name).c_str(), F_OK), 0) << "the deleted session's file is removed";
  EXPECT_FALSE(Next(std::chrono::milliseconds(100))) << "deletes get no reply";

  // Neither request: nothing.
  LogCapture log;
  EXPECT_EQ(Build(lt::LivetraceMsg()), "");
  EXPECT_TRUE(log.Contains("LivetraceApp: livetraceMsg does not have request or delete msg"));
}

TEST_F(LivetraceRequestsTest, RequestsFromTheOperationsAgentReachTheModuleAndAreAnswered) {
  lt::LivetraceMsg create = CreateRequest(9, true);
  create.mutable_request()->mutable_action_config()->mutable_count_action_config()->set_direction(
      lt::DIRECTION_FORWARD);
  // A message with both requests is a create.
  create.mutable_delete_request()->set_slot(1);
  ASSERT_TRUE(client_->Send(OnLink(create)));
  auto reply = Next();
  ASSERT_TRUE(reply && reply->has_status());
  EXPECT_EQ(reply->status().status(), Status::SUCCESS_DELIVERED);
  EXPECT_EQ(reply->status().metadata().session_id(), 9u);
  EXPECT_TRUE(reply->status().metadata().is_reverse());
  ASSERT_TRUE(WaitFromAgent(1));
  EXPECT_EQ(ToHex(FromAgent()[0]), CreateHead(53, 2) + " 00 01 00 05 00");

  lt::LivetraceMsg del;
  del.mutable_delete_request()->set_slot(3);
  del.mutable_delete_request()->mutable_metadata()->set_session_id(9);
  ASSERT_TRUE(client_->Send(OnLink(del)));
  ASSERT_TRUE(WaitFromAgent(2));
  EXPECT_EQ(ToHex(FromAgent()[1]), "00 02 00 0d 00 00 00 00 00 00 00 09 03");

  // With the channel down a create is a connection error and a delete gets no answer.
  sim_.sim().RemoveChannel(kLtrChannel);
  ASSERT_TRUE(WaitUntil([&] { return !app_->LinkUp(); }));
  LogCapture log;
  ASSERT_TRUE(client_->Send(OnLink(del)));
  ASSERT_TRUE(client_->Send(OnLink(create)));
  reply = Next();
  ASSERT_TRUE(reply && reply->has_status());
  EXPECT_EQ(reply->status().status(), Status::CONNECTION_ERROR);
  EXPECT_TRUE(log.HasTag("errorCode:LCP02102", "Livetrace pyxlink is down."));
  EXPECT_FALSE(Next(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace Havlo

namespace Havlo {
namespace {

using namespace test;

// Create without "pyxlink.path" opens "livetrace_xalt_pyxlink"; Start schedules the fragment
// expiry on the provider's timers and Stop cancels it. A status callback for another link
// changes nothing.
TEST_F(LivetraceRequestsTest, CreateNamesTheDefaultChannelAndStartRunsTheExpiry) {
  app_->Stop();
  xal::AsioXalProvider provider({}, {}, "test");
  auto created = LivetraceApp::Create(boost::property_tree::ptree(), nullptr, link_, pathsonde_, &provider);
  auto* impl = dynamic_cast<LivetraceAppImpl*>(created.get());
  ASSERT_NE(impl, nullptr);
  EXPECT_FALSE(impl->TimerRunning());
  impl->Start();
  EXPECT_TRUE(impl->TimerRunning());
  ASSERT_TRUE(WaitUntil([&] { return impl->LinkUp(); })) << "the simulator serves the default channel";
  impl->OnLinkStatusChange(nullptr, DataplaneLink::kLinkDown);
  EXPECT_TRUE(impl->LinkUp());
  impl->Stop();
  EXPECT_FALSE(impl->TimerRunning());
  EXPECT_FALSE(impl->LinkUp());
}

}  // namespace
}  // namespace Havlo
