#include "cairndb/decoder/ConfigDecoding.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string_view>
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
  thread_local std::string bytes;
  bytes.clear();
  if (!tenant.AppendToString(&bytes)) return SharedText();
  return TenantContextText(std::string_view(bytes));
}

SharedText TenantContextText(std::string_view bytes) {
  // Two ways per set, the newer first: a hit costs one hash and at most two compares, a miss
  // replaces the older way. No allocation but the text's own block.
  struct Way {
    size_t hash = 0;
    SharedText text;
  };
  constexpr size_t kSets = kTenantTextsKept / 2;
  thread_local std::unique_ptr<std::array<Way, kTenantTextsKept>> kept;
  if (bytes.empty()) return SharedText();
  if (!kept) kept = std::make_unique<std::array<Way, kTenantTextsKept>>();
  const size_t hash = std::hash<std::string_view>{}(bytes);
  Way* set = &(*kept)[(hash % kSets) * 2];
  for (int i = 0; i < 2; ++i) {
    if (set[i].hash == hash && std::string_view(set[i].text) == bytes) {
      if (i == 1) std::swap(set[0], set[1]);
      return set[0].text;
    }
  }
  set[1] = std::move(set[0]);
  set[0] = Way{hash, SharedText(std::string(bytes))};
  return set[0].text;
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
