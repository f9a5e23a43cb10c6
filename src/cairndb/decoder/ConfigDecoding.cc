#include "cairndb/decoder/ConfigDecoding.h"

#include <algorithm>
#include <array>
#include <cstring>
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

namespace {

// One way of the tenant texts a thread keeps, in one cache line with the text's first bytes.
struct alignas(64) TenantWay {
  static constexpr size_t kHead = 44;
  size_t hash = 0;
  uint32_t size = 0;
  char head[kHead] = {};
  SharedText text;

  bool Holds(size_t h, std::string_view bytes) const {
    if (hash != h || size != bytes.size() || text.empty()) return false;
    const size_t inHead = std::min(bytes.size(), kHead);
    return std::memcmp(head, bytes.data(), inHead) == 0 &&
           (bytes.size() == inHead || std::string_view(text).substr(inHead) == bytes.substr(inHead));
  }
};
static_assert(sizeof(TenantWay) == 64);

}  // namespace

SharedText TenantContextText(std::string_view bytes) {
  // Four ways per set, the one used last first: a hit costs one hash, the way's line and the
  // text's block (its count), a text longer than the line holds also its rest. A miss replaces
  // the last way. No allocation but the text's own block.
  constexpr size_t kWays = 4;
  struct Set {
    TenantWay way[kWays];
  };
  constexpr size_t kSets = kTenantTextsKept / kWays;
  thread_local std::unique_ptr<Set[]> kept;
  if (bytes.empty()) return SharedText();
  if (!kept) kept = std::make_unique<Set[]>(kSets);
  const size_t hash = std::hash<std::string_view>{}(bytes);
  Set& set = kept[hash % kSets];
  size_t found = 0;
  while (found < kWays && !set.way[found].Holds(hash, bytes)) ++found;
  TenantWay hit;
  if (found < kWays) {
    hit = std::move(set.way[found]);
  } else {
    hit.hash = hash;
    hit.size = static_cast<uint32_t>(bytes.size());
    std::memcpy(hit.head, bytes.data(), std::min(bytes.size(), TenantWay::kHead));
    hit.text = SharedText(std::string(bytes));
  }
  // The ways before it (all of them on a miss, the last one dropped) move down by one.
  for (size_t i = std::min(found, kWays - 1); i > 0; --i) set.way[i] = std::move(set.way[i - 1]);
  SharedText text = hit.text;
  set.way[0] = std::move(hit);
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
