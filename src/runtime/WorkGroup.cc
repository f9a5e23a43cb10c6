/*
 * Runs queued items on a pool of threads that grows when long-lived loops would use up the
 * workers. Both enqueue calls go through Add, which stamps the item, queues it and wakes an idle
 * worker; each worker's Run takes items from the front and runs them with the mutex released. The
 * queue, the counts and the running flag share that mutex. Growth waits for Start, and after Stop
 * a worker leaves once it finds the queue empty.
 */
#include "runtime/WorkGroup.h"

#include <pthread.h>

#include "runtime/Logger.h"

namespace Havlo {

namespace {

std::atomic<int> ioThreadsSetting{static_cast<int>(boost::thread::hardware_concurrency())};
std::atomic<int> workThreadsSetting{32};
std::atomic<WorkGroup*> instance{nullptr};

unsigned long Micros(std::chrono::steady_clock::duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : static_cast<unsigned long>(us);
}

}  // namespace

void SetWorkGroupThreads(int ioThreads, int workThreads) {
  ioThreadsSetting.store(ioThreads);
  workThreadsSetting.store(workThreads);
}

void GetWorkGroupThreads(int* ioThreads, int* workThreads) {
  *ioThreads = ioThreadsSetting.load();
  *workThreads = workThreadsSetting.load();
}

WorkGroup* WorkGroup::Create(xal::metrics::MetricRegistry& registry) {
  // A limit of -1 means none: IsFullLocked then never reports a full queue.
  auto* group = new WorkGroup(registry, -1);
  instance.store(group);
  return group;
}

WorkGroup* WorkGroup::Instance() { return instance.load(); }

WorkGroup::WorkGroup(xal::metrics::MetricRegistry& registry, int maxQueueLength)
    : maxQueueLength_(maxQueueLength),
      queueLength_(registry, "work_group/queue/length"),
      enqueueFreq_(registry, "work_group/queue/enqueue_freq"),
      dequeueFreq_(registry, "work_group/queue/dequeue_freq"),
      queuedTime_(registry, "work_group/item/queued_time"),
      processingTime_(registry, "work_group/item/processing_time"),
      idleCount_(registry, "work_group/thread/idle_count") {}

WorkGroup::~WorkGroup() {
  try {
    Stop();
  } catch (...) {
    HAVLO_LOG(kLogError, "Failed to stop work group");
  }
  std::deque<Entry> left;
  {
    Lock lock(mutex_);
    left.swap(queue_);
  }
  left.clear();  // outside the lock: an item's destructor may enqueue
  WorkGroup* self = this;
  // Clears the instance only if it is this group, so destroying a separately built group leaves
  // the process's one in place.
  instance.compare_exchange_strong(self, nullptr);
}

void WorkGroup::Start(int threads) {
  int grownFrom;
  int grownTo;
  int longLived;
  {
    Lock lock(mutex_);
    running_ = true;
    for (int i = 0; i < threads; ++i) threads_.create_thread([this] { Run(); });
    // A negative argument starts no thread, so it must not lower the count either.
    threadCount_ += threads > 0 ? threads : 0;
    // Long-lived items queued before Start were only counted, and this call makes up for them:
    // with 3 of them, Start(4) needs 3 + 2 = 5 threads and adds one.
    grownFrom = GrowLocked();
    grownTo = threadCount_;
    longLived = longLived_;
  }
  if (grownFrom >= 0) LogGrowth(grownFrom, grownTo, longLived);
}

bool WorkGroup::Enqueue(const boost::shared_ptr<WorkItem>& item) { return Add(item, false); }

bool WorkGroup::EnqueueLongLived(const boost::shared_ptr<WorkItem>& item) { return Add(item, true); }

bool WorkGroup::Add(const boost::shared_ptr<WorkItem>& item, bool longLived) {
  int grownFrom = -1;
  int grownTo = 0;
  int longLivedNow = 0;
  {
    Lock lock(mutex_);
    if (IsFullLocked()) return false;
    // Stamped before the push and under the mutex, so the worker that takes the item reads a
    // finished time.
    item->enqueueTime_ = std::chrono::steady_clock::now();
    queue_.push_back(Entry{item, longLived});
    ++*queueLength_;
    enqueueFreq_->tick();
    if (longLived) {
      ++longLived_;
      grownFrom = GrowLocked();
      grownTo = threadCount_;
      longLivedNow = longLived_;
    }
    // With no idle worker the signal can be left out: a busy one looks at the queue again before
    // it waits.
    if (idleWorkers_ > 0) wakeup_.notify_one();
  }
  if (grownFrom >= 0) LogGrowth(grownFrom, grownTo, longLivedNow);
  return true;
}

bool WorkGroup::IsFull() const {
  Lock lock(mutex_);
  return IsFullLocked();
}

bool WorkGroup::IsFullLocked() const {
  return maxQueueLength_ != -1 && queue_.size() >= static_cast<std::size_t>(maxQueueLength_);
}

int WorkGroup::GrowLocked() {
  if (!running_ || longLived_ == 0) return -1;
  int needed = longLived_ + kSpareWorkers;
  if (threadCount_ >= needed) return -1;
  int from = threadCount_;
  try {
    // The count rises only after create_thread has returned, so an exception leaves it equal to
    // the threads really started.
    for (; threadCount_ < needed; ++threadCount_) threads_.create_thread([this] { Run(); });
  } catch (const std::exception&) {
    // Reported by LogGrowth: fewer threads than needed.
  }
  return from;
}

void WorkGroup::LogGrowth(int from, int to, int longLived) {
  if (to < longLived + kSpareWorkers) {
    HAVLO_LOG(kLogError, "Work group could not grow from %1 threads to %2 for %3 long-lived loops", from,
              longLived + kSpareWorkers, longLived);
    // Nothing was added, so the message about a raised count would be untrue.
    if (to == from) return;
  }
  HAVLO_LOG(kLogWarn, "Work group raised from %1 to %2 threads: %3 long-lived loops hold one each and %4 stay free",
            from, to, longLived, kSpareWorkers);
}

void WorkGroup::Stop() {
  {
    Lock lock(mutex_);
    running_ = false;
    wakeup_.notify_all();
  }
  // Joined with the mutex released, because each worker needs it to see the cleared flag and
  // return.
  threads_.join_all();
}

int WorkGroup::ThreadCount() const {
  Lock lock(mutex_);
  return threadCount_;
}

int WorkGroup::LongLivedCount() const {
  Lock lock(mutex_);
  return longLived_;
}

void WorkGroup::Run() {
  ::pthread_setname_np(::pthread_self(), kWorkerThreadName);
  Lock lock(mutex_);
  for (;;) {
    while (!queue_.empty()) {
      Entry entry = std::move(queue_.front());
      auto dequeued = std::chrono::steady_clock::now();
      queue_.pop_front();
      --*queueLength_;
      dequeueFreq_->tick();
      queuedTime_->AddSample(Micros(dequeued - entry.item->enqueueTime_));
      lock.unlock();
      auto begin = std::chrono::steady_clock::now();
      entry.item->Run();
      processingTime_->AddSample(Micros(std::chrono::steady_clock::now() - begin));
      // Dropped before the lock is taken again: the item's (or its owner's) destructor may enqueue.
      entry.item.reset();
      lock.lock();
      // Lowered only once the loop has returned; the thread stays in the pool and serves short
      // items from then on.
      if (entry.longLived) --longLived_;
    }
    // Reached only with an empty queue, which is how Stop lets the queued items finish first.
    if (!running_) return;
    ++idleWorkers_;
    ++*idleCount_;
    // The idle count was raised under the mutex that the wait releases, so Add either sees this
    // worker idle or has queued its item before the check above. A spurious wakeup just repeats
    // the loop.
    lock.Wait(wakeup_);
    --idleWorkers_;
    --*idleCount_;
  }
}

}  // namespace Havlo
