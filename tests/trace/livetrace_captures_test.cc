// Capture files of live-trace sessions: one pcapng file per session and direction made by the
// create request, one block per captured packet (read back with tshark), fragment reassembly
// and expiry, the files that barriers, invalidations and Stop leave, the capture directory's
// ownership, and captures whose lengths lie.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "runtime/Paths.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/trace/LivetraceFixture.h"
#include "trace/livetrace/LtrMessages.h"

namespace Havlo {
namespace {

using namespace test;
using xal::dpsim::Bytes;
using Status = lt::LivetraceStatusMsg;

class LivetraceCapturesTest : public LivetraceAppFixture {
 protected:
  // Builds (and drops) the kernel message of a request: the capture file set-up happens there.
  bool Create(const lt::LivetraceMsg& msg) {
    unsigned char* m = app_->BuildLtrMsg(msg);
    if (m == nullptr) {
      Next(std::chrono::milliseconds(2000));  // the failure reply
      return false;
    }
    std::free(m);
    return true;
  }
  void Deliver(const Bytes& msg) {
    ExactBlock block(msg);
    app_->OnReceive(block.data(), static_cast<int>(block.size()));
  }
  std::string Path(uint64_t session, bool forward) { return Dir() + app_->FileName(session, forward); }
  static off_t Size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
};

TEST_F(LivetraceCapturesTest, AFileHoldsItsHeadersThenOneBlockPerPacket) {
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(9))));
  const std::string path = Path(9, true);
  ASSERT_EQ(app_->FileName(9, true).rfind("ltr_pcap.", 0), 0u);
  EXPECT_EQ(app_->FileName(9, true).size(), std::strlen("ltr_pcap.XXXXXX"));
  EXPECT_EQ(Size(path), 68);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  Deliver(CaptureMsg(9, 1, false, 60));
  ASSERT_EQ(Size(path), 68 + 156);
  const std::string bytes = ReadFile(path);
  uint32_t type, total;
  uint16_t optionLength;
  std::memcpy(&type, bytes.data() + 68, 4);
  std::memcpy(&total, bytes.data() + 72, 4);
  std::memcpy(&optionLength, bytes.data() + 68 + 28 + 60 + 2, 2);
  EXPECT_EQ(type, 6u);
  EXPECT_EQ(total, 156u);
  EXPECT_EQ(optionLength, 56u);
  const Bytes packet = Packet(60);
  EXPECT_EQ(bytes.substr(68 + 28, 60), std::string(packet.begin(), packet.end()));

  Deliver(CaptureMsg(9, 7, false, 61, 0x09, 10));        // VLAN and csum
  Deliver(CaptureMsg(9, 8, false, 42, 0x3e, 0, 5001));   // VNI, tso, csum, csumVfd, encap
  const std::string later = ReadFile(path);
  EXPECT_EQ(later.substr(68 + 156 + 28 + 61, 3), std::string(3, '\0')) << "a 61-byte packet is padded to 64";

  const TsharkReading read = Tshark(path);
  EXPECT_TRUE(read.ok) << read.lines << read.errors;
  EXPECT_EQ(read.lines,
            "60\tPKTID 1 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
            "61\tPKTID 7 VLAN 10 TSO 0 CSUM 1 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
            "42\tPKTID 8 VNI 5001 TSO 1 CSUM 1 CSUMVFD 1 ENCAP 1 ENCAPCSUMVFD 0\n");
}

TEST_F(LivetraceCapturesTest, EachSessionHasAtMostOneFilePerDirection) {
  struct Case {
    const char* name;
    uint64_t session;
    std::optional<bool> reverse;  // the direction byte: none 0, false 1, true 2
    bool created;
    bool forward, backward;  // the session's files afterwards
  };
  const Case cases[] = {
      {"direction 0 for a new session: forward", 1, std::nullopt, true, true, false},
      {"direction 2 joins it: backward", 1, true, true, true, true},
      {"a third create fails", 1, false, false, true, true},
      {"direction 2 for a new session: backward", 2, true, true, false, true},
      {"direction 1 adds the forward side", 2, false, true, true, true},
      {"direction 1 for a new session: forward", 3, false, true, true, false},
      {"direction 1 again fails", 3, false, false, true, false},
      {"direction 0 for an existing session fails", 3, std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(Create(WithPktcap(CreateRequest(c.session, c.reverse))), c.created) << c.name;
    EXPECT_EQ(!app_->FileName(c.session, true).empty(), c.forward) << c.name;
    EXPECT_EQ(!app_->FileName(c.session, false).empty(), c.backward) << c.name;
    if (!c.created) {
      EXPECT_TRUE(log.HasTag("errorCode:LCP02107", "cannot initialize specified PktcapFileHandler pointer")) << c.name;
    }
  }
  // A capture for the backward direction of a session with only a forward file goes to that
  // file; the forward direction of a session with only a backward file has none.
  const off_t before = Size(Path(3, true));
  Deliver(CaptureMsg(3, 1, true, 20));
  EXPECT_GT(Size(Path(3, true)), before);
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(4, true))));
  LogCapture log;
  Deliver(CaptureMsg(4, 1, false, 20));
  EXPECT_TRUE(log.HasTag("errorCode:LCP02107", "cannot find matched PktcapFileHandler for this pcapMsg"));
  Deliver(CaptureMsg(77, 1, false, 20));
  EXPECT_TRUE(log.Contains("LivetraceApp: session 77 unregistered"));
}

TEST_F(LivetraceCapturesTest, MessagesShorterThanTheirFieldsAreDropped) {
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(9))));
  const std::string path = Path(9, true);
  Bytes lyingCapture = CaptureMsg(9, 1, false, 60);
  PutBE(lyingCapture, 26, 61, 4);  // snapLen one more than the bytes that follow
  Bytes counter = Ltr(20, Bytes(10 + 97));
  PutBE(counter, 4, 9, 8);
  PutBE(counter, 12, 2, 2);  // two entries, one present
  Bytes trace = Ltr(21, Bytes(18 + 106));
  PutBE(trace, 4, 2, 2);  // a forward observation one byte short
  const Bytes empty = CaptureMsg(9, 1, false, 0);
  struct Case {
    const char* name;
    Bytes msg;
  };
  const Case cases[] = {
      {"capture whose snapLen passes its end", lyingCapture},
      {"capture without its fixed part", Bytes(empty.begin(), empty.end() - 1)},
      {"counter result with fewer entries than it counts", counter},
      {"counter result without its count", Bytes(Ltr(20, Bytes(9)))},
      {"trace result shorter than its observation", trace},
      {"trace result without its fixed part", Ltr(21, Bytes(17))},
      {"invalidation of 14 bytes", Ltr(10, Bytes(10))},
      {"barrier of 13 bytes", Ltr(11, Bytes(9))},
      {"onboarding of 11 bytes", Ltr(12, Bytes(7))},
      {"a header alone", Bytes{0, 22}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Deliver(c.msg);
    EXPECT_TRUE(log.HasTag("errorCode:LCP02101")) << c.name;
    EXPECT_FALSE(Next(std::chrono::milliseconds(50))) << c.name << ": nothing reported";
  }
  EXPECT_EQ(Size(path), 68) << "nothing was written";
  EXPECT_EQ(app_->Sessions(), 1u);
}

TEST_F(LivetraceCapturesTest, FragmentsAreReassembledInOrderAndExpire) {
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(9))));
  const std::string path = Path(9, true);
  // A capture body of 150 bytes (117 packet bytes) in three fragments of 50.
  Bytes capture = CaptureMsg(9, 3, false, 117);
  ASSERT_EQ(capture.size(), 4u + 150);
  auto fragment = [&](uint8_t kind, uint32_t remaining, size_t from, size_t n, uint8_t chain = 5) {
    Bytes b(8 + n);
    b[0] = chain;
    b[1] = kind;
    PutBE(b, 2, 22, 2);
    PutBE(b, 4, remaining, 4);
    std::copy(capture.begin() + 4 + from, capture.begin() + 4 + from + n, b.begin() + 8);
    return Ltr(50, b);
  };
  time_t now = 1000;
  app_->SetClock([&] { return now; });
  Deliver(fragment(0, 100, 0, 50));
  Deliver(fragment(1, 50, 50, 50));
  EXPECT_EQ(Size(path), 68);
  Deliver(fragment(1, 0, 100, 50));
  EXPECT_EQ(Size(path), 68 + 40 + 120 + 56);
  EXPECT_EQ(app_->FragmentChainCount(), 0u);
  const TsharkReading read = Tshark(path);
  EXPECT_TRUE(read.ok) << read.lines << read.errors;
  EXPECT_EQ(read.lines, "117\tPKTID 3 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n");

  {
    LogCapture log;
    Deliver(fragment(0, 100, 0, 50));
    Deliver(fragment(1, 40, 50, 50));  // does not continue where the first ended: the chain goes
    Deliver(fragment(1, 0, 100, 50));
    EXPECT_TRUE(log.Contains("LivetraceApp: Fragment chain 5 not found"));
    Deliver(Ltr(50, Bytes(7)));
    EXPECT_TRUE(log.Contains("LivetraceApp, Invalid LTR_FragMsg length 7"));
    // A chain's body is capped.
    Deliver(fragment(0, 1u << 20, 0, 50, 6));
    EXPECT_TRUE(log.Contains("LivetraceApp: Fragment chain 6 of 1048626 bytes exceeds the limit of 1048576 bytes"));
    EXPECT_EQ(app_->FragmentChainCount(), 0u);
  }
  // A reassembled capture whose snapLen passes the body is dropped.
  Bytes lying = capture;
  PutBE(lying, 26, 118, 4);
  capture = lying;
  Deliver(fragment(0, 100, 0, 50));
  Deliver(fragment(1, 50, 50, 50));
  Deliver(fragment(1, 0, 100, 50));
  EXPECT_EQ(Size(path), 68 + 216);

  // Chains older than three seconds expire.
  LogCapture log;
  Deliver(fragment(0, 100, 0, 50, 7));
  now += 3;
  app_->ExpireFragmentChains();
  EXPECT_EQ(app_->FragmentChainCount(), 1u);
  now += 1;
  app_->ExpireFragmentChains();
  EXPECT_EQ(app_->FragmentChainCount(), 0u);
  EXPECT_TRUE(log.Contains("LivetraceApp: Fragment chain 7 is timeout"));
}

TEST_F(LivetraceCapturesTest, BarriersKeepTheFileInvalidationsRemoveItStopRemovesWhatTheAppMade) {
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(9))));
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(9, true))));
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(10))));
  const std::string forward = Path(9, true), backward = Path(9, false), other = Path(10, true);
  Deliver(CaptureMsg(9, 1, false, 60));

  Deliver(Barrier(9, 1));
  auto report = Next();
  ASSERT_TRUE(report && report->has_barrier());
  EXPECT_EQ(report->barrier().metadata().session_id(), 9u);
  EXPECT_FALSE(report->barrier().metadata().is_reverse());
  EXPECT_EQ(Dir() + report->barrier().pcap_file_name(), forward);
  EXPECT_EQ(app_->Sessions(), 2u) << "the backward file is still open";
  EXPECT_EQ(Size(forward), 68 + 156) << "the barrier's file stays";
  EXPECT_TRUE(Tshark(forward).ok);

  Deliver(Invalidate(9, 11, 2));
  report = Next();
  ASSERT_TRUE(report && report->has_invalidation());
  EXPECT_EQ(report->invalidation().reason(), lt::LivetraceInvalidationMsg::INVALIDATE_SESSION_REPLACED);
  EXPECT_TRUE(report->invalidation().metadata().is_reverse());
  EXPECT_EQ(Size(backward), -1) << "the invalidated file is removed";
  EXPECT_EQ(app_->Sessions(), 1u);

  // A barrier for an unknown session has no file name; one whose direction has no file fails.
  Deliver(Barrier(42, 0));
  report = Next();
  ASSERT_TRUE(report && report->has_barrier());
  EXPECT_FALSE(report->barrier().has_pcap_file_name());
  {
    LogCapture log;
    Deliver(Barrier(10, 2));
    EXPECT_TRUE(log.HasTag("errorCode:LCP02107", "retrieve backward pktcap filename failed,sessionID: 10"));
    EXPECT_FALSE(Next(std::chrono::milliseconds(100)));
  }

  // A file that is not the app's stays at Stop, and so does the directory that holds it.
  const std::string foreign = Dir() + "collected.pcapng";
  { std::ofstream(foreign) << "kept"; }
  app_->Stop();
  EXPECT_EQ(Size(forward), -1);
  EXPECT_EQ(Size(other), -1);
  EXPECT_EQ(ReadFile(foreign), "kept");
  ::unlink(foreign.c_str());

  // Without foreign files the directories the app made are gone after Stop.
  app_ = new LivetraceAppImpl(kLtrChannel, nullptr, link_, pathsonde_, nullptr);
  ::rmdir(Dir().c_str());
  ::rmdir((XalRoot() + "/tmp/livetrace").c_str());
  app_->Start();
  ASSERT_TRUE(WaitUntil([&] { return app_->LinkUp(); }));
  ASSERT_TRUE(Create(WithPktcap(CreateRequest(11))));
  app_->Stop();
  struct stat st {};
  EXPECT_NE(::lstat((XalRoot() + "/tmp/livetrace").c_str(), &st), 0);
}

// Both directories end owner-only, whatever modes they had: no other user can swap the
// capture directory or reach its files.
TEST_F(LivetraceCapturesTest, TheCaptureDirectoryAndItsParentAreLeftOwnerOnly) {
  app_->Stop();
  const std::string parent = XalRoot() + "/tmp/livetrace";
  struct Case {
    const char* name;
    mode_t parentMode, dirMode;  // 0: missing
  };
  const Case cases[] = {
      {"both missing", 0, 0},
      {"both open to everyone", 0777, 0777},
      {"a parent open to its group, the directory missing", 0770, 0},
      {"a sticky parent open to everyone", 01777, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::rmdir((parent + "/pktcap").c_str());
    ::rmdir(parent.c_str());
    if (c.parentMode != 0) {
      ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
    }
    if (c.dirMode != 0) {
      ASSERT_EQ(::mkdir((parent + "/pktcap").c_str(), 0700), 0);
      ASSERT_EQ(::chmod((parent + "/pktcap").c_str(), c.dirMode), 0);
    }
    app_ = new LivetraceAppImpl(kLtrChannel, nullptr, link_, pathsonde_, nullptr);
    app_->Start();
    ASSERT_TRUE(Create(WithPktcap(CreateRequest(9))));
    for (const std::string& dir : {parent, parent + "/pktcap"}) {
      struct stat st {};
      ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
    app_->Stop();
  }
}

TEST_F(LivetraceCapturesTest, ACaptureDirectoryThatIsNotTheAgentsIsRefused) {
  app_->Stop();
  const std::string parent = XalRoot() + "/tmp/livetrace";
  const std::string target = XalRoot() + "/elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  { std::ofstream(target + "/precious") << "x"; }
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool needsRoot = false;  // giving a directory to another user takes root
  };
  constexpr uid_t kOtherUser = 65534;
  const Case cases[] = {
      {"the capture directory belongs to another user",
       [&] {
         ::mkdir(parent.c_str(), 0700);
         ::mkdir((parent + "/pktcap").c_str(), 0700);
         ASSERT_EQ(::chown((parent + "/pktcap").c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"its parent belongs to another user",
       [&] {
         ::mkdir(parent.c_str(), 0777);
         ASSERT_EQ(::chown(parent.c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"the capture directory is a symlink",
       [&] {
         ::mkdir(parent.c_str(), 0700);
         ASSERT_EQ(::symlink(target.c_str(), (parent + "/pktcap").c_str()), 0);
       }},
      {"its parent is a symlink", [&] { ASSERT_EQ(::symlink(target.c_str(), parent.c_str()), 0); }},
      {"the capture directory is a file",
       [&] {
         ::mkdir(parent.c_str(), 0700);
         std::ofstream(parent + "/pktcap") << "x";
       }},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.name);
      continue;
    }
    ::unlink((parent + "/pktcap").c_str());
    ::rmdir((parent + "/pktcap").c_str());
    ::rmdir(parent.c_str());
    ::unlink(parent.c_str());
    c.plant();
    LogCapture log;
    app_ = new LivetraceAppImpl(kLtrChannel, nullptr, link_, pathsonde_, nullptr);
    app_->Start();
    EXPECT_TRUE(log.HasTag("errorCode:LCP02106", "LivetraceApp: unable to create")) << c.name;
    unsigned char* m = app_->BuildLtrMsg(WithPktcap(CreateRequest(9)));
    EXPECT_EQ(m, nullptr) << c.name;
    std::free(m);
    auto reply = Next();
    ASSERT_TRUE(reply && reply->has_status()) << c.name;
    EXPECT_EQ(reply->status().status(), Status::LCP_FAILURE) << c.name;
    app_->Stop();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(target)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"precious"}) << c.name << ": nothing made or removed there";
  }
}

}  // namespace
}  // namespace Havlo
