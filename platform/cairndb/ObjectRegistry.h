// The object types of the configuration database, read once from the options of the generated
// messages of ostrad/xal/cairndb.proto (see the conventions at the top of that file).
//
// Contract: Instance() is built on first use and read-only afterwards; any thread may read it.
// The descriptors and prototypes it hands out live for the process.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xal::cairndb {

struct ObjectTypeInfo {
  uint32_t type = 0;
  std::string name;                                 // "LOG_SWITCH_CONFIG"
  const google::protobuf::Descriptor* object = nullptr;  // LogSwitchConfigMsg
  const google::protobuf::Descriptor* op = nullptr;      // LogSwitchConfigOpMsg
  std::vector<const google::protobuf::FieldDescriptor*> keyFields;
  bool elementUpdates = false;

  std::unique_ptr<google::protobuf::Message> NewObject() const;
  std::unique_ptr<google::protobuf::Message> NewOp() const;
  bool IsKeyField(const google::protobuf::FieldDescriptor* field) const;
  // The object's key: the deterministic serialisation of a message holding only its key fields.
  std::string KeyOf(const google::protobuf::Message& object) const;
};

class ObjectRegistry {
 public:
  static const ObjectRegistry& Instance();

  const ObjectTypeInfo* Find(uint32_t type) const;
  // By type name ("LOG_SWITCH_CONFIG"), decimal number ("1") or message name ("LogSwitchConfigMsg").
  const ObjectTypeInfo* Find(const std::string& name) const;
  // In ascending type order.
  const std::vector<const ObjectTypeInfo*>& All() const { return all_; }
  // Problems found while reading the options (duplicate numbers, missing op messages); empty
  // when the schema is consistent.
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  ObjectRegistry();
  std::map<uint32_t, ObjectTypeInfo> byType_;
  std::map<std::string, const ObjectTypeInfo*> byName_;
  std::vector<const ObjectTypeInfo*> all_;
  std::vector<std::string> problems_;
};

// The operation carried by an op field's value: the OpMsg itself, or the `op` member of an
// element or field op message. 0 when absent.
int OpOf(const google::protobuf::Message& opFieldValue);

}  // namespace xal::cairndb
