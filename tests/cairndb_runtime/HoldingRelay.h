// A loopback relay between a database client and the server that can hold the client's writes:
// while holding, modify and echo frames wait in the relay (in order) and every other frame
// passes, so a test can see what a client does while its writes have not reached the server.
//
// Contract: one client connection at a time; the relay listens on an ephemeral 127.0.0.1 port
// and relays to the server's port. Hold, Release and the counters may be called from any
// thread. The destructor closes both sides and joins the relay thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Havlo::test {

class HoldingRelay {
 public:
  explicit HoldingRelay(uint16_t serverPort);
  ~HoldingRelay();
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  uint16_t Port() const { return port_; }
  void Hold();
  // Sends the held frames in order and passes everything from then on.
  void Release();
  std::size_t HeldModifies() const;
  std::size_t HeldEchoes() const;

 private:
  void Loop();
  void Relay(int client, int server);

  uint16_t serverPort_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  bool holding_ = false;
  bool releaseNow_ = false;
  std::vector<std::string> held_;  // framed bytes
  std::size_t heldModifies_ = 0;
  std::size_t heldEchoes_ = 0;
};

}  // namespace Havlo::test
