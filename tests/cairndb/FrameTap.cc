/*
 * Pipes each accepted client connection to the server on a thread of its own and decodes the
 * client-to-server bytes into frames on the way. Relay threads append frames under mu_ and signal
 * cv_; the getters take mu_ and return copies, so tests can read while traffic goes on. The loops
 * look at stop_ between polls, so the destructor sets the flag and joins the acceptor before the
 * relays.
 */
#include "tests/cairndb/FrameTap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/cairndb/Framing.h"
#include "tests/support/cairndb/LoopbackSockets.h"

namespace Havlo::test {

namespace wire = ostrad::xal::cairndb::wire;

namespace {

constexpr int kPollMs = 20;

}  // namespace

FrameTap::FrameTap(uint16_t serverPort) : serverPort_(serverPort) {
  listenFd_ = ListenLoopback(16, &port_, "FrameTap");
  // Started in the body because acceptor_ is declared before mu_ and relays_, which the loop uses
  // and which must exist by then.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FrameTap::~FrameTap() {
  stop_ = true;
  acceptor_.join();
  ::close(listenFd_);
  std::vector<std::thread> relays;
  {
    // Relays are swapped out under the lock but joined without it: a relay still in Record needs
    // mu_ to finish.
    std::lock_guard<std::mutex> g(mu_);
    relays.swap(relays_);
  }
  for (auto& t : relays) t.join();
}

void FrameTap::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ConnectLoopback(serverPort_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    std::lock_guard<std::mutex> g(mu_);
    ++sessions_;
    relays_.emplace_back([this, client, server] { Relay(client, server); });
  }
}

void FrameTap::Relay(int client, int server) {
  // One decoder per connection, kept across reads, because a frame may be split over several recv
  // calls.
  xal::cairndb::FrameDecoder decoder;
  char buf[64 * 1024];
  bool open = true;
  while (open && !stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      // Hang-up and error count as readable so that recv reports them and ends the relay.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = p[i].fd;
      const int to = i == 0 ? server : client;
      ssize_t n = ::recv(from, buf, sizeof(buf), 0);
      if (n <= 0) {
        open = false;
        break;
      }
      if (i == 0) {  // recorded before the server can act on it
        decoder.Append(buf, static_cast<size_t>(n));
        std::string body;
        while (decoder.Next(body) == xal::cairndb::FrameDecoder::Result::kFrame) Record(body);
      }
      if (!SendAll(to, buf, static_cast<size_t>(n))) open = false;
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  ::close(client);
  ::close(server);
}

void FrameTap::Record(const std::string& body) {
  wire::Frame f;
  f.ParseFromString(body);
  std::lock_guard<std::mutex> g(mu_);
  frames_.push_back(std::move(f));
  cv_.notify_all();
}

std::vector<wire::Frame> FrameTap::ClientFrames() const {
  std::lock_guard<std::mutex> g(mu_);
  return frames_;
}

std::vector<wire::ConfigureMonitorRequest> FrameTap::MonitorChanges() const {
  std::vector<wire::ConfigureMonitorRequest> out;
  for (const auto& f : ClientFrames())
    if (f.has_configure_monitor()) out.push_back(f.configure_monitor());
  return out;
}

std::vector<wire::VdbRequest> FrameTap::AddedVdbs() const {
  std::vector<wire::VdbRequest> out;
  for (const auto& f : ClientFrames())
    if (f.has_add_vdb()) out.push_back(f.add_vdb());
  return out;
}

std::size_t FrameTap::Sessions() const {
  std::lock_guard<std::mutex> g(mu_);
  return sessions_;
}

bool FrameTap::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked without mu_, since cond usually calls a getter that locks it. A frame recorded
    // between this check and the wait would signal nobody, so waits last 50 ms at most.
    if (cond()) return true;
    std::unique_lock<std::mutex> lock(mu_);
    if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return cond();
    }
  }
}

}  // namespace Havlo::test
