#include "tests/cairndb_runtime/HoldingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/Framing.h"
#include "tests/support/cairndb/LoopbackSockets.h"

namespace Havlo::test {

namespace wire = ostrad::xal::cairndb::wire;

namespace {

constexpr int kPollMs = 10;

}  // namespace

HoldingRelay::HoldingRelay(uint16_t serverPort) : serverPort_(serverPort) {
  listenFd_ = ListenLoopback(4, &port_, "HoldingRelay");
  thread_ = std::thread([this] { Loop(); });
}

HoldingRelay::~HoldingRelay() {
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

void HoldingRelay::Hold() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = true;
}

void HoldingRelay::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = false;
  releaseNow_ = true;
}

std::size_t HoldingRelay::HeldModifies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heldModifies_;
}

std::size_t HoldingRelay::HeldEchoes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heldEchoes_;
}

void HoldingRelay::Loop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = ConnectLoopback(serverPort_);
    if (server >= 0) Relay(client, server);
    if (server >= 0) ::close(server);
    ::close(client);
  }
}

void HoldingRelay::Relay(int client, int server) {
  xal::cairndb::FrameDecoder upstream;
  char buffer[64 * 1024];
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (releaseNow_) {
        for (const std::string& f : held_)
          if (!SendAll(server, f)) return;
        held_.clear();
        releaseNow_ = false;
      }
    }
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    if (p[1].revents != 0) {
      const ssize_t n = ::recv(server, buffer, sizeof(buffer), 0);
      if (n <= 0 || !SendAll(client, std::string(buffer, static_cast<std::size_t>(n)))) return;
    }
    if (p[0].revents != 0) {
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      bool ok = true;
      const auto r = upstream.Feed(buffer, static_cast<std::size_t>(n), [&](const std::string& body) {
        wire::Frame frame;
        frame.ParseFromString(body);
        std::string framed;
        xal::cairndb::AppendFrameBytes(body, framed);
        std::lock_guard<std::mutex> lock(mu_);
        const bool write = frame.has_modify() || frame.has_echo();
        // Held frames keep their order: until the release is sent, later ones queue behind.
        if (holding_ ? write : !held_.empty()) {
          held_.push_back(std::move(framed));
          if (holding_) (frame.has_modify() ? heldModifies_ : heldEchoes_)++;
          return true;
        }
        ok = SendAll(server, framed);
        return ok;
      });
      if (!ok || r == xal::cairndb::FrameDecoder::Result::kTooLarge) return;
    }
  }
}

}  // namespace Havlo::test
