/*
 * Decodes runs of consecutive updates on worker threads while one driving thread feeds them in and
 * takes the results out in the same order. That thread's queue owns the chunks, and the workers
 * reach them through plain pointers in a second queue, so chunks may finish in any order without
 * the reader noticing. One mutex guards the claim queue, the retired chunks, the done flags and
 * the stopping flag; decoding and freeing run with it released. Threads start with the first chunk
 * sent and can start again after a stop.
 */
#include "cairndb/StagingChunks.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "cairndb/TransactionCleanup.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// What the staging drops of an object that no earlier record of the transaction names; the ids
// the decoder is told so of are noted for the staging to check.
class AssumedNew final : public StagingDrops {
 public:
  // Bound to one update, so the noted ids land beside the records of the update they were left out
  // of.
  explicit AssumedNew(DecodedUpdate& decoded) : decoded_(decoded) {}

  bool DropsPropertyDeletes(uint32_t objectType, std::string_view objectId, bool withSpanContext) const override {
    if (!DroppableDelete(objectType, withSpanContext)) return false;
    decoded_.assumedNew.emplace_back(objectId);
    return true;
  }

 private:
  DecodedUpdate& decoded_;
};

unsigned WorkerCount(unsigned wanted) {
  // The callback thread decodes too: a worker per further core at most.
  const unsigned cores = std::thread::hardware_concurrency();
  // With 3 wanted, 4 cores give 3 workers and 2 cores give 1. One core, or the 0 the library
  // returns when it cannot tell, gives none, and Enabled() is then false.
  return std::min(wanted, cores > 1 ? cores - 1 : 0u);
}

}  // namespace

bool DecodableApart(const DecoderRoute& route, int32_t persona, bool fanout) {
  if (route.persona != 0 && route.persona != persona) return false;
  if (fanout && route.handOff != DecoderHandOffKind::kNone) return false;
  if (route.stages.size() != 1) return false;
  const DecoderStage& stage = route.stages[0];
  return stage.run != nullptr && stage.receivers.size() == 1 && stage.receivers[0] == CONFIGCACHE;
}

StagingChunks::StagingChunks(const StagingChunkSettings& settings, int32_t persona)
    : settings_(settings),
      workerCount_(settings.chunkUpdates > 0 ? WorkerCount(settings.workers) : 0),
      persona_(persona) {}

StagingChunks::~StagingChunks() { Stop(); }

void StagingChunks::Add(db::MonitorUpdateMsg&& update, bool assumeNew, const std::string& offloadedHostSwitch) {
  // A chunk holds one assumption and one switch for all its updates, so a change of either sends
  // it early, however few updates it has.
  if (open_ && (open_->assumeNew != assumeNew || open_->offloadedHostSwitch != offloadedHostSwitch)) Send();
  if (!open_) {
    open_ = std::make_unique<DecodedChunk>();
    open_->updates.reserve(settings_.chunkUpdates);
    open_->offloadedHostSwitch = offloadedHostSwitch;
    open_->assumeNew = assumeNew;
  }
  open_->updates.emplace_back().update = std::move(update);
  if (open_->updates.size() >= settings_.chunkUpdates) Send();
}

void StagingChunks::Send() {
  // The plain pointer stays valid for a worker because out_ gives up a chunk only in Next, once it
  // is done, or in Stop, after the join.
  DecodedChunk* const chunk = open_.get();
  out_.push_back(std::move(open_));
  ++sent_;
  {
    const xal::LockGuard lock(mutex_);
    unclaimed_.push_back(chunk);
    // An earlier Stop leaves this set; workers started below would otherwise return as soon as
    // they found both queues empty.
    stopping_ = false;
  }
  work_.notify_one();
  if (workers_.empty()) {
    for (unsigned i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { Work(); });
  }
}

std::unique_ptr<DecodedChunk> StagingChunks::Next(bool wait) {
  if (wait && open_) Send();
  if (out_.empty()) return nullptr;
  DecodedChunk& head = *out_.front();
  xal::UniqueLock lock(mutex_);
  while (!head.done) {
    if (!wait) return nullptr;
    if (unclaimed_.empty()) {
      lock.Wait(decoded_);
      continue;
    }
    // Not necessarily the head: with a worker busy on the first of three chunks, this thread
    // decodes the second, then looks at the first again.
    DecodedChunk& chunk = ClaimFirstUnclaimed();
    lock.unlock();
    Decode(chunk);
    lock.lock();
    // No notify is needed, as only this thread waits on decoded_.
    chunk.done = true;
  }
  lock.unlock();
  std::unique_ptr<DecodedChunk> next = std::move(out_.front());
  out_.pop_front();
  return next;
}

void StagingChunks::Retire(std::unique_ptr<DecodedChunk> chunk) {
  if (workers_.empty()) return;
  {
    const xal::LockGuard lock(mutex_);
    retired_.push_back(std::move(chunk));
  }
  work_.notify_one();
}

void StagingChunks::Stop() {
  if (workers_.empty() && !open_ && out_.empty()) return;
  {
    const xal::LockGuard lock(mutex_);
    stopping_ = true;
    unclaimed_.clear();
  }
  work_.notify_all();
  // The retired chunks are freed by every thread at once.
  xal::UniqueLock lock(mutex_);
  while (std::unique_ptr<DecodedChunk> chunk = TakeFirstRetired()) {
    lock.unlock();
    chunk.reset();
    lock.lock();
  }
  lock.unlock();
  // A worker may still be decoding a chunk that out_ owns, so the join has to come before out_ is
  // cleared.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  out_.clear();
  open_.reset();
}

void StagingChunks::Decode(DecodedChunk& chunk) const {
  ComponentUpdateMap routed;
  for (DecodedUpdate& decoded : chunk.updates) {
    const AssumedNew drops(decoded);
    decoded.routed = RouteUpdate(DecodeCall{decoded.update, routed, persona_, chunk.offloadedHostSwitch, nullptr,
                                            chunk.assumeNew ? &drops : nullptr});
    const auto config = routed.find(CONFIGCACHE);
    // The splice also empties the list in the map shared by the loop, so the next update does not
    // inherit these records.
    if (config != routed.end()) decoded.records.splice(decoded.records.end(), config->second);
  }
}

DecodedChunk& StagingChunks::ClaimFirstUnclaimed() {
  DecodedChunk* const chunk = unclaimed_.front();
  unclaimed_.pop_front();
  return *chunk;
}

std::unique_ptr<DecodedChunk> StagingChunks::TakeFirstRetired() {
  if (retired_.empty()) return nullptr;
  std::unique_ptr<DecodedChunk> chunk = std::move(retired_.front());
  retired_.pop_front();
  return chunk;
}

void StagingChunks::Work() {
  pthread_setname_np(pthread_self(), "xal-staging");
  xal::UniqueLock lock(mutex_);
  while (true) {
    lock.Wait(work_, [this]() XAL_REQUIRES(mutex_) { return stopping_ || !unclaimed_.empty() || !retired_.empty(); });
    if (std::unique_ptr<DecodedChunk> chunk = TakeFirstRetired()) {
      lock.unlock();
      chunk.reset();
      lock.lock();
    } else if (!unclaimed_.empty()) {
      DecodedChunk& chunk = ClaimFirstUnclaimed();
      lock.unlock();
      Decode(chunk);
      lock.lock();
      chunk.done = true;
      decoded_.notify_all();
    } else {
      return;  // stopping, nothing left to free
    }
  }
}

}  // namespace Havlo
