/*
 * Builds and prints reply JSON on top of Open vSwitch's C library. Each wrapper holds one pointer;
 * adding a child hands its pointer to the parent and nulls the child's, so destroying the root
 * frees the whole tree. A moved-from wrapper may only be destroyed or assigned to.
 */
#include "cli/CliJson.h"

#include <cstdio>
#include <cstdlib>

#include "openvswitch/json.h"
#include "openvswitch/shash.h"

namespace Havlo {

Json Json::Array() { return Json(json_array_create_empty()); }
Json Json::Object() { return Json(json_object_create()); }
Json Json::Integer(long long number) { return Json(json_integer_create(number)); }

Json& Json::operator=(Json&& other) noexcept {
  // Without this test, assigning a value to itself would destroy it.
  if (this != &other) {
    if (value_ != nullptr) json_destroy(value_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

Json::~Json() {
  if (value_ != nullptr) json_destroy(value_);
}

Json& Json::Put(const char* name, const std::string& text) {
  json_object_put(value_, name, json_string_create(text.c_str()));
  return *this;
}

Json& Json::PutInt(const char* name, long long number) {
  json_object_put(value_, name, json_integer_create(number));
  return *this;
}

Json& Json::PutBool(const char* name, bool value) {
  json_object_put(value_, name, json_boolean_create(value));
  return *this;
}

Json& Json::Put(const char* name, Json&& member) {
  json_object_put(value_, name, member.value_);
  // The parent owns the value now; left set, the member's destructor would free it a second time.
  member.value_ = nullptr;
  return *this;
}

Json& Json::Add(Json&& element) {
  json_array_add(value_, element.value_);
  element.value_ = nullptr;
  return *this;
}

Json& Json::AddString(const std::string& text) {
  json_array_add(value_, json_string_create(text.c_str()));
  return *this;
}

size_t Json::Size() const {
  if (value_->type == JSON_ARRAY) return value_->array.n;
  if (value_->type == JSON_OBJECT) return shash_count(value_->object);
  return 0;
}

namespace {
std::string TextOf(const struct json* value, int flags) {
  // The library returns an allocated string, which is copied and then freed here.
  char* text = json_to_string(value, flags);
  std::string out(text);
  std::free(text);
  return out;
}
}  // namespace

std::string Json::Text() const { return TextOf(value_, 0); }
std::string Json::PrettyText() const { return TextOf(value_, JSSF_PRETTY); }

const char* TransportBindingName(uint32_t binding) {
  switch (binding) {
    case 1: return "VXSTT";
    case 2: return "VLAN";
    case 3: return "GENEVE";
    case 4:
    case 5: return "VXLAN";
    default: return "INVALID";
  }
}

}  // namespace Havlo
