#include "cairndb/decoder/ConfigDecoding.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

bool ReceiptLogged() { return Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogInfo); }

void LogConfigReceipt(const char* typeName, uint32_t dbOperation, const std::string& idText, const Message& object,
                      const std::string* extra) {
  if (ReceiptLogged()) {
    std::string format = std::string("Decoder: Received ") + typeName + " msg (Operation %1): %2";
    if (extra != nullptr) {
      format += " %3";
      Logger(kLogInfo, format.c_str(), PBOpTypeToString(dbOperation), idText, *extra);
    } else {
      Logger(kLogInfo, format.c_str(), PBOpTypeToString(dbOperation), idText);
    }
  }
  HAVLO_LOG(kLogDebug, "Decoder: %1", MessageLogText(object));
}

SharedText TenantContextText(const ostrad::xal::cairndb::TenantContextMsg& tenant) {
  // Each key views the text of the block its own value holds.
  thread_local std::unordered_map<std::string_view, SharedText> kept;
  std::string bytes = tenant.SerializeAsString();
  if (bytes.empty()) return SharedText();
  if (const auto found = kept.find(bytes); found != kept.end()) return found->second;
  if (kept.size() >= kTenantTextsKept) kept.clear();
  SharedText text(std::move(bytes));
  kept.emplace(std::string_view(text.str()), text);
  return text;
}

std::string FieldsValue(const Message& object, std::initializer_list<int> fieldNumbers) {
  std::unique_ptr<Message> value(object.New());
  value->CopyFrom(object);
  const auto* reflection = value->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*value, &fields);
  for (const FieldDescriptor* field : fields) {
    if (std::find(fieldNumbers.begin(), fieldNumbers.end(), field->number()) == fieldNumbers.end())
      reflection->ClearField(value.get(), field);
  }
  reflection->MutableUnknownFields(value.get())->Clear();
  return value->SerializeAsString();
}

}  // namespace Havlo
