// Uses of the annotated mutexes and locks that keep their rules: clang -Wthread-safety
// -Wthread-safety-beta -Werror accepts every line (thread_annotations_test.cc compiles it).
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "platform/xallog/ThreadAnnotations.h"
#include "tests/platform/xallog/thread_annotations/ProcessMutex.h"

namespace {

// The holder may lock it again in a callee that locks it itself.
void AddRowLocked() {
  xal::LockGuard lock(ProcessMutex());
  AddRow();
}

void AddTwoRows() {
  xal::UniqueLock lock(ProcessMutex());
  AddRow();
  AddRowLocked();
}

// A callback that runs with the process-wide mutex held by whoever calls it.
void OnDispatch() {
  ProcessMutex().AssertHeld();
  AddRow();
}

// A leaf lock nested inside the process-wide one.
xal::Mutex queueMutex XAL_ACQUIRED_AFTER(processMutex);
int queued XAL_GUARDED_BY(queueMutex) = 0;

void Nested() {
  xal::LockGuard outer(ProcessMutex());
  xal::LockGuard inner(queueMutex);
  ++queued;
  AddRow();
}

void Adopted() {
  queueMutex.lock();
  xal::LockGuard lock(queueMutex, std::adopt_lock);
  ++queued;
}

class Queue {
 public:
  void Push(int v) XAL_EXCLUDES(mu_) {
    xal::LockGuard lock(mu_);
    items_.push_back(v);
    nonEmpty_.notify_one();
  }

  int Pop() XAL_EXCLUDES(mu_) {
    xal::UniqueLock lock(mu_);
    while (items_.empty()) lock.Wait(nonEmpty_);
    return Take();
  }

  int PopWhenReady() XAL_EXCLUDES(mu_) {
    xal::UniqueLock lock(mu_);
    lock.Wait(nonEmpty_, [this]() XAL_REQUIRES(mu_) { return !items_.empty(); });
    return Take();
  }

  bool PopWithin(std::chrono::milliseconds timeout, int* out) XAL_EXCLUDES(mu_) {
    xal::UniqueLock lock(mu_);
    if (!lock.WaitFor(nonEmpty_, timeout, [this]() XAL_REQUIRES(mu_) { return !items_.empty(); })) return false;
    *out = Take();
    return true;
  }

  // Gives the mutex up around work that must not run under it.
  int PopOutside() XAL_EXCLUDES(mu_) {
    xal::UniqueLock lock(mu_);
    if (items_.empty()) return 0;
    int v = Take();
    lock.unlock();
    v *= 2;
    lock.lock();
    items_.push_back(v);
    return v;
  }

  // Takes the mutex only on the path that needs it.
  size_t SizeIfFree() XAL_EXCLUDES(mu_) {
    xal::UniqueLock lock(mu_, std::defer_lock);
    if (!lock.try_lock()) return 0;
    return items_.size();
  }

 private:
  int Take() XAL_REQUIRES(mu_) {
    int v = items_.front();
    items_.pop_front();
    return v;
  }

  xal::Mutex mu_;
  std::condition_variable nonEmpty_;
  std::deque<int> items_ XAL_GUARDED_BY(mu_);
};

// boost::condition_variable waits with boost::unique_lock<boost::mutex>.
class Gate {
 public:
  void Open() {
    xal::LockGuard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  void WaitOpen() {
    xal::UniqueLock lock(mu_);
    while (!open_) lock.Wait(opened_);
  }

 private:
  xal::BasicMutex<boost::mutex, boost::unique_lock> mu_;
  boost::condition_variable opened_;
  bool open_ XAL_GUARDED_BY(mu_) = false;
};

class Settings {
 public:
  int Read() {
    xal::SharedLock lock(rw_);
    return value_ + *shared_;
  }
  int ReadLater() {
    xal::SharedLock lock(rw_, std::defer_lock);
    lock.lock();
    return value_;
  }
  int ReadHeld() XAL_REQUIRES_SHARED(rw_) { return value_; }
  int ReadThrough() {
    xal::SharedLock lock(rw_);
    return ReadHeld();
  }
  void Write(int v) {
    xal::UniqueLock lock(rw_);
    value_ = v;
    *shared_ = v;
  }

 private:
  xal::BasicSharedMutex<boost::shared_mutex> rw_;
  int value_ XAL_GUARDED_BY(rw_) = 0;
  int* shared_ XAL_PT_GUARDED_BY(rw_) = nullptr;
};

class StdSettings {
 public:
  int Read() {
    xal::SharedLock lock(rw_);
    return value_;
  }
  void Write(int v) {
    xal::LockGuard lock(rw_);
    value_ = v;
  }

 private:
  xal::SharedMutex rw_;
  int value_ XAL_GUARDED_BY(rw_) = 0;
};

}  // namespace

void UseAll() {
  AddTwoRows();
  Nested();
  Adopted();
  {
    xal::LockGuard lock(ProcessMutex());
    OnDispatch();
  }
  Queue q;
  q.Push(1);
  int v = q.Pop() + q.PopWhenReady() + q.PopOutside() + static_cast<int>(q.SizeIfFree());
  q.PopWithin(std::chrono::milliseconds(0), &v);
  Gate g;
  g.Open();
  g.WaitOpen();
  Settings s;
  s.Write(v);
  v = s.Read() + s.ReadLater() + s.ReadThrough();
  StdSettings t;
  t.Write(v);
  (void)t.Read();
}
