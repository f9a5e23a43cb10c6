// Held updates as runs of bytes. An entry: its kind, then
//   join:   port (high, low), switch (high, low), joined, record, listChanges;
//   record: port (high, low), op, property type, VIF (length, bytes), value (length, bytes);
//   update: entityType, op, entity count, then per entity its key (length, bytes), its length
//           field and property count, then per property its type and value (length, bytes).
// Fields in host order: the bytes never leave the process.
#include "configapp/propconv/HeldUpdates.h"

#include <algorithm>
#include <cstring>

namespace Havlo {

namespace {

constexpr size_t kChunkBytes = 256 * 1024;

template <class T>
unsigned char* Put(unsigned char* at, const T& v) {
  std::memcpy(at, &v, sizeof v);
  return at + sizeof v;
}

unsigned char* PutBytes(unsigned char* at, std::string_view s) {
  at = Put(at, static_cast<uint32_t>(s.size()));
  if (!s.empty()) std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

template <class T>
const unsigned char* Get(const unsigned char* at, T& v) {
  std::memcpy(&v, at, sizeof v);
  return at + sizeof v;
}

const unsigned char* GetBytes(const unsigned char* at, std::string& s) {
  uint32_t n = 0;
  at = Get(at, n);
  s.assign(reinterpret_cast<const char*>(at), n);
  return at + n;
}

const unsigned char* SkipBytes(const unsigned char* at) {
  uint32_t n = 0;
  return Get(at, n) + n;
}

}  // namespace

unsigned char* HeldUpdates::Reserve(size_t n) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().size < n) {
    const size_t capacity = std::max(kChunkBytes, n);
    chunks_.push_back({std::make_unique_for_overwrite<unsigned char[]>(capacity), 0, capacity});
  }
  Chunk& c = chunks_.back();
  unsigned char* at = c.bytes.get() + c.size;
  c.size += n;
  return at;
}

void HeldUpdates::Add(const Join& join) {
  unsigned char* at = Reserve(1 + 4 * sizeof(uint64_t) + 1 + sizeof join.record + sizeof join.listChanges);
  at = Put(at, Kind::kJoin);
  at = Put(at, join.port.high);
  at = Put(at, join.port.low);
  at = Put(at, join.switchId.high);
  at = Put(at, join.switchId.low);
  at = Put(at, static_cast<uint8_t>(join.joined));
  at = Put(at, join.record);
  Put(at, join.listChanges);
}

void HeldUpdates::Add(const Uuid& port, uint32_t op, uint32_t type, std::string_view vif, std::string_view value) {
  unsigned char* at = Reserve(1 + 2 * sizeof(uint64_t) + 2 * sizeof(uint32_t) + 2 * sizeof(uint32_t) + vif.size() +
                              value.size());
  at = Put(at, Kind::kRecord);
  at = Put(at, port.high);
  at = Put(at, port.low);
  at = Put(at, op);
  at = Put(at, type);
  at = PutBytes(at, vif);
  PutBytes(at, value);
}

void HeldUpdates::Add(const QVSEntityUpdate& update) {
  size_t n = 1 + sizeof update.entityType + sizeof update.op + sizeof(uint32_t);
  for (const auto& [key, entity] : update.entities) {
    n += sizeof(uint32_t) + key.size() + sizeof entity.length + sizeof(uint32_t);
    for (const KCPProperty& p : entity.props) n += sizeof p.type + sizeof(uint32_t) + p.value.size();
  }
  unsigned char* at = Reserve(n);
  at = Put(at, Kind::kUpdate);
  at = Put(at, update.entityType);
  at = Put(at, update.op);
  at = Put(at, static_cast<uint32_t>(update.entities.size()));
  for (const auto& [key, entity] : update.entities) {
    at = PutBytes(at, key);
    at = Put(at, entity.length);
    at = Put(at, static_cast<uint32_t>(entity.props.size()));
    for (const KCPProperty& p : entity.props) {
      at = Put(at, p.type);
      at = PutBytes(at, p.value);
    }
  }
}

bool HeldUpdates::Reader::Next(Kind& kind, QVSEntityUpdate& update, Join& join, Record& record,
                               const std::function<bool(const std::string& key)>& keep) {
  for (;;) {
    while (chunk_ < held_.chunks_.size() && at_ == held_.chunks_[chunk_].size) {
      ++chunk_;
      at_ = 0;
    }
    if (chunk_ == held_.chunks_.size()) return false;
    const Chunk& c = held_.chunks_[chunk_];
    const unsigned char* at = Get(c.bytes.get() + at_, kind);
    bool passed = false;
    if (kind == Kind::kJoin) {
      at = Get(at, join.port.high);
      at = Get(at, join.port.low);
      at = Get(at, join.switchId.high);
      at = Get(at, join.switchId.low);
      uint8_t joined = 0;
      at = Get(at, joined);
      join.joined = joined != 0;
      at = Get(at, join.record);
      at = Get(at, join.listChanges);
    } else if (kind == Kind::kRecord) {
      at = Get(at, record.port.high);
      at = Get(at, record.port.low);
      at = Get(at, record.op);
      at = Get(at, record.type);
      at = GetBytes(at, record.vif);
      passed = keep && !keep(record.vif);
      at = passed ? SkipBytes(at) : GetBytes(at, record.value);
    } else {
      update = QVSEntityUpdate();
      at = Get(at, update.entityType);
      at = Get(at, update.op);
      uint32_t entities = 0;
      at = Get(at, entities);
      for (uint32_t e = 0; e < entities; ++e) {
        at = GetBytes(at, key_);
        uint16_t length = 0;
        at = Get(at, length);
        uint32_t props = 0;
        at = Get(at, props);
        if (keep && !keep(key_)) {
          for (uint32_t i = 0; i < props; ++i) at = SkipBytes(at + sizeof(KCPProperty::type));
          continue;
        }
        QVSEntity& entity = update.entities.emplace_hint(update.entities.end(), key_, QVSEntity())->second;
        entity.length = length;
        for (uint32_t i = 0; i < props; ++i) {
          KCPProperty& p = entity.props.emplace_back();
          at = Get(at, p.type);
          at = GetBytes(at, p.value);
        }
      }
    }
    at_ = static_cast<size_t>(at - c.bytes.get());
    if (!passed) return true;
  }
}

}  // namespace Havlo
