// The part of a cache build that fills the container cache and the rule-set builder from the
// message cache's tables (category form), for the tests of rule conversion and assembly.
//
// Contract: header-only; the caller holds the message cache's mutex or owns the cache alone.
#pragma once

#include "dfw/DfwCategories.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/DfwRuleSetBuilder.h"

namespace Havlo::test {

inline void BuildFromTables(const DfwMsgCache& msgs, DfwContainerCache& containers, DfwRuleSetBuilder& builder) {
  builder.Clear();
  containers.Clear();
  for (const auto& [key, msg] : msgs.containers) containers.AddContainer(*msg);
  for (const auto& [key, msg] : msgs.sections) {
    const DfwCategoryRecord* category = DfwFindCategoryOfSection(msgs.categories, *msg);
    builder.AddSection(*msg, category ? category->priority : 0, static_cast<uint8_t>(category ? category->bucket : 0));
  }
  for (const auto& [key, msg] : msgs.rules) {
    if (builder.FindSectionOfRule(*msg) != nullptr) {
      builder.AddRule(msg->rule().section_id().hi(), msg->rule().section_id().lo(), *msg);
    }
  }
}

}  // namespace Havlo::test
