#include "tools/cairndb/server/Store.h"

#include <optional>
#include <tuple>

#include "platform/cairndb/Framing.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "tools/cairndb/server/Change.h"

namespace xal::cairndb::server {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
using xal::rpc::AppStatus;
using xal::rpc::Status;

namespace {

using Slot = std::tuple<uint32_t, uint32_t, std::string>;  // vdb, type, key

// The changes of one transaction, not yet committed.
class Overlay {
 public:
  explicit Overlay(const Store& store) : store_(store) {}

  const std::string* Get(uint32_t vdb, uint32_t type, const std::string& key) const {
    auto it = slots_.find(Slot(vdb, type, key));
    if (it != slots_.end()) return it->second ? &*it->second : nullptr;
    return store_.Find(vdb, type, key);
  }
  void Set(uint32_t vdb, uint32_t type, const std::string& key, std::optional<std::string> value) {
    slots_[Slot(vdb, type, key)] = std::move(value);
  }
  // Keys of (vdb, type) that hold an object now.
  std::vector<std::string> Keys(uint32_t vdb, uint32_t type) const {
    std::set<std::string> keys;
    if (const Store::Table* t = store_.Find(vdb, type))
      for (const auto& [k, v] : *t) keys.insert(k);
    for (auto it = slots_.lower_bound(Slot(vdb, type, std::string())); it != slots_.end(); ++it) {
      if (std::get<0>(it->first) != vdb || std::get<1>(it->first) != type) break;
      keys.insert(std::get<2>(it->first));
    }
    std::vector<std::string> out;
    for (const auto& k : keys)
      if (Get(vdb, type, k) != nullptr) out.push_back(k);
    return out;
  }
  const std::map<Slot, std::optional<std::string>>& Slots() const { return slots_; }

 private:
  const Store& store_;
  std::map<Slot, std::optional<std::string>> slots_;
};

class Transaction {
 public:
  Transaction(const Store& store, std::vector<Change>* changes) : store_(store), overlay_(store), changes_(changes) {}

  Status Run(const db::ModifyMsg& m) {
    switch (m.modify_case()) {
      case db::ModifyMsg::kPutMsg:
        return Put(m.put_msg());
      case db::ModifyMsg::kDeleteMsg:
        return Delete(m.delete_msg());
      case db::ModifyMsg::kFlushMsg:
        return Flush(m.flush_msg());
      case db::ModifyMsg::kPatchMsg:
        return Patch(m.patch_msg());
      case db::ModifyMsg::MODIFY_NOT_SET:
        break;
    }
    return AppStatus::INVALID_ARGUMENT("a modify message holds none of put, delete, flush, patch");
  }
  const Overlay& Result() const { return overlay_; }

 private:
  Status Vdbs(const pb::RepeatedField<uint32_t>& ids, std::vector<uint32_t>* out) const {
    if (ids.empty()) out->push_back(Store::kDefaultVdb);
    for (uint32_t v : ids) {
      if (!store_.HasVdb(v)) return AppStatus::NOT_FOUND("unknown vdb " + std::to_string(v));
      bool seen = false;
      for (uint32_t o : *out) seen = seen || o == v;
      if (!seen) out->push_back(v);
    }
    return Status::Ok();
  }

  static Status Type(uint32_t type, const ObjectTypeInfo** out) {
    *out = ObjectRegistry::Instance().Find(type);
    if (*out == nullptr) return AppStatus::INVALID_ARGUMENT("unknown object type " + std::to_string(type));
    return Status::Ok();
  }

  static Status Parse(const ObjectTypeInfo& t, const std::string& body, const char* what, pb::Message* out) {
    if (!out->ParseFromString(body)) {
      return AppStatus::INVALID_ARGUMENT(t.name + ": " + what + " is not a valid " + out->GetDescriptor()->name());
    }
    return Status::Ok();
  }

  void Record(uint32_t vdb, const std::string& key, db::MonitorUpdateMsg update, const db::SpanContextMsg* span) {
    if (span != nullptr) *update.mutable_span_context() = *span;
    changes_->push_back(Change{vdb, key, std::move(update)});
  }

  // Removes the object at key in each vdb; absent objects are no change.
  void Remove(const ObjectTypeInfo& t, const std::vector<uint32_t>& vdbs, const std::string& key,
              const db::SpanContextMsg* span) {
    for (uint32_t vdb : vdbs) {
      const std::string* old = overlay_.Get(vdb, t.type, key);
      if (old == nullptr) continue;
      auto oldObj = t.NewObject();
      oldObj->ParseFromString(*old);
      db::MonitorUpdateMsg u;
      DescribeWhole(t, oldObj.get(), nullptr, &u);
      Record(vdb, key, std::move(u), span);
      overlay_.Set(vdb, t.type, key, std::nullopt);
    }
  }

  Status Put(const db::PutMsg& m) {
    const ObjectTypeInfo* t;
    std::vector<uint32_t> vdbs;
    Status s = Type(m.object().object_type(), &t);
    if (s.ok()) s = Vdbs(m.vdb_ids(), &vdbs);
    auto obj = t ? t->NewObject() : nullptr;
    if (s.ok()) s = Parse(*t, m.object().object_body(), "the object", obj.get());
    if (!s.ok()) return s;
    const std::string body = SerializeDeterministic(*obj);
    const std::string key = t->KeyOf(*obj);
    for (uint32_t vdb : vdbs) {
      const std::string* old = overlay_.Get(vdb, t->type, key);
      if (old != nullptr && *old == body) continue;
      std::unique_ptr<pb::Message> oldObj;
      if (old != nullptr) {
        oldObj = t->NewObject();
        oldObj->ParseFromString(*old);
      }
      db::MonitorUpdateMsg u;
      DescribeWhole(*t, oldObj.get(), obj.get(), &u);
      Record(vdb, key, std::move(u), m.has_span_context() ? &m.span_context() : nullptr);
      overlay_.Set(vdb, t->type, key, body);
    }
    return Status::Ok();
  }

  Status Delete(const db::DeleteMsg& m) {
    const ObjectTypeInfo* t;
    std::vector<uint32_t> vdbs;
    Status s = Type(m.object().object_type(), &t);
    if (s.ok()) s = Vdbs(m.vdb_ids(), &vdbs);
    auto obj = t ? t->NewObject() : nullptr;
    if (s.ok()) s = Parse(*t, m.object().key(), "the key", obj.get());
    if (!s.ok()) return s;
    Remove(*t, vdbs, t->KeyOf(*obj), m.has_span_context() ? &m.span_context() : nullptr);
    return Status::Ok();
  }

  Status Flush(const db::FlushMsg& m) {
    const ObjectTypeInfo* t;
    std::vector<uint32_t> vdbs;
    Status s = Type(m.object_type(), &t);
    if (s.ok()) s = Vdbs(m.vdb_ids(), &vdbs);
    if (!s.ok()) return s;
    for (uint32_t vdb : vdbs)
      for (const std::string& key : overlay_.Keys(vdb, t->type)) Remove(*t, {vdb}, key, nullptr);
    return Status::Ok();
  }

  Status Patch(const db::PatchMsg& m) {
    const ObjectTypeInfo* t;
    std::vector<uint32_t> vdbs;
    Status s = Type(m.object_type(), &t);
    if (s.ok()) s = Vdbs(m.vdb_ids(), &vdbs);
    auto op = t ? t->NewOp() : nullptr;
    auto obj = t ? t->NewObject() : nullptr;
    if (s.ok()) s = Parse(*t, m.op_body(), "the operation", op.get());
    if (s.ok()) s = Parse(*t, m.object_body(), "the object", obj.get());
    if (!s.ok()) return s;
    const std::string key = t->KeyOf(*obj);
    for (uint32_t vdb : vdbs) {
      const std::string* old = overlay_.Get(vdb, t->type, key);
      auto target = t->NewObject();
      target->ParseFromString(old != nullptr ? *old : key);
      std::unique_ptr<pb::Message> oldObj(target->New());
      oldObj->CopyFrom(*target);
      bool changed = false;
      db::MonitorUpdateMsg u;
      s = ApplyPatch(*t, *op, *obj, old == nullptr, target.get(), &changed, &u);
      if (!s.ok()) return s;
      if (!changed) continue;
      if (!t->elementUpdates) DescribeWhole(*t, old != nullptr ? oldObj.get() : nullptr, target.get(), &u);
      Record(vdb, key, std::move(u), m.has_span_context() ? &m.span_context() : nullptr);
      overlay_.Set(vdb, t->type, key, SerializeDeterministic(*target));
    }
    return Status::Ok();
  }

  const Store& store_;
  Overlay overlay_;
  std::vector<Change>* changes_;
};

}  // namespace

Store::Store() { vdbs_.insert(kDefaultVdb); }

bool Store::AddVdb(uint32_t vdb) { return vdbs_.insert(vdb).second; }

Status Store::Apply(const Requests& requests, std::vector<Change>* changes, const BeforeCommit& beforeCommit) {
  std::vector<Change> local;
  Transaction tx(*this, &local);
  for (int i = 0; i < requests.size(); ++i) {
    for (int j = 0; j < requests.Get(i).modify_size(); ++j) {
      Status s = tx.Run(requests.Get(i).modify(j));
      if (!s.ok()) {
        s.text = "request " + std::to_string(i) + " modify " + std::to_string(j) + ": " + s.text;
        return s;
      }
    }
  }
  if (beforeCommit) {
    Status s = beforeCommit(local);
    if (!s.ok()) return s;
  }
  for (const auto& [slot, value] : tx.Result().Slots()) {
    const auto& [vdb, type, key] = slot;
    if (value) {
      data_[vdb][type][key] = *value;
    } else if (auto v = data_.find(vdb); v != data_.end()) {
      if (auto t = v->second.find(type); t != v->second.end()) {
        t->second.erase(key);
        if (t->second.empty()) v->second.erase(t);
      }
    }
  }
  if (changes != nullptr) {
    for (auto& c : local) changes->push_back(std::move(c));
  }
  return Status::Ok();
}

Status Store::Query(uint32_t vdb, const db::ObjectRequestMsg& request, std::vector<db::TypedObjectMsg>* out) const {
  const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(request.object_type());
  if (t == nullptr) return AppStatus::INVALID_ARGUMENT("unknown object type " + std::to_string(request.object_type()));
  if (!HasVdb(vdb)) return AppStatus::NOT_FOUND("unknown vdb " + std::to_string(vdb));
  auto add = [&](const std::string& body) {
    db::TypedObjectMsg o;
    o.set_object_type(t->type);
    o.set_object_body(body);
    out->push_back(std::move(o));
  };
  if (request.has_key()) {
    auto obj = t->NewObject();
    if (!obj->ParseFromString(request.key())) {
      return AppStatus::INVALID_ARGUMENT(t->name + ": the key is not a valid " + t->object->name());
    }
    if (const std::string* body = Find(vdb, t->type, t->KeyOf(*obj))) add(*body);
  } else if (const Table* table = Find(vdb, t->type)) {
    for (const auto& [k, body] : *table) add(body);
  }
  return Status::Ok();
}

const Store::Table* Store::Find(uint32_t vdb, uint32_t type) const {
  auto v = data_.find(vdb);
  if (v == data_.end()) return nullptr;
  auto t = v->second.find(type);
  return t == v->second.end() ? nullptr : &t->second;
}

const std::string* Store::Find(uint32_t vdb, uint32_t type, const std::string& key) const {
  const Table* t = Find(vdb, type);
  if (t == nullptr) return nullptr;
  auto it = t->find(key);
  return it == t->end() ? nullptr : &it->second;
}

std::size_t Store::ObjectCount() const {
  std::size_t n = 0;
  for (const auto& [vdb, types] : data_)
    for (const auto& [type, table] : types) n += table.size();
  return n;
}

std::vector<uint32_t> Store::Types(uint32_t vdb) const {
  std::vector<uint32_t> out;
  if (auto v = data_.find(vdb); v != data_.end())
    for (const auto& [type, table] : v->second) out.push_back(type);
  return out;
}

}  // namespace xal::cairndb::server
