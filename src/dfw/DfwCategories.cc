/*
 * Keeps the two alternative groupings of firewall sections, categories and buckets of category
 * ids, in step with the configuration span, and finds the record a section belongs to.
 * DfwApplySpanCategories drives an update: it empties both tables, then checks the span and fills
 * at most one of them. The lookups work from the section's category id and return pointers into
 * the table, which end when it is cleared or refilled. The functions keep no state and take no
 * lock, so the caller must keep updates and lookups apart.
 */
#include "dfw/DfwCategories.h"

#include "dfw/DfwLog.h"
#include "link/MessageLogText.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

// One empty name refuses the whole list, while an empty list passes. Ids and priorities are not
// checked.
bool DfwValidateCategories(const fw::LcpConfigSpanMsg& span) {
  DFW_LOG(kLogDebug, "dfw: validating dfw category message\n");
  for (const ostrad::xal::cairndb::DfwCategoryMsg& c : span.categories()) {
    if (c.name().empty()) {
      DFW_LOG(kLogInfo, "dfw: invalid: empty category name\n");
      return false;
    }
  }
  return true;
}

bool DfwValidateBuckets(const fw::LcpConfigSpanMsg& span) {
  DFW_LOG(kLogDebug, "dfw: validating category bucket message\n");
  // Exactly two buckets are accepted, so a span with none fails here too.
  if (span.category_buckets_size() != 2) {
    DFW_LOG(kLogInfo, "dfw: Expected 2 category buckets. Got %1\n", span.category_buckets_size());
    return false;
  }
  for (const ostrad::xal::cairndb::CategoryBucketMsg& b : span.category_buckets()) {
    if (b.name().empty()) {
      DFW_LOG(kLogInfo, "dfw: invalid: empty bucket name\n");
      return false;
    }
    // The end must lie above the start: 5 to 6 passes, 5 to 5 does not. Overlap between the two
    // buckets is not tested; DfwFindBucketOfSection then settles it by list order.
    if (b.end() <= b.start()) {
      DFW_LOG(kLogInfo, "dfw: invalid: bucket range start = %1, end = %2\n", b.start(), b.end());
      return false;
    }
  }
  return true;
}

void DfwAddCategories(DfwCategoryMap& categories, const fw::LcpConfigSpanMsg& span) {
  DFW_LOG(kLogDebug, "dfw: adding category information\n");
  // The span replaces the map; nothing of the former content is merged.
  categories.clear();
  for (const ostrad::xal::cairndb::DfwCategoryMsg& c : span.categories()) {
    DfwCategoryRecord record(c);
    DFW_LOG(kLogTrace, "dfw:   adding category: {%1, %2, %3, %4}\n", LogText(record.name), record.categoryId,
            record.priority, record.bucket);
    // The key is read before the assignment moves the record's content out. If an id occurs twice
    // in the span, the later entry wins.
    categories[record.categoryId] = std::move(record);
  }
}

void DfwClearCategories(DfwCategoryMap& categories) {
  DFW_LOG(kLogDebug, "dfw: deleting existing category map\n");
  categories.clear();
}

// Duplicate means the same id with the same bucket and priority. The name is not compared, so a
// changed name alone still counts as a duplicate.
bool DfwIsDuplicateCategory(const DfwCategoryMap& categories, const DfwCategoryRecord& record) {
  if (categories.empty()) {
    DFW_LOG(kLogInfo, "dfw: No cached category message found.\n");
    return false;
  }
  for (const auto& [id, cached] : categories) {
    if (id == record.categoryId) {
      // The id is the map's key, so no later entry can match and the search ends here.
      if (cached.bucket != record.bucket || cached.priority != record.priority) return false;
      DFW_LOG(kLogDebug, "dfw: Found a duplicate category: cached: {%1, %2, %3} update: {%4, %5, %6}\n",
              LogText(cached.name), cached.categoryId, cached.bucket, LogText(record.name),
              record.categoryId, record.bucket);
      return true;
    }
    DFW_LOG(kLogTrace, "dfw: Not a duplicate bucket: cached: {%1, %2, %3} update: {%4, %5, %6}\n",
            LogText(cached.name), cached.categoryId, cached.bucket, LogText(record.name),
            record.categoryId, record.bucket);
  }
  DFW_LOG(kLogTrace, "dfw: New bucket msg not found in cache.\n");
  return false;
}

namespace {

// The comparison both lists share: a size check, then every entry of the span looked up.
template <class Table, class Record, class List, class IsDuplicate>
bool ListChanged(const Table& table, const List& list, IsDuplicate isDuplicate) {
  // With equal sizes, looking up the span's entries in the table is enough to find a difference,
  // provided the span repeats no entry. Order plays no part, and two empty lists count as
  // unchanged.
  if (static_cast<std::size_t>(list.size()) != table.size()) {
    DFW_LOG(kLogDebug, "dfw: New bucket msg and cached bucket info are different sizes. Updating.\n");
    return true;
  }
  for (const auto& entry : list) {
    // The message entry is turned into a record first, so both sides are compared in the form the
    // table stores.
    if (!isDuplicate(table, Record(entry))) {
      DFW_LOG(kLogDebug, "dfw: New bucket msg and cached bucket info are different. Updating.\n");
      return true;
    }
  }
  DFW_LOG(kLogTrace, "dfw: No updates found. Keeping cached buckets without updating.\n");
  return false;
}

}  // namespace

bool DfwCategoriesChanged(const DfwCategoryMap& categories, const fw::LcpConfigSpanMsg& span) {
  return ListChanged<DfwCategoryMap, DfwCategoryRecord>(categories, span.categories(), DfwIsDuplicateCategory);
}

bool DfwBucketsChanged(const DfwBucketList& buckets, const fw::LcpConfigSpanMsg& span) {
  return ListChanged<DfwBucketList, DfwBucketRecord>(buckets, span.category_buckets(), DfwIsDuplicateBucket);
}

// Null means that the map has no such category, which callers must handle; it is also the result
// for an empty map.
const DfwCategoryRecord* DfwFindCategoryOfSection(const DfwCategoryMap& categories,
                                                  const fw::LcpFirewallMsg& firewallMsg) {
  const uint32_t id = firewallMsg.section().category_id();
  auto it = categories.find(id);
  if (it != categories.end()) return &it->second;
  DFW_LOG(kLogDebug, "dfw:   category id %1 is not in category map.\n", id);
  return nullptr;
}

void DfwAddBuckets(DfwBucketList& buckets, const fw::LcpConfigSpanMsg& span) {
  DFW_LOG(kLogDebug, "dfw: adding bucket information\n");
  // The span's order is kept, because the bucket lookup takes the first match.
  buckets.clear();
  for (const ostrad::xal::cairndb::CategoryBucketMsg& b : span.category_buckets()) DfwAddBucket(buckets, b);
}

// Appends without any check or search for duplicates; DfwApplySpanCategories validates the span
// beforehand.
void DfwAddBucket(DfwBucketList& buckets, const ostrad::xal::cairndb::CategoryBucketMsg& bucket) {
  DfwBucketRecord record(bucket);
  // Logged before the move below, which may leave the record's name empty.
  DFW_LOG(kLogTrace, "dfw:   adding bucket: {%1, %2, %3}\n", LogText(record.name), record.first, record.last);
  buckets.push_back(std::move(record));
}

void DfwClearBuckets(DfwBucketList& buckets) {
  DFW_LOG(kLogDebug, "dfw: deleting existing bucket list\n");
  buckets.clear();
}

// All three fields must agree, the name included, so a renamed bucket counts as new, unlike a
// renamed category.
bool DfwIsDuplicateBucket(const DfwBucketList& buckets, const DfwBucketRecord& record) {
  if (buckets.empty()) {
    DFW_LOG(kLogInfo, "dfw: No cached bucket message found.\n");
    return false;
  }
  for (const DfwBucketRecord& cached : buckets) {
    if (cached.name == record.name && cached.first == record.first && cached.last == record.last) {
      DFW_LOG(kLogDebug, "dfw: Found a duplicate bucket: cached: {%1, %2, %3} update: {%4, %5, %6}\n",
              LogText(cached.name), cached.first, cached.last, LogText(record.name), record.first,
              record.last);
      return true;
    }
    DFW_LOG(kLogTrace, "dfw: Not a duplicate bucket: cached: {%1, %2, %3} update: {%4, %5, %6}\n",
            LogText(cached.name), cached.first, cached.last, LogText(record.name), record.first,
            record.last);
  }
  DFW_LOG(kLogTrace, "dfw: New bucket msg not found in cache.\n");
  return false;
}

// The first bucket in list order that holds the id wins; null means that none does.
const DfwBucketRecord* DfwFindBucketOfSection(const DfwBucketList& buckets, const fw::LcpFirewallMsg& firewallMsg) {
  const uint32_t id = firewallMsg.section().category_id();
  DFW_LOG(kLogTrace, "dfw: searching for category id %1 across %2 bucket(s)\n", id,
          static_cast<unsigned long>(buckets.size()));
  for (const DfwBucketRecord& b : buckets) {
    if (b.Holds(id)) {
      DFW_LOG(kLogTrace, "dfw:   category id %1 is in bucket %2.\n", id, LogText(b.name));
      return &b;
    }
    DFW_LOG(kLogTrace, "dfw:   category id %1 is not in bucket %2.\n", id, LogText(b.name));
  }
  return nullptr;
}

void DfwApplySpanCategories(DfwCategoryMap& categories, DfwBucketList& buckets, const fw::LcpConfigSpanMsg& span) {
  // Clearing comes first so that a refused or empty span leaves no records of an earlier one
  // behind.
  DfwClearCategories(categories);
  DfwClearBuckets(buckets);
  // Buckets take precedence: if the span has any, its categories are ignored, even when the
  // buckets then fail their check.
  if (span.category_buckets_size() == 0 && DfwValidateCategories(span)) {
    // The map is empty at this point, so this is true exactly when the span has categories: three
    // against none differ in size and are added. With no categories, control falls through to the
    // bucket check, which refuses a count of 0, and both tables stay empty.
    if (DfwCategoriesChanged(categories, span)) {
      DfwAddCategories(categories, span);
      return;
    }
  }
  if (DfwValidateBuckets(span) && DfwBucketsChanged(buckets, span)) DfwAddBuckets(buckets, span);
}

}  // namespace Havlo
