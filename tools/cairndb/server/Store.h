// The objects of the database: by vdb, object type and key, each kept as its deterministic
// serialisation.
//
// Contract: not thread-safe; the server's loop owns it. Apply checks a whole transaction
// before it changes anything: a request that fails leaves the store as it was.
#pragma once

#include <google/protobuf/repeated_field.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/rpc/Status.h"

namespace xal::cairndb::server {

// One change of one object, described as monitors receive it (the old body always filled when
// there was an old object; the server drops it for statements that do not ask for it).
struct Change {
  uint32_t vdb = 0;
  std::string key;
  ostrad::xal::cairndb::MonitorUpdateMsg update;
};

class Store {
 public:
  using Table = std::map<std::string, std::string>;  // key -> object
  using Requests = google::protobuf::RepeatedPtrField<ostrad::xal::cairndb::ModifyRequestMsg>;

  static constexpr uint32_t kDefaultVdb = 1;
  static constexpr uint32_t kMaxVdb = 0xFFFF;

  Store();

  bool HasVdb(uint32_t vdb) const { return vdbs_.count(vdb) != 0; }
  bool AddVdb(uint32_t vdb);  // true when the vdb is new
  const std::set<uint32_t>& Vdbs() const { return vdbs_; }

  // A put or patch whose update, as a monitor that asks for old bodies receives it, would take
  // more than this many bytes is refused (RESOURCE_EXHAUSTED): no client could read its frame.
  // 0, the default, bounds nothing (a journal's replay).
  void SetMaxUpdateBytes(std::size_t bytes) { maxUpdateBytes_ = bytes; }

  // Applies the transaction: every request, in order, or none. beforeCommit (when given) runs
  // with the effective changes after all requests were checked and before anything changes; an
  // error from it refuses the transaction. changes receives the effective changes in order.
  // describes (when given) tells the (vdb, object type) whose changes get their update filled;
  // the changes of any other carry only the object type in it (no monitor watches them).
  using BeforeCommit = std::function<xal::rpc::Status(const std::vector<Change>& changes)>;
  using Describes = std::function<bool(uint32_t vdb, uint32_t type)>;
  xal::rpc::Status Apply(const Requests& requests, std::vector<Change>* changes, const BeforeCommit& beforeCommit = {},
                         const Describes& describes = AllTypes());
  static Describes AllTypes() {
    return [](uint32_t, uint32_t) { return true; };
  }

  // The objects of vdb that a query request names (one by key, or every one of the type).
  xal::rpc::Status Query(uint32_t vdb, const ostrad::xal::cairndb::ObjectRequestMsg& request,
                         std::vector<ostrad::xal::cairndb::TypedObjectMsg>* out) const;

  const Table* Find(uint32_t vdb, uint32_t type) const;
  const std::string* Find(uint32_t vdb, uint32_t type, const std::string& key) const;
  std::size_t ObjectCount() const;
  // Types that hold objects in vdb, ascending.
  std::vector<uint32_t> Types(uint32_t vdb) const;

 private:
  std::map<uint32_t, std::map<uint32_t, Table>> data_;
  std::set<uint32_t> vdbs_;
  std::size_t maxUpdateBytes_ = 0;
};

}  // namespace xal::cairndb::server
