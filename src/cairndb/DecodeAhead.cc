#include "cairndb/DecodeAhead.h"

#include <pthread.h>

#include <algorithm>

#include "cairndb/decoder/DecoderRoutes.h"

namespace Havlo {

size_t DecodeAhead::DefaultWorkers() {
  const unsigned cpus = std::thread::hardware_concurrency();
  // Eight CPUs give 3 and four give 2; an unknown count is reported as 0 and gives none.
  return cpus <= 2 ? 0 : std::min<size_t>(3, cpus / 2);
}

DecodeAhead::DecodeAhead(int32_t persona, size_t workers) : persona_(persona), workers_(workers) {}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    todo_.clear();
  }
  todoCv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DecodeAhead::Add(ostrad::xal::cairndb::MonitorUpdateMsg& update, const std::string& offloadedHostSwitch) {
  // A run carries one host switch for all its items, so a different one closes the run early.
  if (open_ != nullptr && open_->offloadedHostSwitch != offloadedHostSwitch) Submit();
  if (open_ == nullptr) {
    open_ = std::make_unique<Run>();
    open_->items.reserve(kRun);
    open_->offloadedHostSwitch = offloadedHostSwitch;
  }
  open_->items.emplace_back().update.Swap(&update);
  if (open_->items.size() == kRun) Submit();
}

void DecodeAhead::Submit() {
  if (threads_.empty()) {
    for (size_t i = 0; i < workers_; ++i) {
      threads_.emplace_back([this] { Work(); });
      pthread_setname_np(threads_.back().native_handle(), "xal-decode");
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The raw pointer stays good after the move below, because only ownership changes and the Run
    // keeps its address.
    todo_.push_back(open_.get());
  }
  todoCv_.notify_one();
  order_.push_back(std::move(open_));
}

void DecodeAhead::Work() {
  for (;;) {
    Run* run = nullptr;
    {
      std::unique_lock<std::mutex> lock(mu_);
      todoCv_.wait(lock, [this] { return stop_ || !todo_.empty(); });
      if (stop_) return;
      run = todo_.front();
      todo_.pop_front();
    }
    for (Decoded& d : run->items)
      RouteUpdate(DecodeCall{d.update, d.pending, persona_, run->offloadedHostSwitch, nullptr});
    {
      // Under the lock, so that a Take about to wait sees it or is woken.
      std::lock_guard<std::mutex> lock(mu_);
      run->done.store(true, std::memory_order_release);
    }
    decodedCv_.notify_all();
  }
}

}  // namespace Havlo
