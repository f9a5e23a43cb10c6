#include <gtest/gtest.h>

#include <list>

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
  first.front().propertyValue = "changed";
  EXPECT_EQ(second.front().propertyValue, "v1");
  EXPECT_EQ(decoded.front().propertyValue, "v1");
}

}  // namespace
}  // namespace Havlo
