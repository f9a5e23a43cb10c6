// Update records of the IDS object types, as the decoders hand them to component 9, and a
// recording owner of the IDS message cache.
//
// Contract: header-only; values are built on the test's thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ids/IDSMsgCache.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::test {

namespace idsdb = ostrad::xal::cairndb;

// The fixed high half means two records name the same object exactly when their low numbers match.
inline idsdb::UuidMsg IdsId(uint64_t lo) {
  idsdb::UuidMsg id;
  id.set_hi(0x1d5);
  id.set_lo(lo);
  return id;
}

// The id becomes the record's key only; callers also put it into value, and the two must agree.
inline CairnDBUpdateMsg IdsRecord(uint32_t type, uint64_t id, uint32_t op, const google::protobuf::Message& value) {
  return CairnDBUpdateMsg(type, IdsId(id).SerializeAsString(), op, 0, value.SerializeAsString());
}

// Rule 7 gets object id 1007 in both key and body, while rule_id stays 7.
inline CairnDBUpdateMsg IdsRuleRecord(uint32_t ruleId, uint32_t op, int action = 21, uint32_t activation = 1,
                                      uint64_t section = 9) {
  idsdb::RuleMsg r;
  *r.mutable_id() = IdsId(1000 + ruleId);
  r.set_rule_id(ruleId);
  r.set_type(idsdb::RULE_TYPE_IDS);
  // The cast takes the number as given and doesn't check that it names an enumerator.
  r.set_action(static_cast<idsdb::RuleAction>(action));
  r.set_ids_activation(activation);
  *r.mutable_section_id() = IdsId(section);
  return IdsRecord(29, 1000 + ruleId, op, r);
}

// The object id is fixed at 77, so successive barriers are updates of one object that differ only
// in their number.
inline CairnDBUpdateMsg IdsBarrierRecord(uint64_t number, uint32_t op = 1) {
  idsdb::BarrierMsg b;
  *b.mutable_id() = IdsId(77);
  b.set_barrier_number(number);
  return IdsRecord(110, 77, op, b);
}

// An empty mode leaves the field unset, which keeps "no mode given" apart from mode 0.
inline CairnDBUpdateMsg IdsHostConfigRecord(uint64_t id, uint32_t op, std::optional<uint32_t> mode) {
  idsdb::QmClusterHostConfigMsg h;
  *h.mutable_id() = IdsId(id);
  if (mode) h.set_ids_mode(*mode);
  return IdsRecord(128, id, op, h);
}

inline CairnDBUpdateMsg IdsToggleRecord(uint64_t id, uint32_t op, std::optional<bool> enabled,
                                        const std::string& org = {}) {
  idsdb::SecurityFeatureToggleMsg t;
  *t.mutable_id() = IdsId(id);
  // A feature of another type always comes first and is enabled, so a reader that takes the first
  // entry without checking its type gets true even when type 4 is false or absent.
  auto* other = t.add_features();
  other->set_feature_type(5);
  other->set_enabled(true);
  if (enabled) {
    auto* f = t.add_features();
    f->set_feature_type(4);
    f->set_enabled(*enabled);
  }
  // Calling mutable_tenant_context() would create the submessage, so it is skipped for an empty
  // org.
  if (!org.empty()) t.mutable_tenant_context()->set_org(org);
  return IdsRecord(195, id, op, t);
}

inline CairnDBUpdateMsg IdsOversubscriptionRecord(std::optional<uint32_t> value) {
  idsdb::GlobalConfigMsg g;
  *g.mutable_id() = IdsId(5);
  // This creates the IDS submessage even when value is empty: the record then has the submessage
  // but no oversubscription in it.
  auto* ids = g.mutable_ids_global_config();
  if (value) ids->set_oversubscription(*value);
  return IdsRecord(136, 5, 1, g);
}

// Engine bounds short enough for tests: a stalled exchange fails within half a second.
inline IDSEngineLimits FastEngineLimits() {
  // Any limit not assigned below keeps its default.
  IDSEngineLimits l;
  l.exchangeTimeout = std::chrono::milliseconds(500);
  l.reconnectInterval = std::chrono::milliseconds(50);
  l.monitorPoll = std::chrono::milliseconds(20);
  l.monitorIdle = std::chrono::milliseconds(50);
  return l;
}

// Records what the cache tells its app.
class RecordingIdsOwner : public IDSCacheOwner {
 public:
  void setHasUpdate() override { ++wakeUps; }
  void updateRuntimeStatus(uint32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu);
    statuses.emplace_back(code, text);
  }
  // Returns a copy made under the lock, so the caller can go through it while the cache is still
  // adding statuses.
  std::vector<std::pair<uint32_t, std::string>> Statuses() {
    std::lock_guard<std::mutex> lock(mu);
    return statuses;
  }

  // Atomic because setHasUpdate doesn't take mu.
  std::atomic<int> wakeUps{0};
  std::mutex mu;
  std::vector<std::pair<uint32_t, std::string>> statuses;
};

}  // namespace Havlo::test
