// The stand-ins' side of a device (DeviceWire.h): opening it at its path, calling it, and the
// choice between a device's socket and its in-process model.
//
// Contract: OpenDevice and CallDevice are plain calls on a descriptor used by one thread at a
// time; SharedDevice serialises the calls of a whole process on one connection (any thread).
// Every call ends by a deadline, ReplyTimeout from its start unless given: opening (a device
// that takes no opener yet, its backlog full, is tried again until then), sending, the reply,
// and in SharedDevice the turn behind another thread's call, all within that one bound; at the
// deadline it fails with ETIMEDOUT. StopDeviceCalls ends every such wait in progress at once
// and fails every later call at once, with ECANCELED. Opening a path where no socket is fails
// with ENOENT, one whose socket refuses with ENODEV, as opening an absent device does. A
// transport failure of a call (connection lost, time-out, a reply that is not one) closes the
// connection; SharedDevice opens it anew for the next call, and once at once when the
// connection turns out to have been closed by the device before the request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "platform/kdev/DeviceWire.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::kdev {

// Whether the stand-ins talk to their in-process models instead of the devices' sockets. A
// test installs the models by making one (a model's Instance()); a program that never does,
// as the daemon, reaches every device through its socket. Thread-safe.
bool InProcessModels();
void UseInProcessModels();

// $XAL_ROOT followed by the device's absolute path.
std::string RootedDevicePath(const char* path);

using Deadline = std::chrono::steady_clock::time_point;

// How long a call may take, from its start to its reply (default 10 s); tests shorten it.
std::chrono::milliseconds ReplyTimeout();
void SetReplyTimeout(std::chrono::milliseconds timeout);
// Now plus ReplyTimeout().
Deadline CallDeadline();

// The descriptor of the device at path (close-on-exec), or -1 with errno
// (ETIMEDOUT when the device took no opener by the deadline, ECANCELED after a stop).
int OpenDevice(const std::string& path, Deadline deadline);
int OpenDevice(const std::string& path);
// One request and its reply; false with *error (EPIPE, ECONNRESET for a connection the device
// closed before replying, ETIMEDOUT, EPROTO for a malformed reply, ECANCELED at a stop) when
// none came.
bool CallDevice(int fd, uint32_t command, const Bytes& payload, Reply* reply, int* error, Deadline deadline);
bool CallDevice(int fd, uint32_t command, const Bytes& payload, Reply* reply, int* error);

// The stop of the process's device calls: from StopDeviceCalls on, every wait of a call in
// progress ends and every call fails at once (ECANCELED), until ResumeDeviceCalls (tests).
// Thread-safe; the daemon stops them once at shutdown, after its apps' stops.
void StopDeviceCalls();
void ResumeDeviceCalls();
bool DeviceCallsStopped();

// The descriptors a stand-in opened at its device's socket, so that its calls and closes tell
// them from any other descriptor (EBADF). Thread-safe (one leaf mutex).
class DeviceSockets {
 public:
  // OpenDevice(path), the descriptor kept; -1 with errno.
  int Open(const std::string& path);
  bool Has(int fd) const;
  // Closes a kept descriptor; -1 with EBADF for any other.
  int Close(int fd);

 private:
  mutable xal::Mutex mu_;
  std::set<int> fds_ XAL_GUARDED_BY(mu_);
};

// A mutex taken by a deadline, as a capability of the lock analysis. Built on a mutex and a
// condition variable rather than std::timed_mutex, whose timed lock the thread sanitizer does
// not see (it then reports the unlock as one of an unlocked mutex).
class XAL_CAPABILITY("mutex") TimedMutex {
 public:
  void lock() XAL_ACQUIRE() {
    xal::UniqueLock state(state_);
    state.Wait(free_, [this]() XAL_REQUIRES(state_) { return !held_; });
    held_ = true;
  }
  void unlock() XAL_RELEASE() {
    {
      const xal::LockGuard state(state_);
      held_ = false;
    }
    free_.notify_one();
  }
  bool TryLockUntil(Deadline until) XAL_TRY_ACQUIRE(true) {
    xal::UniqueLock state(state_);
    if (!state.WaitUntil(free_, until, [this]() XAL_REQUIRES(state_) { return !held_; })) return false;
    held_ = true;
    return true;
  }

 private:
  xal::Mutex state_;
  std::condition_variable free_;
  bool held_ XAL_GUARDED_BY(state_) = false;
};

class SharedDevice {
 public:
  explicit SharedDevice(std::string path = {}) : path_(std::move(path)) {}
  ~SharedDevice();
  SharedDevice(const SharedDevice&) = delete;
  SharedDevice& operator=(const SharedDevice&) = delete;

  // The device's path; the next call closes a connection to another and opens this one. Never
  // waits for a call in progress.
  void SetPath(const std::string& path) XAL_EXCLUDES(pathMu_);
  std::string Path() const XAL_EXCLUDES(pathMu_);
  // Opens the device now (its connection is kept); false with *error.
  bool Open(int* error) XAL_EXCLUDES(mu_, pathMu_);
  // Calls the device, opening it first when needed; false with *error.
  bool Call(uint32_t command, const Bytes& payload, Reply* reply, int* error) XAL_EXCLUDES(mu_, pathMu_);

 private:
  // Keeps the connection only when it is to the current path, then opens one when none is.
  bool OpenLocked(Deadline deadline, int* error) XAL_REQUIRES(mu_) XAL_EXCLUDES(pathMu_);
  void CloseLocked() XAL_REQUIRES(mu_);

  // Held for the whole of a call: the calls' turns, taken by their deadlines.
  mutable TimedMutex mu_ XAL_ACQUIRED_BEFORE(pathMu_);
  mutable xal::Mutex pathMu_;  // leaf
  std::string path_ XAL_GUARDED_BY(pathMu_);
  std::string openedPath_ XAL_GUARDED_BY(mu_);
  int fd_ XAL_GUARDED_BY(mu_) = -1;
};

}  // namespace xal::kdev
