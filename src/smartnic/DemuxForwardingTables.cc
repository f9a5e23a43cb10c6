// The handlers of the switch and routing-domain forwarding tables: a table set whole becomes
// its node's message; single-element changes are applied to that copy and the whole table is
// written again.
#include <vector>

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/L2Types.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

namespace {

// A value that does not parse leaves the labels as they are. Any operation other than
// OPERATION_DELETE appends, so the same label can stand in the list more than once, and a delete
// takes out the first match alone: deleting 7 from 7, 9, 7 leaves 9, 7.
void ApplyLabel(std::vector<uint32_t>& labels, const CairnDBUpdateMsg& record) {
  db::VtepLabelMsg label;
  if (!label.ParseFromString(record.propertyValue)) return;
  if (record.operation != OPERATION_DELETE) {
    labels.push_back(label.label());
    return;
  }
  for (auto it = labels.begin(); it != labels.end(); ++it) {
    if (*it == label.label()) {
      // The erase invalidates the iterator, so the loop must end here.
      labels.erase(it);
      return;
    }
  }
}

// The stored table with the records of one update applied (pairs that cancel are dropped first),
// serialized; apply(table, labels, record) changes the table or its working list of labels.
template <class Table, class Apply>
std::string Rewritten(const std::string& stored, Demux::Records& records, Apply apply) {
  Table table;
  (void)table.ParseFromString(stored);
  // The labels are worked on in a plain vector, and the table's own label field is overwritten
  // from it at the end. An apply that changed the field instead of the vector would lose its
  // change.
  std::vector<uint32_t> labels(table.vtep_group_labels().begin(), table.vtep_group_labels().end());
  // Works on the caller's own list, which is why records is not const.
  Demux::MergeRepeatedMessages(records);
  // The order of the records counts: a delete can remove an element that an earlier record of the
  // same update appended.
  for (const CairnDBUpdateMsg& record : records) apply(table, labels, record);
  // Without the clear the old labels would be doubled: a stored 5 with an appended 8 would be
  // written as 5, 5, 8.
  table.clear_vtep_group_labels();
  for (uint32_t label : labels) table.add_vtep_group_labels(label);
  return table.SerializeAsString();
}

}  // namespace

// Must run under the caller's hold of _mutex, as it does in both handlers below. An operation
// other than SET or CLEAR changes nothing.
void Demux::SetOrClearTable(DemuxNodeType type, const std::string& key, uint32_t op, const TableTexts& texts,
                            DemuxNodeType parentType, const std::optional<std::string>& parentKey,
                            const Update& update) {
  if (op == PB_OP_SET) {
    // The look-up has to come before SetFieldLeaf, while it can still tell a first SET from a
    // replacement.
    HAVLO_LOG(kLogInfo, _nodeTable.Find(type, key) != nullptr ? texts.update : texts.add, log::Uuid(key));
    SetFieldLeaf(type, key, parentType, parentKey, update);
  } else if (op == PB_OP_CLEAR) {
    // A null del text means the table is cleared without a log line of its own, as the switch
    // table asks for.
    if (texts.del != nullptr) {
      HAVLO_LOG(kLogInfo, texts.del, log::Uuid(key));
    }
    DeleteNode(type, key, update);
  }
}

void Demux::DemuxLogSwitchFib(const Update& update, const db::LogSwitchFibMsg& msg, const db::LogSwitchFibOpMsg& opMsg,
                              Records& records) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  HAVLO_LOG(kLogInfo, "Demux: Demux logical switch fib with id %1", log::Uuid(key));
  HAVLO_LOG(kLogDebug, "Demux: DemuxLogSwitchFib msg %1", MessageLogText(msg));
  HAVLO_LOG(kLogDebug, "Demux: DemuxLogSwitchFib opMsg %1", MessageLogText(opMsg));
  // An id in the op message marks a change of the whole table, and the records are then not looked
  // at. Without it the update is a list of single-element changes.
  if (opMsg.has_id()) {
    // The key is passed twice: as the id of the table's node and as the key of its parent, the
    // logical switch.
    SetOrClearTable(NODE_LOG_SWITCH_FIB, key, OpCode(opMsg.id().op()),
                    {"Demux: Add logical switch fib with id %1", "Demux: Update logical switch fib with id %1", nullptr},
                    NODE_LOG_SWITCH_CONFIG, key, update);
    return;
  }
  const DemuxNode* node = _nodeTable.Find(NODE_LOG_SWITCH_FIB, key);
  // Element changes need a stored table to start from; none is created here, so the records of an
  // unknown table are dropped.
  if (node == nullptr) {
    HAVLO_LOG(kLogError, "Demux: Failed to find logical switch fib with id %1", log::Uuid(key));
    return;
  }
  const std::string written = Rewritten<db::LogSwitchFibMsg>(node->message, records, [](auto& table, auto& labels,
                                                                                         const CairnDBUpdateMsg& record) {
    switch (record.propertyType) {
      case L2::L2_VTEP:
        // A removal matches on the whole serialized element. If the second of three entries
        // matches, the log line shows size 3, index 1, as the size is taken before the erase.
        ApplyListRecord(*table.mutable_vtep_entries(), record, OPERATION_DELETE, "Demux: Delete subrange vtep size %1, index %2");
        break;
      case L2::L2_VM_IP:
        ApplyListRecord(*table.mutable_ip_entries(), record, OPERATION_DELETE, "Demux: Delete subrange ip size %1, index %2");
        break;
      case L2::L2_VM_MAC:
        ApplyListRecord(*table.mutable_mac_entries(), record, OPERATION_DELETE, "Demux: Delete subrange mac size %1, index %2");
        break;
      case L2::L2_VTEP_GROUP_LABEL:
        ApplyLabel(labels, record);
        break;
      default:
        // Skips this record alone; the others still apply and the table is still written.
        HAVLO_LOG(kLogWarn, "Demux: Demux logical switch fib with invalide type %1", record.propertyType);
    }
  });
  RewriteLeafNode(*node, written, update);
}

void Demux::DemuxRoutingDomainFib(const Update& update, const db::RoutingDomainFibMsg& msg,
                                  const db::RoutingDomainFibOpMsg& opMsg, Records& records) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  if (opMsg.has_id()) {
    SetOrClearTable(NODE_ROUTING_DOMAIN_FIB, key, OpCode(opMsg.id().op()),
                    {"Demux: Demux add routing domain fib with id %1", "Demux: Demux update routing domain fib with id %1",
                     "Demux: Demux del routing domain fib with id %1"},
                    NODE_LOG_SWITCH_CONFIG, key, update);
    return;
  }
  const DemuxNode* node = _nodeTable.Find(NODE_ROUTING_DOMAIN_FIB, key);
  if (node == nullptr) {
    HAVLO_LOG(kLogError, "Demux: Failed to find routing domain fib with id %1", log::Uuid(key));
    return;
  }
  // The stored table keeps its labels as well: they follow the records as a switch table's do.
  const std::string written = Rewritten<db::RoutingDomainFibMsg>(node->message, records, [](auto& table, auto& labels,
                                                                                            const CairnDBUpdateMsg& record) {
    switch (record.propertyType) {
      case L2::L2_VTEP:
        // With a null line the removal is not logged, unlike in the switch table.
        ApplyListRecord(*table.mutable_vtep_entries(), record, OPERATION_DELETE, nullptr);
        break;
      case L2::L2_VTEP_GROUP_LABEL:
        ApplyLabel(labels, record);
        break;
      default:
        HAVLO_LOG(kLogWarn, "Demux: Demux routing domain fib with invalide type %1", record.propertyType);
    }
  });
  // The stored copy stays as it was until this call, since Rewritten works on a parsed copy and
  // returns a new string.
  RewriteLeafNode(*node, written, update);
}

}  // namespace Havlo
