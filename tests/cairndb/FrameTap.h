// A loopback relay between database clients and the database server that decodes every frame
// the clients send, so that tests see exactly what reached the server.
//
// Contract: the tap listens on an ephemeral 127.0.0.1 port and relays each accepted connection
// to the server's port, byte for byte in both directions. When either side closes, the other is
// closed too; while the server is down, accepted connections are closed at once (the client
// sees a failed connection and retries). Recorded frames may be read from any thread. The
// destructor stops relaying and joins its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrad/xal/cairndb/wire.pb.h"

namespace Havlo::test {

class FrameTap {
 public:
  explicit FrameTap(uint16_t serverPort);
  ~FrameTap();
  FrameTap(const FrameTap&) = delete;
  FrameTap& operator=(const FrameTap&) = delete;

  uint16_t Port() const { return port_; }

  // Every frame clients sent to the server, in arrival order (across connections).
  std::vector<ostrad::xal::cairndb::wire::Frame> ClientFrames() const;
  // The monitor changes among them.
  std::vector<ostrad::xal::cairndb::wire::ConfigureMonitorRequest> MonitorChanges() const;
  std::vector<ostrad::xal::cairndb::wire::VdbRequest> AddedVdbs() const;
  // Client connections that reached the server.
  std::size_t Sessions() const;

  // Waits until cond (called with the tap's lock free) holds, or the timeout passes.
  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void AcceptLoop();
  void Relay(int client, int server);
  void Record(const std::string& body);

  uint16_t serverPort_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> relays_;
  std::vector<ostrad::xal::cairndb::wire::Frame> frames_;
  std::size_t sessions_ = 0;
};

}  // namespace Havlo::test
