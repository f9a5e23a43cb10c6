// The work group: the process's pool of worker threads over one FIFO of work items.
//
// Contract: any thread may enqueue at any time; items run in arrival order, each on one
// worker, with the queue mutex released (it is a leaf lock: an item may enqueue and take any
// other lock). Loops that occupy a worker for the life of the process (I/O workers, the
// dispatcher and writer loops, kernel channel loops, ...) are queued with EnqueueLongLived:
// the group counts them and, while running, keeps at least kSpareWorkers threads beyond them
// for short items, starting more threads (with a warning) when needed. Stop() lets the workers
// drain the queue and joins them; it must not be called from a worker. There is one group per
// process (Create/Instance); tests may build their own.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <deque>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/Metrics.h"
#include "runtime/WorkItem.h"

namespace Havlo {

// The two size settings: I/O threads (default: hardware threads) and work threads (default 32).
void SetWorkGroupThreads(int ioThreads, int workThreads);
void GetWorkGroupThreads(int* ioThreads, int* workThreads);

class WorkGroup {
 public:
  static constexpr int kSpareWorkers = 2;
  // The name of every worker thread (as top -H and /proc show it).
  static constexpr const char* kWorkerThreadName = "xal-worker";

  // Builds the process's group (no queue limit) and makes it the instance.
  static WorkGroup* Create(xal::metrics::MetricRegistry& registry);
  // The instance, or null before Create.
  static WorkGroup* Instance();

  WorkGroup(xal::metrics::MetricRegistry& registry, int maxQueueLength);
  ~WorkGroup();  // Stop(), then releases the items still queued without running them
  WorkGroup(const WorkGroup&) = delete;
  WorkGroup& operator=(const WorkGroup&) = delete;

  // Starts that many workers (plus any that queued long-lived items need).
  void Start(int threads);
  // False when the queue is full (never with no limit). Items queued after Stop run only if
  // a worker is still draining; otherwise they are released with the group.
  bool Enqueue(const boost::shared_ptr<WorkItem>& item);
  bool EnqueueLongLived(const boost::shared_ptr<WorkItem>& item);
  bool IsFull() const;
  // Clears running, wakes the workers and joins them; a second call returns at once.
  void Stop();

  int ThreadCount() const;
  int LongLivedCount() const;

 private:
  struct Entry {
    boost::shared_ptr<WorkItem> item;
    bool longLived;
  };
  using Mutex = xal::BasicMutex<boost::mutex, boost::unique_lock>;
  using Lock = xal::UniqueLock<Mutex>;

  bool Add(const boost::shared_ptr<WorkItem>& item, bool longLived);
  bool IsFullLocked() const XAL_REQUIRES(mutex_);
  // Starts workers so that every long-lived item keeps one and kSpareWorkers stay free;
  // returns the thread count before, or -1 when nothing was started.
  int GrowLocked() XAL_REQUIRES(mutex_);
  void LogGrowth(int from, int to, int longLived);
  void Run();

  mutable Mutex mutex_;
  int threadCount_ XAL_GUARDED_BY(mutex_) = 0;
  const int maxQueueLength_;
  bool running_ XAL_GUARDED_BY(mutex_) = false;
  int idleWorkers_ XAL_GUARDED_BY(mutex_) = 0;
  int longLived_ XAL_GUARDED_BY(mutex_) = 0;
  std::deque<Entry> queue_ XAL_GUARDED_BY(mutex_);
  boost::condition_variable_any wakeup_;
  // Threads are added under mutex_; Stop joins them without it (boost::thread_group locks itself).
  boost::thread_group threads_;

  xal::metrics::Metric<xal::metrics::UnitCounter> queueLength_;
  xal::metrics::Metric<xal::metrics::FrequencyCounter> enqueueFreq_;
  xal::metrics::Metric<xal::metrics::FrequencyCounter> dequeueFreq_;
  xal::metrics::Metric<xal::metrics::LatencyCounter> queuedTime_;
  xal::metrics::Metric<xal::metrics::LatencyCounter> processingTime_;
  xal::metrics::Metric<xal::metrics::UnitCounter> idleCount_;
};

}  // namespace Havlo
