/*
 * Drives SystemLogChannel against a datagram socket that plays the log daemon, with a clock the
 * tests move by hand. The fixture puts the socket path into a fresh temporary directory, so a
 * daemon can be absent, appear, go away and return at the same path. Send's result tells whether a
 * line was delivered, ExpectWire checks the received bytes, and ConnectAttempts shows that
 * reconnects keep to the interval of 1000 ms.
 */
#include "runtime/SystemLog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace Havlo {
namespace {

using namespace std::chrono_literals;

// A log daemon stand-in: a datagram socket bound at a path, read without blocking.
class FakeDaemon {
 public:
  explicit FakeDaemon(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path; the zeroed structure then supplies the terminating
    // null.
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }
  // Closing a Unix socket leaves its file behind. Without the unlink, the next daemon could not
  // bind at the same path.
  ~FakeDaemon() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::optional<std::string> Next() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // An empty queue gives nullopt at once, because the socket does not block. An empty datagram
    // has n equal to 0 and gives an empty string instead.
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/syslogtestXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/log";
    // The channel reads the time through the lambda, so adding to now_ is the only way time
    // passes. The optional delays construction until the path is known.
    channel_.emplace(SystemLogChannel::Options{path_, 1000ms, [this] { return now_; }});
    channel_->Open("havlo", LOG_PID, LOG_DAEMON);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_, path_;
  std::chrono::steady_clock::time_point now_{};
  std::optional<SystemLogChannel> channel_;
};

// "<PRI>Mmm dd hh:mm:ss havlo[pid]: text"
void ExpectWire(const std::optional<std::string>& got, int priority, const std::string& text) {
  ASSERT_TRUE(got.has_value());
  // The number is facility and severity combined: LOG_DAEMON is 24 and LOG_INFO is 6, so such a
  // line starts with <30>.
  std::string head = "<";
  head += std::to_string(priority);
  head += '>';
  ASSERT_EQ(got->compare(0, head.size(), head), 0) << *got;
  const std::string stamp = got->substr(head.size(), 16);
  // A pattern of character classes, since the time itself is not known: A is an upper-case letter,
  // a a lower-case one, d a digit, and D a digit or the space that pads a one-digit day. Other
  // characters stand for themselves. The pattern has 16 characters, the last a space.
  const std::string shape = "Aaa Dd dd:dd:dd ";
  ASSERT_EQ(stamp.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(stamp[i]);
    const bool ok = shape[i] == 'A'   ? isupper(c)
                    : shape[i] == 'a' ? islower(c)
                    : shape[i] == 'D' ? (c == ' ' || isdigit(c))
                    : shape[i] == 'd' ? isdigit(c)
                                      : c == static_cast<unsigned char>(shape[i]);
    EXPECT_TRUE(ok) << "stamp '" << stamp << "' at " << i;
  }
  EXPECT_EQ(got->substr(head.size() + shape.size()), "havlo[" + std::to_string(getpid()) + "]: " + text);
}

// The interval ends inclusively: at 999 ms no new attempt is made, at 1000 ms the second one is.
// The clock starts at zero, and an attempt is made there too, so zero must not be taken for a
// recent attempt.
TEST_F(SystemLogTest, WithoutDaemonConnectsAtMostOncePerInterval) {
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(channel_->Send(LOG_INFO, "line"));
  EXPECT_EQ(channel_->ConnectAttempts(), 1u);
  now_ += 999ms;
  EXPECT_FALSE(channel_->Send(LOG_INFO, "line"));
  EXPECT_EQ(channel_->ConnectAttempts(), 1u);
  now_ += 1ms;
  EXPECT_FALSE(channel_->Send(LOG_INFO, "line"));
  EXPECT_FALSE(channel_->Send(LOG_INFO, "line"));
  EXPECT_EQ(channel_->ConnectAttempts(), 2u);
}

// The failed attempt at time zero holds back the second line although the daemon is already there.
// One second later a single connect carries three lines, hence 2 attempts in total. Refused lines
// are not kept for later, and an empty text still produces a line.
TEST_F(SystemLogTest, DaemonThatAppearsGetsLinesAfterTheIntervalOverOneSocket) {
  EXPECT_FALSE(channel_->Send(LOG_INFO, "lost"));
  FakeDaemon daemon(path_);
  EXPECT_FALSE(channel_->Send(LOG_INFO, "not yet due"));
  EXPECT_FALSE(daemon.Next().has_value());
  now_ += 1s;
  EXPECT_TRUE(channel_->Send(LOG_LOCAL6 | LOG_WARNING, "first"));
  EXPECT_TRUE(channel_->Send(LOG_ERR, "second \\\"kept\\\""));
  EXPECT_TRUE(channel_->Send(LOG_INFO, ""));
  EXPECT_EQ(channel_->ConnectAttempts(), 2u);
  ExpectWire(daemon.Next(), LOG_LOCAL6 | LOG_WARNING, "first");
  ExpectWire(daemon.Next(), LOG_DAEMON | LOG_ERR, "second \\\"kept\\\"");  // no facility: the opened one
  ExpectWire(daemon.Next(), LOG_DAEMON | LOG_INFO, "");
  EXPECT_FALSE(daemon.Next().has_value());
}

// The send on the old socket fails, and the same call reconnects and sends the line again, so it
// is not lost. Without the 5 s step the reconnect would fall into the interval of the first
// connect.
TEST_F(SystemLogTest, RestartedDaemonGetsTheLineThatFoundTheOldOneGone) {
  auto daemon = std::make_unique<FakeDaemon>(path_);
  EXPECT_TRUE(channel_->Send(LOG_INFO, "before"));
  ExpectWire(daemon->Next(), LOG_DAEMON | LOG_INFO, "before");
  daemon.reset();
  now_ += 5s;  // the last connect long ago: the reconnect is due
  daemon = std::make_unique<FakeDaemon>(path_);
  EXPECT_TRUE(channel_->Send(LOG_INFO, "after"));
  ExpectWire(daemon->Next(), LOG_DAEMON | LOG_INFO, "after");
  EXPECT_EQ(channel_->ConnectAttempts(), 2u);
}

// The attempts happen at 0 s, 5 s and 6 s. The failed reconnect at 5 s starts a new interval, so
// the five following sends, and the one after the daemon has returned, fail without trying. Only
// back arrives, which shows that the refused lines were dropped.
TEST_F(SystemLogTest, DaemonThatGoesAwayIsRetriedOncePerIntervalAndFoundAgain) {
  auto daemon = std::make_unique<FakeDaemon>(path_);
  EXPECT_TRUE(channel_->Send(LOG_INFO, "up"));
  daemon.reset();
  now_ += 5s;
  EXPECT_FALSE(channel_->Send(LOG_INFO, "gone"));  // send fails, the one reconnect fails
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(channel_->Send(LOG_INFO, "gone"));
  EXPECT_EQ(channel_->ConnectAttempts(), 2u);
  daemon = std::make_unique<FakeDaemon>(path_);
  EXPECT_FALSE(channel_->Send(LOG_INFO, "not yet due"));
  now_ += 1s;
  EXPECT_TRUE(channel_->Send(LOG_INFO, "back"));
  ExpectWire(daemon->Next(), LOG_DAEMON | LOG_INFO, "back");
  EXPECT_FALSE(daemon->Next().has_value());
  EXPECT_EQ(channel_->ConnectAttempts(), 3u);
}

}  // namespace
}  // namespace Havlo
