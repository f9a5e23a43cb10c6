/*
 * Builds the texts that the configuration decoders put into logs and records: receipts, shared
 * tenant contexts and values cut down to a few fields. The message form of TenantContextText
 * serialises into a per-thread buffer and passes a view of it to the bytes form, which asks the
 * thread's own kept texts, so neither step takes a lock.
 */
#include "cairndb/decoder/ConfigDecoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cairndb/decoder/KeptTexts.h"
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
  thread_local std::string bytes;
  // The buffer outlives the call and AppendToString adds to its end, so the previous tenant's
  // bytes must go first.
  bytes.clear();
  if (!tenant.AppendToString(&bytes)) return SharedText();
  return TenantContextText(std::string_view(bytes));
}

SharedText TenantContextText(std::string_view bytes) {
  thread_local KeptTexts kept(kTenantTextsKept);
  return kept.Text(bytes);
}

std::string FieldsValue(const Message& object, std::initializer_list<int> fieldNumbers) {
  std::unique_ptr<Message> value(object.New());
  value->CopyFrom(object);
  const auto* reflection = value->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*value, &fields);
  for (const FieldDescriptor* field : fields) {
    // With fieldNumbers {1, 4} and fields 1, 2 and 4 set, only 2 is cleared.
    if (std::find(fieldNumbers.begin(), fieldNumbers.end(), field->number()) == fieldNumbers.end())
      reflection->ClearField(value.get(), field);
  }
  // ListFields doesn't report unknown fields, so they would otherwise be serialised too.
  reflection->MutableUnknownFields(value.get())->Clear();
  return value->SerializeAsString();
}

}  // namespace Havlo
