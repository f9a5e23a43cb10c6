#include "lattix/MessageAdapter.h"

#include "lattix/CacheCIFConfigTable.h"
#include "platform/provider/AsioXalProvider.h"

namespace xal::Lattix {

void AdapterWorker::Start(std::function<void()> round) {
  running_ = true;
  thread_ = std::thread([this, round = std::move(round)] { Loop(round); });
}

void AdapterWorker::Loop(const std::function<void()>& round) {
  while (running_.load()) {
    round();
    xal::UniqueLock lock(wakeMutex_);
    lock.Wait(wake_, [this]() XAL_REQUIRES(wakeMutex_) { return woken_ || !running_.load(); });
    woken_ = false;
  }
}

void AdapterWorker::Wake() {
  {
    xal::LockGuard lock(wakeMutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void AdapterWorker::Stop() {
  {
    xal::LockGuard lock(wakeMutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

GuardedTimer::GuardedTimer(xal::AsioXalProvider* provider, std::chrono::seconds period, std::function<void()> callback) {
  if (provider == nullptr) return;
  timer_ = provider->timers().ScheduleRepeated(period, [guard = guard_, callback = std::move(callback)] {
    xal::LockGuard lock(guard->mutex);
    if (guard->alive) callback();
  });
}

void GuardedTimer::Stop() {
  if (timer_) timer_->Cancel();
  timer_.reset();
  xal::LockGuard lock(guard_->mutex);
  guard_->alive = false;
}

namespace {

// The cache's entry with the gateway of its switch's single Link LSP entry; false when the cache
// does not know the AppID.
bool LookUpContainer(CacheCIFConfigTable& cache, const std::string& appId, CIFConfigEntry* out) {
  if (!cache.QueryByAppId(appId, out)) return false;
  CIFConfigEntry link;
  cache.GetLinkLSPEntryByLS(out->lsId, &link);
  out->gateway.Clear();
  out->gateway.set_ipv4(link.gateway.ipv4());
  out->gateway.set_prefix_length(link.gateway.prefix_length());
  return true;
}

bool HasAddressMacAndGateway(const CIFConfigEntry& entry) {
  return entry.ip.ipv4() != 0 && entry.mac.mac() != 0 && entry.gateway.ipv4() != 0;
}

}  // namespace

std::string ConnText(uint64_t connId) { return "conn id " + std::to_string(connId); }

QueuedMessageAdapter::QueuedMessageAdapter(UDSLink* link, const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                                           xal::AsioXalProvider* provider)
    : link_(link), cache_(cache), provider_(provider) {}

QueuedMessageAdapter::~QueuedMessageAdapter() = default;

void QueuedMessageAdapter::ProcessRequests() { requests_.Loop([this] { RequestRound(); }); }
void QueuedMessageAdapter::ProcessReplies() { replyWorker_.Loop([this] { ReplyRound(); }); }

void QueuedMessageAdapter::StartWorkers() {
  requests_.Start([this] { RequestRound(); });
  replyWorker_.Start([this] { ReplyRound(); });
  timeoutTimer_ =
      std::make_unique<GuardedTimer>(provider_, std::chrono::seconds(kTimeoutCheckSeconds), [this] { CheckTimeouts(); });
}

void QueuedMessageAdapter::StopWorkers() {
  timeoutTimer_.reset();
  requests_.Stop();
  replyWorker_.Stop();
}

bool QueuedMessageAdapter::LookUpComplete(const std::string& appId, CIFConfigEntry* out) {
  return cache_ && LookUpContainer(*cache_, appId, out) && HasAddressMacAndGateway(*out);
}

}  // namespace xal::Lattix
