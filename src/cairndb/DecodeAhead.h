// DecodeAhead: the updates of a full sync decoded on a few threads of their own, ahead of the
// database client's callback thread, which stages their records in arrival order.
//
// Contract:
// - Add, Take and Pending are called on one thread (the client's callback thread). Add takes
//   the update's contents (swapped out of the caller's message) and queues it, in runs of
//   kRun updates, for the workers; each update is decoded by RouteUpdate into a component map
//   of its own, with no hand-off.
// - Take hands over, in Add order, the decoded updates at the front: those decoded so far, or
//   (wait) all of them, the run still open included. The updates stay in their order whatever
//   worker decoded them.
// - The workers start with the first Add; the destructor drops what is not decoded yet, lets a
//   decoding under way end, and joins them. The workers touch nothing but the runs and the
//   routing table (the decoders keep no state but their threads' own).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "statecache/DispatchQueue.h"

namespace Havlo {

class DecodeAhead {
 public:
  static constexpr size_t kRun = 64;  // updates a worker takes at once

  struct Decoded {
    ostrad::xal::cairndb::MonitorUpdateMsg update;
    ComponentUpdateMap pending;  // the update's records per receiving component
  };

  // Workers for this machine: none with two CPUs or fewer, otherwise up to three.
  static size_t DefaultWorkers();

  // workers > 0.
  DecodeAhead(int32_t persona, size_t workers);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  size_t Workers() const { return workers_; }
  // Whether updates were added that Take has not handed over.
  bool Pending() const { return open_ != nullptr || !order_.empty(); }

  void Add(ostrad::xal::cairndb::MonitorUpdateMsg& update, const std::string& offloadedHostSwitch);

  template <class Stage>
  void Take(bool wait, Stage&& stage) {
    if (wait && open_ != nullptr) Submit();
    while (!order_.empty()) {
      Run& run = *order_.front();
      if (!run.done.load(std::memory_order_acquire)) {
        if (!wait) return;
        std::unique_lock<std::mutex> lock(mu_);
        decodedCv_.wait(lock, [&] { return run.done.load(std::memory_order_acquire); });
      }
      for (Decoded& d : run.items) stage(d);
      order_.pop_front();
    }
  }

 private:
  struct Run {
    std::vector<Decoded> items;
    std::string offloadedHostSwitch;
    std::atomic<bool> done{false};
  };

  void Submit();
  void Work();

  const int32_t persona_;
  const size_t workers_;
  std::unique_ptr<Run> open_;              // the run being filled
  std::deque<std::unique_ptr<Run>> order_;  // submitted runs, in Add order
  std::mutex mu_;
  std::condition_variable todoCv_;
  std::condition_variable decodedCv_;
  std::deque<Run*> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace Havlo
