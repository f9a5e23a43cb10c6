// Test helper: a CairnDbClient with one monitor that records, in callback order, the channel
// changes, the updates and the barriers it receives.
//
//   MonitorRecorder rec(db.NetEndpoint(), {27, 110});        // types, old bodies asked for
//   ASSERT_TRUE(rec.WaitForTransactions(1));                  // the initial state
//   db.Put(fib);
//   ASSERT_TRUE(rec.WaitForTransactions(2));
//   rec.Transactions()[1]                                     // the updates of that transaction
//
// Contract: any thread may read it; the client's callback thread writes it under a mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/CairnDbClient.h"

namespace xal::cairndb::testing {

class MonitorRecorder {
 public:
  using Updates = std::vector<ostrad::xal::cairndb::MonitorUpdateMsg>;
  struct Options {
    std::string name = "recorder";
    uint32_t monitorId = 7;
    uint16_t vdb = 1;
    std::vector<ostrad::xal::cairndb::MonitorStatementMsg> statements;
    ClientOptions client = FastReconnect();
    bool start = true;  // register the monitor and start the client in the constructor
  };
  static ClientOptions FastReconnect();

  // Whole-type statements of these types.
  MonitorRecorder(const xal::net::Endpoint& endpoint, const std::vector<uint32_t>& types, bool withOld = true,
                  uint16_t vdb = 1);
  MonitorRecorder(const xal::net::Endpoint& endpoint, Options options);
  ~MonitorRecorder();

  // Registers the callbacks, configures the statements and starts the client.
  void Start();

  std::vector<Updates> Transactions() const;  // closed by a barrier
  Updates Open() const;                       // received since the last barrier
  // "up", "down", "update <type>", "barrier" in the order the callbacks ran.
  std::vector<std::string> Events() const;
  bool CallbacksOverlapped() const { return overlapped_; }

  bool WaitForTransactions(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForChannel(bool up, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  CairnDbClient& Client() { return *client_; }

 private:
  struct Enter;

  Options options_;
  std::unique_ptr<CairnDbClient> client_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Updates> transactions_;
  Updates open_;
  std::vector<std::string> events_;
  bool up_ = false;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

}  // namespace xal::cairndb::testing
