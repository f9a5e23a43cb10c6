// The category map and bucket list of the distributed firewall: records, the table operations,
// the comparison of a config span's lists with the tables and the look-ups that place a rule
// section.
//
// Contract: free functions on the tables they are given; no lock of their own (the callers
// hold the firewall app's mutex where the tables are shared). Log records are gated by the
// firewall log level.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "ostrad/xal/firewall.pb.h"

namespace Havlo {

struct DfwCategoryRecord {
  std::string name;
  uint32_t categoryId = 0;
  uint32_t bucket = 0;
  uint32_t priority = 0;

  DfwCategoryRecord() = default;
  explicit DfwCategoryRecord(const ostrad::xal::cairndb::DfwCategoryMsg& msg)
      : name(msg.name()), categoryId(msg.category_id()), bucket(msg.bucket()), priority(msg.priority()) {}
};

struct DfwBucketRecord {
  std::string name;
  uint32_t first = 0;
  uint32_t last = 0;

  DfwBucketRecord() = default;
  explicit DfwBucketRecord(const ostrad::xal::cairndb::CategoryBucketMsg& msg)
      : name(msg.name()), first(msg.start()), last(msg.end()) {}
  // Both ends are inclusive.
  bool Holds(uint32_t categoryId) const { return first <= categoryId && categoryId <= last; }
};

using DfwCategoryMap = std::unordered_map<uint32_t, DfwCategoryRecord>;
using DfwBucketList = std::list<DfwBucketRecord>;

bool DfwValidateCategories(const ostrad::xal::firewall::LcpConfigSpanMsg& span);
bool DfwValidateBuckets(const ostrad::xal::firewall::LcpConfigSpanMsg& span);
// Whether the span's lists differ from the tables.
bool DfwCategoriesChanged(const DfwCategoryMap& categories, const ostrad::xal::firewall::LcpConfigSpanMsg& span);
bool DfwBucketsChanged(const DfwBucketList& buckets, const ostrad::xal::firewall::LcpConfigSpanMsg& span);

void DfwAddCategories(DfwCategoryMap& categories, const ostrad::xal::firewall::LcpConfigSpanMsg& span);
void DfwClearCategories(DfwCategoryMap& categories);
bool DfwIsDuplicateCategory(const DfwCategoryMap& categories, const DfwCategoryRecord& record);
const DfwCategoryRecord* DfwFindCategoryOfSection(const DfwCategoryMap& categories,
                                                  const ostrad::xal::firewall::LcpFirewallMsg& firewallMsg);

void DfwAddBuckets(DfwBucketList& buckets, const ostrad::xal::firewall::LcpConfigSpanMsg& span);
void DfwAddBucket(DfwBucketList& buckets, const ostrad::xal::cairndb::CategoryBucketMsg& bucket);
void DfwClearBuckets(DfwBucketList& buckets);
bool DfwIsDuplicateBucket(const DfwBucketList& buckets, const DfwBucketRecord& record);
const DfwBucketRecord* DfwFindBucketOfSection(const DfwBucketList& buckets,
                                              const ostrad::xal::firewall::LcpFirewallMsg& firewallMsg);

// The update of both tables by a valid DFW config span: both emptied, then filled from the
// span's category list (when it has no buckets) or its two buckets.
void DfwApplySpanCategories(DfwCategoryMap& categories, DfwBucketList& buckets,
                            const ostrad::xal::firewall::LcpConfigSpanMsg& span);

}  // namespace Havlo
