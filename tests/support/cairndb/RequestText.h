// Test helpers: modify requests as one line of text each.
//
//   EXPECT_EQ(DescribeAll(requests), (std::vector<std::string>{"Flush 5 [2,3]", "Put 1 [2] id { lo: 1 }"}));
//
// Forms: "Flush 24 [5]", "Put 24 [5] id: \"a\"", "Delete 236 [] key { ... }",
// "Patch 24 [5] op { macs { op { op: SET } } } object { ... }"; bodies in protobuf text, on one
// line; a request that does not hold exactly one modification says how many it holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "tests/support/cairndb/TextMessages.h"

namespace xal::cairndb::testing {

// Picks the form by the kind of modification and decodes the body bytes with the message class
// that the registry gives for the object type. Problems become part of the text instead of failing
// the test here, so they show up in the caller's comparison.
inline std::string Describe(const ostrad::xal::cairndb::ModifyRequestMsg& request) {
  namespace db = ostrad::xal::cairndb;
  // An empty request gives "0 modify operations"; past this check, index 0 is valid.
  if (request.modify_size() != 1) return std::to_string(request.modify_size()) + " modify operations";
  const auto& registry = ObjectRegistry::Instance();
  // A null message means the registry does not know the type; it reads "<unparsable>", just as
  // bytes that fail to parse do. A message with no fields set prints as nothing, so a Put of one
  // ends in the blank after its ids.
  auto text = [](std::unique_ptr<google::protobuf::Message> m, const std::string& bytes) {
    if (!m || !m->ParseFromString(bytes)) return std::string("<unparsable>");
    return ShortText(*m);
  };
  // Ids 2 and 3 give "[2,3]", no ids give "[]"; the order is that of the request.
  auto vdbs = [](const auto& ids) {
    std::string out = "[";
    for (int i = 0; i < ids.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(ids.Get(i));
    }
    return out + "]";
  };
  const db::ModifyMsg& m = request.modify(0);
  auto objectOf = [&](uint32_t type) {
    const auto* t = registry.Find(type);
    return t ? t->NewObject() : nullptr;
  };
  auto opOf = [&](uint32_t type) {
    const auto* t = registry.Find(type);
    return t ? t->NewOp() : nullptr;
  };
  switch (m.modify_case()) {
    case db::ModifyMsg::kFlushMsg:
      return "Flush " + std::to_string(m.flush_msg().object_type()) + " " + vdbs(m.flush_msg().vdb_ids());
    case db::ModifyMsg::kPutMsg: {
      const uint32_t type = m.put_msg().object().object_type();
      return "Put " + std::to_string(type) + " " + vdbs(m.put_msg().vdb_ids()) + " " +
             text(objectOf(type), m.put_msg().object().object_body());
    }
    case db::ModifyMsg::kDeleteMsg: {
      const uint32_t type = m.delete_msg().object().object_type();
      // The key bytes are parsed as the object's own message type, so a key prints with the
      // object's field names.
      return "Delete " + std::to_string(type) + " " + vdbs(m.delete_msg().vdb_ids()) + " key { " +
             text(objectOf(type), m.delete_msg().object().key()) + " }";
    }
    case db::ModifyMsg::kPatchMsg: {
      const uint32_t type = m.patch_msg().object_type();
      // The two bodies are decoded separately, the first as the type's op message and the second
      // as its object; one can be unparsable while the other still prints.
      return "Patch " + std::to_string(type) + " " + vdbs(m.patch_msg().vdb_ids()) + " op { " +
             text(opOf(type), m.patch_msg().op_body()) + " } object { " +
             text(objectOf(type), m.patch_msg().object_body()) + " }";
    }
    default:
      return "empty modify operation";
  }
}

// Takes any range of modify requests and keeps their order, one string for each; an empty range
// gives an empty vector.
template <class List>
std::vector<std::string> DescribeAll(const List& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(Describe(r));
  return out;
}

}  // namespace xal::cairndb::testing
