// Builders of the database's firewall objects and of the update records the dispatcher hands
// the firewall message cache, for tests.
//
// Contract: header-only pure functions, and a scope that sets the firewall log level.
#pragma once

#include <cstdint>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "dfw/DfwLogLevel.h"
#include "ostrad/xal/cairndb.pb.h"
#include "ostrad/xal/firewall.pb.h"

namespace Havlo::test {

namespace dbfw = ostrad::xal::cairndb;

inline dbfw::UuidMsg DbId(uint64_t lo, uint64_t hi = 0) {
  dbfw::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}

// One whole-object record of a firewall object: the object's id serialised, property 0, the
// body as the decoder hands it on.
inline CairnDBUpdateMsg FwRecord(uint32_t type, uint64_t idLo, const google::protobuf::Message& body,
                                 uint32_t operation = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, DbId(idLo).SerializeAsString(), operation, 0, body.SerializeAsString());
}

// A layer-3 allow rule with a rule id, priority and section.
inline dbfw::RuleMsg DbRule(uint64_t uuidLo, uint32_t ruleId, uint64_t sectionLo) {
  dbfw::RuleMsg rule;
  *rule.mutable_id() = DbId(uuidLo);
  rule.set_rule_id(ruleId);
  *rule.mutable_section_id() = DbId(sectionLo);
  rule.set_direction(dbfw::RULE_DIRECTION_IN);
  rule.set_action(dbfw::RULE_ACTION_ALLOW);
  rule.set_type(dbfw::RULE_TYPE_LAYER3);
  rule.set_priority(ruleId);
  return rule;
}

inline dbfw::RuleSectionMsg DbSection(uint64_t idLo, uint64_t priority, uint32_t type = 0) {
  dbfw::RuleSectionMsg section;
  *section.mutable_id() = DbId(idLo);
  section.set_priority(priority);
  section.set_type(type);
  section.set_version(1);
  return section;
}

inline dbfw::ContainerMsg DbContainer(uint64_t idLo, uint64_t lastModified = 0) {
  dbfw::ContainerMsg container;
  *container.mutable_id() = DbId(idLo);
  if (lastModified != 0) container.set_last_modified_time(lastModified);
  return container;
}

// A config span of filter type 1 (dfw) or 3 (si) excluding the given vifs.
inline dbfw::ConfigSpanMsg DbSpan(uint32_t filterType, std::initializer_list<const char*> vifs, bool disabled = false) {
  dbfw::ConfigSpanMsg span;
  *span.mutable_id() = DbId(900 + filterType);
  span.set_filter_type(filterType);
  span.set_disabled(disabled);
  for (const char* v : vifs) span.mutable_span_container()->add_vif_ids(v);
  return span;
}

inline dbfw::EntityGroupRelationMsg DbRelation(uint64_t lspLo, std::initializer_list<uint64_t> groups,
                                               uint32_t entityType = 1) {
  dbfw::EntityGroupRelationMsg relation;
  *relation.mutable_id() = DbId(lspLo);
  relation.set_entity_group_type(entityType);
  for (uint64_t g : groups) *relation.add_members() = DbId(g);
  return relation;
}

// The record of an IP-reputation chunk (type 221) in a bucket, holding one entry (10.0.0.1).
inline CairnDBUpdateMsg ChunkRecord(uint64_t idLo, uint32_t operation = OPERATION_UPDATE, uint32_t bucket = 3) {
  dbfw::IpReputationConfigMsg chunk;
  *chunk.mutable_id() = DbId(idLo);
  chunk.set_bucket(bucket);
  ostrad::xal::firewall::IpReputationInfoListMsg list;
  list.add_entries()->set_ip(0x0a000001);
  chunk.set_data(list.SerializeAsString());
  return FwRecord(221, idLo, chunk, operation);
}

// Sets the firewall log level for a scope.
class ScopedDfwLogLevel {
 public:
  explicit ScopedDfwLogLevel(int32_t level) : saved_(DfwLogLevel.exchange(level)) {}
  ~ScopedDfwLogLevel() { DfwLogLevel.store(saved_); }
  ScopedDfwLogLevel(const ScopedDfwLogLevel&) = delete;
  ScopedDfwLogLevel& operator=(const ScopedDfwLogLevel&) = delete;

 private:
  int32_t saved_;
};

}  // namespace Havlo::test
