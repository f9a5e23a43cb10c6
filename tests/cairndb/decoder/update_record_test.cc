#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"

namespace Havlo {
namespace {

TEST(UpdateRecordTest, DefaultRecordIsAnUpdateOfNothing) {
  const CairnDBUpdateMsg r;
  EXPECT_EQ(r.objectType, 0u);
  EXPECT_EQ(r.propertyType, 0u);
  EXPECT_EQ(r.operation, uint32_t(OPERATION_UPDATE));
  EXPECT_TRUE(r.objectId.empty() && r.propertyValue.empty() && r.spanContext.empty() && r.tenantContext.empty());
}

TEST(UpdateRecordTest, ConstructorsTakeOperationBeforePropertyAndLeaveTheRestEmpty) {
  const CairnDBUpdateMsg all(2, "id", OPERATION_DELETE, 51, "value", "span", "tenant");
  EXPECT_EQ(all.objectType, 2u);
  EXPECT_EQ(all.objectId, "id");
  EXPECT_EQ(all.operation, uint32_t(OPERATION_DELETE));
  EXPECT_EQ(all.propertyType, 51u);
  EXPECT_EQ(all.propertyValue, "value");
  EXPECT_EQ(all.spanContext, "span");
  EXPECT_EQ(all.tenantContext, "tenant");

  const CairnDBUpdateMsg six(2, "id", OPERATION_UPDATE, 51, "value", "span");
  EXPECT_EQ(six.spanContext, "span");
  EXPECT_TRUE(six.tenantContext.empty());

  const CairnDBUpdateMsg five(2, "id", OPERATION_APPEND, 404, "value");
  EXPECT_EQ(five.operation, uint32_t(OPERATION_APPEND));
  EXPECT_EQ(five.propertyType, 404u);
  EXPECT_TRUE(five.spanContext.empty() && five.tenantContext.empty());

  const CairnDBUpdateMsg object(1, "id", OPERATION_DELETE, std::string("span"), std::string("tenant"));
  EXPECT_EQ(object.propertyType, 0u);
  EXPECT_TRUE(object.propertyValue.empty());
  EXPECT_EQ(object.spanContext, "span");
  EXPECT_EQ(object.tenantContext, "tenant");
}

TEST(UpdateRecordTest, ListsCopiedToTwoComponentsAreIndependent) {
  std::list<CairnDBUpdateMsg> decoded{CairnDBUpdateMsg(136, "g", OPERATION_UPDATE, 0, "v1")};
  std::list<CairnDBUpdateMsg> first(decoded);
  std::list<CairnDBUpdateMsg> second(decoded);
  EXPECT_TRUE(first.front().propertyValue.SharesWith(second.front().propertyValue));
  first.front().propertyValue = "changed";
  EXPECT_EQ(second.front().propertyValue, "v1");
  EXPECT_EQ(decoded.front().propertyValue, "v1");
}

TEST(UpdateRecordTest, CopiesShareTheirContextsUntilOneIsAssigned) {
  const CairnDBUpdateMsg object(2, "id", OPERATION_UPDATE, std::string("span"), std::string("tenant"));
  CairnDBUpdateMsg property(2, "id", OPERATION_UPDATE, 7, "value", object.spanContext, object.tenantContext);
  std::list<CairnDBUpdateMsg> copies{property, property};
  for (const auto& r : copies) {
    EXPECT_TRUE(r.tenantContext.SharesWith(object.tenantContext));
    EXPECT_TRUE(r.spanContext.SharesWith(object.spanContext));
  }
  copies.front().tenantContext = std::string("other");
  copies.back().spanContext.clear();
  EXPECT_EQ(copies.front().tenantContext, "other");
  EXPECT_EQ(copies.back().tenantContext, "tenant");
  EXPECT_TRUE(copies.back().spanContext.empty());
  EXPECT_EQ(copies.front().spanContext, "span");
  EXPECT_EQ(property.tenantContext, "tenant");
  EXPECT_EQ(object.tenantContext, "tenant");
  EXPECT_EQ(object.spanContext, "span");
}

TEST(UpdateRecordTest, OneObjectsRecordsShareTheIdUntilOneIsAssigned) {
  const CairnDBUpdateMsg object(2, std::string("id\0x", 4), OPERATION_UPDATE, SharedText(), SharedText());
  std::list<CairnDBUpdateMsg> records{object, CairnDBUpdateMsg(2, object.objectId, OPERATION_UPDATE, 7, "value"),
                                      CairnDBUpdateMsg(2, object.objectId, OPERATION_DELETE, 8, "")};
  for (const auto& r : records) EXPECT_TRUE(r.objectId.SharesWith(object.objectId));
  records.front().objectId = std::string("other");
  EXPECT_EQ(records.front().objectId, "other");
  for (auto r = std::next(records.begin()); r != records.end(); ++r) {
    EXPECT_EQ(r->objectId, std::string("id\0x", 4));
    EXPECT_TRUE(r->objectId.SharesWith(object.objectId));
  }
  // The id compares byte for byte: the same bytes made apart are equal, a cut one is not.
  EXPECT_EQ(CairnDBUpdateMsg(2, std::string("id\0x", 4), OPERATION_UPDATE, SharedText(), SharedText()), object);
  EXPECT_NE(CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, SharedText(), SharedText()), object);
}

// The look-ahead hints change no text, no address of a text and no sharing: empty (no block),
// short (held in the block), long (held apart, over a line), the block's last copy.
TEST(UpdateRecordTest, HintsChangeNoText) {
  for (const std::string& text : {std::string(), std::string("v"), std::string("fifteen bytes..", 15),
                                  std::string("sixteen\0bytes...", 16), std::string(200, 'x')}) {
    SCOPED_TRACE(text.size());
    const SharedText original(text);
    std::optional<SharedText> copy(original);
    const std::string* const at = &original.str();
    const char* const bytes = original.data();
    const SharedText& shared = *copy;
    for (const SharedText* t : {&original, &shared}) {
      t->PrefetchBlock();
      t->PrefetchText();
    }
    copy.reset();  // the original holds the block alone now
    original.PrefetchText();
    EXPECT_EQ(original.str(), text);
    EXPECT_EQ(&original.str(), at);
    EXPECT_EQ(original.data(), bytes);
    EXPECT_EQ(original.empty(), text.empty());
  }
}

TEST(UpdateRecordTest, RecordsCompareTheirContextsByteForByte) {
  const CairnDBUpdateMsg base(2, "id", OPERATION_UPDATE, 7, "value", "span", std::string("t\0nant", 6));
  const struct Case {
    const char* name;
    CairnDBUpdateMsg other;
    bool equal;
  } cases[] = {
      {"a copy", base, true},
      {"made apart, same bytes", CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, 7, "value", "span", std::string("t\0nant", 6)),
       true},
      {"tenant cut at its zero byte", CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, 7, "value", "span", "t"), false},
      {"tenant one byte longer",
       CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, 7, "value", "span", std::string("t\0nantx", 7)), false},
      {"no span", CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, 7, "value", "", std::string("t\0nant", 6)), false},
      {"span of another case", CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, 7, "value", "Span", std::string("t\0nant", 6)),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.other == base, c.equal) << c.name;
    EXPECT_EQ(base == c.other, c.equal) << c.name;
  }
  // An empty text given is no text.
  EXPECT_EQ(CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, 7, "value", std::string(), ""), CairnDBUpdateMsg(2, "id", OPERATION_UPDATE, 7, "value"));
}

TEST(UpdateRecordTest, CopiesOfOneContextMadeAndDroppedOnManyThreadsFreeItOnce) {
  std::list<CairnDBUpdateMsg> decoded;
  const CairnDBUpdateMsg object(2, "id", OPERATION_UPDATE, std::string(), std::string(40, 't'));
  for (int i = 0; i < 64; ++i) decoded.emplace_back(2, "id", OPERATION_UPDATE, i, "v", SharedText(), object.tenantContext);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = decoded]() mutable {
      for (int round = 0; round < 100; ++round) {
        std::list<CairnDBUpdateMsg> again(copy);
        copy.swap(again);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& r : decoded) EXPECT_EQ(r.tenantContext, std::string(40, 't'));
}

}  // namespace
}  // namespace Havlo
