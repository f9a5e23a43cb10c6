/*
 * Applies batches of puts, deletes, flushes and patches to in-memory tables of serialized objects,
 * all or nothing, and answers lookups from them. Store::Apply runs each modify through a
 * Transaction, whose Overlay layers pending edits over the stored tables, so later modifies see
 * earlier ones while the stored data stays as it was. Each edit also appends a Change, and the
 * beforeCommit callback receives the complete list before anything is stored. If it agrees, the
 * overlay is merged into data_ table by table and the list is handed to the caller. An error
 * before the merge returns with the store and the caller's list untouched.
 */
#include "tools/cairndb/server/Store.h"

#include <utility>

#include "platform/cairndb/Framing.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "tools/cairndb/server/Change.h"

namespace xal::cairndb::server {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
using xal::rpc::AppStatus;
using xal::rpc::Status;

namespace {

// The changes of one transaction to one table (vdb, type), not yet committed: the stored table
// (or none), whether the transaction emptied it, the stored objects it removed and the objects
// it set. A key in set is not gone, whatever gone holds (gone goes first at the commit).
struct TableChanges {
  // Borrowed from the store; it stays usable because Apply does not alter the store until every
  // modify has run.
  const Store::Table* stored = nullptr;
  bool describe = false;  // whether its changes are described to monitors
  bool cleared = false;   // every stored object went
  std::set<std::string> gone;
  Store::Table set;

  // Looks past gone on purpose: it tells whether a stored object lies underneath, so
  // Overlay::Remove knows a mark in gone is needed to hide it.
  bool Stored(const std::string& key) const { return !cleared && stored != nullptr && stored->count(key) != 0; }
};

// The changes of one transaction, not yet committed.
class Overlay {
 public:
  Overlay(const Store& store, const Store::Describes& describes) : store_(store), describes_(describes) {}

  // The returned reference survives later calls for other tables, since std::map does not move its
  // elements; last_ depends on the same property. A run of modifies to one table skips the map
  // lookup, and describes_ is asked once per table and transaction.
  TableChanges& At(uint32_t vdb, uint32_t type) {
    const auto key = std::make_pair(vdb, type);
    if (last_ != nullptr && lastKey_ == key) return *last_;
    auto [it, added] = tables_.try_emplace(key);
    if (added) {
      it->second.stored = store_.Find(vdb, type);
      it->second.describe = describes_ && describes_(vdb, type);
    }
    lastKey_ = key;
    last_ = &it->second;
    return it->second;
  }

  // Where key is or goes in t.set, and the object at key now (null: none).
  struct Slot {
    // The insertion hint for Set, so t.set must not be altered between Find and the Set that uses
    // this slot.
    Store::Table::iterator at;
    bool inSet = false;
    // Points into t.set or the stored table; do not read it after the object has been replaced or
    // removed.
    const std::string* object = nullptr;
  };
  static Slot Find(TableChanges& t, const std::string& key) {
    Slot s;
    s.at = t.set.lower_bound(key);
    s.inSet = s.at != t.set.end() && s.at->first == key;
    // The pending objects are looked at first, so a put after a delete is found although gone
    // still lists the key.
    if (s.inSet) {
      s.object = &s.at->second;
    } else if (!t.cleared && t.stored != nullptr && t.gone.count(key) == 0) {
      auto it = t.stored->find(key);
      if (it != t.stored->end()) s.object = &it->second;
    }
    return s;
  }
  static const std::string* Get(TableChanges& t, const std::string& key) { return Find(t, key).object; }
  static void Set(TableChanges& t, const Slot& s, const std::string& key, std::string value) {
    if (s.inSet) {
      s.at->second = std::move(value);
    } else {
      t.set.emplace_hint(s.at, key, std::move(value));
    }
  }
  static void Remove(TableChanges& t, const std::string& key) {
    t.set.erase(key);
    // Erasing from set alone would let the stored object show through again. With "a" stored, a
    // put and then a delete of "a" leave set empty and "a" in gone.
    if (t.Stored(key)) t.gone.insert(key);
  }
  static void Clear(TableChanges& t) {
    t.cleared = true;
    t.gone.clear();
    t.set.clear();
  }
  // Keys that hold an object now, ascending.
  static std::vector<std::string> Keys(const TableChanges& t) {
    std::vector<std::string> out;
    auto set = t.set.begin();
    auto addSetUpTo = [&](const std::string* bound) {
      for (; set != t.set.end() && (bound == nullptr || set->first < *bound); ++set) out.push_back(set->first);
    };
    if (!t.cleared && t.stored != nullptr) {
      for (const auto& [k, v] : *t.stored) {
        addSetUpTo(&k);
        if (set != t.set.end() && set->first == k) continue;  // set again: added with the set ones
        if (t.gone.count(k) == 0) out.push_back(k);
      }
    }
    addSetUpTo(nullptr);
    return out;
  }

  std::map<std::pair<uint32_t, uint32_t>, TableChanges>& Tables() { return tables_; }

 private:
  const Store& store_;
  const Store::Describes& describes_;
  std::map<std::pair<uint32_t, uint32_t>, TableChanges> tables_;
  std::pair<uint32_t, uint32_t> lastKey_;
  TableChanges* last_ = nullptr;
};

// What an update holds beside the two bodies, at most: its type, op marks and span context. A
// change whose bodies leave this much room under the bound needs no describing to be known to fit.
constexpr std::size_t kUpdateBesideBodies = 64u << 10;

class Transaction {
 public:
  // The store and describes are held by reference and must outlive the transaction; changes is
  // appended to as modifies run, even if a later one fails.
  Transaction(const Store& store, const Store::Describes& describes, std::vector<Change>* changes,
              std::size_t maxUpdateBytes)
      : store_(store), overlay_(store, describes), changes_(changes), maxUpdateBytes_(maxUpdateBytes) {}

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
  Overlay& Result() { return overlay_; }

 private:
  // An empty list means the default vdb, which the constructor registers. Repeats are dropped and
  // the first mention keeps its place, so 3, 1, 3 gives 3, 1; without this a patch would be
  // applied twice to the same object.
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

  // On failure *out is null, which is why callers test the pointer before creating messages and
  // carry the error along in their status.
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

  // The update of a change that is not described: its object type alone.
  static db::MonitorUpdateMsg Bare(uint32_t type) {
    db::MonitorUpdateMsg u;
    u.set_object_type(type);
    return u;
  }

  void Record(uint32_t vdb, const std::string& key, db::MonitorUpdateMsg update, const db::SpanContextMsg* span) {
    if (span != nullptr) *update.mutable_span_context() = *span;
    changes_->push_back(Change{vdb, key, std::move(update)});
  }

  // Whether a change with these bodies must be described to learn whether its update fits.
  bool MayNotFit(std::size_t bodyBytes) const {
    // A bound of 0 means no limit. With a bound of 1048576, bodies totalling 983040 bytes pass
    // without describing, and one byte more requires it.
    return maxUpdateBytes_ != 0 && bodyBytes + kUpdateBesideBodies > maxUpdateBytes_;
  }
  // The update of a put or patch, described with its old body, must fit the bound.
  Status Fits(const ObjectTypeInfo& t, uint32_t vdb, const db::MonitorUpdateMsg& update,
              const db::SpanContextMsg* span) const {
    if (maxUpdateBytes_ == 0) return Status::Ok();
    // The span context is not in the update yet, as Record attaches it afterwards, so its size has
    // to be added here.
    const std::size_t bytes = update.ByteSizeLong() + (span != nullptr ? span->ByteSizeLong() + 8 : 0);
    if (bytes <= maxUpdateBytes_) return Status::Ok();
    return AppStatus::RESOURCE_EXHAUSTED(t.name + " in vdb " + std::to_string(vdb) + ": the change makes an update of " +
                                         std::to_string(bytes) + " bytes with the old object, more than the " +
                                         std::to_string(maxUpdateBytes_) + " a client can receive");
  }

  // Removes the object at key; an absent object is no change.
  void Remove(const ObjectTypeInfo& t, uint32_t vdb, TableChanges& table, const std::string& key,
              const db::SpanContextMsg* span) {
    // The pointer refers to the object about to go, so the description and the record come before
    // Overlay::Remove.
    const std::string* old = Overlay::Get(table, key);
    if (old == nullptr) return;
    db::MonitorUpdateMsg u = Bare(t.type);
    if (table.describe) {
      auto oldObj = t.NewObject();
      oldObj->ParseFromString(*old);
      DescribeWhole(t, oldObj.get(), nullptr, &u);
    }
    Record(vdb, key, std::move(u), span);
    Overlay::Remove(table, key);
  }

  Status Put(const db::PutMsg& m) {
    const ObjectTypeInfo* t;
    std::vector<uint32_t> vdbs;
    Status s = Type(m.object().object_type(), &t);
    if (s.ok()) s = Vdbs(m.vdb_ids(), &vdbs);
    auto obj = t ? t->NewObject() : nullptr;
    if (s.ok()) s = Parse(*t, m.object().object_body(), "the object", obj.get());
    if (!s.ok()) return s;
    // Stores a fresh deterministic serialization instead of the client's bytes, so that the
    // comparison with the old body below does not depend on how the client encoded the object.
    const std::string body = SerializeDeterministic(*obj);
    const std::string key = t->KeyOf(*obj);
    for (uint32_t vdb : vdbs) {
      TableChanges& table = overlay_.At(vdb, t->type);
      const Overlay::Slot slot = Overlay::Find(table, key);
      const std::string* old = slot.object;
      // Putting an identical object records no change, so nothing is reported for this vdb.
      if (old != nullptr && *old == body) continue;
      const db::SpanContextMsg* span = m.has_span_context() ? &m.span_context() : nullptr;
      db::MonitorUpdateMsg u = Bare(t->type);
      const bool check = MayNotFit(body.size() + (old != nullptr ? old->size() : 0));
      // The description serves two purposes: it is what monitors receive, and it gives the exact
      // size when the bodies come near the bound.
      if (table.describe || check) {
        std::unique_ptr<pb::Message> oldObj;
        if (old != nullptr) {
          oldObj = t->NewObject();
          oldObj->ParseFromString(*old);
        }
        DescribeWhole(*t, oldObj.get(), obj.get(), &u);
        if (check) s = Fits(*t, vdb, u, span);
        // Vdbs handled earlier in this loop already have the edit in the overlay; it is discarded
        // because Apply abandons the whole transaction on error.
        if (!s.ok()) return s;
        // The description was made just to measure it, so the recorded update goes back to the
        // type alone.
        if (!table.describe) u = Bare(t->type);
      }
      Record(vdb, key, std::move(u), span);
      // Copies the body, because the next vdb in the loop needs it too.
      Overlay::Set(table, slot, key, body);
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
    // The client's key arrives as a serialized object message; KeyOf turns it into the form the
    // tables are indexed by.
    const std::string key = t->KeyOf(*obj);
    for (uint32_t vdb : vdbs)
      Remove(*t, vdb, overlay_.At(vdb, t->type), key, m.has_span_context() ? &m.span_context() : nullptr);
    return Status::Ok();
  }

  Status Flush(const db::FlushMsg& m) {
    const ObjectTypeInfo* t;
    std::vector<uint32_t> vdbs;
    Status s = Type(m.object_type(), &t);
    if (s.ok()) s = Vdbs(m.vdb_ids(), &vdbs);
    if (!s.ok()) return s;
    for (uint32_t vdb : vdbs) {
      TableChanges& table = overlay_.At(vdb, t->type);
      // Every change is recorded while the old bodies can still be read; clearing the table first
      // would leave nothing to describe. Keys covers objects set earlier in this transaction as
      // well as stored ones.
      for (const std::string& key : Overlay::Keys(table)) {
        db::MonitorUpdateMsg u = Bare(t->type);
        if (table.describe) {
          auto oldObj = t->NewObject();
          oldObj->ParseFromString(*Overlay::Get(table, key));
          DescribeWhole(*t, oldObj.get(), nullptr, &u);
        }
        Record(vdb, key, std::move(u), nullptr);
      }
      Overlay::Clear(table);
    }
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
      TableChanges& table = overlay_.At(vdb, t->type);
      const Overlay::Slot slot = Overlay::Find(table, key);
      const std::string* old = slot.object;
      auto target = t->NewObject();
      // A patch to an absent object starts from the key, parsed as an object, so the result
      // already carries its key fields.
      target->ParseFromString(old != nullptr ? *old : key);
      std::unique_ptr<pb::Message> oldObj(target->New());
      // ApplyPatch modifies target in place, so the state before it has to be copied for the
      // description.
      oldObj->CopyFrom(*target);
      bool changed = false;
      db::MonitorUpdateMsg u;
      s = ApplyPatch(*t, *op, *obj, old == nullptr, target.get(), &changed, &u);
      if (!s.ok()) return s;
      // A patch without effect leaves no change and, for an absent object, creates none.
      if (!changed) continue;
      const db::SpanContextMsg* span = m.has_span_context() ? &m.span_context() : nullptr;
      std::string body = SerializeDeterministic(*target);
      // For these types the update filled in by ApplyPatch is used as it is and always measured;
      // for the others a description of the whole object replaces it, made when a monitor or the
      // size check needs it.
      if (t->elementUpdates) {
        s = Fits(*t, vdb, u, span);
      } else if (table.describe || MayNotFit(body.size() + (old != nullptr ? old->size() : 0))) {
        // When nothing was stored, oldObj holds the bare key, so null is passed to say there was
        // no old object.
        DescribeWhole(*t, old != nullptr ? oldObj.get() : nullptr, target.get(), &u);
        s = Fits(*t, vdb, u, span);
      }
      if (!s.ok()) return s;
      if (!table.describe) u = Bare(t->type);
      Record(vdb, key, std::move(u), span);
      Overlay::Set(table, slot, key, std::move(body));
    }
    return Status::Ok();
  }

  const Store& store_;
  Overlay overlay_;
  std::vector<Change>* changes_;
  const std::size_t maxUpdateBytes_;
};

}  // namespace

Store::Store() { vdbs_.insert(kDefaultVdb); }

// Returns false if the vdb was already known, which changes nothing.
bool Store::AddVdb(uint32_t vdb) { return vdbs_.insert(vdb).second; }

Status Store::Apply(const Requests& requests, std::vector<Change>* changes, const BeforeCommit& beforeCommit,
                    const Describes& describes) {
  // Stands in when the caller wants no changes: an empty Describes turns describing off. It is
  // static because the overlay keeps a reference to it.
  static const Describes kNone;
  std::vector<Change> local;
  Transaction tx(*this, changes != nullptr ? describes : kNone, &local, maxUpdateBytes_);
  for (int i = 0; i < requests.size(); ++i) {
    for (int j = 0; j < requests.Get(i).modify_size(); ++j) {
      Status s = tx.Run(requests.Get(i).modify(j));
      if (!s.ok()) {
        // Positions count from 0, so the second modify of the first request is reported as
        // "request 0 modify 1".
        s.text = "request " + std::to_string(i) + " modify " + std::to_string(j) + ": " + s.text;
        return s;
      }
    }
  }
  if (beforeCommit) {
    // The last step that can refuse the transaction. It runs even when local is empty, and without
    // a changes argument it still gets the changes, as bare updates.
    Status s = beforeCommit(local);
    if (!s.ok()) return s;
  }
  for (auto& [slot, t] : tx.Result().Tables()) {
    const auto [vdb, type] = slot;
    // The table was looked at but has nothing to commit; going on would create entries in data_
    // just to erase them below.
    if (t.stored == nullptr && t.set.empty()) continue;
    auto& types = data_[vdb];
    Table& table = types[type];
    if (t.cleared || table.empty()) {
      // Nothing stored survives here, so the set objects are the entire new table. After a flush
      // with no later put that is an empty table, erased below.
      table = std::move(t.set);
    } else {
      // Has to precede the insertion: a key deleted and then put again is in both gone and set,
      // and the other order would lose the new object.
      for (const std::string& key : t.gone) table.erase(key);
      // The new objects' nodes move over; in ascending order the hint is right unless a stored
      // key lies between two of them.
      auto hint = table.begin();
      while (!t.set.empty()) {
        auto node = t.set.extract(t.set.begin());
        auto it = table.insert(hint, std::move(node));
        if (node) it->second = std::move(node.mapped());  // the key was stored: node kept its object
        hint = std::next(it);
      }
    }
    // Keeps data_ free of empty tables and of vdbs without objects, so Find returns null for them
    // and Types lists just the types that hold something. The vdb's id remains in vdbs_.
    if (table.empty()) types.erase(type);
    if (types.empty()) data_.erase(vdb);
  }
  if (changes != nullptr) {
    // Earlier contents of the caller's list are kept and the new changes follow them; an empty
    // list is simply swapped.
    if (changes->empty()) {
      changes->swap(local);
    } else {
      for (auto& c : local) changes->push_back(std::move(c));
    }
  }
  return Status::Ok();
}

// Appends to out. A key with no object is a success that adds nothing; a request without a key
// adds the whole table in key order.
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

// Null means there are no objects, whether or not the vdb is known; callers that must tell the
// difference check HasVdb, as Query does. The pointer refers to live data, so do not keep it
// across an Apply.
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
