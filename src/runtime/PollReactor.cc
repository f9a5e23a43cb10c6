// The poll(2) backend: a scheduler and reactor in one, after Boost.Asio's select reactor.
//
// One mutex guards everything. Threads inside Run() take turns: the ready queue is served
// first; when it is empty one thread (the poller) waits in ppoll(2) on the descriptors that
// have pending waits plus an eventfd, with the earliest timer as its time-out, while the
// others sleep on a condition variable. Whatever changes the poller's view (a new earlier
// timer, a new wait, a post with nobody idle, Stop) writes the eventfd. Completed waits move
// to the ready queue with their result. Handlers always run, and are destroyed, with the
// mutex released, so they may use the loop freely.
//
// Work accounting follows Boost.Asio: every queued handler, every pending wait and every
// WorkGuard is one unit; a wait keeps its unit when it completes and gives it up after its
// handler ran. Reaching zero stops the loop.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/EventLoopBackend.h"

namespace Havlo::detail {

namespace {

boost::system::error_code Aborted() { return boost::asio::error::operation_aborted; }

class PollEventLoop;
class PollTimer;
class PollWatch;

class PollEventLoop final : public EventLoop {
 public:
  PollEventLoop();
  ~PollEventLoop() override;

  ReactorKind Reactor() const override { return ReactorKind::kPoll; }
  std::size_t Run() override;
  void Stop() override;
  bool Stopped() const override;
  void Restart() override;
  void Post(Handler handler) override;

 private:
  friend class PollTimer;
  friend class PollWatch;
  using Lock = xal::UniqueLock<xal::Mutex>;
  using TimerKey = std::pair<SteadyClock::time_point, PollTimer*>;

  std::unique_ptr<TimerBackend> NewTimer() override;
  std::unique_ptr<WatchBackend> NewWatch(int fd, boost::system::error_code& ec) override;
  void WorkStarted() override;
  void WorkFinished() override;

  void StopLocked() XAL_REQUIRES(mu_);
  void InterruptLocked() XAL_REQUIRES(mu_);
  void FinishWorkLocked() XAL_REQUIRES(mu_);
  // Someone must run newly ready handlers: an idle thread, else the poller.
  void WakeForReadyLocked() XAL_REQUIRES(mu_);
  void Complete(EventLoop::WaitHandler handler, const boost::system::error_code& ec) XAL_REQUIRES(mu_);
  // A timer or watch of this loop.
  std::size_t CancelTimerLocked(PollTimer& timer) XAL_REQUIRES(mu_);
  void CancelWatchLocked(PollWatch& watch) XAL_REQUIRES(mu_);
  // Gives mu_ up while it waits in ppoll(2).
  void PollOnce() XAL_REQUIRES(mu_);

  mutable xal::Mutex mu_;
  std::condition_variable idleCv_;
  std::deque<Handler> ready_ XAL_GUARDED_BY(mu_);
  long work_ XAL_GUARDED_BY(mu_) = 0;
  bool stopped_ XAL_GUARDED_BY(mu_) = false;
  bool polling_ XAL_GUARDED_BY(mu_) = false;
  bool interruptPending_ XAL_GUARDED_BY(mu_) = false;
  int idle_ XAL_GUARDED_BY(mu_) = 0;
  int wakeFd_ = -1;  // set by the constructor
  // The timers and watches listed here are this loop's: their state is under mu_ too.
  std::set<TimerKey> timers_ XAL_GUARDED_BY(mu_);
  std::unordered_map<uint64_t, PollWatch*> watches_ XAL_GUARDED_BY(mu_);
  uint64_t nextWatchId_ XAL_GUARDED_BY(mu_) = 1;
};

class PollTimer final : public TimerBackend {
 public:
  explicit PollTimer(PollEventLoop& loop) : loop_(loop) {}
  ~PollTimer() override;
  std::size_t ExpiresAt(SteadyClock::time_point expiry) override;
  SteadyClock::time_point Expiry() const override;
  void AsyncWait(EventLoop::WaitHandler handler) override;
  std::size_t Cancel() override;

 private:
  friend class PollEventLoop;
  PollEventLoop& loop_;
  SteadyClock::time_point expiry_ XAL_GUARDED_BY(loop_.mu_){};
  std::vector<EventLoop::WaitHandler> waits_ XAL_GUARDED_BY(loop_.mu_);
  bool armed_ XAL_GUARDED_BY(loop_.mu_) = false;  // listed in the loop's timer set
};

class PollWatch final : public WatchBackend {
 public:
  PollWatch(PollEventLoop& loop, int fd);
  ~PollWatch() override;
  void AsyncWait(FdWatch::Event event, EventLoop::WaitHandler handler) override;
  void Cancel() override;

 private:
  friend class PollEventLoop;
  PollEventLoop& loop_;
  const int fd_;
  uint64_t id_ = 0;  // set by the constructor
  std::deque<EventLoop::WaitHandler> reads_ XAL_GUARDED_BY(loop_.mu_);
  std::deque<EventLoop::WaitHandler> writes_ XAL_GUARDED_BY(loop_.mu_);
};

PollEventLoop::PollEventLoop() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0)
    throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                      "poll reactor eventfd");
}

PollEventLoop::~PollEventLoop() {
  // Take everything out under the lock and destroy it without: destroying a handler may
  // destroy timers and watches (or even post), which come back here; repeat until nothing is left.
  for (;;) {
    std::deque<Handler> dropped;
    std::vector<EventLoop::WaitHandler> droppedWaits;
    {
      Lock lock(mu_);
      stopped_ = true;
      dropped.swap(ready_);
      for (auto& [expiry, timer] : timers_) {
        timer->armed_ = false;
        for (auto& h : timer->waits_) droppedWaits.push_back(std::move(h));
        timer->waits_.clear();
      }
      timers_.clear();
      for (auto& [id, watch] : watches_) {
        for (auto& h : watch->reads_) droppedWaits.push_back(std::move(h));
        for (auto& h : watch->writes_) droppedWaits.push_back(std::move(h));
        watch->reads_.clear();
        watch->writes_.clear();
      }
    }
    if (dropped.empty() && droppedWaits.empty()) break;
  }
  ::close(wakeFd_);
}

std::size_t PollEventLoop::Run() {
  Lock lock(mu_);
  std::size_t count = 0;
  for (;;) {
    if (stopped_) break;
    if (work_ == 0) {
      StopLocked();
      break;
    }
    if (!ready_.empty()) {
      Handler handler = std::move(ready_.front());
      ready_.pop_front();
      if (!ready_.empty() && idle_ > 0) idleCv_.notify_one();
      lock.unlock();
      try {
        handler();
      } catch (...) {
        handler = nullptr;
        lock.lock();
        FinishWorkLocked();
        // This thread leaves; another one must take over the polling.
        if (idle_ > 0) idleCv_.notify_one();
        throw;
      }
      handler = nullptr;
      lock.lock();
      FinishWorkLocked();
      ++count;
      continue;
    }
    if (!polling_) {
      PollOnce();
      continue;
    }
    ++idle_;
    lock.Wait(idleCv_);
    --idle_;
  }
  return count;
}

void PollEventLoop::PollOnce() {
  polling_ = true;
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  fds.reserve(watches_.size() + 1);
  ids.reserve(watches_.size() + 1);
  fds.push_back(pollfd{wakeFd_, POLLIN, 0});
  ids.push_back(0);
  for (auto& [id, watch] : watches_) {
    watch->loop_.mu_.AssertHeld();  // a watch of this loop
    short events = 0;
    if (!watch->reads_.empty()) events |= POLLIN;
    if (!watch->writes_.empty()) events |= POLLOUT;
    if (events == 0) continue;
    fds.push_back(pollfd{watch->fd_, events, 0});
    ids.push_back(id);
  }
  timespec timeout{};
  timespec* timeoutPtr = nullptr;
  if (!timers_.empty()) {
    auto expiry = timers_.begin()->first;
    auto now = SteadyClock::now();
    auto wait = expiry <= now ? SteadyClock::duration::zero() : expiry - now;
    // Waits beyond a day are cut short; the loop simply polls again.
    if (wait > std::chrono::hours(24)) wait = std::chrono::hours(24);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    timeoutPtr = &timeout;
  }

  // The caller's lock still owns mu_ when this returns, as before the wait.
  mu_.unlock();
  int n = ::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr);
  mu_.lock();
  polling_ = false;

  if (n > 0) {
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      while (::read(wakeFd_, &value, sizeof value) > 0) {
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      short revents = fds[i].revents;
      if (revents == 0) continue;
      // The watch may have gone (or its descriptor been reused) while the lock was free.
      auto it = watches_.find(ids[i]);
      if (it == watches_.end()) continue;
      PollWatch& watch = *it->second;
      watch.loop_.mu_.AssertHeld();  // a watch of this loop
      if (revents & POLLNVAL) {
        boost::system::error_code bad(EBADF, boost::system::system_category());
        while (!watch.reads_.empty()) {
          Complete(std::move(watch.reads_.front()), bad);
          watch.reads_.pop_front();
        }
        while (!watch.writes_.empty()) {
          Complete(std::move(watch.writes_.front()), bad);
          watch.writes_.pop_front();
        }
        continue;
      }
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        while (!watch.reads_.empty()) {
          Complete(std::move(watch.reads_.front()), {});
          watch.reads_.pop_front();
        }
      }
      if (revents & (POLLOUT | POLLHUP | POLLERR)) {
        while (!watch.writes_.empty()) {
          Complete(std::move(watch.writes_.front()), {});
          watch.writes_.pop_front();
        }
      }
    }
  }
  interruptPending_ = false;

  auto now = SteadyClock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    PollTimer* timer = timers_.begin()->second;
    timer->loop_.mu_.AssertHeld();  // a timer of this loop
    timers_.erase(timers_.begin());
    timer->armed_ = false;
    for (auto& h : timer->waits_) Complete(std::move(h), {});
    timer->waits_.clear();
  }

  // Another thread takes over the polling while this one runs handlers.
  if (idle_ > 0) {
    if (ready_.size() > 1)
      idleCv_.notify_all();
    else
      idleCv_.notify_one();
  }
}

void PollEventLoop::Stop() {
  Lock lock(mu_);
  StopLocked();
}

bool PollEventLoop::Stopped() const {
  Lock lock(mu_);
  return stopped_;
}

void PollEventLoop::Restart() {
  Lock lock(mu_);
  stopped_ = false;
}

void PollEventLoop::Post(Handler handler) {
  Lock lock(mu_);
  ready_.push_back(std::move(handler));
  ++work_;
  WakeForReadyLocked();
}

void PollEventLoop::WorkStarted() {
  Lock lock(mu_);
  ++work_;
}

void PollEventLoop::WorkFinished() {
  Lock lock(mu_);
  FinishWorkLocked();
}

void PollEventLoop::StopLocked() {
  stopped_ = true;
  idleCv_.notify_all();
  InterruptLocked();
}

void PollEventLoop::InterruptLocked() {
  if (polling_ && !interruptPending_) {
    interruptPending_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
  }
}

void PollEventLoop::FinishWorkLocked() {
  if (--work_ == 0) StopLocked();
}

void PollEventLoop::WakeForReadyLocked() {
  if (idle_ > 0)
    idleCv_.notify_one();
  else
    InterruptLocked();
}

void PollEventLoop::Complete(EventLoop::WaitHandler handler, const boost::system::error_code& ec) {
  ready_.push_back([h = std::move(handler), ec] { h(ec); });
}

std::size_t PollEventLoop::CancelTimerLocked(PollTimer& timer) {
  timer.loop_.mu_.AssertHeld();  // this loop's
  if (timer.armed_) {
    timers_.erase(TimerKey(timer.expiry_, &timer));
    timer.armed_ = false;
  }
  std::size_t n = timer.waits_.size();
  for (auto& h : timer.waits_) Complete(std::move(h), Aborted());
  timer.waits_.clear();
  if (n) WakeForReadyLocked();
  return n;
}

void PollEventLoop::CancelWatchLocked(PollWatch& watch) {
  watch.loop_.mu_.AssertHeld();  // this loop's
  bool any = !watch.reads_.empty() || !watch.writes_.empty();
  for (auto& h : watch.reads_) Complete(std::move(h), Aborted());
  for (auto& h : watch.writes_) Complete(std::move(h), Aborted());
  watch.reads_.clear();
  watch.writes_.clear();
  if (any) WakeForReadyLocked();
}

std::unique_ptr<WatchBackend> PollEventLoop::NewWatch(int fd, boost::system::error_code& ec) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
    ec = boost::system::error_code(EBADF, boost::system::system_category());
    return nullptr;
  }
  {
    // One watch per descriptor and loop, as epoll allows.
    Lock lock(mu_);
    for (auto& [id, watch] : watches_)
      if (watch->fd_ == fd) {
        ec = boost::system::error_code(EEXIST, boost::system::system_category());
        return nullptr;
      }
  }
  return std::make_unique<PollWatch>(*this, fd);
}

std::unique_ptr<TimerBackend> PollEventLoop::NewTimer() { return std::make_unique<PollTimer>(*this); }

PollTimer::~PollTimer() { Cancel(); }

std::size_t PollTimer::ExpiresAt(SteadyClock::time_point expiry) {
  xal::LockGuard g(loop_.mu_);
  std::size_t n = loop_.CancelTimerLocked(*this);
  expiry_ = expiry;
  return n;
}

SteadyClock::time_point PollTimer::Expiry() const {
  xal::LockGuard g(loop_.mu_);
  return expiry_;
}

void PollTimer::AsyncWait(EventLoop::WaitHandler handler) {
  xal::LockGuard g(loop_.mu_);
  waits_.push_back(std::move(handler));
  ++loop_.work_;
  if (!armed_) {
    auto [it, inserted] = loop_.timers_.insert(PollEventLoop::TimerKey(expiry_, this));
    armed_ = true;
    if (it == loop_.timers_.begin()) loop_.InterruptLocked();
  }
}

std::size_t PollTimer::Cancel() {
  xal::LockGuard g(loop_.mu_);
  return loop_.CancelTimerLocked(*this);
}

PollWatch::PollWatch(PollEventLoop& loop, int fd) : loop_(loop), fd_(fd) {
  xal::LockGuard g(loop_.mu_);
  id_ = loop_.nextWatchId_++;
  loop_.watches_.emplace(id_, this);
}

PollWatch::~PollWatch() {
  xal::LockGuard g(loop_.mu_);
  loop_.watches_.erase(id_);
  loop_.CancelWatchLocked(*this);
}

void PollWatch::AsyncWait(FdWatch::Event event, EventLoop::WaitHandler handler) {
  xal::LockGuard g(loop_.mu_);
  (event == FdWatch::Event::kReadable ? reads_ : writes_).push_back(std::move(handler));
  ++loop_.work_;
  loop_.InterruptLocked();
}

void PollWatch::Cancel() {
  xal::LockGuard g(loop_.mu_);
  loop_.CancelWatchLocked(*this);
}

}  // namespace

std::unique_ptr<EventLoop> MakePollEventLoop() { return std::make_unique<PollEventLoop>(); }

}  // namespace Havlo::detail
