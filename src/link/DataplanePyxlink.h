// The kernel channel over a socket of the kernel's link family (27, "AF_PYXLINK"), connected
// by name to one kernel endpoint (platform/pyxlink). See DataplaneLink.h for the contract.
//
// Threads: the send loop and the receive loop are long-lived items of the work group; the
// reopen timer runs on the main shared event loop every RetryInterval() (5 s). The socket of
// one connection is shared by the loops while they use it and closed when the last user lets
// go, so a close and reopen in between never lets a loop touch the next connection's
// descriptor. Locks: the channel mutex (open, close, probe, status callback), then leaf locks
// for the current socket, the loops' state, the timer and the send queue. No message callback
// starts once Stop has begun, and Stop returns only after one in progress has returned (so its
// owner may be released at once); Stop must therefore not be called with a lock the callback
// takes (the config apps' callbacks take the process-wide mutex). After Stop nothing opens the
// channel, not even a reopen timer callback already running, until Start or ScheduleReopen.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/DataplaneLink.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/OneShotTimer.h"

namespace Havlo {

class DataplanePyxlink : public DataplaneLink {
 public:
  // What may wait in the send queue, in messages and in bytes; beyond either Send drops and
  // logs. A full sync of a large node sends hundreds of thousands of messages in a burst, which
  // wait here while the datapath catches up: the bounds only keep a datapath that stops
  // reading from taking the agent's memory.
  static constexpr unsigned kDefaultSendQueueCapacity = 1u << 22;
  static constexpr size_t kDefaultSendQueueBytes = size_t(256) << 20;

  // Opens nothing. bufSize sets both socket buffers and bounds the length of an incoming
  // message (a longer one is read and dropped).
  DataplanePyxlink(const std::string& channelName, MessageCallback onMessage, StatusCallback onStatus,
                   ProbeCallback probe, unsigned bufSize, unsigned sendQueueCapacity = kDefaultSendQueueCapacity,
                   size_t sendQueueBytes = kDefaultSendQueueBytes);
  ~DataplanePyxlink() override;

  bool Start() override XAL_EXCLUDES(processMutex);
  void Stop() override XAL_EXCLUDES(processMutex);
  void ScheduleReopen() override XAL_EXCLUDES(processMutex);
  bool Send(const void* msg, unsigned len) override;

  const std::string& ChannelName() const { return name_; }
  bool Connected() const { return IsOpenEpoch(epoch_.load()); }

  // Inside a SendCork (runtime/SendCork.h) Send leaves the sleeping send loop asleep until the
  // cork closes or this many messages wait, whichever comes first.
  static constexpr size_t kCorkedWakeBatch = 64;

  // The reopen period and the loops' back-off while closed; 5 s unless a test sets it.
  static void SetRetryInterval(std::chrono::microseconds interval);
  static std::chrono::microseconds RetryInterval();

  // How long the rest of a message may take once its first byte is read; 2 s unless a test
  // sets it. A message still short then is logged and dropped, and the channel reopened (the
  // stream can no longer be framed).
  static void SetMessageRestTimeout(std::chrono::microseconds timeout);
  static std::chrono::microseconds MessageRestTimeout();

 private:
  friend class DataplanePyxlinkTestPeer;
  struct Socket;
  // A message waiting to be sent on the connection of `epoch`; owns data (a malloc block).
  struct QueuedMsg {
    unsigned char* data;
    uint64_t epoch;
  };
  using SocketPtr = std::shared_ptr<Socket>;
  using Timer = AsyncTimer<DataplanePyxlink>;

  static bool IsOpenEpoch(uint64_t e) { return e & 1; }

  void AllowOpen(bool allowed) XAL_EXCLUDES(mutex_);
  void Open() XAL_EXCLUDES(mutex_);
  // Closes the current connection; with `which`, only if that is still the current one.
  void Close(const SocketPtr& which = nullptr) XAL_EXCLUDES(mutex_);
  void OnReopenTimer() XAL_EXCLUDES(mutex_);
  void ArmNewTimer();
  void StartLoops();
  bool LoopsShouldRun() XAL_EXCLUDES(loopMutex_);
  void WakeLoops() XAL_EXCLUDES(loopMutex_);
  // Wakes the send loop if it sleeps while messages wait (a cork's close).
  void WakeSendLoop();
  void SendLoop();
  // Sends a batch in order, the messages the connection takes one after another in one call
  // each run of them (at most kGatherMessages); what is left when the loops stop goes back to the
  // queue's front.
  void SendBatch(std::vector<QueuedMsg>& batch);
  static constexpr size_t kGatherMessages = 64;
  // Whether sock (looked up again once closed) takes msg; with report, why not is logged.
  bool Takes(const QueuedMsg& msg, SocketPtr& sock, bool report);
  // Writes count messages that sock takes; the messages written or lost (all of them, or up to
  // the one an error cut: it is lost as a failed send's, the rest are left).
  size_t WriteMessages(const QueuedMsg* msgs, size_t count, SocketPtr& sock);
  void ReceiveLoop();
  void ReceiveOne(const SocketPtr& sock);
  // Whether the read buffer holds the next message whole (it is handled without a read).
  static bool WholeMessageBuffered(const Socket& sock);
  // The most messages of one read the receive loop handles under one cork.
  static constexpr size_t kReceiveBurst = 256;
  // The reads of one message: a read follows a poll that found the stream readable (the receive
  // loop's for the first), and each poll waits at most until the deadline.
  struct MessageWait {
    std::chrono::steady_clock::time_point deadline;
    bool readable = true;  // a poll found the stream readable and no read has taken it since
    size_t taken = 0;  // the message's bytes read so far
  };
  // What RecvAll gives when the deadline passed first.
  static constexpr ssize_t kRestTimedOut = -2;
  // Reads exactly len bytes through the connection's read buffer; false (with the failing
  // result in *result: 0 on EOF, -1 on error, kRestTimedOut) otherwise.
  bool RecvAll(Socket& sock, unsigned char* buf, size_t len, ssize_t* result, MessageWait& wait);
  // A message whose rest did not come in time: logged, and the channel reopened.
  void MessageCutShort(const SocketPtr& sock, const unsigned char* header, const MessageWait& wait);
  SocketPtr CurrentSocket() XAL_EXCLUDES(socketMutex_);

  const std::string name_;
  const unsigned bufSize_;
  const unsigned maxIncoming_;

  // Even while closed, odd while open; bumped under the channel mutex at every open and close.
  std::atomic<uint64_t> epoch_{0};
  // Set by Start and ScheduleReopen, cleared by Stop, so that a reopen timer callback already
  // running when Stop began opens nothing.
  bool openAllowed_ XAL_GUARDED_BY(mutex_) = false;
  xal::Mutex socketMutex_ XAL_ACQUIRED_AFTER(mutex_);  // leaf
  SocketPtr socket_ XAL_GUARDED_BY(socketMutex_);

  // The send queue: Send appends, the send loop takes all that waits at once, so a burst of
  // messages costs one wake-up (inside a cork, one per kCorkedWakeBatch); each message is
  // still whole in the kernel, a run of them written by one call.
  // A leaf; taken under the channel mutex by a status callback's Send.
  mutable xal::Mutex sendMutex_ XAL_ACQUIRED_AFTER(mutex_);
  std::condition_variable sendWake_;
  // Freed bare by the destructor, once no loop holds the channel.
  std::vector<QueuedMsg> sendQueue_ XAL_GUARDED_BY(sendMutex_);
  // Queued and not yet being sent: sendQueue_ and the rest of the loop's batch.
  size_t sendWaiting_ XAL_GUARDED_BY(sendMutex_) = 0;
  size_t sendBytes_ XAL_GUARDED_BY(sendMutex_) = 0;  // the lengths of the sendWaiting_ messages
  const size_t sendCapacity_;
  const size_t sendByteCapacity_;
  bool sendLoopWaiting_ XAL_GUARDED_BY(sendMutex_) = false;
  bool sendLoopWoken_ XAL_GUARDED_BY(sendMutex_) = false;  // a wake is under way to the sleeping loop
  bool sendWakeUp_ XAL_GUARDED_BY(sendMutex_) = false;  // set by Stop: the loop looks at the loops' state

  xal::Mutex timerMutex_;  // leaf
  boost::shared_ptr<Timer> timer_ XAL_GUARDED_BY(timerMutex_);

  // The loops' state; the callback mutex nests inside it (StartLoops), nothing else.
  xal::Mutex loopMutex_ XAL_ACQUIRED_AFTER(mutex_);
  std::condition_variable loopWake_;
  bool loopsRunning_ XAL_GUARDED_BY(loopMutex_) = false;
  bool sendLoopActive_ XAL_GUARDED_BY(loopMutex_) = false;
  bool receiveLoopActive_ XAL_GUARDED_BY(loopMutex_) = false;

  // Message callbacks: none starts after Stop, and Stop waits for one in progress (its owner
  // may be released right after), unless Stop is called from that callback.
  bool BeginMessageCallback() XAL_EXCLUDES(callbackMutex_);
  void EndMessageCallback() XAL_EXCLUDES(callbackMutex_);
  xal::Mutex callbackMutex_ XAL_ACQUIRED_AFTER(loopMutex_);  // leaf
  std::condition_variable callbackDone_;
  int callbacksInFlight_ XAL_GUARDED_BY(callbackMutex_) = 0;
  bool callbacksStopped_ XAL_GUARDED_BY(callbackMutex_) = false;
};

}  // namespace Havlo
