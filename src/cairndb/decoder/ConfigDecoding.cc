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
  // Four ways per set, in one cache line, the one used last first: a hit costs one hash, a line
  // and at most a compare per way whose hash matches; a miss replaces the last way. No
  // allocation but the text's own block.
  constexpr size_t kWays = 4;
  struct alignas(64) Set {
    size_t hash[kWays] = {};
    SharedText text[kWays];
  };
  constexpr size_t kSets = kTenantTextsKept / kWays;
  thread_local std::unique_ptr<Set[]> kept;
  if (bytes.empty()) return SharedText();
  if (!kept) kept = std::make_unique<Set[]>(kSets);
  const size_t hash = std::hash<std::string_view>{}(bytes);
  Set& set = kept[hash % kSets];
  size_t way = 0;
  while (way < kWays && !(set.hash[way] == hash && !set.text[way].empty() && std::string_view(set.text[way]) == bytes))
    ++way;
  SharedText text = way < kWays ? std::move(set.text[way]) : SharedText(std::string(bytes));
  // The ways before it (all of them on a miss, the last one dropped) move down by one.
  for (size_t i = std::min(way, kWays - 1); i > 0; --i) {
    set.hash[i] = set.hash[i - 1];
    set.text[i] = std::move(set.text[i - 1]);
  }
  set.hash[0] = hash;
  set.text[0] = text;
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
