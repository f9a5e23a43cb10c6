/*
 * Carries framed messages between an app and one kernel channel, on two long-lived loops and a
 * reopen timer. Send stamps each message with the current connection epoch and queues it; SendLoop
 * takes the queue in batches and writes only messages whose stamp matches the socket. ReceiveLoop
 * cuts the byte stream into messages and hands them to the callback. Open and Close swap the
 * socket under the channel mutex, advance the epoch, wake the loops and report the status. Either
 * loop closes the channel on a failure, and the timer opens it again. Stop forbids opening before
 * it closes.
 */
#include "link/DataplanePyxlink.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/KernelMsgAlloc.h"
#include "platform/pyxlink/PyxlinkSocket.h"
#include "runtime/Logger.h"
#include "runtime/SendCork.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"

namespace Havlo {
namespace {

constexpr const char* kFamilyName = "AF_PYXLINK";
constexpr unsigned kHeaderSize = 4;
constexpr int kPollTimeoutMs = 1000;
constexpr size_t kReadBufferSize = 64 * 1024;
// How long Stop waits for a message callback in progress.
constexpr auto kCallbackDrainTimeout = std::chrono::seconds(10);
// The channel whose message callback this thread is running, if any.
thread_local const DataplanePyxlink* tlInCallbackOf = nullptr;

// Both settings apply to every channel in the process: 5 s between reopen attempts, 2 s for the
// rest of a message once begun. They are read when a wait is set up, so a change does not touch a
// wait already armed.
std::atomic<int64_t> gRetryIntervalUs{5'000'000};
std::atomic<int64_t> gMessageRestTimeoutUs{2'000'000};

std::string ErrnoText(int err) { return std::strerror(err); }

// Big-endian: 0x01 0x2C in bytes 2-3 gives 300. The caller must have at least four bytes at msg.
uint16_t LengthField(const unsigned char* msg) { return static_cast<uint16_t>(msg[2] << 8 | msg[3]); }
uint16_t TypeField(const unsigned char* msg) { return static_cast<uint16_t>(msg[0] << 8 | msg[1]); }

}  // namespace

// One connection's descriptor. Retired once the channel has closed it; the descriptor itself
// is closed when the last loop using it lets go.
struct DataplanePyxlink::Socket {
  Socket(int f, uint64_t e) : fd(f), epoch(e) {}
  ~Socket() {
    // Closed once: Linux releases the descriptor even when close is interrupted, and a second
    // close could close a descriptor another thread has just been given.
    if (xal::pyxlink::Close(fd) != 0 && errno == EINTR) {
      HAVLO_LOG(kLogError, "Could not close netlink connection: %1, retry", ErrnoText(EINTR))
          .AddTag("errorCode:LCP00126");
    }
  }
  const int fd;
  // The value of epoch_ while this socket is current; a queued message goes out only if its stamp
  // equals it.
  const uint64_t epoch;
  // Set before the shutdown that wakes the loops, so they can tell a connection already closed by
  // the channel from a fresh failure and skip the error record.
  std::atomic<bool> retired{false};
  // The receive loop's: bytes read from the stream and not yet taken, [inStart, inEnd) of in.
  std::vector<unsigned char> in;
  // Equal to inEnd when nothing is buffered. The bytes belong to this connection and go with it,
  // so a new one does not start in the middle of an old message.
  size_t inStart = 0;
  size_t inEnd = 0;
};

void DataplanePyxlink::SetRetryInterval(std::chrono::microseconds interval) {
  // Zero or a negative interval becomes 1 us, so neither the timer nor the receive loop gets a
  // zero wait.
  gRetryIntervalUs.store(interval.count() > 0 ? interval.count() : 1);
}

std::chrono::microseconds DataplanePyxlink::RetryInterval() {
  return std::chrono::microseconds(gRetryIntervalUs.load());
}

void DataplanePyxlink::SetMessageRestTimeout(std::chrono::microseconds timeout) {
  gMessageRestTimeoutUs.store(timeout.count() > 0 ? timeout.count() : 1);
}

std::chrono::microseconds DataplanePyxlink::MessageRestTimeout() {
  return std::chrono::microseconds(gMessageRestTimeoutUs.load());
}

// The incoming limit is bufSize when that lies in 4..65535, and 65535 otherwise: 8192 stays 8192,
// 212992 gives 65535. A queue capacity of 0 becomes 1, since otherwise no message could be queued.
DataplanePyxlink::DataplanePyxlink(const std::string& channelName, MessageCallback onMessage, StatusCallback onStatus,
                                   ProbeCallback probe, unsigned bufSize, unsigned sendQueueCapacity,
                                   size_t sendQueueBytes)
    : DataplaneLink(std::move(onMessage), std::move(onStatus), std::move(probe)),
      name_(channelName),
      bufSize_(bufSize),
      maxIncoming_(bufSize >= kHeaderSize && bufSize <= 65535 ? bufSize : 65535),
      sendCapacity_(sendQueueCapacity ? sendQueueCapacity : 1),
      sendByteCapacity_(sendQueueBytes) {}

DataplanePyxlink::~DataplanePyxlink() {
  for (const QueuedMsg& msg : sendQueue_) std::free(msg.data);
  // The timer holds a reference, so it is gone by now unless destruction raced a Stop.
  xal::LockGuard<xal::Mutex> lock(timerMutex_);
  if (timer_) {
    timer_->SetStopped();
    timer_->Cancel();
  }
}

// Takes the channel mutex, so it waits for an Open in progress; once AllowOpen(false) has
// returned, Open does nothing until opening is allowed again.
void DataplanePyxlink::AllowOpen(bool allowed) {
  xal::LockGuard<xal::Mutex> lock(mutex_);
  openAllowed_ = allowed;
}

bool DataplanePyxlink::Start() {
  AllowOpen(true);
  // A failed open does not fail Start: the timer tries again after the retry interval.
  Open();
  ArmNewTimer();
  WorkGroup* group = WorkGroup::Instance();
  if (group == nullptr) {
    HAVLO_LOG(kLogError, "PyxLink: %1: no work group to run the channel loops", Outside(name_));
    return false;
  }
  StartLoops();
  return true;
}

void DataplanePyxlink::Stop() {
  // First, so that a reopen timer callback already under way opens nothing after the Close.
  AllowOpen(false);
  boost::shared_ptr<Timer> timer;
  {
    xal::LockGuard<xal::Mutex> lock(timerMutex_);
    // Taking the timer out of the member also keeps OnReopenTimer from arming it again.
    timer.swap(timer_);
  }
  if (timer) {
    timer->SetStopped();
    timer->Cancel();
  }
  timer.reset();
  Close();
  {
    xal::LockGuard<xal::Mutex> lock(loopMutex_);
    // Cleared before both wake-ups, so a loop that wakes finds it already false.
    loopsRunning_ = false;
  }
  WakeLoops();
  {
    xal::LockGuard<xal::Mutex> lock(sendMutex_);
    sendWakeUp_ = true;
  }
  sendWake_.notify_one();
  xal::UniqueLock<xal::Mutex> lock(callbackMutex_);
  // No callback can begin from here on; those already counted are waited for below.
  callbacksStopped_ = true;
  // Stop called from within the message callback would otherwise wait for itself until the
  // timeout.
  if (tlInCallbackOf == this) return;
  if (!lock.WaitFor(callbackDone_, kCallbackDrainTimeout,
                    [this]() XAL_REQUIRES(callbackMutex_) { return callbacksInFlight_ == 0; })) {
    HAVLO_LOG(kLogError, "pyxlink %1: a message callback is still running after %2 s", Outside(name_),
              static_cast<long>(kCallbackDrainTimeout.count()));
  }
}

bool DataplanePyxlink::BeginMessageCallback() {
  xal::LockGuard<xal::Mutex> lock(callbackMutex_);
  if (callbacksStopped_) return false;
  ++callbacksInFlight_;
  return true;
}

void DataplanePyxlink::EndMessageCallback() {
  xal::LockGuard<xal::Mutex> lock(callbackMutex_);
  if (--callbacksInFlight_ == 0) callbackDone_.notify_all();
}

void DataplanePyxlink::ScheduleReopen() {
  AllowOpen(true);
  ArmNewTimer();
  HAVLO_LOG(kLogDebug, "dataplane pyxlink reopen scheduled");
  if (WorkGroup::Instance()) StartLoops();
}

void DataplanePyxlink::ArmNewTimer() {
  auto timer = boost::make_shared<Timer>(*MainIoContext(), &DataplanePyxlink::OnReopenTimer, this);
  boost::shared_ptr<Timer> old;
  {
    xal::LockGuard<xal::Mutex> lock(timerMutex_);
    old.swap(timer_);
    timer_ = timer;
    timer_->Start(RetryInterval());
  }
  if (old) {
    old->SetStopped();
    old->Cancel();
  }
}

bool DataplanePyxlink::Send(const void* msg, unsigned /*len*/) {
  auto* data = static_cast<unsigned char*>(const_cast<void*>(msg));
  if (data == nullptr) return false;
  // Read once and stored with the message: if the channel closes after the test below, the stamp
  // matches no later socket and Takes drops the message, although Send returned true.
  const uint64_t epoch = epoch_.load();
  if (!IsOpenEpoch(epoch)) {
    HAVLO_LOG(kLogInfo, "PyxLink: %1: channel is down, message type %2 length %3 dropped", Outside(name_),
              TypeField(data), LengthField(data));
    std::free(data);
    return false;
  }
  size_t waiting = 0;
  bool wake = false;
  bool defer = false;
  const bool corked = SendCork::Corked();
  const size_t length = LengthField(data);
  {
    xal::LockGuard<xal::Mutex> lock(sendMutex_);
    // Counts the queue and also the messages the send loop has swapped out but not yet taken, so
    // the capacity bounds both together.
    waiting = sendWaiting_;
    if (waiting < sendCapacity_ && sendBytes_ + length <= sendByteCapacity_) {
      sendQueue_.push_back({data, epoch});
      ++sendWaiting_;
      sendBytes_ += length;
      // A loop that is not waiting looks at the queue again before it sleeps, so only a waiting
      // one needs a wake, and one is enough. Under a cork the wake comes once kCorkedWakeBatch
      // messages are queued or, failing that, from the deferred call.
      if (sendLoopWaiting_ && !sendLoopWoken_) {
        wake = !corked || sendQueue_.size() >= kCorkedWakeBatch;
        defer = !wake;
        sendLoopWoken_ = wake;
      }
      waiting = 0;
    }
  }
  if (waiting != 0) {
    HAVLO_LOG(kLogError, "Msg Queue is full!").AddTag("errorCode:LCP00008");
    HAVLO_LOG(kLogError, "PyxLink: failed to put a message into queue").AddTag("errorCode:LCP00008");
    HAVLO_LOG(kLogWarn, "PyxLink: %1: send queue full (%2 messages), message type %3 length %4 dropped", Outside(name_),
              static_cast<unsigned long>(waiting), TypeField(data), LengthField(data));
    std::free(data);
    return false;
  }
  if (wake) sendWake_.notify_one();
  if (defer) {
    // The returned function holds a counted reference, so the channel lives until the deferred
    // wake has run.
    SendCork::Defer(this, [this] {
      return [self = boost::intrusive_ptr<DataplanePyxlink>(this)] { self->WakeSendLoop(); };
    });
  }
  return true;
}

void DataplanePyxlink::WakeSendLoop() {
  bool wake = false;
  {
    xal::LockGuard<xal::Mutex> lock(sendMutex_);
    // Looked at again under the lock: since the deferral the loop may have been woken by a full
    // batch or have emptied the queue.
    wake = sendLoopWaiting_ && !sendLoopWoken_ && !sendQueue_.empty();
    sendLoopWoken_ = sendLoopWoken_ || wake;
  }
  if (wake) sendWake_.notify_one();
}

void DataplanePyxlink::Open() {
  xal::LockGuard<xal::Mutex> lock(mutex_);
  if (!openAllowed_) {
    HAVLO_LOG(kLogDebug, "pyxlink %1: stopped, not reopened", Outside(name_));
    return;
  }
  if (IsOpenEpoch(epoch_.load())) {
    HAVLO_LOG(kLogTrace, "Connection of %1 is OK", kFamilyName);
    return;
  }
  const int fd = xal::pyxlink::Socket(xal::pyxlink::kAfPyxlink, SOCK_DGRAM, 0);
  if (fd < 0) {
    const int err = errno;
    HAVLO_LOG(kLogError, "Could not open %1 socket: %2, error: %3", kFamilyName, fd, ErrnoText(err))
        .AddTag("errorCode:LCP00121");
    return;
  }
  const xal::pyxlink::PyxlinkAddress addr = xal::pyxlink::MakeAddress(name_);
  if (xal::pyxlink::Connect(fd, &addr, sizeof addr) != 0) {
    const int err = errno;
    HAVLO_LOG(kLogError, "Could not connect to %1 socket (\"%2\"), error: %3", kFamilyName, Outside(name_),
              ErrnoText(err))
        .AddTag("errorCode:LCP00122");
    xal::pyxlink::Close(fd);
    return;
  }
  HAVLO_LOG(kLogDebug, "connected to %1 socket %2", kFamilyName, Outside(name_));
  const int size = static_cast<int>(bufSize_);
  if (xal::pyxlink::SetSockOpt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0) {
    HAVLO_LOG(kLogInfo, "%1 send buffer set to %2 bytes", Outside(name_), bufSize_);
  } else {
    const int err = errno;
    HAVLO_LOG(kLogError, "Could not set %1 send buffer size: %2", kFamilyName, ErrnoText(err))
        .AddTag("errorCode:LCP00123");
  }
  if (xal::pyxlink::SetSockOpt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0) {
    HAVLO_LOG(kLogInfo, "%1 receive buffer set to %2 bytes", Outside(name_), bufSize_);
  } else {
    const int err = errno;
    HAVLO_LOG(kLogError, "Could not set %1 receive buffer size: %2", kFamilyName, ErrnoText(err))
        .AddTag("errorCode:LCP00123");
  }
  // Open and Close each add one, so no two connections share a number: from 4, this socket gets 5,
  // its Close makes 6 and the next open 7, and a message stamped 5 is not sent on 7.
  const uint64_t epoch = epoch_.load() + 1;
  {
    xal::LockGuard<xal::Mutex> slock(socketMutex_);
    socket_ = std::make_shared<Socket>(fd, epoch);
  }
  // Stored after the socket is in place: a message stamped with the new epoch must find its
  // socket, or Takes would drop it. The status callback comes last, so messages it sends belong to
  // the new connection.
  epoch_.store(epoch);
  WakeLoops();
  if (onStatus_) onStatus_(this, kLinkUp);
}

void DataplanePyxlink::Close(const SocketPtr& which) {
  xal::LockGuard<xal::Mutex> lock(mutex_);
  SocketPtr sock;
  {
    xal::LockGuard<xal::Mutex> slock(socketMutex_);
    // Given a socket, closes it only if it is still the current one. When both loops fail on the
    // same connection the second call returns here, so down is reported once and a newer
    // connection is left alone.
    if (!socket_ || (which && which != socket_)) return;
    sock.swap(socket_);
  }
  sock->retired.store(true);
  // Wakes a loop blocked on the descriptor; the descriptor closes with its last user.
  xal::pyxlink::Shutdown(sock->fd, SHUT_RDWR);
  sock.reset();
  epoch_.store(epoch_.load() + 1);
  WakeLoops();
  if (onStatus_) onStatus_(this, kLinkDown);
}

void DataplanePyxlink::WakeLoops() {
  // Taking the loops' mutex orders this change before a loop's next check of it.
  { xal::LockGuard<xal::Mutex> lock(loopMutex_); }
  loopWake_.notify_all();
}

// The counted copy keeps the descriptor open until the caller lets go, so its number cannot be
// reused under a loop in the middle of a call.
DataplanePyxlink::SocketPtr DataplanePyxlink::CurrentSocket() {
  xal::LockGuard<xal::Mutex> lock(socketMutex_);
  return socket_;
}

void DataplanePyxlink::OnReopenTimer() {
  bool healthy = true;
  {
    xal::LockGuard<xal::Mutex> lock(mutex_);
    SocketPtr sock = CurrentSocket();
    // The channel mutex keeps Close from retiring the socket during the probe; it is released
    // before the calls below because Close and Open take it themselves.
    if (sock && probe_) healthy = probe_(sock->fd);
  }
  if (!healthy) Close();
  Open();
  xal::LockGuard<xal::Mutex> lock(timerMutex_);
  // Null after Stop, so a callback that was already under way does not arm another tick.
  if (timer_) timer_->Start(RetryInterval());
}

void DataplanePyxlink::StartLoops() {
  bool postSend = false;
  bool postReceive = false;
  {
    // The running and active flags change under one mutex, and a loop clears its active flag only
    // after seeing loopsRunning_ false there. A restart therefore either keeps the old loop or
    // posts a new one, never both and never neither.
    xal::LockGuard<xal::Mutex> lock(loopMutex_);
    loopsRunning_ = true;
    {
      xal::LockGuard<xal::Mutex> callbacks(callbackMutex_);
      callbacksStopped_ = false;
    }
    // A loop still winding down from a Stop sees the flag again and carries on.
    postSend = !sendLoopActive_;
    postReceive = !receiveLoopActive_;
    sendLoopActive_ = sendLoopActive_ || postSend;
    receiveLoopActive_ = receiveLoopActive_ || postReceive;
  }
  boost::intrusive_ptr<DataplanePyxlink> self(this);
  WorkGroup* group = WorkGroup::Instance();
  if (postReceive)
    group->EnqueueLongLived(
        boost::make_shared<WorkItemImpl<DataplanePyxlink>>(&DataplanePyxlink::ReceiveLoop, self));
  if (postSend)
    group->EnqueueLongLived(boost::make_shared<WorkItemImpl<DataplanePyxlink>>(&DataplanePyxlink::SendLoop, self));
}

void DataplanePyxlink::SendLoop() {
  std::vector<QueuedMsg> batch;
  for (;;) {
    {
      xal::UniqueLock<xal::Mutex> lock(sendMutex_);
      sendLoopWaiting_ = true;
      lock.Wait(sendWake_, [this]() XAL_REQUIRES(sendMutex_) { return !sendQueue_.empty() || sendWakeUp_; });
      sendLoopWaiting_ = false;
      sendLoopWoken_ = false;
      sendWakeUp_ = false;
      batch.swap(sendQueue_);
    }
    SendBatch(batch);
    // The flag is read again under the lock that clears sendLoopActive_: a Start in between keeps
    // this loop going instead of posting a second one.
    if (!LoopsShouldRun()) {
      xal::LockGuard<xal::Mutex> lock(loopMutex_);
      if (!loopsRunning_) {
        sendLoopActive_ = false;
        return;
      }
    }
  }
}

void DataplanePyxlink::SendBatch(std::vector<QueuedMsg>& batch) {
  SocketPtr sock;
  size_t done = 0;
  // Runs ahead of done after a failed write, when messages already subtracted from the totals are
  // looked at again; it keeps them from being subtracted twice.
  size_t counted = 0;  // the messages before it are no longer waiting
  while (done < batch.size()) {
    // The messages from `done` on that the connection takes go out together; one it does not
    // take is dropped when it comes first (Takes logged why).
    size_t end = done;
    while (end < batch.size() && end - done < kGatherMessages && Takes(batch[end], sock, end == done)) ++end;
    // Each pass takes at least one message: with end == done the first was refused, and it is
    // skipped and freed below.
    const size_t taken = std::max(end, done + 1);
    {
      xal::LockGuard<xal::Mutex> lock(sendMutex_);
      for (; counted < taken; ++counted) {
        --sendWaiting_;
        sendBytes_ -= LengthField(batch[counted].data);
      }
    }
    // WriteMessages says how many messages are finished, sent or lost. If five are written
    // together and the third fails it returns 3; the other two go through Takes again, which drops
    // them as belonging to the closed connection.
    const size_t next = end > done ? done + WriteMessages(batch.data() + done, end - done, sock) : taken;
    for (size_t i = done; i < next; ++i) std::free(batch[i].data);
    done = next;
    if (done < batch.size() && !LoopsShouldRun()) break;
  }
  if (done < batch.size()) {
    // Stopped: the rest waits again, ahead of what came meanwhile (freed with the channel).
    xal::LockGuard<xal::Mutex> lock(sendMutex_);
    // Messages already subtracted but not finished go back into both totals, since they return to
    // the queue.
    sendWaiting_ += counted - done;
    for (size_t i = done; i < counted; ++i) sendBytes_ += LengthField(batch[i].data);
    sendQueue_.insert(sendQueue_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(done), batch.end());
  }
  batch.clear();
}

// A refused message that is not the first of its group only ends the group; it comes first in the
// next one, with report true, so the refusal is not logged twice.
bool DataplanePyxlink::Takes(const QueuedMsg& msg, SocketPtr& sock, bool report) {
  const unsigned length = LengthField(msg.data);
  if (report) {
    HAVLO_LOG(kLogDebug, "PyxLink: %1: get a message from controller: %2, length: %3", Outside(name_),
              static_cast<const void*>(msg.data), length);
  }
  // The connection is looked up again once the one in hand is closed.
  if (!sock || sock->retired.load()) sock = CurrentSocket();
  if (length == 0) return false;
  if (length < kHeaderSize) {
    if (report) {
      HAVLO_LOG(kLogError, "PyxLink: %1: message length %2 below its header, dropped", Outside(name_), length)
          .AddTag("errorCode:LCP00127");
    }
    return false;
  }
  if (!sock || sock->epoch != msg.epoch) {
    if (report) {
      HAVLO_LOG(kLogWarn, "PyxLink: %1: message type %2 length %3 queued before the channel closed, dropped",
                Outside(name_), TypeField(msg.data), length);
    }
    return false;
  }
  return true;
}

size_t DataplanePyxlink::WriteMessages(const QueuedMsg* msgs, size_t count, SocketPtr& sock) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {  // the first was logged when it was taken
      HAVLO_LOG(kLogDebug, "PyxLink: %1: get a message from controller: %2, length: %3", Outside(name_),
                static_cast<const void*>(msgs[i].data), LengthField(msgs[i].data));
    }
    total += LengthField(msgs[i].data);
  }
  std::array<iovec, kGatherMessages> iov;
  size_t first = 0, offset = 0;  // where the bytes not yet written begin
  size_t sent = 0;
  while (first < count) {
    int n = 0;
    for (size_t i = first; i < count; ++i, ++n) {
      const size_t skip = i == first ? offset : 0;
      iov[static_cast<size_t>(n)] = {msgs[i].data + skip, LengthField(msgs[i].data) - skip};
    }
    const ssize_t written = xal::pyxlink::SendMessages(sock->fd, iov.data(), n, 0);
    if (written >= 0) {
      sent += static_cast<size_t>(written);
      HAVLO_LOG(kLogDebug, "PyxLink: %1: sending %2 bytes to kernel, left %3, offset %4", Outside(name_), written,
                total - sent, sent);
      // Steps over what was written: for messages of 10 and 20 bytes with 15 written, the first is
      // finished, w becomes 5 and so does offset, and the next call sends the last 15 bytes.
      for (size_t w = static_cast<size_t>(written); w > 0 && first < count;) {
        const size_t rest = LengthField(msgs[first].data) - offset;
        if (w < rest) {
          offset += w;
          break;
        }
        w -= rest;
        ++first;
        offset = 0;
      }
    } else if (errno == EINTR) {
      HAVLO_LOG(kLogDebug, "PyxLink: %1: hit signal, continue", Outside(name_));
    } else {
      if (!sock->retired.load()) {
        HAVLO_LOG(kLogError, "PyxLink: %1: link down", Outside(name_)).AddTag("errorCode:LCP00127");
      }
      Close(sock);
      // Makes Takes look up the current connection for what follows. The message being written
      // counts as finished, as part of it may have gone out already.
      sock.reset();
      return first + 1;
    }
  }
  return count;
}

bool DataplanePyxlink::LoopsShouldRun() {
  xal::LockGuard<xal::Mutex> lock(loopMutex_);
  return loopsRunning_;
}

// Looks only at bytes already read. A length below the header size also answers true, so that
// ReceiveOne runs and closes the channel on it.
bool DataplanePyxlink::WholeMessageBuffered(const Socket& sock) {
  const size_t buffered = sock.inEnd - sock.inStart;
  if (buffered < kHeaderSize) return false;
  const unsigned length = LengthField(sock.in.data() + sock.inStart);
  return length <= buffered && !sock.retired.load();
}

void DataplanePyxlink::ReceiveLoop() {
  for (;;) {
    SocketPtr sock = CurrentSocket();
    if (sock) {
      // The messages one read brought are handled under one cork: what their callbacks send
      // wakes the send loop once, not once per message. A message still partly in the stream
      // ends the burst, so nothing sent waits on the peer.
      const SendCork cork;
      size_t handled = 0;
      do {
        ReceiveOne(sock);
      } while (++handled < kReceiveBurst && WholeMessageBuffered(*sock));
      // Let go before the wait, or a closed connection's descriptor would stay open during it.
      sock.reset();
    }
    xal::UniqueLock<xal::Mutex> lock(loopMutex_);
    if (!loopsRunning_) {
      receiveLoopActive_ = false;
      return;
    }
    if (!Connected())
      lock.WaitFor(loopWake_, RetryInterval(), [this]() XAL_REQUIRES(loopMutex_) { return !loopsRunning_ || Connected(); });
  }
}

// Fills buf with exactly len bytes, from the buffer first and from the socket when that is empty.
// On false, result tells why: 0 for end of stream, -1 with errno set, or kRestTimedOut.
bool DataplanePyxlink::RecvAll(Socket& sock, unsigned char* buf, size_t len, ssize_t* result, MessageWait& wait) {
  size_t got = 0;
  while (got < len) {
    if (sock.inStart == sock.inEnd) {
      if (!wait.readable) {
        // The rest of a message begun: waited for until its deadline, not for ever.
        const auto left = wait.deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
          *result = kRestTimedOut;
          return false;
        }
        pollfd p{sock.fd, POLLIN, 0};
        // Rounded up, so 0.4 ms left polls for 1 ms and not for 0, which would spin; capped below,
        // so 1500 ms left polls for 1000 and then looks at the deadline again.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int r = xal::pyxlink::Poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, kPollTimeoutMs)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          *result = -1;
          return false;
        }
        if (r == 0) continue;  // the deadline is looked at again
        wait.readable = true;
      }
      // One read takes what the stream holds, up to the buffer: the messages behind this one
      // come without a call each. An interrupted read leaves the stream readable.
      sock.in.resize(kReadBufferSize);
      const ssize_t n = xal::pyxlink::Recv(sock.fd, sock.in.data(), sock.in.size(), 0);
      if (n > 0) {
        // The next read must poll first, since this one may have taken all there was.
        wait.readable = false;
        sock.inStart = 0;
        sock.inEnd = static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        *result = n;
        return false;
      }
    }
    const size_t take = std::min(len - got, sock.inEnd - sock.inStart);
    std::memcpy(buf + got, sock.in.data() + sock.inStart, take);
    sock.inStart += take;
    got += take;
    wait.taken += take;
  }
  return true;
}

void DataplanePyxlink::MessageCutShort(const SocketPtr& sock, const unsigned char* header, const MessageWait& wait) {
  if (sock->retired.load()) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(MessageRestTimeout()).count();
  if (wait.taken < kHeaderSize) {
    HAVLO_LOG(kLogError, "pyxlink %1: %2 of a message header's 4 bytes came, the rest not within %3 ms; reopening",
              Outside(name_), static_cast<unsigned long>(wait.taken), static_cast<long>(ms))
        .AddTag("errorCode:LCP00125");
  } else {
    HAVLO_LOG(kLogError,
              "pyxlink %1: message type %2 of %3 bytes: %4 came, the rest not within %5 ms; dropped, reopening",
              Outside(name_), TypeField(header), LengthField(header), static_cast<unsigned long>(wait.taken),
              static_cast<long>(ms))
        .AddTag("errorCode:LCP00125");
  }
  // The stream can no longer be framed: a new connection starts clean.
  Close(sock);
  Open();
}

// Handles at most one message. The deadline is set once its first bytes are there and covers
// header and body together, so an idle connection does not time out.
void DataplanePyxlink::ReceiveOne(const SocketPtr& sock) {
  pollfd p{sock->fd, POLLIN, 0};
  // Bytes already read need no wait; those of a closed connection go with it.
  const bool buffered = sock->inStart != sock->inEnd;
  if (buffered && sock->retired.load()) return;
  const int r = buffered ? 1 : xal::pyxlink::Poll(&p, 1, kPollTimeoutMs);
  if (buffered) p.revents = POLLIN;
  if (r < 0) {
    const int err = errno;
    if (err == EINTR) return;
    if (!sock->retired.load()) {
      HAVLO_LOG(kLogError, "pyxlink %1: poll error: %2:%3", Outside(name_), r, ErrnoText(err))
          .AddTag("errorCode:LCP00124");
    }
    Close(sock);
    return;
  }
  // A hang-up or error reads as EOF or an error below; without them only POLLIN matters.
  if (r == 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return;
  // Bytes already buffered were not polled for: a read for more waits like any later one.
  MessageWait wait{std::chrono::steady_clock::now() + MessageRestTimeout(), !buffered};
  unsigned char header[kHeaderSize] = {};
  auto recvFailed = [&](ssize_t n) {
    if (n == kRestTimedOut) {
      MessageCutShort(sock, header, wait);
      return;
    }
    const int err = errno;
    if (!sock->retired.load()) {
      const std::string why = n == 0 ? std::string("connection closed") : ErrnoText(err);
      HAVLO_LOG(kLogError, "pyxlink %1: recv error: %2:%3", Outside(name_), n, why).AddTag("errorCode:LCP00125");
    }
    Close(sock);
  };
  ssize_t n = 0;
  if ((p.revents & POLLNVAL) || !RecvAll(*sock, header, sizeof header, &n, wait)) {
    recvFailed(n);
    return;
  }
  const unsigned length = LengthField(header);
  if (length < kHeaderSize) {
    // The stream can no longer be framed: start again on a new connection.
    HAVLO_LOG(kLogError, "pyxlink %1: message type %2 with length %3 below its header, closing", Outside(name_),
              TypeField(header), length)
        .AddTag("errorCode:LCP00125");
    Close(sock);
    return;
  }
  // A message over the limit is read and thrown away, which keeps the stream framed: 10000 bytes
  // against a limit of 8192 leave 9996 after the header, read as 4096, 4096 and 1804.
  if (length > maxIncoming_) {
    HAVLO_LOG(kLogError, "pyxlink %1: message type %2 of %3 bytes exceeds %4, dropped", Outside(name_),
              TypeField(header), length, maxIncoming_)
        .AddTag("errorCode:LCP00125");
    unsigned char sink[4096];
    for (size_t left = length - kHeaderSize; left > 0;) {
      const size_t chunk = left < sizeof sink ? left : sizeof sink;
      if (!RecvAll(*sock, sink, chunk, &n, wait)) {
        recvFailed(n);
        return;
      }
      left -= chunk;
    }
    return;
  }
  unsigned char* msg = AllocKernelMsg(length);
  std::memcpy(msg, header, sizeof header);
  if (!RecvAll(*sock, msg + kHeaderSize, length - kHeaderSize, &n, wait)) {
    std::free(msg);
    recvFailed(n);
    return;
  }
  HAVLO_LOG(kLogDebug, "pyxLink %1: received %2 byte from kernel", Outside(name_), length);
  if (onMessage_ && BeginMessageCallback()) {
    // The destructor also runs if the callback throws, so the count is lowered and Stop does not
    // wait for a callback that has ended.
    struct InCallback {
      DataplanePyxlink* channel;
      ~InCallback() {
        tlInCallbackOf = nullptr;
        channel->EndMessageCallback();
      }
    } scope{this};
    tlInCallbackOf = this;
    onMessage_(msg, static_cast<int>(length));
  }
  // The callback has only borrowed the buffer; a message that Stop kept from being delivered is
  // freed here too.
  std::free(msg);
}

}  // namespace Havlo
