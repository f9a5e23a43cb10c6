// Pieces the demultiplexer's sources share (internal to src/smartnic): the texts of its log
// records and the walk over the nodes a link map names.
#pragma once

#include <string>

#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "smartnic/Demux.h"

namespace Havlo::demux_log {

// A node id as log records show it (escaped: host-switch, VIF and group ids come from outside).
inline std::string Id(const std::string& id, DemuxNodeType type) {
  return LogText(Demux::GetNodeIdText(id, type));
}
// A key or id that is a serialized UuidMsg, as UUID text.
inline std::string Uuid(const std::string& bytes) { return UuidBytesToString(bytes); }
// A text taken from outside.
inline std::string Text(const std::string& text) { return LogText(text); }

}  // namespace Havlo::demux_log

namespace Havlo {

// Calls visit(node) for every node that links names, in map order. A named node that the table
// lacks is logged with `missing` (%1 its type, %2 its id) and skipped. The links are copied
// first, so visit may change any node's links.
template <class Visit>
void ForEachLinked(const DemuxNodeTable& table, const DemuxTypeIdMap& links, const char* missing, Visit&& visit) {
  const DemuxTypeIdMap named = links;
  for (const auto& [type, ids] : named) {
    for (const std::string& id : ids) {
      const DemuxNode* node = table.Find(type, id);
      if (node == nullptr) {
        HAVLO_LOG(kLogInfo, missing, static_cast<int32_t>(type), demux_log::Id(id, type));
        continue;
      }
      visit(*node);
    }
  }
}

// The database operation an op message's header carries (0 when it carries none).
inline uint32_t OpCode(const ostrad::xal::cairndb::OpMsg& op) { return static_cast<uint32_t>(op.op()); }

// One record of a list-valued property: the removing operation takes away the first element whose
// serialization equals the record's value (logging removedLine, when given, with the list's size
// and the element's position); any other operation appends an element parsed from the value.
template <class Element>
void ApplyListRecord(google::protobuf::RepeatedPtrField<Element>& list, const CairnDBUpdateMsg& record,
                     uint32_t removeOperation, const char* removedLine) {
  if (record.operation != removeOperation) {
    if (!list.Add()->ParseFromString(record.propertyValue)) list.RemoveLast();
    return;
  }
  for (int i = 0; i < list.size(); ++i) {
    if (list.Get(i).SerializeAsString() != record.propertyValue) continue;
    if (removedLine != nullptr) {
      HAVLO_LOG(kLogInfo, removedLine, list.size(), i);
    }
    list.erase(list.begin() + i);
    return;
  }
}

inline constexpr const char* kMissingLinkedNode = "Demux: Failed to find node with type %1 id %2";
inline constexpr const char* kMissingChildNode = "Demux: Failed to find node with type %1, id %2";

}  // namespace Havlo
