// Lock rules the compiler checks: clang's thread-safety attributes, and the mutexes and scoped
// locks that carry them.
//
// Contract: with clang and -Wthread-safety, a member marked XAL_GUARDED_BY(mu) may be touched
// only while mu is held, a function marked XAL_REQUIRES(mu) called only with mu held, and so on;
// a broken rule is a compile-time warning. With any other compiler the macros expand to nothing.
// The wrappers behave exactly as the mutex and lock they wrap (std:: or boost::, plain,
// recursive or shared): they add no state and no work. The analysis sees only these wrappers:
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
#pragma once

#include <mutex>
#include <shared_mutex>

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

// A mutex of type Native (std::mutex, std::recursive_mutex, boost::mutex,
// boost::recursive_mutex, ...) as a capability. NativeLock is the unique lock its condition
// variables wait with: std::unique_lock for std::condition_variable(_any) and
// boost::condition_variable_any; boost::unique_lock for boost::condition_variable.
template <class Native, template <class> class NativeLock = std::unique_lock>
class XAL_CAPABILITY("mutex") BasicMutex {
 public:
  using NativeType = Native;
  using NativeUniqueLock = NativeLock<Native>;

  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() XAL_ACQUIRE() { native_.lock(); }
  void unlock() XAL_RELEASE() { native_.unlock(); }
  bool try_lock() XAL_TRY_ACQUIRE(true) { return native_.try_lock(); }

  // The calling thread holds the mutex (a callback run under it, say): from here on the
  // analysis counts it as held. Checks nothing at run time.
  void AssertHeld() const XAL_ASSERT_CAPABILITY(this) {}

  // The mutex itself, for code that takes the plain type; the analysis does not follow it.
  Native& NativeMutex() { return native_; }

 private:
  Native native_;
};

// A reader-writer mutex (std::shared_mutex, boost::shared_mutex) as a capability: exclusive
// with lock(), shared with lock_shared().
template <class Native>
class XAL_CAPABILITY("mutex") BasicSharedMutex {
 public:
  using NativeType = Native;
  using NativeUniqueLock = std::unique_lock<Native>;

  BasicSharedMutex() = default;
  BasicSharedMutex(const BasicSharedMutex&) = delete;
  BasicSharedMutex& operator=(const BasicSharedMutex&) = delete;

  void lock() XAL_ACQUIRE() { native_.lock(); }
  void unlock() XAL_RELEASE() { native_.unlock(); }
  bool try_lock() XAL_TRY_ACQUIRE(true) { return native_.try_lock(); }
  void lock_shared() XAL_ACQUIRE_SHARED() { native_.lock_shared(); }
  void unlock_shared() XAL_RELEASE_SHARED() { native_.unlock_shared(); }
  bool try_lock_shared() XAL_TRY_ACQUIRE_SHARED(true) { return native_.try_lock_shared(); }

  void AssertHeld() const XAL_ASSERT_CAPABILITY(this) {}
  void AssertReaderHeld() const XAL_ASSERT_SHARED_CAPABILITY(this) {}

  Native& NativeMutex() { return native_; }

 private:
  Native native_;
};

// A mutex that is the native one (derives from it) and a capability: for a mutex that plain
// native locks (boost::unique_lock, std::lock_guard, ...) must still take, which the analysis
// then does not see. The shared members exist only for a native that has them.
template <class Native, template <class> class NativeLock = std::unique_lock>
class XAL_CAPABILITY("mutex") NativeBasedMutex : public Native {
 public:
  using NativeType = Native;
  using NativeUniqueLock = NativeLock<Native>;

  void lock() XAL_ACQUIRE() { Native::lock(); }
  void unlock() XAL_RELEASE() { Native::unlock(); }
  bool try_lock() XAL_TRY_ACQUIRE(true) { return Native::try_lock(); }
  void lock_shared() XAL_ACQUIRE_SHARED() { Native::lock_shared(); }
  void unlock_shared() XAL_RELEASE_SHARED() { Native::unlock_shared(); }
  bool try_lock_shared() XAL_TRY_ACQUIRE_SHARED(true) { return Native::try_lock_shared(); }

  void AssertHeld() const XAL_ASSERT_CAPABILITY(this) {}

  Native& NativeMutex() { return *this; }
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
  explicit UniqueLock(M& mu) XAL_ACQUIRE(mu) : lock_(mu.NativeMutex()) {}
  UniqueLock(M& mu, std::defer_lock_t) XAL_EXCLUDES(mu) : lock_(mu.NativeMutex(), std::defer_lock) {}
  UniqueLock(M& mu, std::adopt_lock_t) XAL_REQUIRES(mu) : lock_(mu.NativeMutex(), std::adopt_lock) {}
  ~UniqueLock() XAL_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() XAL_ACQUIRE() { lock_.lock(); }
  void unlock() XAL_RELEASE() { lock_.unlock(); }
  bool try_lock() XAL_TRY_ACQUIRE(true) { return lock_.try_lock(); }
  bool owns_lock() const { return lock_.owns_lock(); }

  // Waits on cv: the mutex is given up while waiting and held again on return, which the
  // analysis sees as held throughout.
  template <class CondVar>
  void Wait(CondVar& cv) {
    cv.wait(lock_);
  }
  template <class CondVar, class Predicate>
  void Wait(CondVar& cv, Predicate done) {
    cv.wait(lock_, done);
  }
  template <class CondVar, class Duration>
  auto WaitFor(CondVar& cv, const Duration& timeout) {
    return cv.wait_for(lock_, timeout);
  }
  template <class CondVar, class Duration, class Predicate>
  bool WaitFor(CondVar& cv, const Duration& timeout, Predicate done) {
    return cv.wait_for(lock_, timeout, done);
  }
  template <class CondVar, class TimePoint>
  auto WaitUntil(CondVar& cv, const TimePoint& deadline) {
    return cv.wait_until(lock_, deadline);
  }
  template <class CondVar, class TimePoint, class Predicate>
  bool WaitUntil(CondVar& cv, const TimePoint& deadline, Predicate done) {
    return cv.wait_until(lock_, deadline, done);
  }

  // The plain lock, for a wait these do not cover; the analysis does not follow it.
  typename M::NativeUniqueLock& NativeLock() { return lock_; }

 private:
  typename M::NativeUniqueLock lock_;
};

// Holds a shared mutex shared from construction (or, with std::defer_lock, from lock()) to
// destruction (std::shared_lock, boost::shared_lock).
template <class M>
class XAL_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(M& mu) XAL_ACQUIRE_SHARED(mu) : lock_(mu.NativeMutex()) {}
  SharedLock(M& mu, std::defer_lock_t) XAL_EXCLUDES(mu) : lock_(mu.NativeMutex(), std::defer_lock) {}
  ~SharedLock() XAL_RELEASE() {}
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  void lock() XAL_ACQUIRE_SHARED() { lock_.lock(); }
  void unlock() XAL_RELEASE() { lock_.unlock(); }
  bool owns_lock() const { return lock_.owns_lock(); }

 private:
  std::shared_lock<typename M::NativeType> lock_;
};

}  // namespace xal
