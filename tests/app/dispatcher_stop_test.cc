// Shutdown's stop of the dispatcher queue: the transaction being delivered finishes first,
// and the loop returns afterwards.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/startup/Startup.h"
#include "statecache/MsgDispatcher.h"

namespace {

using Havlo::DispatchQueue;

// Holds the dispatcher inside UpdateDesiredState until released; notes whether the queue had
// been stopped by then.
class SlowComponent : public xal::RefCounted<SlowComponent, Havlo::Component> {
 public:
  explicit SlowComponent(DispatchQueue& queue) : queue_(queue) {}
  void UpdateDesiredState(std::list<Havlo::CairnDBUpdateMsg>&, bool) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    stoppedDuringCall_ = queue_.Stopped();
    ++calls_;
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool stoppedDuringCall_ = true;
  int calls_ = 0;

 private:
  DispatchQueue& queue_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

Havlo::DispatchQueueItem* Transaction(uint64_t id) {
  auto* item = new Havlo::DispatchQueueItem();
  (*item).first[Havlo::ComponentType::CONFIGCACHE];
  item->second = {false, id};
  return item;
}

TEST(StopDispatcherQueue, WaitsForTheTransactionInDeliveryThenEndsTheLoop) {
  auto queue = boost::make_shared<DispatchQueue>();
  boost::intrusive_ptr<Havlo::MsgDispatcher> dispatcher(new Havlo::MsgDispatcher(queue));
  boost::intrusive_ptr<SlowComponent> component(new SlowComponent(*queue));
  dispatcher->RegisterComponent(Havlo::ComponentType::CONFIGCACHE, component);
  std::thread loop([&] { dispatcher->DispatchLoop(); });

  ASSERT_TRUE(queue->Push(Transaction(1)));
  component->WaitEntered();
  std::thread stopper([&] { Havlo::StopDispatcherQueue(*queue, std::chrono::seconds(30)); });
  component->Unblock();
  stopper.join();
  loop.join();  // the loop returned
  EXPECT_EQ(component->calls_, 1);
  EXPECT_FALSE(component->stoppedDuringCall_);
  EXPECT_TRUE(queue->Stopped());
  std::unique_ptr<Havlo::DispatchQueueItem> late(Transaction(2));
  EXPECT_FALSE(queue->Push(late.get()));  // refused: the pusher keeps it
  dispatcher->UnregisterComponent(component);
}

TEST(StopDispatcherQueue, StopsAnIdleOrAbsentLoopAtOnce) {
  auto queue = boost::make_shared<DispatchQueue>();
  // No loop at all: the deadline bounds the wait.
  Havlo::StopDispatcherQueue(*queue, std::chrono::milliseconds(50));
  EXPECT_TRUE(queue->Stopped());
}

}  // namespace
