// What a changed property value means to the config cache's observers: list-valued properties
// are split into the elements that went and those that came or changed.
#include <google/protobuf/descriptor.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

using Records = std::list<CairnDBUpdateMsg>;

// A property whose value is a list of elements keyed by a text field.
struct KeyedList {
  const char* name;          // in the log texts
  // Points to protobuf's default instance, which lives as long as the process and is never freed
  // here; it is only used to make empty messages and to reach the descriptor.
  const Message* prototype;  // the value message
  int listField;             // the list in the value message
  int keyField;              // the element's key text
};

// Null means that the property is not a keyed list. A new entry needs a repeated message field as
// listField and a single string field as keyField, since ElementsByKey reads them by reflection
// with no type check of its own.
const KeyedList* KeyedListOf(uint32_t propertyType) {
  static const KeyedList kExtraPort{"LSP_EXTRA_CONFIGS", &db::LogSwitchPortConfigMsg::default_instance(),
                                    db::LogSwitchPortConfigMsg::kExtraConfigsFieldNumber,
                                    db::KeyValuePairMsg::kKeyFieldNumber};
  static const KeyedList kExtraSwitch{"LS_EXTRA_CONFIGS", &db::LogSwitchConfigMsg::default_instance(),
                                      db::LogSwitchConfigMsg::kExtraConfigsFieldNumber,
                                      db::KeyValuePairMsg::kKeyFieldNumber};
  static const KeyedList kTransportSwitches{"TN_TRANSPORT_SWITCHES", &db::TransportNodeConfigMsg::default_instance(),
                                            db::TransportNodeConfigMsg::kTransportSwitchesFieldNumber,
                                            db::TransportSwitchMsg::kHostSwitchIdFieldNumber};
  switch (propertyType) {
    case Prop::LSP_EXTRA_CONFIGS:
      return &kExtraPort;
    case Prop::LS_EXTRA_CONFIGS:
      return &kExtraSwitch;
    case Prop::TN_TRANSPORT_SWITCHES:
      return &kTransportSwitches;
    default:
      return nullptr;
  }
}

// The parse result is dropped, so the diff goes on with whatever the message holds. An empty value
// gives a message without elements: as the old value it makes every new element an addition, as
// the new value it makes every old one a deletion.
std::unique_ptr<Message> Parse(const Message& prototype, const std::string& value) {
  std::unique_ptr<Message> message(prototype.New());
  (void)message->ParseFromString(value);
  return message;
}

void LogUpdate(const char* name, const Message& oldMessage, const Message& newMessage) {
  // Checked before the texts are built, because rendering two whole configurations is wasted work
  // when info lines are off.
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogInfo)) return;
  const std::string format = std::string("ConfigCache: Update ") + name + " old config %1 new config %2";
  Logger(kLogInfo, format.c_str(), MessageLogText(oldMessage), MessageLogText(newMessage));
}

// Appends the record of one element that went (delete) or came (update), its value a message
// holding that element alone.
void AppendElement(const char* verb, const char* name, const Message& value, uint32_t operation, uint32_t objectType,
                   const SharedText& objectId, uint32_t propertyType, const std::string& spanContext,
                   const SharedText& tenantContext, Records& out) {
  // The level decides only about the log line; the record below is appended at any level.
  if (Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogInfo)) {
    const std::string format = std::string("ConfigCache: ") + verb + " " + name + " %1";
    Logger(kLogInfo, format.c_str(), MessageLogText(value));
  }
  out.emplace_back(objectType, objectId, operation, propertyType, value.SerializeAsString(), spanContext,
                   tenantContext);
}

// key -> serialised element; a key met twice keeps its first element.
std::map<std::string, std::string> ElementsByKey(const Message& message, const KeyedList& list) {
  // Reflection lets one routine serve all the value messages in KeyedListOf; the field numbers
  // there must belong to the message passed here.
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByNumber(list.listField);
  const auto* reflection = message.GetReflection();
  // An ordered map, so records come out by key and not in list order, and a mere reordering of the
  // list yields no record.
  std::map<std::string, std::string> out;
  for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
    const Message& element = reflection->GetRepeatedMessage(message, field, i);
    const FieldDescriptor* key = element.GetDescriptor()->FindFieldByNumber(list.keyField);
    out.emplace(element.GetReflection()->GetString(element, key), element.SerializeAsString());
  }
  return out;
}

// Example: old a=1, b=2, c=3 and new b=2, c=4, d=5. b is equal and drops out, c differs and d is
// new, so both are added; a alone is left in oldElements. The records are delete a, update c,
// update d.
void DiffKeyedList(const KeyedList& list, uint32_t objectType, const SharedText& objectId, uint32_t propertyType,
                   const std::string& oldValue, const std::string& newValue, const std::string& spanContext,
                   const SharedText& tenantContext, Records& out) {
  const std::unique_ptr<Message> oldMessage = Parse(*list.prototype, oldValue);
  const std::unique_ptr<Message> newMessage = Parse(*list.prototype, newValue);
  LogUpdate(list.name, *oldMessage, *newMessage);
  std::map<std::string, std::string> oldElements = ElementsByKey(*oldMessage, list);
  const std::map<std::string, std::string> newElements = ElementsByKey(*newMessage, list);
  // Holds pointers into newElements, which is const and outlives the vector's use.
  std::vector<const std::string*> added;
  for (const auto& [key, element] : newElements) {
    auto old = oldElements.find(key);
    if (old == oldElements.end() || old->second != element) added.push_back(&element);
    // Erased whether equal or changed, so that what is left has truly gone. A changed element thus
    // gives one update and no delete.
    if (old != oldElements.end()) oldElements.erase(old);
  }
  const FieldDescriptor* field = list.prototype->GetDescriptor()->FindFieldByNumber(list.listField);
  // Wraps one element in a fresh value message, so observers parse a record's value with the same
  // message type as the full property.
  const auto single = [&](const std::string& element) {
    std::unique_ptr<Message> value(list.prototype->New());
    (void)value->GetReflection()->AddMessage(value.get(), field)->ParseFromString(element);
    return value;
  };
  for (const auto& [key, element] : oldElements) {
    // The message from single is a temporary that lives until this call returns, which is enough
    // because AppendElement serialises it at once.
    AppendElement("Delete", list.name, *single(element), OPERATION_DELETE, objectType, objectId, propertyType,
                  spanContext, tenantContext, out);
  }
  for (const std::string* element : added) {
    AppendElement("Add", list.name, *single(*element), OPERATION_UPDATE, objectType, objectId, propertyType,
                  spanContext, tenantContext, out);
  }
}

using VlanAttachment = std::pair<uint32_t, std::string>;  // VLAN id, serialised child switch id

// A message without an attachment gives an empty set, so dropping the whole attachment deletes
// every pair it had. Equal pairs collapse into one.
std::set<VlanAttachment> Attachments(const db::LogSwitchConfigMsg& ls) {
  std::set<VlanAttachment> out;
  if (!ls.has_attachment()) return out;
  for (const db::LogSwitchVlanAttachMsg& attach : ls.attachment().vlan_attachments())
    out.emplace(attach.vlan_id(), attach.child_switch_id().SerializeAsString());
  return out;
}

// Attachments have no key: the VLAN id and the child switch together are the identity, so changing
// either gives a delete and an update. Moving child S from VLAN 10 to 20 deletes (10, S) and then
// updates (20, S).
void DiffAttachments(uint32_t objectType, const SharedText& objectId, uint32_t propertyType,
                     const std::string& oldValue, const std::string& newValue, const std::string& spanContext,
                     const SharedText& tenantContext, Records& out) {
  db::LogSwitchConfigMsg oldMessage;
  (void)oldMessage.ParseFromString(oldValue);
  db::LogSwitchConfigMsg newMessage;
  (void)newMessage.ParseFromString(newValue);
  LogUpdate("LS_ATTACHMENT", oldMessage, newMessage);
  const std::set<VlanAttachment> oldSet = Attachments(oldMessage);
  const std::set<VlanAttachment> newSet = Attachments(newMessage);
  const auto emit = [&](const std::set<VlanAttachment>& from, const std::set<VlanAttachment>& other, const char* verb,
                        uint32_t operation) {
    // Emits the pairs of from that other lacks; the two calls below swap the sides to get first
    // what went, then what came.
    for (const VlanAttachment& pair : from) {
      if (other.count(pair) != 0) continue;
      db::LogSwitchConfigMsg value;
      // The value is rebuilt from the pair, so a record carries just the two fields that were
      // compared.
      db::LogSwitchVlanAttachMsg* attach = value.mutable_attachment()->add_vlan_attachments();
      (void)attach->mutable_child_switch_id()->ParseFromString(pair.second);
      attach->set_vlan_id(pair.first);
      AppendElement(verb, "LS_ATTACHMENT", value, operation, objectType, objectId, propertyType, spanContext,
                    tenantContext, out);
    }
  };
  // Deletes must come first: when VLAN 10 passes from child A to child B, the reverse order would
  // end with a delete for VLAN 10 after its new attachment was announced.
  emit(oldSet, newSet, "Delete", OPERATION_DELETE);
  emit(newSet, oldSet, "Add", OPERATION_UPDATE);
}

}  // namespace

// Appends to out and never clears it. The list forms give no record when nothing differs, but the
// other forms do not compare the values, so the call itself is taken to mean a change.
void StateCacheConfigTable::DiffLogSwitchConfig(uint32_t objectType, const SharedText& objectId, uint32_t propertyType,
                                                const SharedText& oldValue, const SharedText& newValue,
                                                const std::string& spanContext, const SharedText& tenantContext,
                                                Records& out) {
  if (const KeyedList* list = KeyedListOf(propertyType)) {
    DiffKeyedList(*list, objectType, objectId, propertyType, oldValue, newValue, spanContext, tenantContext, out);
    return;
  }
  switch (propertyType) {
    case Prop::LS_ATTACHMENT:
      DiffAttachments(objectType, objectId, propertyType, oldValue, newValue, spanContext, tenantContext, out);
      return;
    case Prop::LS_TYPE:
    case Prop::LS_SP_SUBTYPE: {
      // Both messages are parsed for the log line alone; the records carry the values as they were
      // passed in.
      db::LogSwitchConfigMsg oldMessage;
      (void)oldMessage.ParseFromString(oldValue);
      db::LogSwitchConfigMsg newMessage;
      (void)newMessage.ParseFromString(newValue);
      LogUpdate("LS_TYPE/LS_SP_SUBTYPE", oldMessage, newMessage);
      // The old value goes out whole as a delete before the new one, so observers can undo the
      // former type before they apply the next.
      out.emplace_back(objectType, objectId, OPERATION_DELETE, propertyType, oldValue, spanContext);
      out.emplace_back(objectType, objectId, OPERATION_UPDATE, propertyType, newValue, spanContext);
      return;
    }
    // A change of this property yields no record from here.
    case Prop::CONTAINER_LOGICAL_SWITCH_PORT:
      return;
    default:
      // Any other property is replaced as a whole: one update with the new value, and the old
      // value is not passed on.
      out.emplace_back(objectType, objectId, OPERATION_UPDATE, propertyType, newValue, spanContext, tenantContext);
  }
}

}  // namespace Havlo
