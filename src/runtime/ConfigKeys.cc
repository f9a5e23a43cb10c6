#include "runtime/ConfigKeys.h"

#include <limits>

namespace Havlo {

std::optional<int32_t> ParseDecimalInt(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text.size() - i > 10) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<bool> ParseBool(const std::string& text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

int32_t GetIntKey(const boost::property_tree::ptree& tree, const std::string& path, int32_t fallback) {
  auto node = tree.get_child_optional(path);
  if (!node) return fallback;
  return ParseDecimalInt(node->data()).value_or(fallback);
}

bool GetBoolKey(const boost::property_tree::ptree& tree, const std::string& path, bool fallback) {
  auto node = tree.get_child_optional(path);
  if (!node) return fallback;
  return ParseBool(node->data()).value_or(fallback);
}

std::string GetTextKey(const boost::property_tree::ptree& tree, const std::string& path,
                       const std::string& fallback) {
  auto node = tree.get_child_optional(path);
  return node ? node->data() : fallback;
}

}  // namespace Havlo
