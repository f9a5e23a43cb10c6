// What the database server sends to the agent's database client library: the byte stream
// of one connection after the client's hello was answered (frames of a 4-byte length and a
// wire Frame: replies to the client's restored monitor, its query and its echo, monitor
// updates and barriers, anything else), read by the library's frame decoder and handled on
// its I/O and callback threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <string>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/CairnDbClient.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/Requests.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/StreamPeer.h"

namespace {

namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;

int gListen = -1;
uint16_t gPort = 0;

int Accept() {
  Havlo::fuzz::WaitReadable(gListen);  // a client that never connects is a hang
  const int fd = ::accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads the client's frames until `count` more have arrived; returns them.
std::vector<wire::Frame> ReadFrames(int fd, xal::cairndb::FrameDecoder& decoder, size_t count) {
  std::vector<wire::Frame> frames;
  char buf[4096];
  while (frames.size() < count) {
    Havlo::fuzz::WaitReadable(fd);
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    decoder.Feed(buf, static_cast<size_t>(n), [&](const std::string& body) {
      if (!frames.emplace_back().ParseFromString(body)) std::abort();
      return true;
    });
  }
  return frames;
}

void Send(int fd, const wire::Frame& f) {
  std::string bytes;
  xal::cairndb::AppendFrame(f, bytes);
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  gListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(gListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(gListen, 4) != 0 ||
      ::getsockname(gListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  gPort = ntohs(a.sin_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xal::cairndb;
  ClientOptions options;
  options.reconnect = false;
  CairnDbClient client("fuzz", xal::net::Endpoint("127.0.0.1", gPort), options);
  std::promise<void> up;
  std::promise<void> done;
  int callbacks = 0;
  bool reported = false;
  client.RegisterChannelStatusCallback([&up, &reported](bool isUp) {
    if (isUp && !reported) up.set_value();
    reported = true;
  });
  client.RegisterMonitorCallbacks(
      101, [&callbacks](const db::MonitorUpdateMsg& u) { callbacks += static_cast<int>(u.ByteSizeLong() & 1); },
      [&callbacks] { ++callbacks; }, 1);
  client.ConfigureMonitor({WholeTypeStatement(24, true)}, {}, 101, 1);
  client.StartAsync();

  const int fd = Accept();
  FrameDecoder decoder;
  // Hello (1) and the restored monitor (2), answered: hello only.
  const auto opening = ReadFrames(fd, decoder, 2);
  wire::Frame hello;
  hello.set_request_id(opening[0].request_id());
  hello.mutable_reply()->set_code(wire::OK);
  Send(fd, hello);
  if (up.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) std::abort();
  // A query (3) and an echo (4) wait for their answers too.
  db::VifStateMsg key;
  key.set_id("fuzz");
  client.Query({ObjectRequest(key)}, [](const std::list<db::TypedObjectMsg>&, const Status&) {}, 1);
  if (!client.Echo("fuzz", [&done](const std::string&, const Status&) { done.set_value(); })) std::abort();
  ReadFrames(fd, decoder, 2);

  Havlo::fuzz::Converse(fd, data, size);
  // Every answer has been delivered or failed once the echo's callback has run.
  if (done.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) std::abort();
  client.Stop();
  return 0;
}
