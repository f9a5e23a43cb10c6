#include "cairndb/decoder/TenancyScope.h"

namespace Havlo {

namespace {

// Copies at most the first kMaxTextLength bytes; null when the text is absent or empty.
const char* CutText(bool present, const std::string& text, std::string& copy) {
  if (!present || text.empty()) return nullptr;
  copy = text.substr(0, TenancyScope::kMaxTextLength);
  return copy.c_str();
}

}  // namespace

TenancyScope::TenancyScope(const ostrad::xal::cairndb::TenantContextMsg& tenant) {
  context_.org = CutText(tenant.has_org(), tenant.org(), org_);
  context_.proj = CutText(tenant.has_project(), tenant.project(), proj_);
  context_.vpc = CutText(tenant.has_vpc(), tenant.vpc(), vpc_);
  const bool anySet = context_.org != nullptr || context_.proj != nullptr || context_.vpc != nullptr;
  // A full stack ignores the push; popping then would take an outer scope's entry away.
  if (anySet && TenancyStack::Depth() < kMaxDepth) {
    TenancyStack::Push(&context_);
    pushed_ = true;
  }
}

TenancyScope::~TenancyScope() {
  if (pushed_) TenancyStack::Pop();
}

}  // namespace Havlo
