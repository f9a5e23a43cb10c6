// The ARP table decoder: the router port id and every entry operation become records that
// append or remove one value, so that the L3 cache holds a table's entries as a set.
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/ElementChanges.h"
#include "cairndb/decoder/L3Types.h"
#include "link/MessageLogText.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// The op message decides what is emitted; the two bodies only supply the values. Records carry the
// table's id, and those for the router port go out before those for the entries.
void Decoder::DecodeArpTableConfig(const Update& update, db::ArpTableConfigMsg& msg, db::ArpTableConfigOpMsg& op,
                                   Records& out) {
  ParseUpdateBodies(update, msg, op);
  // The parse result is ignored: if old stays empty, the port change below gets a null old value
  // and the entry walk an old size of 0.
  db::ArpTableConfigMsg old;
  (void)ParseOldObjectBody(update, old);
  const std::string id = SerializedId(msg.id());
  HAVLO_LOG(kLogInfo, "Decoder: Received ARP_TABLE_CONFIG msg: %1, op msg: %2, old msg: %3", PBMsgToString(msg, 2, 0),
            MessageLogText(op), PBMsgToString(old, 2, 0));

  if (op.has_router_port_id()) {
    EmitSingleValueChange("ARP_TABLE_CONFIG router port ID", DatabaseOperation(op.router_port_id()),
                          old.has_router_port_id() ? &old.router_port_id() : nullptr,
                          msg.has_router_port_id() ? &msg.router_port_id() : nullptr, update,
                          [&](uint32_t operation, const google::protobuf::Message& value) {
                            out.emplace_back(L3::ARP_TABLE_CONFIG, id, operation, L3::L3_ARP_ROUTER_PORT_ID, value.SerializeAsString());
                          });
  }
  WalkElementOps("ARP_TABLE_CONFIG entry", ElementOperations(op.entries()), old.entries_size(), msg.entries_size(),
                 update, [&](uint32_t operation, bool fromOld, int index) {
                   // An index counts within the list that fromOld names. With three old entries
                   // and two new ones, index 2 exists only in old, so reading it from msg would
                   // run past the end.
                   const db::ArpEntryMsg& entry = fromOld ? old.entries(index) : msg.entries(index);
                   // The value is the whole serialised entry.
                   out.emplace_back(L3::ARP_TABLE_CONFIG, id, operation, L3::L3_ARP_ENTRY, entry.SerializeAsString());
                 });
}

}  // namespace Havlo
