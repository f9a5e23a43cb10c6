// The stand-ins' side of a device (DeviceWire.h): opening it at its path, calling it, and the
// choice between a device's socket and its in-process model.
//
// Contract: OpenDevice and CallDevice are plain calls on a descriptor used by one thread at a
// time; SharedDevice serialises the calls of a whole process on one connection (any thread,
// one leaf mutex). A call waits at most ReplyTimeout for its reply. Opening a path where no
// socket is fails with ENOENT, one whose socket refuses with ENODEV, as opening an absent
// device does. A transport failure of a call (connection lost, time-out, a reply that is not
// one) closes the connection; SharedDevice opens it anew for the next call, and once at once
// when the connection turns out to have been closed by the device before the request.
#pragma once

#include <chrono>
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

// The descriptor of the device at path (close-on-exec), or -1 with errno.
int OpenDevice(const std::string& path);
// One request and its reply; false with *error (EPIPE, ECONNRESET for a connection the device
// closed before replying, ETIMEDOUT, EPROTO for a malformed reply) when none came.
bool CallDevice(int fd, uint32_t command, const Bytes& payload, Reply* reply, int* error);

// How long a call waits for its reply (default 10 s); tests shorten it.
std::chrono::milliseconds ReplyTimeout();
void SetReplyTimeout(std::chrono::milliseconds timeout);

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

class SharedDevice {
 public:
  explicit SharedDevice(std::string path = {}) : path_(std::move(path)) {}
  ~SharedDevice();
  SharedDevice(const SharedDevice&) = delete;
  SharedDevice& operator=(const SharedDevice&) = delete;

  // The device's path; a new one closes the connection to the old.
  void SetPath(const std::string& path);
  std::string Path() const;
  // Opens the device now (its connection is kept); false with *error.
  bool Open(int* error);
  // Calls the device, opening it first when needed; false with *error.
  bool Call(uint32_t command, const Bytes& payload, Reply* reply, int* error);

 private:
  bool OpenLocked(int* error) XAL_REQUIRES(mu_);
  void CloseLocked() XAL_REQUIRES(mu_);

  mutable xal::Mutex mu_;
  std::string path_ XAL_GUARDED_BY(mu_);
  int fd_ XAL_GUARDED_BY(mu_) = -1;
};

}  // namespace xal::kdev
