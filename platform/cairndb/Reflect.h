// Field-level helpers over protobuf reflection, used to apply and describe changes of objects.
//
// Contract: plain functions; messages passed together are of the same type unless noted.
#pragma once

#include <google/protobuf/message.h>

#include <string>

namespace xal::cairndb {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

bool HasValue(const Message& m, const FieldDescriptor* f);  // set, or a repeated field with elements
void CopyField(const Message& src, const FieldDescriptor* f, Message* dst);  // dst.f = src.f
void ClearField(Message* m, const FieldDescriptor* f);
void AddElement(const Message& src, const FieldDescriptor* f, int index, Message* dst);  // dst.f += src.f[index]
void RemoveElement(Message* m, const FieldDescriptor* f, int index);  // keeps the order of the others
void ReplaceElement(const Message& src, int srcIndex, const FieldDescriptor* f, Message* dst, int dstIndex);
int ElementCount(const Message& m, const FieldDescriptor* f);
// Whether a.f and b.f hold the same value (presence, elements and their order).
bool FieldsEqual(const Message& a, const Message& b, const FieldDescriptor* f);
// Comparable bytes of a whole field, of one element, and of an element's key (its
// lowest-numbered field; message elements only).
std::string FieldBytes(const Message& m, const FieldDescriptor* f);
std::string ElementBytes(const Message& m, const FieldDescriptor* f, int index);
std::string ElementKeyBytes(const Message& m, const FieldDescriptor* f, int index);

// Marks the operation op on the op-message field opField of opMsg: a singular field gets the
// op, a repeated one a new entry with it. opField is an OpMsg or a message with an OpMsg `op`.
void MarkOp(Message* opMsg, const FieldDescriptor* opField, int op);

}  // namespace xal::cairndb
