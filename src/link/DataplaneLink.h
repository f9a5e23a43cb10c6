// Kernel channel: how an app talks to one kernel datapath module. The owner hands it whole
// messages to send and receives whole messages through a callback; the channel opens the
// socket, reports when it goes up and down, and reopens it after a failure.
//
// Contract:
// - Framing of every kernel message, both directions: u16 type, u16 total length including
//   these 4 header bytes, both big-endian, then length - 4 bytes of body.
// - Send(msg, len) takes ownership of msg, a block of the C allocator, whatever it returns;
//   the length sent is the one in bytes 2-3. It never waits for the kernel. Messages go out
//   in the order they were handed over, on the connection that was up when they were handed
//   over: a message handed over while the channel is down, or still queued when the channel
//   goes down, is dropped (the owner re-sends its state when the channel comes up again).
// - The message callback runs on the channel's receive thread without any channel lock, once
//   per message; the buffer is valid during the call only.
// - The status callback reports kLinkUp after an open and kLinkDown after a connected channel
//   closed, strictly alternating, first up. It runs with the channel mutex held, on the thread
//   that opened or closed the channel; it may call Send but not Start, Stop or ScheduleReopen.
//   Lock order: channel mutex before the process-wide recursive mutex, so no one calls Start,
//   Stop or ScheduleReopen while holding the latter.
// - The probe, when set, is called by the reopen timer with the open descriptor under the
//   channel mutex; false closes the channel.
// - Lifetime: intrusively counted; the owner holds it by boost::intrusive_ptr before calling
//   Start, and the channel's two loops and its reopen timer hold it too. Stop ends the loops
//   and drops the timer; Start or ScheduleReopen revive them.
#pragma once

#include <functional>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "runtime/RefCount.h"

namespace Havlo {

class DataplaneLink : public RefCounter<DataplaneLink> {
 public:
  enum LinkStatus : int {
    kLinkUp = 0,
    kLinkDown = 1,
  };

  using MessageCallback = std::function<void(const unsigned char* msg, int len)>;
  using StatusCallback = std::function<void(DataplaneLink* link, LinkStatus status)>;
  using ProbeCallback = std::function<bool(int fd)>;

  ~DataplaneLink() override = default;

  // Opens the channel (reporting up when it opens), arms the reopen timer and starts the send
  // and receive loops. True unless the loops could not be started.
  virtual bool Start() XAL_EXCLUDES(processMutex) = 0;
  // Drops the reopen timer, closes the channel (reporting down if it was up) and ends the loops.
  virtual void Stop() XAL_EXCLUDES(processMutex) = 0;
  // Arms a new reopen timer (and revives the loops of a stopped channel); opens nothing itself.
  virtual void ScheduleReopen() XAL_EXCLUDES(processMutex) = 0;
  // Queues msg for the kernel; false when it was dropped (channel down or queue full).
  virtual bool Send(const void* msg, unsigned len) = 0;

 protected:
  DataplaneLink(MessageCallback onMessage, StatusCallback onStatus, ProbeCallback probe)
      : onMessage_(std::move(onMessage)), onStatus_(std::move(onStatus)), probe_(std::move(probe)) {}

  MessageCallback onMessage_;
  StatusCallback onStatus_;
  ProbeCallback probe_;
  // The channel mutex: open, close, probe and status callback.
  xal::Mutex mutex_ XAL_ACQUIRED_BEFORE(processMutex);
};

}  // namespace Havlo
