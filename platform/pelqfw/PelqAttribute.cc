/*
 * Looks up attribute keys in one constant table and builds attributes checked against it. Each
 * constructor takes the category from the key's table entry, then rejects a value whose form does
 * not match, so a finished attribute has a known key and toString() can choose its format by
 * category alone.
 */
#include "platform/pelqfw/PelqAttribute.h"

#include <cstdio>
#include <cstring>

#include "platform/pelqfw/PelqException.h"

namespace PelqFirewall {

namespace {

// Lookups hand out pointers into this table, which stay valid because it has static storage. Ids
// and names must stay unique, as a search stops at the first match.
constexpr FWAttrKeyDesc kKeys[] = {
    {kFwAttrText, 1, "APP_ID"},
    {kFwAttrText, 2, "DOMAIN_NAME"},
    {kFwAttrText, 3, "URL_CATEGORY"},
    {kFwAttrNumber, 4, "URL_REPUTATION"},
    {kFwAttrText, 5, "TLS_VERSION"},
    {kFwAttrText, 6, "TLS_CIPHER_SUITE"},
    {kFwAttrNumbersAndText, 7, "CUSTOM_URL"},
    {kFwAttrText, 8, "ATTRIBUTE_TEXT"},
    {kFwAttrNumber, 9, "FQDN_TTL"},
    {kFwAttrNumbersAndText, 10, "APP_VERSION"},
    {kFwAttrNumber, 11, "RISK_SCORE"},
    {kFwAttrNumber, 12, "WEEKDAY"},
    {kFwAttrNumber, 13, "START_TIME"},
    {kFwAttrNumber, 14, "END_TIME"},
    {kFwAttrInterval, 15, "DAILY_INTERVAL"},
    {kFwAttrText, 16, "TIME_ZONE"},
    {kFwAttrInterval, 17, "BURST_INTERVAL"},
};

const FWAttrKeyDesc* Find(FWAttrKeyID keyId) {
  for (const FWAttrKeyDesc& k : kKeys)
    if (k.keyId == keyId) return &k;
  return nullptr;
}

// "h:m,h:m" or "h:m,h:m,day": hours 0-23, minutes 0-59, day -1 (none) to 6.
bool ValidInterval(const char* text) {
  int v[5];
  int used = 0;
  // The first %n records where the four times end and the second moves that past a day.
  // "8:00,17:30" gives n 4 and used 10, the end of the text; "8:00,17:30," also gives 4 and 10,
  // but a comma is left there, so it fails.
  const int n = std::sscanf(text, "%d:%d,%d:%d%n,%d%n", &v[0], &v[1], &v[2], &v[3], &used, &v[4], &used);
  if (n < 4 || text[used] != '\0') return false;
  if (v[0] < 0 || v[0] > 23 || v[2] < 0 || v[2] > 23 || v[1] < 0 || v[1] > 59 || v[3] < 0 || v[3] > 59) return false;
  // v[4] is set only when n is 5, so the n == 4 test must come first.
  return n == 4 || (v[4] >= -1 && v[4] <= 6);
}

// Called from the constructors' initialisers, so an unknown key throws before any value check
// runs.
const FWAttrKeyDesc& Require(FWAttrKeyID keyId) {
  const FWAttrKeyDesc* k = Find(keyId);
  if (k == nullptr) throw CInvalidAttrKey(std::to_string(keyId).c_str());
  return *k;
}

}  // namespace

const FWAttrKeyDesc* str2attrkey(const char* key) {
  if (key == nullptr) return nullptr;
  for (const FWAttrKeyDesc& k : kKeys)
    if (std::strcmp(k.name, key) == 0) return &k;
  return nullptr;
}

const char* dpID2str(FWAttrKeyID keyId) {
  const FWAttrKeyDesc* k = Find(keyId);
  return k ? k->name : nullptr;
}

CPelqFWL7Attribute::CPelqFWL7Attribute(FWAttrKeyID keyId, uint64_t number, FwAttrOperator op)
    : keyId_(keyId), category_(Require(keyId).category), first_(number), op_(op) {
  const char* name = Require(keyId).name;
  if (category_ != kFwAttrNumber) throw CInvalidAttrValue(name);
  // Key 12 is the weekday, 0 to 6.
  if (keyId == 12 && number > 6) throw CInvalidAttrValue(name);
}

// Serves both text and interval keys. A null text is first stored as empty, because std::string
// cannot be built from null, and the body then rejects it.
CPelqFWL7Attribute::CPelqFWL7Attribute(FWAttrKeyID keyId, const char* text, FwAttrOperator op)
    : keyId_(keyId), category_(Require(keyId).category), text_(text ? text : ""), op_(op) {
  const char* name = Require(keyId).name;
  if ((category_ != kFwAttrText && category_ != kFwAttrInterval) || text == nullptr) throw CInvalidAttrValue(name);
  if (category_ == kFwAttrInterval && !ValidInterval(text)) throw CInvalidAttrValue(name);
}

CPelqFWL7Attribute::CPelqFWL7Attribute(FWAttrKeyID keyId, uint64_t first, uint64_t second, const char* text,
                                       FwAttrOperator op)
    : keyId_(keyId), category_(Require(keyId).category), first_(first), second_(second), text_(text ? text : ""),
      op_(op) {
  if (category_ != kFwAttrNumbersAndText || text == nullptr) throw CInvalidAttrValue(Require(keyId).name);
}

std::string CPelqFWL7Attribute::toString() const {
  // dpID2str cannot return null here, since every value constructor has already found keyId_ in
  // the table.
  std::string out = dpID2str(keyId_);
  out += '=';
  switch (category_) {
    case kFwAttrNumber:
      out += std::to_string(first_);
      break;
    case kFwAttrNumbersAndText:
      out += '(';
      out += std::to_string(first_);
      out += ',';
      out += std::to_string(second_);
      out += ',';
      out += text_;
      out += ')';
      break;
    // Text and interval values are both held in text_.
    default:
      out += text_;
  }
  return out;
}

}  // namespace PelqFirewall
