#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>
#include <gtest/gtest.h>

#include "link/CfgUdsLink.h"
#include "ostrad/xal/lcp.pb.h"
#include "tests/support/link/CfgUdsLinkTestPeer.h"
#include "tests/support/link/UdsTestClient.h"
#include "tests/support/runtime/LogCapture.h"

namespace {

using Havlo::CfgUdsLink;
using Havlo::CfgUdsLinkTestPeer;
using Havlo::test::LogCapture;
using Havlo::test::UdsTestClient;
using Havlo::test::WaitUntil;
using ostrad::xal::lcp::LcpDpMsg;
using ostrad::xal::livetrace::LivetraceMsg;
using ostrad::xal::pathsonde::PathsondeMsg;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

std::string Header(uint32_t total) {
  return Bytes({0, 1, static_cast<int>(total >> 24 & 0xFF), static_cast<int>(total >> 16 & 0xFF),
                static_cast<int>(total >> 8 & 0xFF), static_cast<int>(total & 0xFF)});
}

// A sub-message body whose content is one field the message does not define (kept verbatim).
std::string Opaque(const std::string& text) {
  return Bytes({0x7a, static_cast<int>(text.size())}) + text;  // field 15, length-delimited
}

// LcpDpMsg bytes: the path-tracing sub-message (field 1), then the live-trace one (field 2).
std::string Payload(const std::string* pathsonde, const std::string* livetrace) {
  std::string s;
  if (pathsonde) s += Bytes({0x0a, static_cast<int>(pathsonde->size())}) + *pathsonde;
  if (livetrace) s += Bytes({0x12, static_cast<int>(livetrace->size())}) + *livetrace;
  return s;
}

std::string DpFrame(const std::string& payload) { return Header(static_cast<uint32_t>(payload.size() + 6)) + payload; }

class CfgUdsLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xal-h5-link-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("XAL_ROOT", root_.c_str(), 1);
    link_ = CfgUdsLink::Create();
    link_->RegisterHandler<PathsondeMsg>([this](const google::protobuf::Message& m) { Record("pathsonde", m); });
    link_->RegisterHandler<LivetraceMsg>([this](const google::protobuf::Message& m) { Record("livetrace", m); });
  }

  void TearDown() override {
    link_->Join();
    link_.reset();
    ::unsetenv("XAL_ROOT");
    std::filesystem::remove_all(root_);
  }

  void Record(const std::string& who, const google::protobuf::Message& m) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(who + ":" + m.SerializeAsString());
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  bool WaitCalls(size_t n) {
    return WaitUntil([&] { return Calls().size() >= n; });
  }
  bool WaitActive(unsigned long id) {
    return WaitUntil([&] { return CfgUdsLinkTestPeer(*link_).ActiveConnectionId() == id; });
  }

  static boost::shared_ptr<LcpDpMsg> Parsed(const std::string& bytes) {
    auto msg = boost::make_shared<LcpDpMsg>();
    EXPECT_TRUE(msg->ParseFromString(bytes));
    return msg;
  }

  LogCapture logs_;
  Havlo::test::ScopedLogLevel level_{Havlo::kLogDebug};
  std::string root_;
  boost::shared_ptr<CfgUdsLink> link_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

TEST_F(CfgUdsLinkTest, SendFailsUntilAClientConnectsThenWritesExactFrames) {
  const std::string hello = Opaque("hello!");
  const std::string ten = Payload(&hello, nullptr);
  ASSERT_EQ(ten.size(), 10u);
  link_->Start();
  EXPECT_TRUE(logs_.Contains("CfgUdsLink: Start"));
  EXPECT_FALSE(link_->Send(Parsed(ten)));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP02003", "Active connection ID not exist"));
  EXPECT_FALSE(link_->Send(nullptr));
  EXPECT_TRUE(logs_.Contains("Input message is empty"));

  UdsTestClient client(CfgUdsLink::SocketPath());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(WaitActive(1));
  EXPECT_TRUE(logs_.Contains("Conection 1 changed its status to up"));

  const std::string zs = Opaque(std::string(100, 'z'));
  const std::string big = Payload(&zs, nullptr);
  struct Case {
    std::string message, header;
  };
  const Case cases[] = {
      {ten, Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x10})},
      {"", Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x06})},
      {big, Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x6e})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(link_->Send(Parsed(c.message)));
    EXPECT_EQ(client.Read(6 + c.message.size()), c.header + c.message);
  }
  EXPECT_TRUE(logs_.Contains("Sending DpMsg, Header of DpMsg: reserved: 0, fragment: 0, type: 1, len: 16"));
}

TEST_F(CfgUdsLinkTest, SubMessagesReachTheirHandlersByType) {
  link_->Start();
  UdsTestClient client(CfgUdsLink::SocketPath());
  ASSERT_TRUE(WaitActive(1));
  const std::string ps = Opaque("probe"), lt = Opaque("trace");
  ASSERT_TRUE(client.Write(DpFrame(Payload(&ps, &lt))));
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"pathsonde:" + ps, "livetrace:" + lt}));

  // Empty messages and header-only frames (length below 7) dispatch nothing.
  ASSERT_TRUE(client.Write(DpFrame("") + Header(0) + Header(3)));
  // A replaced handler takes over.
  link_->RegisterHandler<LivetraceMsg>([this](const google::protobuf::Message& m) { Record("second", m); });
  ASSERT_TRUE(client.Write(DpFrame(Payload(nullptr, &lt))));
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(Calls().back(), "second:" + lt);
  EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(CfgUdsLinkTest, SendsToTheConnectionThatConnectedOrSpokeLast) {
  link_->Start();
  UdsTestClient first(CfgUdsLink::SocketPath());
  ASSERT_TRUE(WaitActive(1));
  UdsTestClient second(CfgUdsLink::SocketPath());
  ASSERT_TRUE(WaitActive(2));
  ASSERT_TRUE(first.Write(DpFrame("")));
  ASSERT_TRUE(WaitActive(1));
  ASSERT_TRUE(link_->Send(Parsed("")));
  EXPECT_EQ(first.Read(6), Header(6));

  first.Close();
  ASSERT_TRUE(WaitActive(0));
  EXPECT_FALSE(link_->Send(Parsed("")));
  ASSERT_TRUE(second.Write(DpFrame("")));
  ASSERT_TRUE(WaitActive(2));
  ASSERT_TRUE(link_->Send(Parsed("")));
  EXPECT_EQ(second.Read(6), Header(6));
  EXPECT_EQ(logs_.Count("Conection 1 changed its status to down"), 1u);
}

TEST_F(CfgUdsLinkTest, HandlerMayReplyAndCannotJoinTheLinkThread) {
  bool joinRefused = false;
  link_->RegisterHandler<PathsondeMsg>([&](const google::protobuf::Message&) {
    try {
      link_->Join();
    } catch (const boost::thread_resource_error&) {
      joinRefused = true;
    }
    link_->Send(Parsed(""));
  });
  link_->Start();
  UdsTestClient client(CfgUdsLink::SocketPath());
  ASSERT_TRUE(WaitActive(1));
  const std::string ps = Opaque("q");
  ASSERT_TRUE(client.Write(DpFrame(Payload(&ps, nullptr))));
  EXPECT_EQ(client.Read(6), Header(6));
  EXPECT_TRUE(joinRefused);
}

// Bad input of every kind is dropped; the server goes on serving the next client.
TEST_F(CfgUdsLinkTest, BadFramesAndRefusedPeersNeverStopTheServer) {
  bool refuse = false;
  std::mutex refuseMu;
  link_->SetPeerCheck([&](const Common::PeerCredentials&) {
    std::lock_guard<std::mutex> g(refuseMu);
    return !refuse;
  });
  link_->Start();
  struct stat st {};
  ASSERT_EQ(::stat(CfgUdsLink::SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string ps = Opaque("ok");
  const std::string good = DpFrame(Payload(&ps, nullptr));
  struct Case {
    const char* name;
    std::string bytes;
    bool refusePeer;
    bool closedByServer;
    std::string log;
  };
  const Case cases[] = {
      {"oversized", Bytes({0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), false, true, "exceeds the limit"},
      {"over the bound", Header(Havlo::CfgUdsServerConnection::kMaxPayloadLength + 7), false, true,
       "exceeds the limit"},
      {"unparsable", DpFrame(Bytes({0x0a, 0x05, 0x01})), false, false, "Cannot parse LcpDpMsg of 3 bytes"},
      // Connections 1 to 6 came before: two per case.
      {"truncated", Header(100) + "short", false, false, "Conection 7 changed its status to down"},
      {"refused peer", good, true, true, "refused connection"},
  };
  size_t dispatched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    {
      std::lock_guard<std::mutex> g(refuseMu);
      refuse = c.refusePeer;
    }
    {
      UdsTestClient bad(CfgUdsLink::SocketPath());
      ASSERT_TRUE(bad.Connected());
      // A refused peer may be closed before its bytes are written.
      const bool wrote = bad.Write(c.bytes);
      if (!c.refusePeer) {
        ASSERT_TRUE(wrote);
      }
      if (c.closedByServer) {
        EXPECT_TRUE(bad.WaitClosed());
      }
    }
    EXPECT_TRUE(logs_.WaitFor(c.log));
    EXPECT_EQ(Calls().size(), dispatched);
    {
      std::lock_guard<std::mutex> g(refuseMu);
      refuse = false;
    }
    UdsTestClient next(CfgUdsLink::SocketPath());
    ASSERT_TRUE(next.Write(good));
    ASSERT_TRUE(WaitCalls(++dispatched));
  }
}

TEST_F(CfgUdsLinkTest, MalformedFramesHandedInDirectlyAreDropped) {
  struct Case {
    std::string frame;
    const char* tag;
    const char* text;
  };
  const Case cases[] = {
      {Bytes({0, 1, 0, 0, 0}), "errorCode:LCP02002", "Message len 5 is smaller than header len 6"},
      {Header(20) + "1234", "errorCode:LCP02001", "Payload len 4 does not match message header 14"},
      {Header(3) + "x", "errorCode:LCP02001", "Payload len 1 does not match message header 0"},
      {DpFrame(Bytes({0x0a, 0x05, 0x01})), "errorCode:LCP02001", "Cannot parse LcpDpMsg of 3 bytes from connection 4"},
  };
  for (const Case& c : cases) {
    link_->OnMessage(4, c.frame.data(), c.frame.size());
    EXPECT_TRUE(logs_.HasTag(c.tag, c.text)) << c.text;
  }
  EXPECT_EQ(CfgUdsLinkTestPeer(*link_).ActiveConnectionId(), 0u);
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
