// Uses that break the lock rules: clang -Wthread-safety -Wthread-safety-beta reports each one
// as its "expected-warning" line says, and nothing else (thread_annotations_test.cc compiles it
// with -verify).
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/xallog/ThreadAnnotations.h"
#include "tests/platform/xallog/thread_annotations/ProcessMutex.h"

namespace {

void CallsWithoutTheLock() {
  // expected-warning@+1 {{calling function 'AddRow' requires holding mutex 'processMutex' exclusively}}
  AddRow();
}

void WritesWithoutTheLock() {
  // expected-warning@+1 {{writing variable 'cacheRows' requires holding mutex 'processMutex' exclusively}}
  cacheRows = 1;
}

// A plain boost lock over the process-wide mutex locks it at run time but holds nothing to the
// analysis.
void CallsUnderAPlainLock() {
  boost::unique_lock<boost::recursive_mutex> lock(ProcessMutex());
  // expected-warning@+1 {{calling function 'AddRow' requires holding mutex 'processMutex' exclusively}}
  AddRow();
}

xal::Mutex queueMutex XAL_ACQUIRED_AFTER(processMutex);

void TakesTheLeafFirst() {
  xal::LockGuard inner(queueMutex);
  // expected-warning@+1 {{mutex 'processMutex' must be acquired before 'queueMutex'}}
  xal::LockGuard outer(ProcessMutex());
}

class Queue {
 public:
  void PushUnlocked(int v) {
    // expected-warning@+1 {{reading variable 'items_' requires holding mutex 'mu_'}}
    items_.push_back(v);
  }

  // A predicate is a function of its own: without its annotation it holds nothing.
  void WaitUnannotated() {
    xal::UniqueLock lock(mu_);
    // expected-warning@+1 {{reading variable 'items_' requires holding mutex 'mu_'}}
    lock.Wait(nonEmpty_, [this] { return !items_.empty(); });
  }

  size_t ReadsAfterUnlock() {
    xal::UniqueLock lock(mu_);
    lock.unlock();
    // expected-warning@+1 {{reading variable 'items_' requires holding mutex 'mu_'}}
    return items_.size();
  }

  size_t ReadsDeferredUnlocked() {
    xal::UniqueLock lock(mu_, std::defer_lock);
    // expected-warning@+1 {{reading variable 'items_' requires holding mutex 'mu_'}}
    return items_.size();
  }

  size_t IgnoresTryLock() {
    xal::UniqueLock lock(mu_, std::defer_lock);
    lock.try_lock();
    // expected-warning@+1 {{reading variable 'items_' requires holding mutex 'mu_'}}
    return items_.size();
  }

  void LocksTwice() {
    xal::LockGuard first(mu_);
    // expected-warning@+1 {{acquiring mutex 'mu_' that is already held}}
    xal::LockGuard second(mu_);
  }

  void Flush() XAL_EXCLUDES(mu_) {}
  void FlushesUnderTheLock() {
    xal::LockGuard lock(mu_);
    // expected-warning@+1 {{cannot call function 'Flush' while mutex 'mu_' is held}}
    Flush();
  }

  // A std:: guard locks at run time but holds nothing to the analysis.
  void ClearsUnderStdGuard() {
    std::lock_guard<xal::Mutex> lock(mu_);
    // expected-warning@+1 {{reading variable 'items_' requires holding mutex 'mu_'}}
    items_.clear();
  }

  void LeavesLocked() {
    mu_.lock();
  }  // expected-warning {{mutex 'mu_' is still held at the end of function}}

 private:
  xal::Mutex mu_;
  std::condition_variable nonEmpty_;
  std::deque<int> items_ XAL_GUARDED_BY(mu_);
};

class Settings {
 public:
  void WritesUnderShared(int v) {
    xal::SharedLock lock(rw_);
    // expected-warning@+1 {{writing variable 'value_' requires holding mutex 'rw_' exclusively}}
    value_ = v;
  }
  void WritesThroughUnlocked() {
    // expected-warning@+1 {{writing the value pointed to by 'shared_' requires holding mutex 'rw_' exclusively}}
    *shared_ = 1;
  }
  int ReadHeld() XAL_REQUIRES_SHARED(rw_) { return value_; }
  int ReadsWithoutTheLock() {
    // expected-warning@+1 {{calling function 'ReadHeld' requires holding mutex 'rw_'}}
    return ReadHeld();
  }

 private:
  xal::SharedMutex rw_;
  int value_ XAL_GUARDED_BY(rw_) = 0;
  int* shared_ XAL_PT_GUARDED_BY(rw_) = nullptr;
};

}  // namespace

void UseAll() {
  CallsWithoutTheLock();
  WritesWithoutTheLock();
  CallsUnderAPlainLock();
  TakesTheLeafFirst();
  Queue q;
  q.PushUnlocked(1);
  q.WaitUnannotated();
  (void)(q.ReadsAfterUnlock() + q.ReadsDeferredUnlocked() + q.IgnoresTryLock());
  q.LocksTwice();
  q.FlushesUnderTheLock();
  q.ClearsUnderStdGuard();
  q.LeavesLocked();
  Settings s;
  s.WritesUnderShared(1);
  s.WritesThroughUnlocked();
  (void)s.ReadsWithoutTheLock();
}
