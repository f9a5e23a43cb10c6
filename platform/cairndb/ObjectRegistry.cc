/*
 * Builds a table of object types from the protobuf descriptors in the file that defines OpMsg,
 * guided by the options set on each message. The constructor checks each candidate, files it by
 * type number and then indexes the finished table by name; the Find lookups only read it. What
 * fails a check is recorded as text in problems_ instead of stopping the construction.
 */
#include "platform/cairndb/ObjectRegistry.h"

#include <google/protobuf/message.h>

#include <sstream>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/Reflect.h"

namespace xal::cairndb {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;

namespace {

const pb::Message* Prototype(const pb::Descriptor* d) {
  return pb::MessageFactory::generated_factory()->GetPrototype(d);
}

// Blank items are dropped and outer spaces trimmed: "a, ,b " gives a and b.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto b = item.find_first_not_of(' ');
    const auto e = item.find_last_not_of(' ');
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
  }
  return out;
}

}  // namespace

std::unique_ptr<pb::Message> ObjectTypeInfo::NewObject() const {
  return std::unique_ptr<pb::Message>(Prototype(object)->New());
}

std::unique_ptr<pb::Message> ObjectTypeInfo::NewOp() const {
  return std::unique_ptr<pb::Message>(Prototype(op)->New());
}

// Comparing pointers is enough, since a descriptor pool holds one descriptor per field; field must
// come from the same pool as object.
bool ObjectTypeInfo::IsKeyField(const pb::FieldDescriptor* field) const {
  for (const auto* k : keyFields)
    if (k == field) return true;
  return false;
}

// Copies just the key fields into an empty object and serialises that, so fields outside the key
// have no influence and equal keys can be compared as plain strings.
std::string ObjectTypeInfo::KeyOf(const pb::Message& obj) const {
  auto key = NewObject();
  for (const auto* f : keyFields) CopyField(obj, f, key.get());
  return SerializeDeterministic(*key);
}

// Accepts an OpMsg itself or a message that carries one in a field named op. The result is 0 when
// that field is missing, repeated, of another type or not set.
int OpOf(const pb::Message& value) {
  if (value.GetDescriptor() == db::OpMsg::descriptor()) {
    return static_cast<const db::OpMsg&>(value).op();
  }
  const pb::FieldDescriptor* f = value.GetDescriptor()->FindFieldByName("op");
  if (f == nullptr || f->is_repeated() || f->message_type() != db::OpMsg::descriptor()) return 0;
  const pb::Reflection* r = value.GetReflection();
  if (!r->HasField(value, f)) return 0;
  return static_cast<const db::OpMsg&>(r->GetMessage(value, f)).op();
}

const ObjectRegistry& ObjectRegistry::Instance() {
  // Built on the first call; the language makes concurrent first callers wait until the one
  // construction is done.
  static const ObjectRegistry registry;
  return registry;
}

ObjectRegistry::ObjectRegistry() {
  const pb::FileDescriptor* file = db::OpMsg::descriptor()->file();
  const pb::DescriptorPool* pool = file->pool();
  for (int i = 0; i < file->message_type_count(); ++i) {
    const pb::Descriptor* d = file->message_type(i);
    const pb::MessageOptions& o = d->options();
    if (!o.HasExtension(db::object_type)) continue;
    ObjectTypeInfo info;
    info.type = o.GetExtension(db::object_type);
    info.name = o.GetExtension(db::object_type_name);
    info.elementUpdates = o.GetExtension(db::element_updates);
    info.object = d;
    std::string opName = d->full_name();
    // A full name of x.FooMsg leads to x.FooOpMsg; the package prefix stays because the pool looks
    // types up by full name.
    if (opName.size() > 3 && opName.compare(opName.size() - 3, 3, "Msg") == 0) {
      opName = opName.substr(0, opName.size() - 3) + "OpMsg";
    }
    info.op = pool->FindMessageTypeByName(opName);
    const pb::FieldDescriptor* header = info.op ? info.op->FindFieldByName("op") : nullptr;
    if (info.op == nullptr || header == nullptr || header->message_type() != db::OpMsg::descriptor()) {
      problems_.push_back(d->name() + ": no operation message " + opName + " with an OpMsg field op");
      continue;
    }
    // OpOf recognises an operation by the field name op, so an object with such a field could be
    // mistaken for one.
    if (d->FindFieldByName("op") != nullptr) {
      problems_.push_back(d->name() + ": an object message must not have a field named op");
      continue;
    }
    if (o.HasExtension(db::key_fields)) {
      for (const auto& n : SplitNames(o.GetExtension(db::key_fields))) {
        const pb::FieldDescriptor* f = d->FindFieldByName(n);
        if (f == nullptr) {
          // Unlike the other problems, this one does not skip the type: it goes on with the key
          // fields that were found.
          problems_.push_back(d->name() + ": key field " + n + " does not exist");
        } else {
          info.keyFields.push_back(f);
        }
      }
    } else if (d->field_count() > 0) {
      // Without the option the key is the field with the lowest number, which need not be the one
      // declared first.
      const pb::FieldDescriptor* first = d->field(0);
      for (int k = 1; k < d->field_count(); ++k)
        if (d->field(k)->number() < first->number()) first = d->field(k);
      info.keyFields.push_back(first);
    }
    if (info.name.empty()) info.name = std::to_string(info.type);
    if (info.type == 0 || byType_.count(info.type) != 0) {
      problems_.push_back(d->name() + ": object type " + std::to_string(info.type) + " is zero or taken");
      continue;
    }
    byType_.emplace(info.type, std::move(info));
  }
  // Runs after the last insertion, so the pointers refer to entries in their final place. Each
  // type can be found by its option name, its number as text or its message name; if two types
  // share a name, the one written last keeps it.
  for (auto& [type, info] : byType_) {
    all_.push_back(&info);
    byName_[info.name] = &info;
    byName_[std::to_string(type)] = &info;
    byName_[info.object->name()] = &info;
  }
}

const ObjectTypeInfo* ObjectRegistry::Find(uint32_t type) const {
  auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : &it->second;
}

const ObjectTypeInfo* ObjectRegistry::Find(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

}  // namespace xal::cairndb
