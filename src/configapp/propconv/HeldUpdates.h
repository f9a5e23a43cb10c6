// The updates a restated batch holds, in the order they were held: port entity updates,
// switch-ID joins and records whose handler has not run, flattened into runs of bytes (a held
// update no longer owns map and list nodes; nearly all of them are dropped at the batch's end
// without being read back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/KcpMessage.h"
#include "runtime/Uuid.h"

namespace Havlo {

struct LogSwitchPortInfo;

class HeldUpdates {
 public:
  // A port that took (or kept) its switch: its properties are built when it is sent. record:
  // the port's record in the list when listChanges was the list's count of changes.
  struct Join {
    Uuid port;
    Uuid switchId;
    bool joined = false;
    const LogSwitchPortInfo* record = nullptr;
    uint64_t listChanges = 0;
  };
  // A record of a port whose handler only builds its entity (under vif): it runs when the
  // record is sent.
  struct Record {
    Uuid port;
    uint32_t op = 0;
    uint32_t type = 0;
    std::string vif;
    std::string value;
  };
  enum class Kind : uint8_t { kUpdate, kJoin, kRecord };

  void Add(const QVSEntityUpdate& update);
  void Add(const Join& join);
  void Add(const Uuid& port, uint32_t op, uint32_t type, std::string_view vif, std::string_view value);
  bool empty() const { return chunks_.empty(); }
  void clear() { chunks_.clear(); }
  void swap(HeldUpdates& other) noexcept { chunks_.swap(other.chunks_); }

  // Gives the held entries back in the order they were added.
  class Reader {
   public:
    explicit Reader(const HeldUpdates& held) : held_(held) {}
    // False at the end; otherwise kind says which of update (replaced), join or record was
    // read. An update holds the entities whose key keep accepts (all without keep), in key
    // order; a record whose VIF keep refuses is passed over.
    bool Next(Kind& kind, QVSEntityUpdate& update, Join& join, Record& record,
              const std::function<bool(const std::string& key)>& keep = nullptr);

   private:
    const HeldUpdates& held_;
    std::string key_;
    size_t chunk_ = 0;
    size_t at_ = 0;
  };

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
  };
  // Room for n bytes at the end of the last chunk (a new chunk when it has none).
  unsigned char* Reserve(size_t n);

  std::vector<Chunk> chunks_;
};

}  // namespace Havlo
