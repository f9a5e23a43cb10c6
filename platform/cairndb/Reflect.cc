/*
 * Copies, compares, edits and serialises single fields of protobuf messages through reflection, so
 * callers need no code per message type. Two switches on a field's C++ type do the copying, one
 * for repeated elements and one for singular values, and the replace and byte helpers build on
 * them. Comparable bytes come from SerializeDeterministic, often after the field has been copied
 * alone into a temporary message. No state is kept between calls. A descriptor must belong to the
 * message it is used with, and element indexes must be in range, as reflection requires.
 */
#include "platform/cairndb/Reflect.h"

#include <bit>
#include <cstdint>
#include <memory>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/Framing.h"

namespace xal::cairndb {

namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;

bool HasValue(const Message& m, const FieldDescriptor* f) {
  const pb::Reflection* r = m.GetReflection();
  // Reflection accepts FieldSize only for repeated fields and HasField only for singular ones, so
  // the kind of field is tested first.
  return f->is_repeated() ? r->FieldSize(m, f) > 0 : r->HasField(m, f);
}

// Counts a singular field as 0 or 1 element, which lets FieldsEqual check presence and length with
// one comparison.
int ElementCount(const Message& m, const FieldDescriptor* f) {
  return f->is_repeated() ? m.GetReflection()->FieldSize(m, f) : (HasValue(m, f) ? 1 : 0);
}

void ClearField(Message* m, const FieldDescriptor* f) { m->GetReflection()->ClearField(m, f); }

void AddElement(const Message& src, const FieldDescriptor* f, int i, Message* dst) {
  const pb::Reflection* s = src.GetReflection();
  const pb::Reflection* d = dst->GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: d->AddInt32(dst, f, s->GetRepeatedInt32(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_INT64: d->AddInt64(dst, f, s->GetRepeatedInt64(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_UINT32: d->AddUInt32(dst, f, s->GetRepeatedUInt32(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_UINT64: d->AddUInt64(dst, f, s->GetRepeatedUInt64(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: d->AddDouble(dst, f, s->GetRepeatedDouble(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_FLOAT: d->AddFloat(dst, f, s->GetRepeatedFloat(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_BOOL: d->AddBool(dst, f, s->GetRepeatedBool(src, f, i)); break;
    // Enums travel as plain numbers, so no value descriptor has to be looked up.
    case FieldDescriptor::CPPTYPE_ENUM: d->AddEnumValue(dst, f, s->GetRepeatedEnumValue(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_STRING: d->AddString(dst, f, s->GetRepeatedString(src, f, i)); break;
    case FieldDescriptor::CPPTYPE_MESSAGE: d->AddMessage(dst, f)->CopyFrom(s->GetRepeatedMessage(src, f, i)); break;
  }
}

namespace {

// Expects the source field to be present, which CopyField checks: the getter of an absent field
// returns its default, and storing that could mark the field as set in dst.
void CopySingular(const Message& src, const FieldDescriptor* f, Message* dst) {
  const pb::Reflection* s = src.GetReflection();
  const pb::Reflection* d = dst->GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: d->SetInt32(dst, f, s->GetInt32(src, f)); break;
    case FieldDescriptor::CPPTYPE_INT64: d->SetInt64(dst, f, s->GetInt64(src, f)); break;
    case FieldDescriptor::CPPTYPE_UINT32: d->SetUInt32(dst, f, s->GetUInt32(src, f)); break;
    case FieldDescriptor::CPPTYPE_UINT64: d->SetUInt64(dst, f, s->GetUInt64(src, f)); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: d->SetDouble(dst, f, s->GetDouble(src, f)); break;
    case FieldDescriptor::CPPTYPE_FLOAT: d->SetFloat(dst, f, s->GetFloat(src, f)); break;
    case FieldDescriptor::CPPTYPE_BOOL: d->SetBool(dst, f, s->GetBool(src, f)); break;
    case FieldDescriptor::CPPTYPE_ENUM: d->SetEnumValue(dst, f, s->GetEnumValue(src, f)); break;
    case FieldDescriptor::CPPTYPE_STRING: d->SetString(dst, f, s->GetString(src, f)); break;
    case FieldDescriptor::CPPTYPE_MESSAGE: d->MutableMessage(dst, f)->CopyFrom(s->GetMessage(src, f)); break;
  }
}

}  // namespace

void CopyField(const Message& src, const FieldDescriptor* f, Message* dst) {
  // Clearing first makes this an assignment. Without it repeated elements would be appended to the
  // old ones, and a field absent from src would keep its old value in dst. For the same reason src
  // and dst must be different messages.
  ClearField(dst, f);
  if (f->is_repeated()) {
    const int n = src.GetReflection()->FieldSize(src, f);
    for (int i = 0; i < n; ++i) AddElement(src, f, i, dst);
  } else if (src.GetReflection()->HasField(src, f)) {
    CopySingular(src, f, dst);
  }
}

void RemoveElement(Message* m, const FieldDescriptor* f, int index) {
  const pb::Reflection* r = m->GetReflection();
  const int n = r->FieldSize(*m, f);
  // Moves the doomed element to the end by neighbour swaps, because reflection can only remove the
  // last one. Removing index 1 of [a, b, c, d] gives [a, c, b, d], then [a, c, d, b], then [a, c,
  // d].
  for (int i = index; i + 1 < n; ++i) r->SwapElements(m, f, i, i + 1);
  r->RemoveLast(m, f);
}

void ReplaceElement(const Message& src, int srcIndex, const FieldDescriptor* f, Message* dst, int dstIndex) {
  // Appends the new element, swaps it into place and drops the old one from the end, so no switch
  // on the type is needed here. Putting x at index 1 of [a, b, c] gives [a, b, c, x], then [a, x,
  // c, b], then [a, x, c].
  AddElement(src, f, srcIndex, dst);
  const pb::Reflection* r = dst->GetReflection();
  const int last = r->FieldSize(*dst, f) - 1;
  r->SwapElements(dst, f, dstIndex, last);
  r->RemoveLast(dst, f);
}

namespace {

// Compares one element of a repeated field, or the whole value of a singular one, for which i is
// ignored.
bool ElementsEqual(const Message& a, const Message& b, const FieldDescriptor* f, int i) {
  const pb::Reflection* ra = a.GetReflection();
  const pb::Reflection* rb = b.GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
// The macro expands to a complete return statement, so the cases that use it need no break.
#define XAL_SAME(Type) \
  return rep ? ra->GetRepeated##Type(a, f, i) == rb->GetRepeated##Type(b, f, i) : ra->Get##Type(a, f) == rb->Get##Type(b, f)
    case FieldDescriptor::CPPTYPE_INT32: XAL_SAME(Int32);
    case FieldDescriptor::CPPTYPE_INT64: XAL_SAME(Int64);
    case FieldDescriptor::CPPTYPE_UINT32: XAL_SAME(UInt32);
    case FieldDescriptor::CPPTYPE_UINT64: XAL_SAME(UInt64);
    case FieldDescriptor::CPPTYPE_BOOL: XAL_SAME(Bool);
    case FieldDescriptor::CPPTYPE_ENUM: XAL_SAME(EnumValue);
    case FieldDescriptor::CPPTYPE_STRING: XAL_SAME(String);
#undef XAL_SAME
    case FieldDescriptor::CPPTYPE_DOUBLE:  // bit patterns, as serialised
      // Comparing bits makes 0.0 and -0.0 different, and a NaN equal to a NaN with the same bits,
      // where == would say the opposite in both cases.
      return std::bit_cast<uint64_t>(rep ? ra->GetRepeatedDouble(a, f, i) : ra->GetDouble(a, f)) ==
             std::bit_cast<uint64_t>(rep ? rb->GetRepeatedDouble(b, f, i) : rb->GetDouble(b, f));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return std::bit_cast<uint32_t>(rep ? ra->GetRepeatedFloat(a, f, i) : ra->GetFloat(a, f)) ==
             std::bit_cast<uint32_t>(rep ? rb->GetRepeatedFloat(b, f, i) : rb->GetFloat(b, f));
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return SerializeDeterministic(rep ? ra->GetRepeatedMessage(a, f, i) : ra->GetMessage(a, f)) ==
             SerializeDeterministic(rep ? rb->GetRepeatedMessage(b, f, i) : rb->GetMessage(b, f));
  }
  return false;
}

}  // namespace

bool FieldsEqual(const Message& a, const Message& b, const FieldDescriptor* f) {
  const int n = ElementCount(a, f);
  // Unequal counts settle the result early and keep the loop's index valid in both messages. Two
  // absent fields both count 0 and are equal.
  if (n != ElementCount(b, f)) return false;
  for (int i = 0; i < n; ++i)
    if (!ElementsEqual(a, b, f, i)) return false;
  return true;
}

std::string FieldBytes(const Message& m, const FieldDescriptor* f) {
  // The copy sits alone in an empty message of the same type, so the other fields of m cannot
  // affect the bytes.
  std::unique_ptr<Message> tmp(m.New());
  CopyField(m, f, tmp.get());
  return SerializeDeterministic(*tmp);
}

std::string ElementBytes(const Message& m, const FieldDescriptor* f, int index) {
  // A message element is serialised by itself, while a scalar needs a message around it and so
  // carries its field tag. The bytes are therefore meant for comparing elements of the same field.
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    return SerializeDeterministic(m.GetReflection()->GetRepeatedMessage(m, f, index));
  }
  std::unique_ptr<Message> tmp(m.New());
  AddElement(m, f, index, tmp.get());
  return SerializeDeterministic(*tmp);
}

std::string ElementKeyBytes(const Message& m, const FieldDescriptor* f, int index) {
  const Message& e = m.GetReflection()->GetRepeatedMessage(m, f, index);
  const pb::Descriptor* d = e.GetDescriptor();
  // An element type without fields has no key, so all its elements share the empty one.
  if (d->field_count() == 0) return std::string();
  // Fields are indexed in declaration order, not by number, hence the search: for fields declared
  // with numbers 3, 1, 2 it settles on 1.
  const FieldDescriptor* first = d->field(0);
  for (int k = 1; k < d->field_count(); ++k)
    if (d->field(k)->number() < first->number()) first = d->field(k);
  // Elements whose key field is unset give equal bytes, as nothing is copied for them.
  return FieldBytes(e, first);
}

void MarkOp(Message* opMsg, const FieldDescriptor* opField, int op) {
  const pb::Reflection* r = opMsg->GetReflection();
  // Marking a repeated field twice leaves two entries, whereas a singular field keeps one value
  // whose op is overwritten.
  Message* value = opField->is_repeated() ? r->AddMessage(opMsg, opField) : r->MutableMessage(opMsg, opField);
  db::OpMsg* header = nullptr;
  if (value->GetDescriptor() == db::OpMsg::descriptor()) {
    header = static_cast<db::OpMsg*>(value);
  } else {
    // Any other message type must have a singular `op` field of type OpMsg, since neither the
    // lookup nor the cast below is checked.
    const FieldDescriptor* h = value->GetDescriptor()->FindFieldByName("op");
    header = static_cast<db::OpMsg*>(value->GetReflection()->MutableMessage(value, h));
  }
  header->set_op(static_cast<db::OpMsg::Type>(op));
}

}  // namespace xal::cairndb
