// The overlay forwarding-table decoders of logical switches (27) and routing domains (28): each
// element operation on a table list becomes one add or delete record of a single element, so
// that the L2 cache keeps every list as a set of values. The op body's element op messages pair
// by position with the object body's list; the old object body's list is consumed from its
// start. Deletes of REMOVE and UPDATE go to the front of the output, everything else to the end.
#include <functional>
#include <string>
#include <vector>

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/ElementChanges.h"
#include "cairndb/decoder/L2Types.h"
#include "link/MessageLogText.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using google::protobuf::RepeatedField;
using google::protobuf::RepeatedPtrField;

namespace {

bool Logging(LogLevel level) { return Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(level); }

// One list of a table: its property, the texts of its records and its elements.
struct TableList {
  uint32_t property;
  const char* errorLabel;  // the list as the size errors name it
  const char* addText;     // debug record of an added element
  const char* deleteText;  // debug record of a deleted element
  std::vector<uint32_t> operations;
  int oldCount;
  int newCount;
  // The record value of element `index` of the old (fromOld) or new list, and its text when asked.
  std::function<void(bool fromOld, int index, std::string& value, std::string* text)> element;
};

template <class OpList, class Entry>
TableList EntryList(uint32_t property, const char* errorLabel, const char* addText, const char* deleteText,
                    const OpList& ops, const RepeatedPtrField<Entry>& oldList, const RepeatedPtrField<Entry>& newList) {
  return {property,          errorLabel,     addText,
          deleteText,        ElementOperations(ops),
          oldList.size(),    newList.size(),
          [&oldList, &newList](bool fromOld, int index, std::string& value, std::string* text) {
            const Entry& entry = fromOld ? oldList.Get(index) : newList.Get(index);
            value = entry.SerializeAsString();
            if (text != nullptr) *text = MessageLogText(entry);
          }};
}

// A label element's value is a VtepLabelMsg with only its label set.
template <class OpList>
TableList LabelList(const char* errorLabel, const OpList& ops, const RepeatedField<uint32_t>& oldList,
                    const RepeatedField<uint32_t>& newList) {
  std::vector<uint32_t> operations;
  operations.reserve(static_cast<size_t>(ops.size()));
  for (const db::OpMsg& op : ops) operations.push_back(static_cast<uint32_t>(op.op()));
  return {L2::L2_VTEP_GROUP_LABEL,
          errorLabel,
          "Decoder: generate L2_VTEP_GROUP_LABEL UPDATE msg: %1",
          "Decoder: generate L2_VTEP_GROUP_LABEL DELETE msg: %1",
          std::move(operations),
          oldList.size(),
          newList.size(),
          [&oldList, &newList](bool fromOld, int index, std::string& value, std::string* text) {
            db::VtepLabelMsg label;
            label.set_label(fromOld ? oldList.Get(index) : newList.Get(index));
            value = label.SerializeAsString();
            if (text != nullptr) *text = std::to_string(label.label());
          }};
}

TableList VtepList(const char* errorLabel, const RepeatedPtrField<db::LogSwitchVtepEntryOpMsg>& ops,
                   const RepeatedPtrField<db::LogSwitchVtepEntryMsg>& oldList,
                   const RepeatedPtrField<db::LogSwitchVtepEntryMsg>& newList) {
  return EntryList(L2::L2_VTEP, errorLabel, "Decoder: generate L2_VTEP UPDATE msg: %1",
                   "Decoder: generate L2_VTEP DELETE msg: %1", ops, oldList, newList);
}

// Walks one list's element operations into records (the walk itself is WalkElementOps).
// Old-list deletes come from UPDATE (to the front) or from SET and CLEAR (to the end). The walk
// ends at the first SET or CLEAR, and every UPDATE before it that did not end the walk deleted
// exactly one old element, so the first `updateDeletes` old-list deletes are those of UPDATEs.
void WalkTableList(const TableList& list, uint32_t objectType, const std::string& id, const std::string& span,
                   const db::MonitorUpdateMsg& update, UpdateRecordList& out) {
  size_t updateDeletes = 0;
  for (uint32_t op : list.operations) {
    if (op == PB_OP_SET || op == PB_OP_CLEAR) break;
    if (op == PB_OP_UPDATE) ++updateDeletes;
  }
  WalkElementOps(list.errorLabel, list.operations, list.oldCount, list.newCount, update,
                 [&](uint32_t operation, bool fromOld, int index) {
                   const bool remove = operation == OPERATION_REMOVE;
                   bool front = false;
                   if (remove && !fromOld) {
                     front = true;  // REMOVE
                   } else if (remove && updateDeletes > 0) {
                     --updateDeletes;
                     front = true;
                   }
                   std::string value;
                   std::string text;
                   const bool debug = Logging(kLogDebug);
                   list.element(fromOld, index, value, debug ? &text : nullptr);
                   if (debug) Logger(kLogDebug, remove ? list.deleteText : list.addText, text);
                   CairnDBUpdateMsg record(objectType, id, remove ? OPERATION_DELETE : OPERATION_UPDATE,
                                           list.property, value, span);
                   if (front) {
                     out.push_front(std::move(record));
                   } else {
                     out.push_back(std::move(record));
                   }
                 });
}

// The op of the table's own id: SET adds the object record, CLEAR deletes it and ends the
// decoder (true); setText and clearText are the debug records naming the table.
bool ObjectOperation(const db::UuidOpMsg* idOp, uint32_t objectType, const std::string& id, const std::string& idText,
                     const std::string& span, const char* setText, const char* clearText, UpdateRecordList& out) {
  if (idOp == nullptr) return false;
  const uint32_t operation = DatabaseOperation(*idOp);
  if (operation == PB_OP_SET) {
    out.emplace_back(objectType, id, OPERATION_UPDATE, span, std::string());
    HAVLO_LOG(kLogDebug, setText, idText);
  } else if (operation == PB_OP_CLEAR) {
    out.emplace_back(objectType, id, OPERATION_DELETE, span, std::string());
    HAVLO_LOG(kLogDebug, clearText, idText);
    return true;
  }
  return false;
}

// The receipt lines of one logical-switch list: the list alone from the new, op and old
// messages (the new and old lines only when they hold an element).
struct ListReceipt {
  const char* msgText;
  const char* opText;
  const char* oldText;
};

void LogListReceipt(const ListReceipt& texts, const std::string& idText, const db::LogSwitchFibMsg* msg,
                    const db::LogSwitchFibOpMsg& op, const db::LogSwitchFibMsg* old) {
  if (msg != nullptr) Logger(kLogInfo, texts.msgText, idText, PBMsgToString(*msg, 2, 0));
  Logger(kLogInfo, texts.opText, idText, PBMsgToString(op, 2, 0));
  if (old != nullptr) Logger(kLogInfo, texts.oldText, idText, PBMsgToString(*old, 2, 0));
}

void LogLogSwitchFibReceipt(const std::string& idText, const db::LogSwitchFibMsg& msg,
                            const db::LogSwitchFibOpMsg& op, const db::LogSwitchFibMsg& old) {
  if (!Logging(kLogInfo)) return;
  if (op.vtep_entries_size() > 0) {
    db::LogSwitchFibMsg newList;
    db::LogSwitchFibOpMsg opList;
    db::LogSwitchFibMsg oldList;
    *newList.mutable_vtep_entries() = msg.vtep_entries();
    *opList.mutable_vtep_entries() = op.vtep_entries();
    *oldList.mutable_vtep_entries() = old.vtep_entries();
    LogListReceipt({"Decoder: Received LOG_SWITCH_FIB VTEP msg %1: %2", "Decoder: Received LOG_SWITCH_FIB VTEP OP msg %1: %2",
                    "Decoder: Received LOG_SWITCH_FIB VTEP old msg %1: %2"},
                   idText, msg.vtep_entries_size() > 0 ? &newList : nullptr, opList,
                   old.vtep_entries_size() > 0 ? &oldList : nullptr);
  }
  if (op.vtep_group_labels_size() > 0) {
    db::LogSwitchFibMsg newList;
    db::LogSwitchFibOpMsg opList;
    db::LogSwitchFibMsg oldList;
    *newList.mutable_vtep_group_labels() = msg.vtep_group_labels();
    *opList.mutable_vtep_group_labels() = op.vtep_group_labels();
    *oldList.mutable_vtep_group_labels() = old.vtep_group_labels();
    LogListReceipt({"Decoder: Received LOG_SWITCH_FIB VTEP_GROUP_LABEL msg %1: %2",
                    "Decoder: Received LOG_SWITCH_FIB VTEP_GROUP_LABEL OP msg %1: %2",
                    "Decoder: Received LOG_SWITCH_FIB VTEP_GROUP_LABEL old msg %1: %2"},
                   idText, msg.vtep_group_labels_size() > 0 ? &newList : nullptr, opList,
                   old.vtep_group_labels_size() > 0 ? &oldList : nullptr);
  }
}

}  // namespace

void Decoder::DecodeLogSwitchFib(const Update& update, db::LogSwitchFibMsg& msg, db::LogSwitchFibOpMsg& op,
                                 Records& out) {
  const DecoderSpan span("DecodeLogSwitchFib", DecoderTrace::kSpanContext);
  ParseUpdateBodies(update, msg, op);
  db::LogSwitchFibMsg old;
  (void)ParseOldObjectBody(update, old);
  const std::string id = SerializedId(msg.id());
  const std::string idText = Uuid(msg.id()).ToString();
  span.TagId("ID", msg.id());
  LogLogSwitchFibReceipt(idText, msg, op, old);

  const std::string spanContext = span.SpanContextOf(update);
  if (ObjectOperation(op.has_id() ? &op.id() : nullptr, L2::LOG_SWITCH_FIB, id, idText, spanContext,
                      "Decoder: Received SET operation for logical switch ID %1",
                      "Decoder: Received CLEAR operation for logical switch ID %1", out)) {
    return;
  }
  const TableList lists[] = {
      VtepList("Logical switch vtep", op.vtep_entries(), old.vtep_entries(), msg.vtep_entries()),
      LabelList("Logical switch vtep_group", op.vtep_group_labels(), old.vtep_group_labels(), msg.vtep_group_labels()),
      EntryList(L2::L2_VM_IP, "Logical switch ip", "Decoder: generate L2_VM_IP UPDATE msg: %1",
                "Decoder: generate L2_VM_IP DELETE msg: %1", op.ip_entries(), old.ip_entries(), msg.ip_entries()),
      EntryList(L2::L2_VM_MAC, "Logical switch mac", "Decoder: generate L2_VM_MAC UPDATE msg: %1",
                "Decoder: generate L2_VM_MAC DELETE msg: %1", op.mac_entries(), old.mac_entries(), msg.mac_entries()),
  };
  for (const TableList& list : lists) WalkTableList(list, L2::LOG_SWITCH_FIB, id, spanContext, update, out);
}

void Decoder::DecodeRoutingDomainFib(const Update& update, db::RoutingDomainFibMsg& msg,
                                     db::RoutingDomainFibOpMsg& op, Records& out) {
  const DecoderSpan span("DecodeRoutingDomainFib", DecoderTrace::kSpanContext);
  ParseUpdateBodies(update, msg, op);
  db::RoutingDomainFibMsg old;
  (void)ParseOldObjectBody(update, old);
  const std::string id = SerializedId(msg.id());
  const std::string idText = Uuid(msg.id()).ToString();
  span.TagId("ID", msg.id());
  if (Logging(kLogInfo)) {
    Logger(kLogInfo, "Decoder: Received ROUTING_DOMAIN_FIB msg %1: %2", idText, PBMsgToString(msg, 2, 0));
    Logger(kLogInfo, "Decoder: Received ROUTING_DOMAIN_FIB OP msg: %1", PBMsgToString(op, 2, 0));
    if (old.has_id()) Logger(kLogInfo, "Decoder: Received ROUTING_DOMAIN_FIB old msg: %1", PBMsgToString(old, 2, 0));
  }

  const std::string spanContext = span.SpanContextOf(update);
  if (ObjectOperation(op.has_id() ? &op.id() : nullptr, L2::ROUTING_DOMAIN_FIB, id, idText, spanContext,
                      "Decoder: Received SET operation for routing domain ID %1",
                      "Decoder: Received CLEAR operation for routing domain ID %1", out)) {
    return;
  }
  const TableList lists[] = {
      VtepList("Routing domain vtep", op.vtep_entries(), old.vtep_entries(), msg.vtep_entries()),
      LabelList("Routing domain vtep_group", op.vtep_group_labels(), old.vtep_group_labels(), msg.vtep_group_labels()),
  };
  for (const TableList& list : lists) WalkTableList(list, L2::ROUTING_DOMAIN_FIB, id, spanContext, update, out);
}

}  // namespace Havlo
