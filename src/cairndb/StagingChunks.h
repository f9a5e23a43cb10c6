// Havlo::StagingChunks: the decoding of a large transaction's updates on a few worker threads,
// a chunk of consecutive updates at a time, handed back in their order for the staging.
//
// Contract:
// - Driven by the database client's callback thread alone (Add, Next, Stop); a worker touches
//   only the chunk it claimed, under the pool's lock when it claims it and when it is done.
// - Add takes an update (the library's own copy, moved) into the open chunk; a full chunk goes to
//   the workers, started with the first one. A worker decodes each update with RouteUpdate into a
//   list of its own (the update must route to CONFIGCACHE alone: DecodableApart). With assumeNew
//   its decoder is told that the staging drops the deletes of an object not staged before;
//   DecodedUpdate::assumedNew holds the ids it was told so of, for the staging to check.
// - Next returns the first chunk not yet returned once it is decoded, in the order of Add, or
//   null when there is none or (without wait) it is not decoded yet. With wait the open chunk
//   goes out too, and the calling thread decodes chunks no worker has claimed while it waits.
// - Retire gives a chunk Next returned back to be freed (its updates' bodies) on a worker; a
//   worker frees the retired chunks before it decodes another, so that the bodies of a large
//   transaction do not wait for the last chunk's decoding beside the records made of them.
// - Stop drops every chunk, decoded or not (the workers free the retired ones with the calling
//   thread), and joins the workers; the destructor stops.
#pragma once

#include <boost/container/small_vector.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cairndb/decoder/DecoderRoutes.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

// How a large transaction's updates are decoded apart.
struct StagingChunkSettings {
  unsigned workers = 3;      // 0: every update is decoded on the callback thread
  size_t chunkUpdates = 256;  // updates per chunk
  // The updates of a transaction decodable apart that are still decoded on the callback thread
  // before the rest go out in chunks: a small transaction takes no thread hop.
  size_t serialFirst = 256;
};

// One update decoded apart: its CONFIGCACHE records, in the order its decoder made them.
struct DecodedUpdate {
  ostrad::xal::cairndb::MonitorUpdateMsg update;
  UpdateRecordList records;
  bool routed = false;  // RouteUpdate routed it (its CONFIGCACHE entry is to exist)
  // The object ids whose property deletes the decoder left out, told the staging drops them.
  boost::container::small_vector<std::string, 1> assumedNew;
};

struct DecodedChunk {
  std::vector<DecodedUpdate> updates;
  std::string offloadedHostSwitch;
  bool assumeNew = false;
  bool done = false;     // under the pool's lock
};

// Whether the route decodes an update into records for the CONFIGCACHE list alone, without a
// hand-off to a fan-out (fanout: the client has one), so that it may run on another thread.
bool DecodableApart(const DecoderRoute& route, int32_t persona, bool fanout);

class StagingChunks {
 public:
  StagingChunks(const StagingChunkSettings& settings, int32_t persona);
  ~StagingChunks();
  StagingChunks(const StagingChunks&) = delete;
  StagingChunks& operator=(const StagingChunks&) = delete;

  bool Enabled() const { return workerCount_ > 0; }
  const StagingChunkSettings& Settings() const { return settings_; }
  // The chunks sent to the workers so far.
  uint64_t Sent() const { return sent_; }

  void Add(ostrad::xal::cairndb::MonitorUpdateMsg&& update, bool assumeNew, const std::string& offloadedHostSwitch);
  std::unique_ptr<DecodedChunk> Next(bool wait);
  // Hands a staged chunk back: a worker frees its updates when there is one.
  void Retire(std::unique_ptr<DecodedChunk> chunk);
  void Stop();

 private:
  void Send();
  void Decode(DecodedChunk& chunk) const;
  // Claims the first unclaimed chunk (there is one), for the caller to decode with the lock
  // released.
  DecodedChunk& ClaimFirstUnclaimed() XAL_REQUIRES(mutex_);
  // The first retired chunk (null when there is none), for the caller to free with the lock
  // released.
  std::unique_ptr<DecodedChunk> TakeFirstRetired() XAL_REQUIRES(mutex_);
  void Work() XAL_EXCLUDES(mutex_);

  const StagingChunkSettings settings_;
  const unsigned workerCount_;
  const int32_t persona_;
  std::unique_ptr<DecodedChunk> open_;
  std::deque<std::unique_ptr<DecodedChunk>> out_;  // sent, in the order of Add
  uint64_t sent_ = 0;

  xal::Mutex mutex_;
  std::condition_variable work_;     // a chunk to claim or free, or stopping
  std::condition_variable decoded_;  // a chunk is done
  std::deque<DecodedChunk*> unclaimed_ XAL_GUARDED_BY(mutex_);
  std::deque<std::unique_ptr<DecodedChunk>> retired_ XAL_GUARDED_BY(mutex_);
  bool stopping_ XAL_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace Havlo
