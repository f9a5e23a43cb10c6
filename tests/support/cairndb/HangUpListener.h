// Test helper: a server that is not ready yet. It listens on a loopback port and resets every
// connection it accepts at once, counting them, so a test knows that a client has tried and
// failed before the real server takes the port.
//
//   db.Stop();
//   HangUpListener early(db.Port());
//   ... start the client ...
//   ASSERT_TRUE(early.WaitForConnections(2));
//   early.Close();
//   db.Start();
//
// Contract: one thread of its own accepts; the methods may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace xal::cairndb::testing {

class HangUpListener {
 public:
  explicit HangUpListener(uint16_t port);  // throws when the port cannot be taken
  ~HangUpListener();
  HangUpListener(const HangUpListener&) = delete;
  HangUpListener& operator=(const HangUpListener&) = delete;

  // Waits until `count` connections have been accepted and reset.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Stops listening and frees the port.
  void Close();

 private:
  void Run();

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t accepted_ = 0;
  std::thread thread_;
};

}  // namespace xal::cairndb::testing
