// The JSON values and address texts of the control-socket replies.
//
// Contract: Json owns one Open vSwitch JSON value (an array or an object) and destroys it; the
// members added to it are moved into it. Text() is the compact form (no pretty printing, no
// sorting), PrettyText() the library's multi-line form. The address texts are the CLI's shared
// forms. Pure values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/AddressText.h"

struct json;

namespace Havlo {

class Json {
 public:
  static Json Array();
  static Json Object();
  static Json Integer(long long number);
  Json(Json&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  Json& operator=(Json&& other) noexcept;
  ~Json();
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;

  Json& Put(const char* name, const std::string& text);
  Json& Put(const char* name, const char* text) { return Put(name, std::string(text)); }
  Json& PutInt(const char* name, long long number);
  Json& PutBool(const char* name, bool value);  // a JSON boolean
  Json& Put(const char* name, Json&& member);
  // Arrays: appends an element.
  Json& Add(Json&& element);
  Json& AddString(const std::string& text);
  size_t Size() const;

  std::string Text() const;
  std::string PrettyText() const;

 private:
  explicit Json(struct json* value) : value_(value) {}
  struct json* value_;
};

// An array of rowJson(row) for each row, in the rows' order.
template <typename Rows, typename RowJson>
Json ArrayOf(const Rows& rows, RowJson&& rowJson) {
  Json out = Json::Array();
  for (const auto& row : rows) out.Add(rowJson(row));
  return out;
}

// An array of one object per row, its members put by put(object, row) in their output order.
template <typename Rows, typename PutRow>
Json ObjectArray(const Rows& rows, PutRow&& put) {
  return ArrayOf(rows, [&put](const auto& row) {
    Json o = Json::Object();
    put(o, row);
    return o;
  });
}

// Ipv4Text, MacText and Ipv6Text of the command output: runtime/AddressText.h.
// "true" or "false".
inline const char* BoolText(bool value) { return value ? "true" : "false"; }
// The name of a VTEP's transport binding type: 1 "VXSTT", 2 "VLAN", 3 "GENEVE", 4 and 5
// "VXLAN", any other "INVALID".
const char* TransportBindingName(uint32_t binding);

}  // namespace Havlo
