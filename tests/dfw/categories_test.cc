// Categories and buckets of the distributed firewall, and the config spans that carry them:
// validation, the tables a span leaves, the comparisons and the placement of a section.
#include <gtest/gtest.h>

#include "dfw/DfwCategories.h"
#include "dfw/DfwMsgCache.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;

// Filter type 1 passes ValidateConfigSpan. Either list may be empty; filling both is possible too,
// and the validation test does so to get a span that must be refused.
fw::LcpConfigSpanMsg Span(std::initializer_list<ostrad::xal::cairndb::DfwCategoryMsg> categories,
                          std::initializer_list<ostrad::xal::cairndb::CategoryBucketMsg> buckets) {
  fw::LcpConfigSpanMsg span;
  span.set_filter_type(1);
  for (const auto& c : categories) *span.add_categories() = c;
  for (const auto& b : buckets) *span.add_category_buckets() = b;
  return span;
}

// The three numbers share one type, so a swapped pair still compiles. After the name come id,
// bucket and priority: ("A", 5, 1, 2) is id 5 in bucket 1 with priority 2.
ostrad::xal::cairndb::DfwCategoryMsg Category(const char* name, uint32_t id, uint32_t bucket, uint32_t priority) {
  ostrad::xal::cairndb::DfwCategoryMsg c;
  c.set_name(name);
  c.set_category_id(id);
  c.set_bucket(bucket);
  c.set_priority(priority);
  return c;
}

// Both ends belong to the range: from 3 to 7 the record holds 3 and 7, but neither 2 nor 8.
// DfwApplySpanCategories refuses a range whose start equals its end, such as 5 to 5.
ostrad::xal::cairndb::CategoryBucketMsg Bucket(const char* name, uint32_t start, uint32_t end) {
  ostrad::xal::cairndb::CategoryBucketMsg b;
  b.set_name(name);
  b.set_start(start);
  b.set_end(end);
  return b;
}

// Only the category id is set, so the look-ups have no other section field to go by. For buckets
// an id of 0 is an ordinary value, which the range 0 to 9 holds.
fw::LcpFirewallMsg SectionOfCategory(uint32_t id) {
  fw::LcpFirewallMsg msg;
  msg.mutable_section()->set_category_id(id);
  return msg;
}

// A span with categories fills that table and empties the bucket table; one without them needs
// exactly two buckets. One bad entry rejects the whole span: a valid category 5 followed by one
// with an empty name leaves 0 categories, and the refused span still clears what was there before.
TEST(DfwCategoriesTest, ASpanLeavesExactlyOneOfTheTwoTables) {
  test::LogCapture logs;
  struct Case {
    fw::LcpConfigSpanMsg span;
    std::size_t categories, buckets;
    const char* log;
  } cases[] = {
      {Span({Category("Emergency", 5, 1, 1), Category("Application", 7, 0, 3)}, {}), 2, 0, nullptr},
      {Span({Category("A", 5, 1, 1), Category("B", 5, 0, 3)}, {}), 1, 0, nullptr},
      {Span({Category("A", 5, 1, 1), Category("", 6, 0, 3)}, {}), 0, 0, "dfw: invalid: empty category name\n"},
      {Span({}, {Bucket("src1", 0, 9), Bucket("dest1", 10, 19)}), 0, 2, nullptr},
      {Span({}, {Bucket("src1", 5, 5), Bucket("dest1", 10, 19)}), 0, 0, "dfw: invalid: bucket range start = 5, end = 5\n"},
      {Span({}, {Bucket("", 0, 9), Bucket("dest1", 10, 19)}), 0, 0, "dfw: invalid: empty bucket name\n"},
      {Span({}, {Bucket("src1", 0, 9)}), 0, 0, "dfw: Expected 2 category buckets. Got 1\n"},
      {Span({}, {Bucket("a", 0, 9), Bucket("b", 10, 19), Bucket("c", 20, 29)}), 0, 0,
       "dfw: Expected 2 category buckets. Got 3\n"},
      {Span({}, {}), 0, 0, "dfw: Expected 2 category buckets. Got 0\n"},
  };
  for (const Case& c : cases) {
    logs.Clear();
    // Both tables start with one old row, so an expected 0 proves that the row was removed. For
    // the repeated id 5 the expected 1 equals the starting size, so the checks after the loop look
    // at the content.
    DfwCategoryMap categories{{99, DfwCategoryRecord(Category("old", 99, 0, 0))}};
    DfwBucketList buckets{DfwBucketRecord(Bucket("old", 0, 1))};
    DfwApplySpanCategories(categories, buckets, c.span);
    EXPECT_EQ(categories.size(), c.categories) << c.span.ShortDebugString();
    EXPECT_EQ(buckets.size(), c.buckets) << c.span.ShortDebugString();
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.log;
    }
  }
  DfwCategoryMap categories;
  DfwBucketList buckets;
  DfwApplySpanCategories(categories, buckets, Span({Category("A", 5, 1, 1), Category("B", 5, 0, 3)}, {}));
  EXPECT_EQ(categories.at(5).name, "B");  // the later category with the same id
  EXPECT_EQ(categories.at(5).priority, 3u);
}

// A category is compared by id, bucket and priority, so a new name alone is no change. A bucket is
// compared with its name as well: dest2 from 10 to 19 is no duplicate of dest1. The order of the
// buckets does not count.
TEST(DfwCategoriesTest, DuplicatesIgnoreNamesAndComparisonsReportDifferences) {
  const DfwCategoryMap categories{{5, DfwCategoryRecord(Category("A", 5, 1, 1))}};
  EXPECT_TRUE(DfwIsDuplicateCategory(categories, DfwCategoryRecord(Category("renamed", 5, 1, 1))));
  EXPECT_FALSE(DfwIsDuplicateCategory(categories, DfwCategoryRecord(Category("A", 5, 0, 1))));
  EXPECT_FALSE(DfwIsDuplicateCategory(categories, DfwCategoryRecord(Category("A", 6, 1, 1))));
  EXPECT_FALSE(DfwIsDuplicateCategory({}, DfwCategoryRecord(Category("A", 5, 1, 1))));
  EXPECT_FALSE(DfwCategoriesChanged(categories, Span({Category("renamed", 5, 1, 1)}, {})));
  EXPECT_TRUE(DfwCategoriesChanged(categories, Span({Category("A", 5, 1, 1), Category("B", 6, 1, 1)}, {})));

  const DfwBucketList buckets{DfwBucketRecord(Bucket("src1", 0, 9)), DfwBucketRecord(Bucket("dest1", 10, 19))};
  EXPECT_TRUE(DfwIsDuplicateBucket(buckets, DfwBucketRecord(Bucket("dest1", 10, 19))));
  EXPECT_FALSE(DfwIsDuplicateBucket(buckets, DfwBucketRecord(Bucket("dest2", 10, 19))));
  EXPECT_FALSE(DfwBucketsChanged(buckets, Span({}, {Bucket("dest1", 10, 19), Bucket("src1", 0, 9)})));
  EXPECT_TRUE(DfwBucketsChanged(buckets, Span({}, {Bucket("src1", 0, 9), Bucket("dest1", 10, 20)})));
}

TEST(DfwCategoriesTest, SectionsArePlacedByTheirCategory) {
  const DfwBucketList buckets{DfwBucketRecord(Bucket("A", 0, 9)), DfwBucketRecord(Bucket("B", 10, 19))};
  // Both ranges hold category 10, which shows that the first match in list order wins: 10 goes to
  // A here, but to B in the list without overlap.
  const DfwBucketList overlapping{DfwBucketRecord(Bucket("A", 0, 10)), DfwBucketRecord(Bucket("B", 10, 19))};
  struct Case {
    const DfwBucketList* list;
    uint32_t category;
    const char* bucket;  // null: none
  } cases[] = {{&buckets, 10, "B"}, {&buckets, 9, "A"}, {&buckets, 0, "A"},       {&buckets, 20, nullptr},
               {&overlapping, 10, "A"}, {&overlapping, 19, "B"}};
  for (const Case& c : cases) {
    const DfwBucketRecord* found = DfwFindBucketOfSection(*c.list, SectionOfCategory(c.category));
    if (c.bucket) {
      ASSERT_NE(found, nullptr) << c.category;
      EXPECT_EQ(found->name, c.bucket);
    } else {
      EXPECT_EQ(found, nullptr) << c.category;
    }
  }
  EXPECT_TRUE(DfwBucketRecord(Bucket("x", 3, 7)).Holds(3));
  EXPECT_TRUE(DfwBucketRecord(Bucket("x", 3, 7)).Holds(7));
  EXPECT_FALSE(DfwBucketRecord(Bucket("x", 3, 7)).Holds(2));
  EXPECT_FALSE(DfwBucketRecord(Bucket("x", 3, 7)).Holds(8));

  const DfwCategoryMap categories{{5, DfwCategoryRecord(Category("A", 5, 1, 2))}};
  ASSERT_NE(DfwFindCategoryOfSection(categories, SectionOfCategory(5)), nullptr);
  EXPECT_EQ(DfwFindCategoryOfSection(categories, SectionOfCategory(5))->priority, 2u);
  EXPECT_EQ(DfwFindCategoryOfSection(categories, SectionOfCategory(0)), nullptr);
  EXPECT_EQ(DfwFindCategoryOfSection(categories, fw::LcpFirewallMsg()), nullptr);  // no section part: id 0
}

// Filter types 1 and 3 pass and 2 is skipped. An empty span is valid here, though applying it logs
// that 2 buckets were expected and leaves both tables empty.
TEST(DfwConfigSpanTest, ValidationAndVifCollection) {
  test::LogCapture logs;
  test::ScopedDfwLogLevel trace(kLogTrace);
  fw::LcpConfigSpanMsg noType;
  fw::LcpConfigSpanMsg other;
  other.set_filter_type(2);
  fw::LcpConfigSpanMsg both = Span({Category("A", 1, 0, 0)}, {Bucket("b", 0, 1)});
  fw::LcpConfigSpanMsg si;
  si.set_filter_type(3);
  struct Case {
    fw::LcpConfigSpanMsg span;
    bool valid;
    const char* log;
  } cases[] = {
      {noType, false, "dfw:     bad dfw/si config_span: no filter type\n"},
      {other, false, "dfw: skip config_span of non dfw/si type\n"},
      {both, false, "dfw: config span message should never have both category bucket and list.\n"},
      {Span({}, {Bucket("a", 0, 9), Bucket("b", 10, 19)}), true, nullptr},
      {Span({Category("A", 1, 0, 0)}, {}), true, nullptr},
      {Span({}, {}), true, nullptr},
      {si, true, nullptr},
  };
  for (const Case& c : cases) {
    logs.Clear();
    EXPECT_EQ(DfwMsgCache::ValidateConfigSpan(c.span), c.valid) << c.span.ShortDebugString();
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.log;
    }
  }
  // The log is cleared before each case, so this message comes from the last one, the span of
  // filter type 3.
  EXPECT_TRUE(logs.Contains("dfw: validating config_span message\n"));
  logs.Clear();
  DfwMsgCache::ValidateConfigSpan(noType);
  EXPECT_TRUE(logs.HasTag("errorCode:LCP01123"));
  EXPECT_FALSE(logs.Contains("skip config_span"));

  ostrad::xal::cairndb::SpanContainerMsg members;
  members.add_vif_ids("vif-2");
  members.add_vif_ids("vif-1");
  members.add_vif_ids("vif-2");
  std::set<std::string> vifs{"vif-0"};
  logs.Clear();
  // Names are added to what the set already holds, so vif-0 stays. The log line is written for
  // each entry of the message, not for each new name: vif-2 is logged twice and held once.
  DfwMsgCache::CollectSpanVifs(members, vifs);
  EXPECT_EQ(vifs, (std::set<std::string>{"vif-0", "vif-1", "vif-2"}));
  EXPECT_EQ(logs.Count("dfw:   spanconfig: new span vif vif-2\n\n"), 2u);
}

}  // namespace
}  // namespace Havlo
