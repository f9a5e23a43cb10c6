// UUID text and serialised UUID messages from outside (database ids, settings, datapath
// fields): the strict parser must accept exactly the canonical form, and what it accepts
// must print back as the same text in lower case.
#include <cctype>
#include <cstdlib>
#include <string>

#include "runtime/Uuid.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

bool Canonical(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint64_t high = 1, low = 2;
  const bool parsed = ParseUuidText(text, high, low);
  if (parsed != Canonical(text)) std::abort();
  if (parsed && UuidText(high, low) != Lower(text)) std::abort();
  if (!parsed && (high != 1 || low != 2)) std::abort();

  Uuid u(3, 4);
  if (u.FromString(text) != parsed) std::abort();
  ostrad::xal::cairndb::UuidMsg msg;
  StringToUuidMsg(text, msg);
  if (parsed ? (msg.hi() != high || msg.lo() != low) : (msg.hi() != 0 || msg.lo() != 0)) std::abort();

  // The same bytes as a serialised UuidMsg (database ids).
  const std::string printed = UuidBytesToString(text);
  if (!Canonical(printed)) std::abort();
  return 0;
}
