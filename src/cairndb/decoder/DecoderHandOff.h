// What the decoder routing passes on to the SmartNIC fan-out of a SmartNIC host.
//
// Contract: called synchronously on the update callback's thread, one update at a time, only
// when the database client has a fan-out. The messages and lists are the caller's and live
// for the call only; an implementation copies what it keeps.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <list>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

class DecoderHandOff {
 public:
  virtual ~DecoderHandOff() = default;

  // A HOST_SWITCH_SMARTNIC_BACKING update, before it is decoded.
  virtual void Backing(const ostrad::xal::cairndb::MonitorUpdateMsg& update) = 0;
  // A type with a handler of its own: the object and op messages that its decoder parsed (of
  // the type's own classes) and, for the types whose handler takes them, the decoder's
  // records (27, 28, 82) or its second output (49); records is null for the others.
  virtual void Typed(uint32_t objectType, const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                     const google::protobuf::Message& object, const google::protobuf::Message& op,
                     std::list<CairnDBUpdateMsg>* records) = 0;
  // A type without a handler of its own: the database operation of its op message and the
  // object id its decoder returned.
  virtual void Generic(uint32_t objectType, uint32_t dbOperation, const std::string& objectId,
                       const ostrad::xal::cairndb::MonitorUpdateMsg& update) = 0;
};

}  // namespace Havlo
