/*
 * Applies changes to protobuf objects by reflection and builds the update that monitors receive.
 * DescribeWhole compares two complete states field by field. ApplyPatch runs the operations of an
 * op message against a target and records, next to the result, which of them had an effect. Object
 * fields and op fields are paired by name, and list elements are compared through their serialised
 * bytes. Nothing is kept between calls; the results go into the caller's messages.
 */
#include "tools/cairndb/server/Change.h"

#include <set>

#include "platform/cairndb/Framing.h"
#include "platform/cairndb/Reflect.h"

namespace xal::cairndb::server {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
using xal::rpc::AppStatus;
using xal::rpc::Status;

namespace {

void SetHeader(pb::Message* opMsg, int op) {
  MarkOp(opMsg, opMsg->GetDescriptor()->FindFieldByName("op"), op);
}

// The op-message field that describes object field g, when its shape fits.
const FieldDescriptor* OpFieldFor(const ObjectTypeInfo& type, const FieldDescriptor* g) {
  // A repeated op field needs a repeated object field, since several operations make no sense on a
  // single value. The reverse passes: one operation may cover a whole list.
  const FieldDescriptor* f = type.op->FindFieldByName(g->name());
  if (f == nullptr || f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return nullptr;
  if (f->is_repeated() && !g->is_repeated()) return nullptr;
  return f;
}

// Index of the first element whose serialised bytes equal bytes, or -1. With duplicates the lowest
// index wins, so a REMOVE takes out one copy and leaves the others.
int FindEqual(const Message& m, const FieldDescriptor* f, const std::string& bytes) {
  const int n = ElementCount(m, f);
  for (int j = 0; j < n; ++j)
    if (ElementBytes(m, f, j) == bytes) return j;
  return -1;
}

// Like FindEqual, but compares the key part alone, so an element is found although its other
// fields differ.
int FindByKey(const Message& m, const FieldDescriptor* f, const std::string& key) {
  const int n = ElementCount(m, f);
  for (int j = 0; j < n; ++j)
    if (ElementKeyBytes(m, f, j) == key) return j;
  return -1;
}

std::string OpName(int op) {
  // Type_Name gives an empty string for a value outside the enum; the number then stands in for it
  // in error texts.
  const std::string& n = db::OpMsg::Type_Name(static_cast<db::OpMsg::Type>(op));
  return n.empty() ? std::to_string(op) : n;
}

}  // namespace

bool DescribeWhole(const ObjectTypeInfo& type, const pb::Message* oldObj, const pb::Message* newObj,
                   db::MonitorUpdateMsg* out) {
  // The header depends on newObj alone; a creation and a change both carry SET and differ in
  // whether the old body is present.
  auto op = type.NewOp();
  SetHeader(op.get(), newObj != nullptr ? db::OpMsg::SET : db::OpMsg::CLEAR);
  bool any = false;
  for (int i = 0; i < type.object->field_count(); ++i) {
    const FieldDescriptor* g = type.object->field(i);
    const bool oldHas = oldObj != nullptr && HasValue(*oldObj, g);
    const bool newHas = newObj != nullptr && HasValue(*newObj, g);
    int mark = 0;
    // A field counts as SET when it appeared or its value differs, and as CLEAR when it vanished.
    // Port 1 to port 2 gives SET, port 2 to no port gives CLEAR, and equal or twice absent fields
    // give no mark.
    if (newHas && (!oldHas || !FieldsEqual(*oldObj, *newObj, g))) {
      mark = db::OpMsg::SET;
    } else if (!newHas && oldHas) {
      mark = db::OpMsg::CLEAR;
    }
    if (mark == 0) continue;
    // Set before the op field is looked up: a difference in a field that the op message cannot
    // express still makes the result true.
    any = true;
    if (const FieldDescriptor* f = OpFieldFor(type, g)) MarkOp(op.get(), f, mark);
  }
  out->set_object_type(type.type);
  out->set_op_body(SerializeDeterministic(*op));
  // KeyOf reads oldObj when newObj is null, which is why at least one of the two must be given.
  out->set_object_body(newObj != nullptr ? SerializeDeterministic(*newObj) : type.KeyOf(*oldObj));
  if (oldObj != nullptr) {
    out->set_old_object_body(SerializeDeterministic(*oldObj));
  } else {
    out->clear_old_object_body();
  }
  return any;
}

Status ApplyPatch(const ObjectTypeInfo& type, const pb::Message& opMsg, const pb::Message& patchObj, bool created,
                  pb::Message* target, bool* changed, db::MonitorUpdateMsg* out) {
  *changed = false;
  // The state before the patch: SET and CLEAR are judged against it, and it becomes the old body
  // of the update.
  std::unique_ptr<Message> old(target->New());
  old->CopyFrom(*target);
  auto described = type.NewOp();
  std::unique_ptr<Message> concerned(target->New());  // elements of the effective element operations
  std::unique_ptr<Message> replaced(target->New());   // old elements that UPDATEs replaced
  std::set<const FieldDescriptor*> elementFields;
  std::set<const FieldDescriptor*> updateFields;

  const pb::Reflection* r = opMsg.GetReflection();
  std::vector<const FieldDescriptor*> opFields;
  r->ListFields(opMsg, &opFields);
  for (const FieldDescriptor* f : opFields) {
    if (f->name() == "op") continue;
    const FieldDescriptor* g = type.object->FindFieldByName(f->name());
    if (g == nullptr) {
      return AppStatus::NOT_FOUND(type.name + ": " + type.object->name() + " has no field " + f->name());
    }
    if (type.IsKeyField(g)) continue;  // the key names the object; it is not changed by a patch
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      return AppStatus::INVALID_ARGUMENT(type.name + ": operation field " + f->name() + " is not a message");
    }
    if (f->is_repeated() && !g->is_repeated()) {
      return AppStatus::INVALID_ARGUMENT(type.name + ": field " + g->name() + " is not a list");
    }
    // A single op field is treated as a list of one operation, so both shapes share the loop.
    const int n = f->is_repeated() ? r->FieldSize(opMsg, f) : 1;
    for (int i = 0; i < n; ++i) {
      const Message& v = f->is_repeated() ? r->GetRepeatedMessage(opMsg, f, i) : r->GetMessage(opMsg, f);
      const int op = OpOf(v);
      const std::string where = type.name + ": " + OpName(op) + " of field " + g->name();
      switch (op) {
        case db::OpMsg::SET:
        case db::OpMsg::CLEAR: {
          // SET and CLEAR act on the whole field, so they cannot share it with element operations.
          if (n != 1) return AppStatus::INVALID_ARGUMENT(where + " must be the only operation on that field");
          // A list is exempt from this check: SET with no elements in the object makes the list
          // empty.
          if (op == db::OpMsg::SET && !g->is_repeated() && !HasValue(patchObj, g)) {
            return AppStatus::NOT_FOUND(where + " without a value in the object");
          }
          if (op == db::OpMsg::SET) {
            CopyField(patchObj, g, target);
          } else {
            ClearField(target, g);
          }
          if (!FieldsEqual(*old, *target, g)) {  // SET and CLEAR are the only operation on g
            MarkOp(described.get(), f, op);
            *changed = true;
          }
          break;
        }
        case db::OpMsg::INSERT:
        case db::OpMsg::APPEND:
        case db::OpMsg::REMOVE:
        case db::OpMsg::UPDATE: {
          if (!g->is_repeated()) return AppStatus::INVALID_ARGUMENT(where + ": the field is not a list");
          // Operation i takes element i of the same field in the patch object. With operations
          // REMOVE, INSERT and elements a, b, the patch removes a and inserts b, so even a REMOVE
          // must bring its element.
          if (i >= ElementCount(patchObj, g)) {
            return AppStatus::INVALID_ARGUMENT(where + ": operation " + std::to_string(i) +
                                               " has no element in the object");
          }
          const std::string element = ElementBytes(patchObj, g, i);
          bool effective = false;
          // APPEND adds without looking, so duplicates can arise. INSERT does nothing when an
          // equal element exists, and REMOVE does nothing when none does; neither case is an
          // error.
          if (op == db::OpMsg::APPEND) {
            AddElement(patchObj, g, i, target);
            effective = true;
          } else if (op == db::OpMsg::INSERT) {
            if (FindEqual(*target, g, element) < 0) {
              AddElement(patchObj, g, i, target);
              effective = true;
            }
          } else if (op == db::OpMsg::REMOVE) {
            const int j = FindEqual(*target, g, element);
            if (j >= 0) {
              RemoveElement(target, g, j);
              effective = true;
            }
          } else {
            if (g->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
              return AppStatus::INVALID_ARGUMENT(where + ": UPDATE needs a list of messages");
            }
            const int j = FindByKey(*target, g, ElementKeyBytes(patchObj, g, i));
            if (j < 0) return AppStatus::NOT_FOUND(where + ": no element has the key of element " + std::to_string(i));
            // An UPDATE to identical bytes succeeds but is not reported. The old element is saved
            // first, because ReplaceElement overwrites it.
            if (ElementBytes(*target, g, j) != element) {
              AddElement(*target, g, j, replaced.get());
              ReplaceElement(patchObj, i, g, target, j);
              updateFields.insert(g);
              effective = true;
            }
          }
          // Operation and element are recorded in the same step, so the description keeps them in
          // the order in which they took effect.
          if (effective) {
            MarkOp(described.get(), f, op);
            AddElement(patchObj, g, i, concerned.get());
            elementFields.insert(g);
            *changed = true;
          }
          break;
        }
        default:
          return AppStatus::INVALID_ARGUMENT(where + ": not an operation of a patch");
      }
    }
  }
  // For a type without element updates out stays untouched; the caller learns from changed alone
  // that there is something to describe.
  if (!*changed || !type.elementUpdates) return Status::Ok();

  SetHeader(described.get(), db::OpMsg::SET);
  // The loop above skips key fields, so for a new object their marks are added here.
  if (created) {
    for (const FieldDescriptor* k : type.keyFields)
      if (const FieldDescriptor* f = OpFieldFor(type, k)) MarkOp(described.get(), f, db::OpMsg::SET);
  }
  // The body is the new object with its touched lists cut down to the elements concerned: after
  // APPEND d to a, b, c the list in the body is d alone, while target holds all four.
  std::unique_ptr<Message> body(target->New());
  body->CopyFrom(*target);
  for (const FieldDescriptor* g : elementFields) CopyField(*concerned, g, body.get());
  // A list that saw an effective UPDATE carries just the replaced elements in the old body. Lists
  // that saw other operations keep their full old content there.
  for (const FieldDescriptor* g : updateFields) CopyField(*replaced, g, old.get());
  out->set_object_type(type.type);
  out->set_op_body(SerializeDeterministic(*described));
  out->set_object_body(SerializeDeterministic(*body));
  if (created) {
    out->clear_old_object_body();
  } else {
    out->set_old_object_body(SerializeDeterministic(*old));
  }
  return Status::Ok();
}

}  // namespace xal::cairndb::server
