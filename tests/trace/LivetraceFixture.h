// Shared pieces of the live-trace tests: a pathsonde app that knows one port's switch, the
// live-trace app between an agent-link client (the operations agent) and the simulator's
// live-trace module in a fresh XAL_ROOT, requests field by field, kernel messages, and the
// capture files read back with tshark.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "link/CfgUdsLink.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/support/app/Tshark.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/link/AgentLinkClient.h"
#include "tests/support/link/CfgUdsLinkTestPeer.h"
#include "tests/trace/TraceFixture.h"
#include "tools/dpsim/LivetraceModule.h"
#include "trace/livetrace/CaptureFiles.h"
#include "trace/livetrace/LivetraceAppImpl.h"

namespace Havlo::test {

namespace lt = ostrad::xal::livetrace;

// The simulator serves its module under this name and the app is built with it, so both sides must
// use the same one.
constexpr const char* kLtrChannel = "livetrace_xalt_pyxlink";
// The port whose switch the fake pathsonde app knows, and that switch.
constexpr uint64_t kPortHi = 0x1111, kPortLo = 0x2222, kSwitchHi = 0x0102030405060708, kSwitchLo = 0x090a0b0c0d0e0f10;

// Answers only the switch lookup and hands out an observation builder; the other overrides do
// nothing, and SendMsgToDP reports false.
class FakePathsonde : public PathsondeApp {
 public:
  FakePathsonde() : builder_("PathsondeApp", nullptr, nullptr) {}
  void Start() override {}
  void Stop() override {}
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>&, bool) override {}
  bool SendMsgToDP(unsigned char*) override { return false; }
  void SendUpdateToController(const unsigned char*, size_t) override {}
  const ObservationBuilder& Builder() const override { return builder_; }
  bool FindSwitchPort(uint64_t hi, uint64_t lo, uint64_t* switchHi, uint64_t* switchLo) override {
    // Both halves of the id must match. For an unknown port the outputs stay unwritten, so a
    // caller may read them only after true.
    if (hi != kPortHi || lo != kPortLo) return false;
    *switchHi = kSwitchHi;
    *switchLo = kSwitchLo;
    return true;
  }

 private:
  ObservationBuilder builder_;
};

inline lt::LivetraceSamplingConfigMsg FirstN(uint32_t n) {
  lt::LivetraceSamplingConfigMsg s;
  s.set_sampling_type(lt::SAMPLING_FIRST_N);
  s.mutable_first_n_args()->set_number(n);
  return s;
}

// A create request for session `session` from the known port, slot 3, timeout 600.
inline lt::LivetraceMsg CreateRequest(uint64_t session, std::optional<bool> reverse = std::nullopt) {
  lt::LivetraceMsg msg;
  auto* r = msg.mutable_request();
  r->set_slot(3);
  r->mutable_metadata()->set_session_id(session);
  // Without a value the field is not set at all, rather than set to false, so tests can cover a
  // request that leaves it out.
  if (reverse) r->mutable_metadata()->set_is_reverse(*reverse);
  r->set_timeout(600);
  r->mutable_src_port()->set_hi(kPortHi);
  r->mutable_src_port()->set_lo(kPortLo);
  // Called for its side effect: it makes action_config present though empty.
  r->mutable_action_config();
  return msg;
}

// Takes the message by value and returns the changed copy, so it nests around CreateRequest and
// leaves a caller's own message as it was.
inline lt::LivetraceMsg WithPktcap(lt::LivetraceMsg msg, lt::LivetraceDirection d = lt::DIRECTION_FORWARD) {
  auto* p = msg.mutable_request()->mutable_action_config()->mutable_pktcap_action_config();
  p->set_direction(d);
  *p->mutable_sampling_config() = FirstN(10);
  return msg;
}

inline ostrad::xal::lcp::LcpDpMsg OnLink(const lt::LivetraceMsg& msg) {
  ostrad::xal::lcp::LcpDpMsg out;
  *out.mutable_livetrace_msg() = msg;
  return out;
}

// Kernel messages.
inline xal::dpsim::Bytes Ltr(unsigned type, const xal::dpsim::Bytes& body) {
  return xal::dpsim::LivetraceModule::Message(type, body);
}
// Writes the low `width` bytes of v, most significant first, filling from the last byte back:
// PutBE(b, 8, 0x0102, 2) sets b[8] to 1 and b[9] to 2. Higher bits are dropped, and b must already
// reach at + width because nothing here grows it.
inline void PutBE(xal::dpsim::Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}
// Body of 10 bytes: the session in 0 to 7, the direction in 8, the stats flag in 9.
inline xal::dpsim::Bytes Barrier(uint64_t session, uint8_t direction, bool stats = false) {
  xal::dpsim::Bytes b(10);
  PutBE(b, 0, session, 8);
  b[8] = direction;
  b[9] = stats ? 1 : 0;
  return Ltr(11, b);
}
// Body of 11 bytes: the session in 0 to 7, the reason in 8 and 9, the direction in 10.
inline xal::dpsim::Bytes Invalidate(uint64_t session, uint16_t reason, uint8_t direction) {
  xal::dpsim::Bytes b(11);
  PutBE(b, 0, session, 8);
  PutBE(b, 8, reason, 2);
  b[10] = direction;
  return Ltr(10, b);
}
// Each byte follows from its position (0x40, 0x41, ...), so shifted or cut data shows in a
// comparison. The value wraps to 0 at index 192.
inline xal::dpsim::Bytes Packet(size_t n) {
  xal::dpsim::Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(0x40 + i);
  return p;
}
// A capture result with flags and VLAN/VNI set as given.
inline xal::dpsim::Bytes CaptureMsg(uint64_t session, uint32_t packetId, bool reverse, size_t length,
                                    uint8_t flags = 0, uint16_t vlan = 0, uint32_t vni = 0) {
  auto m = xal::dpsim::LivetraceModule::Capture(session, packetId, reverse, 0x0000000100000002ull, Packet(length));
  // The offsets count from the start of the whole message Capture returns, not from the packet in
  // it; a change to that layout must be followed here.
  m[30] = flags;
  PutBE(m, 31, vlan, 2);
  PutBE(m, 33, vni, 4);
  return m;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LivetraceAppFixture : public ::testing::Test {
 protected:
  // The module is served and the link started before the app starts. Both waits must end before a
  // test body sends anything: the first for the app's kernel channel, the second for the client's
  // connection to the agent link. A timeout is recorded as a failure, but the body still runs.
  LivetraceAppFixture(const std::string& moduleOptions = "") {
    sim_.Serve(kLtrChannel, "livetrace", moduleOptions);
    link_ = CfgUdsLink::Create();
    link_->Start();
    app_ = new LivetraceAppImpl(kLtrChannel, l2_.get(), link_, pathsonde_, nullptr);
    app_->Start();
    EXPECT_TRUE(WaitUntil([&] { return app_->LinkUp(); }));
    client_ = std::make_unique<AgentLinkClient>();
    EXPECT_TRUE(WaitUntil([&] { return CfgUdsLinkTestPeer(*link_).ActiveConnectionId() != 0; }));
  }
  // The app is stopped and released while the link and the simulator still exist; the client goes
  // next, and the link is joined last.
  ~LivetraceAppFixture() override {
    app_->Stop();
    app_.reset();
    client_.reset();
    link_->Join();
  }

  // What reached the kernel channel from the agent, in order.
  std::vector<xal::dpsim::Bytes> FromAgent() {
    std::vector<xal::dpsim::Bytes> out;
    // Records without bytes are left out, so sizes and indexes here count only messages that carry
    // data.
    for (const auto& r : sim_.sim().Records(kLtrChannel, xal::dpsim::Direction::kFromAgent))
      if (!r.bytes.empty()) out.push_back(r.bytes);
    return out;
  }
  // Counts from the start of the test, not from this call: after two messages, waiting for one
  // more takes n = 3.
  bool WaitFromAgent(size_t n) {
    return WaitUntil([&] { return FromAgent().size() >= n; });
  }
  // The next live-trace message the operations agent receives.
  std::optional<lt::LivetraceMsg> Next(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    // Takes whatever message comes next. One of another kind is used up too and comes back as an
    // empty LivetraceMsg, since protobuf returns the default for an unset submessage.
    auto m = client_->Receive(deadline);
    if (!m) return std::nullopt;
    return m->livetrace_msg();
  }
  static std::string Dir() { return CaptureDirectory::Path(); }

  // Members are destroyed in reverse order, so threading_ and then sim_ must stay first to outlive
  // the link and the app.
  ThreadingForTest threading_;
  DatapathSim sim_;
  boost::intrusive_ptr<FakePathsonde> pathsonde_{new FakePathsonde};
  boost::intrusive_ptr<StateCacheL2Table> l2_{new StateCacheL2Table};
  boost::shared_ptr<CfgUdsLink> link_;
  boost::intrusive_ptr<LivetraceAppImpl> app_;
  std::unique_ptr<AgentLinkClient> client_;
};

}  // namespace Havlo::test
