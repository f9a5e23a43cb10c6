// The row arrays of the command replies: one element per row in the rows' order, each object's
// members as its row put them, nested arrays inside their object.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliJson.h"

namespace {

using namespace Havlo;

struct Row {
  std::string id;
  long long count;
  std::list<std::string> members;
};

Json RowArray(const std::vector<Row>& rows) {
  return ObjectArray(rows, [](Json& o, const Row& r) {
    o.Put("ID", r.id).PutInt("Count", r.count).Put("Members", ObjectArray(r.members, [](Json& m, const std::string& s) {
      m.Put("Name", s);
    }));
  });
}

TEST(CliRowArrays, ObjectsFollowTheRowsAndNestTheirLists) {
  const struct {
    std::vector<Row> rows;
    const char* text;
  } cases[] = {
      {{}, "[]"},
      {{{"a", 1, {}}}, R"([{"ID":"a","Count":1,"Members":[]}])"},
      {{{"b", 2, {"x", "y"}}, {"a", -1, {"z"}}},
       R"([{"ID":"b","Count":2,"Members":[{"Name":"x"},{"Name":"y"}]},{"ID":"a","Count":-1,"Members":[{"Name":"z"}]}])"},
  };
  for (const auto& c : cases) {
    const Json out = RowArray(c.rows);
    EXPECT_EQ(out.Size(), c.rows.size());
    EXPECT_EQ(out.Text(), c.text);
  }
}

TEST(CliRowArrays, ElementsMayBeAnyValueInTheRowsOrder) {
  const std::map<int, std::string> rows = {{3, "c"}, {1, "a"}, {2, "b"}};
  const Json out = ArrayOf(rows, [](const std::pair<const int, std::string>& r) {
    Json pair = Json::Array();
    pair.Add(Json::Integer(r.first)).AddString(r.second);
    return pair;
  });
  EXPECT_EQ(out.Text(), R"([[1,"a"],[2,"b"],[3,"c"]])");
}

}  // namespace
