/*
 * Builds the request messages for changing, reading and monitoring objects. The modify builders
 * each return a request with a single entry, filled with the object type, the serialised object,
 * key or operation where one applies, and the database ids. Bodies and keys go through
 * SerializeDeterministic, so equal messages yield equal bytes.
 */
#include "platform/cairndb/Requests.h"

#include "platform/cairndb/Framing.h"

namespace xal::cairndb {

namespace db = ostrad::xal::cairndb;

namespace {

// A template because the put, delete, flush and patch messages are unrelated types that share only
// the vdb_ids field. An empty list adds nothing.
template <class Msg>
void AddVdbs(Msg* m, const std::vector<uint32_t>& vdbs) {
  for (uint32_t v : vdbs) m->add_vdb_ids(v);
}

}  // namespace

uint32_t ObjectTypeOf(const google::protobuf::Message& object) {
  return object.GetDescriptor()->options().GetExtension(db::object_type);
}

db::ModifyRequestMsg PutRequest(const google::protobuf::Message& object, const std::vector<uint32_t>& vdbs) {
  db::ModifyRequestMsg r;
  db::PutMsg* put = r.add_modify()->mutable_put_msg();
  put->mutable_object()->set_object_type(ObjectTypeOf(object));
  put->mutable_object()->set_object_body(SerializeDeterministic(object));
  AddVdbs(put, vdbs);
  return r;
}

db::ModifyRequestMsg DeleteRequest(const google::protobuf::Message& key, const std::vector<uint32_t>& vdbs) {
  db::ModifyRequestMsg r;
  db::DeleteMsg* del = r.add_modify()->mutable_delete_msg();
  del->mutable_object()->set_object_type(ObjectTypeOf(key));
  // The whole message is serialised as the key, so it should have only its key fields set; another
  // set field would change the bytes.
  del->mutable_object()->set_key(SerializeDeterministic(key));
  AddVdbs(del, vdbs);
  return r;
}

db::ModifyRequestMsg FlushRequest(uint32_t objectType, const std::vector<uint32_t>& vdbs) {
  db::ModifyRequestMsg r;
  db::FlushMsg* flush = r.add_modify()->mutable_flush_msg();
  flush->set_object_type(objectType);
  AddVdbs(flush, vdbs);
  return r;
}

db::ModifyRequestMsg PatchRequest(const google::protobuf::Message& op, const google::protobuf::Message& object,
                                  const std::vector<uint32_t>& vdbs) {
  db::ModifyRequestMsg r;
  db::PatchMsg* patch = r.add_modify()->mutable_patch_msg();
  // The type is read from object, not from op, so the two must belong to the same object type.
  patch->set_object_type(ObjectTypeOf(object));
  patch->set_op_body(SerializeDeterministic(op));
  patch->set_object_body(SerializeDeterministic(object));
  AddVdbs(patch, vdbs);
  return r;
}

db::ObjectRequestMsg ObjectRequest(const google::protobuf::Message& key, bool withKey) {
  db::ObjectRequestMsg r;
  r.set_object_type(ObjectTypeOf(key));
  // Without the key, the message passed in serves only to name the type.
  if (withKey) r.set_key(SerializeDeterministic(key));
  return r;
}

db::MonitorStatementMsg WholeTypeStatement(uint32_t objectType, bool withOldObject) {
  db::MonitorStatementMsg s;
  // Only the type is set on the statement, with no key to narrow it.
  s.mutable_statement()->set_object_type(objectType);
  s.set_with_old_object(withOldObject);
  return s;
}

}  // namespace xal::cairndb
