/*
 * Writes the members as one JSON object, passing keys and values through the same escaping; with
 * no members the text is {}.
 */
#include "platform/monitoring/ContextJson.h"

#include <cstdio>

namespace xal::monitoring {

std::string ContextJson::Quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string ContextJson::Text() const {
  std::string out = "{";
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i != 0) out += ", ";
    out += Quoted(members_[i].first);
    out += ": ";
    out += Quoted(members_[i].second);
  }
  out += '}';
  return out;
}

}  // namespace xal::monitoring
