// Lock rules the compiler checks: clang's thread-safety attributes, and the mutexes and scoped
// locks that carry them.
//
// Contract: with clang and -Wthread-safety, a member marked XAL_GUARDED_BY(mu) may be touched
// only while mu is held, a function marked XAL_REQUIRES(mu) called only with mu held, and so on;
// a broken rule is a compile-time warning. With any other compiler the macros expand to nothing.
// The wrappers behave exactly as the mutex and lock they wrap (std:: or boost::, plain,
// recursive or shared); with XAL_LOCK_OWNER_CHECKS=0 they add no state and no work (see the
// owner checks below). The analysis sees only these wrappers:
// a std::lock_guard over a wrapped mutex locks it at run time but, to the analysis, holds
// nothing. The analysis is per function and does not count recursion: a recursive mutex may
// be locked again by a callee that locks it itself, not twice in one function.
//
//   class Queue {
//     void Push(int v) XAL_EXCLUDES(mu_) {
//       xal::LockGuard lock(mu_);
//       items_.push_back(v);
//     }
//     int Pop() XAL_EXCLUDES(mu_) {
//       xal::UniqueLock lock(mu_);
//       while (items_.empty()) lock.Wait(nonEmpty_);
//       ...
//     }
//     xal::Mutex mu_;
//     std::condition_variable nonEmpty_;
//     std::deque<int> items_ XAL_GUARDED_BY(mu_);
//   };
//
// A condition-variable wait keeps the lock held as far as the analysis sees; its predicate, a
// function of its own to the analysis, says what it needs: [this]() XAL_REQUIRES(mu_) {...}.
//
// A mutex reached through a function (the process-wide one) is named for the analysis by a
// declaration that is never defined, since attributes are not evaluated; lock orders need it:
//   extern ProcessMutexType processMutex;
//   ProcessMutexType& ProcessMutex() XAL_RETURN_CAPABILITY(processMutex);
//   int rows XAL_GUARDED_BY(processMutex);
//   xal::Mutex queueMutex XAL_ACQUIRED_AFTER(processMutex);
//
// Owner checks (XAL_LOCK_OWNER_CHECKS=1, which the build sets in the sanitizer and debug trees):
// each mutex records the thread that holds it exclusively and how many times over (a recursive
// native), each thread the mutexes it holds shared, and AssertHeld / AssertReaderHeld end the
// process when the calling thread does not hold the mutex, naming the caller's file, line and
// function; so does an unlock by a thread the record does not name. Only the wrappers' own
// locks count: one taken through NativeMutex() or a plain native lock over a native-based
// mutex is not recorded. A wait of UniqueLock gives the record up with the mutex and takes it
// back with it, its predicate running with the record held. With XAL_LOCK_OWNER_CHECKS=0 (the
// optimised trees) the wrappers are the size of what they wrap and the asserts compile to
// nothing.
#pragma once

#include <mutex>
#include <shared_mutex>

#ifndef XAL_LOCK_OWNER_CHECKS
#define XAL_LOCK_OWNER_CHECKS 0
#endif

#if XAL_LOCK_OWNER_CHECKS
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#endif

#if defined(__clang__)
#define XAL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define XAL_THREAD_ANNOTATION(x)
#endif

// A type whose objects are capabilities (a mutex); a scoped type that holds one while it lives.
#define XAL_CAPABILITY(name) XAL_THREAD_ANNOTATION(capability(name))
#define XAL_SCOPED_CAPABILITY XAL_THREAD_ANNOTATION(scoped_lockable)
// Data: read and written only with the capability held (shared suffices to read); for a
// pointer, the data it points to.
#define XAL_GUARDED_BY(x) XAL_THREAD_ANNOTATION(guarded_by(x))
#define XAL_PT_GUARDED_BY(x) XAL_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock order between capabilities (checked by clang's -Wthread-safety-beta).
#define XAL_ACQUIRED_BEFORE(...) XAL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define XAL_ACQUIRED_AFTER(...) XAL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// Functions: what the caller must hold, or must not hold, on entry.
#define XAL_REQUIRES(...) XAL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define XAL_REQUIRES_SHARED(...) XAL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define XAL_EXCLUDES(...) XAL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Functions: what they take or give up (no argument: the object itself).
#define XAL_ACQUIRE(...) XAL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define XAL_ACQUIRE_SHARED(...) XAL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define XAL_RELEASE(...) XAL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define XAL_RELEASE_SHARED(...) XAL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define XAL_RELEASE_GENERIC(...) XAL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The first argument is the return value that means "acquired".
#define XAL_TRY_ACQUIRE(...) XAL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define XAL_TRY_ACQUIRE_SHARED(...) XAL_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// Functions: after the call the capability counts as held (a check, or the caller's word).
#define XAL_ASSERT_CAPABILITY(x) XAL_THREAD_ANNOTATION(assert_capability(x))
#define XAL_ASSERT_SHARED_CAPABILITY(x) XAL_THREAD_ANNOTATION(assert_shared_capability(x))
// Functions: the capability they return a reference to.
#define XAL_RETURN_CAPABILITY(x) XAL_THREAD_ANNOTATION(lock_returned(x))
// A function the analysis leaves out (a hand-over it cannot follow; say why beside it).
#define XAL_NO_THREAD_SAFETY_ANALYSIS XAL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace xal {

namespace lockcheck {

#if XAL_LOCK_OWNER_CHECKS

// Where a claim was made: by default, the caller of the function that takes it last.
struct CallSite {
  constexpr CallSite(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                     const char* function = __builtin_FUNCTION()) noexcept
      : file(file), line(line), function(function) {}
  const char* file;
  int line;
  const char* function;
};

// Ends the process: the calling thread does `what` to the mutex at mu without holding it.
[[noreturn]] inline void NotHeld(const void* mu, const char* what, const char* state, const CallSite* at) {
  if (at != nullptr) {
    std::fprintf(stderr, "%s:%d: %s: %s mutex %p, which the calling thread does not hold (%s)\n", at->file,
                 at->line, at->function, what, mu, state);
  } else {
    std::fprintf(stderr, "a thread %s mutex %p, which it does not hold (%s)\n", what, mu, state);
  }
  std::fflush(stderr);
  std::abort();
}

// The thread that holds a mutex exclusively, and how many times over. Written by the holder
// only, while the native mutex is held; read by any thread.
class OwnerRecord {
 public:
  void Locked() noexcept {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    depth_ = 1;
    owner_.store(self, std::memory_order_relaxed);
  }
  void Unlocking(const void* mu) noexcept {
    if (!HeldBy(std::this_thread::get_id())) NotHeld(mu, "unlocks", State(), nullptr);
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  bool HeldBy(std::thread::id thread) const noexcept {
    return thread != std::thread::id() && owner_.load(std::memory_order_relaxed) == thread;
  }
  void Check(const void* mu, const CallSite& at) const noexcept {
    if (!HeldBy(std::this_thread::get_id())) NotHeld(mu, "asserts it holds", State(), &at);
  }
  const char* State() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::thread::id() ? "no thread holds it"
                                                                        : "another thread holds it";
  }

 private:
  std::atomic<std::thread::id> owner_{};
  unsigned long depth_ = 0;
};

// The mutexes the calling thread holds shared, once per hold.
inline std::vector<const void*>& ReadHolds() {
  thread_local std::vector<const void*> holds;
  return holds;
}
inline void ReadLocked(const void* mu) { ReadHolds().push_back(mu); }
inline bool ReadHeldHere(const void* mu) {
  const auto& holds = ReadHolds();
  return std::find(holds.begin(), holds.end(), mu) != holds.end();
}
inline void ReadUnlocking(const void* mu) {
  auto& holds = ReadHolds();
  const auto it = std::find(holds.rbegin(), holds.rend(), mu);
  if (it == holds.rend()) NotHeld(mu, "gives up a shared hold of", "it holds it not shared", nullptr);
  holds.erase(std::next(it).base());
}
inline void CheckRead(const void* mu, const OwnerRecord& owner, const CallSite& at) {
  if (!owner.HeldBy(std::this_thread::get_id()) && !ReadHeldHere(mu)) {
    NotHeld(mu, "asserts it reads under", owner.State(), &at);
  }
}

// A unique lock's share of its mutex's record. A condition wait gives it up before the native
// lock is given up and takes it back once the native lock is held again.
class HeldRecord {
 public:
  HeldRecord(OwnerRecord& owner, const void* mu) noexcept : owner_(&owner), mu_(mu) {}
  void Locked() noexcept { owner_->Locked(); }
  void Unlocking() noexcept { owner_->Unlocking(mu_); }
  void GiveUpForWait() noexcept {
    if (waiting_) return;
    owner_->Unlocking(mu_);
    waiting_ = true;
  }
  void TakeBackAfterWait() noexcept {
    if (!waiting_) return;
    waiting_ = false;
    owner_->Locked();
  }
  // The predicate of a condition wait, run with the record held; false gives it up for the
  // wait that follows.
  template <class Predicate>
  auto Guarded(Predicate& done) {
    // The wrapped predicate says what it needs itself.
    return [this, &done]() XAL_NO_THREAD_SAFETY_ANALYSIS {
      TakeBackAfterWait();
      if (done()) return true;
      GiveUpForWait();
      return false;
    };
  }

 private:
  OwnerRecord* owner_;
  const void* mu_;
  bool waiting_ = false;
};

#else

struct CallSite {};

class OwnerRecord {
 public:
  void Locked() noexcept {}
  void Unlocking(const void*) noexcept {}
  void Check(const void*, const CallSite&) const noexcept {}
};

inline void ReadLocked(const void*) {}
inline void ReadUnlocking(const void*) {}
inline void CheckRead(const void*, const OwnerRecord&, const CallSite&) {}

class HeldRecord {
 public:
  HeldRecord(OwnerRecord&, const void*) noexcept {}
  void Locked() noexcept {}
  void Unlocking() noexcept {}
  void GiveUpForWait() noexcept {}
  void TakeBackAfterWait() noexcept {}
  template <class Predicate>
  Predicate& Guarded(Predicate& done) {
    return done;
  }
};

#endif

// Takes the record back when a wait returns or throws.
class WaitEnd {
 public:
  explicit WaitEnd(HeldRecord& held) noexcept : held_(held) {}
  ~WaitEnd() { held_.TakeBackAfterWait(); }
  WaitEnd(const WaitEnd&) = delete;
  WaitEnd& operator=(const WaitEnd&) = delete;

 private:
  HeldRecord& held_;
};

}  // namespace lockcheck

template <class M>
class UniqueLock;

// A mutex of type Native (std::mutex, std::recursive_mutex, boost::mutex,
// boost::recursive_mutex, std::shared_mutex, boost::shared_mutex, ...) as a capability.
// NativeLock is the unique lock its condition variables wait with: std::unique_lock for
// std::condition_variable(_any) and boost::condition_variable_any; boost::unique_lock for
// boost::condition_variable.
template <class Native, template <class> class NativeLock = std::unique_lock>
class XAL_CAPABILITY("mutex") BasicMutex {
 public:
  using NativeType = Native;
  using NativeUniqueLock = NativeLock<Native>;

  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() XAL_ACQUIRE() {
    native_.lock();
    owner_.Locked();
  }
  void unlock() XAL_RELEASE() {
    owner_.Unlocking(this);
    native_.unlock();
  }
  bool try_lock() XAL_TRY_ACQUIRE(true) {
    if (!native_.try_lock()) return false;
    owner_.Locked();
    return true;
  }
  // The shared members exist only for a reader-writer native (std::shared_mutex,
  // boost::shared_mutex): exclusive with lock(), shared with lock_shared().
  void lock_shared() XAL_ACQUIRE_SHARED() {
    native_.lock_shared();
    lockcheck::ReadLocked(this);
  }
  void unlock_shared() XAL_RELEASE_SHARED() {
    lockcheck::ReadUnlocking(this);
    native_.unlock_shared();
  }
  bool try_lock_shared() XAL_TRY_ACQUIRE_SHARED(true) {
    if (!native_.try_lock_shared()) return false;
    lockcheck::ReadLocked(this);
    return true;
  }

  // The calling thread holds the mutex (a callback run under it, say): from here on the
  // analysis counts it as held, and with the owner checks the process ends if it is not.
  void AssertHeld(lockcheck::CallSite at = {}) const XAL_ASSERT_CAPABILITY(this) { owner_.Check(this, at); }
  // Held shared or exclusively by the calling thread.
  void AssertReaderHeld(lockcheck::CallSite at = {}) const XAL_ASSERT_SHARED_CAPABILITY(this) {
    lockcheck::CheckRead(this, owner_, at);
  }
#if XAL_LOCK_OWNER_CHECKS
  // Whether the record names thread as the holder.
  bool HeldBy(std::thread::id thread) const { return owner_.HeldBy(thread); }
#endif

  // The mutex itself, for code that takes the plain type; the analysis does not follow it,
  // nor do the owner checks.
  Native& NativeMutex() { return native_; }

 private:
  template <class M>
  friend class UniqueLock;

  Native native_;
  [[no_unique_address]] lockcheck::OwnerRecord owner_;
};

// A reader-writer mutex (std::shared_mutex, boost::shared_mutex): the same capability.
template <class Native>
using BasicSharedMutex = BasicMutex<Native>;

// A mutex that is the native one (derives from it) and a capability: for a mutex that plain
// native locks (boost::unique_lock, std::lock_guard, ...) must still take, which the analysis
// then does not see, nor the owner checks. The shared members exist only for a native that
// has them.
template <class Native, template <class> class NativeLock = std::unique_lock>
class XAL_CAPABILITY("mutex") NativeBasedMutex : public Native {
 public:
  using NativeType = Native;
  using NativeUniqueLock = NativeLock<Native>;

  void lock() XAL_ACQUIRE() {
    Native::lock();
    owner_.Locked();
  }
  void unlock() XAL_RELEASE() {
    owner_.Unlocking(this);
    Native::unlock();
  }
  bool try_lock() XAL_TRY_ACQUIRE(true) {
    if (!Native::try_lock()) return false;
    owner_.Locked();
    return true;
  }
  void lock_shared() XAL_ACQUIRE_SHARED() {
    Native::lock_shared();
    lockcheck::ReadLocked(this);
  }
  void unlock_shared() XAL_RELEASE_SHARED() {
    lockcheck::ReadUnlocking(this);
    Native::unlock_shared();
  }
  bool try_lock_shared() XAL_TRY_ACQUIRE_SHARED(true) {
    if (!Native::try_lock_shared()) return false;
    lockcheck::ReadLocked(this);
    return true;
  }

  void AssertHeld(lockcheck::CallSite at = {}) const XAL_ASSERT_CAPABILITY(this) { owner_.Check(this, at); }
  // Held shared or exclusively by the calling thread (a shared native).
  void AssertReaderHeld(lockcheck::CallSite at = {}) const XAL_ASSERT_SHARED_CAPABILITY(this) {
    lockcheck::CheckRead(this, owner_, at);
  }
#if XAL_LOCK_OWNER_CHECKS
  bool HeldBy(std::thread::id thread) const { return owner_.HeldBy(thread); }
#endif

  Native& NativeMutex() { return *this; }

 private:
  template <class M>
  friend class UniqueLock;

  [[no_unique_address]] lockcheck::OwnerRecord owner_;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;
using SharedMutex = BasicSharedMutex<std::shared_mutex>;

// Holds the mutex from construction to destruction (std::lock_guard, boost::lock_guard,
// boost::mutex::scoped_lock). With std::adopt_lock it takes over a mutex the caller locked.
template <class M>
class XAL_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& mu) XAL_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  LockGuard(M& mu, std::adopt_lock_t) XAL_REQUIRES(mu) : mu_(mu) {}
  ~LockGuard() XAL_RELEASE() { mu_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& mu_;
};

// Holds the mutex exclusively from construction (or, with std::defer_lock, from lock()) and
// may give it up and take it again; releases it at destruction if held (std::unique_lock,
// boost::unique_lock). Waits on condition variables.
template <class M>
class XAL_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(M& mu) XAL_ACQUIRE(mu) : lock_(mu.NativeMutex()), held_(mu.owner_, &mu) { held_.Locked(); }
  UniqueLock(M& mu, std::defer_lock_t) XAL_EXCLUDES(mu)
      : lock_(mu.NativeMutex(), std::defer_lock), held_(mu.owner_, &mu) {}
  UniqueLock(M& mu, std::adopt_lock_t) XAL_REQUIRES(mu)
      : lock_(mu.NativeMutex(), std::adopt_lock), held_(mu.owner_, &mu) {}
  ~UniqueLock() XAL_RELEASE() {
    if (lock_.owns_lock()) held_.Unlocking();
  }
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() XAL_ACQUIRE() {
    lock_.lock();
    held_.Locked();
  }
  void unlock() XAL_RELEASE() {
    held_.Unlocking();
    lock_.unlock();
  }
  bool try_lock() XAL_TRY_ACQUIRE(true) {
    if (!lock_.try_lock()) return false;
    held_.Locked();
    return true;
  }
  bool owns_lock() const { return lock_.owns_lock(); }

  // Waits on cv: the mutex is given up while waiting and held again on return, which the
  // analysis sees as held throughout. A predicate runs with the mutex held.
  template <class CondVar>
  void Wait(CondVar& cv) {
    const lockcheck::WaitEnd end(held_);
    held_.GiveUpForWait();
    cv.wait(lock_);
  }
  template <class CondVar, class Predicate>
  void Wait(CondVar& cv, Predicate done) {
    const lockcheck::WaitEnd end(held_);
    cv.wait(lock_, held_.Guarded(done));
  }
  template <class CondVar, class Duration>
  auto WaitFor(CondVar& cv, const Duration& timeout) {
    const lockcheck::WaitEnd end(held_);
    held_.GiveUpForWait();
    return cv.wait_for(lock_, timeout);
  }
  template <class CondVar, class Duration, class Predicate>
  bool WaitFor(CondVar& cv, const Duration& timeout, Predicate done) {
    const lockcheck::WaitEnd end(held_);
    return cv.wait_for(lock_, timeout, held_.Guarded(done));
  }
  template <class CondVar, class TimePoint>
  auto WaitUntil(CondVar& cv, const TimePoint& deadline) {
    const lockcheck::WaitEnd end(held_);
    held_.GiveUpForWait();
    return cv.wait_until(lock_, deadline);
  }
  template <class CondVar, class TimePoint, class Predicate>
  bool WaitUntil(CondVar& cv, const TimePoint& deadline, Predicate done) {
    const lockcheck::WaitEnd end(held_);
    return cv.wait_until(lock_, deadline, held_.Guarded(done));
  }

  // The plain lock, for a wait these do not cover; the analysis does not follow it, nor do
  // the owner checks (a wait on it keeps the record held).
  typename M::NativeUniqueLock& NativeLock() { return lock_; }

 private:
  typename M::NativeUniqueLock lock_;
  [[no_unique_address]] lockcheck::HeldRecord held_;
};

// Holds a shared mutex shared from construction (or, with std::defer_lock, from lock()) to
// destruction (std::shared_lock, boost::shared_lock).
template <class M>
class XAL_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(M& mu) XAL_ACQUIRE_SHARED(mu) : lock_(mu) {}
  SharedLock(M& mu, std::defer_lock_t) XAL_EXCLUDES(mu) : lock_(mu, std::defer_lock) {}
  ~SharedLock() XAL_RELEASE() {}
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  void lock() XAL_ACQUIRE_SHARED() { lock_.lock(); }
  void unlock() XAL_RELEASE() { lock_.unlock(); }
  bool owns_lock() const { return lock_.owns_lock(); }

 private:
  // Over the wrapper, whose shared members keep the owner checks' record.
  std::shared_lock<M> lock_;
};

#if !XAL_LOCK_OWNER_CHECKS
// Without the owner checks the wrappers are what they wrap.
static_assert(sizeof(Mutex) == sizeof(std::mutex));
static_assert(sizeof(RecursiveMutex) == sizeof(std::recursive_mutex));
static_assert(sizeof(SharedMutex) == sizeof(std::shared_mutex));
static_assert(sizeof(NativeBasedMutex<std::recursive_mutex>) == sizeof(std::recursive_mutex));
static_assert(sizeof(UniqueLock<Mutex>) == sizeof(std::unique_lock<std::mutex>));
static_assert(sizeof(UniqueLock<NativeBasedMutex<std::recursive_mutex>>) == sizeof(std::unique_lock<std::recursive_mutex>));
#endif

}  // namespace xal
