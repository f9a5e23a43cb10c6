#include "cairndb/decoder/TenancyScope.h"

namespace Havlo {

namespace {

// Copies at most the first kMaxTextLength bytes; null when the text is empty.
const char* CutText(std::string_view text, std::string& copy) {
  if (text.empty()) return nullptr;
  copy = text.substr(0, TenancyScope::kMaxTextLength);
  return copy.c_str();
}

// An absent text is empty.
std::string_view TextOf(bool present, const std::string& text) { return present ? text : std::string_view(); }

}  // namespace

TenancyScope::TenancyScope(const ostrad::xal::cairndb::TenantContextMsg& tenant)
    : TenancyScope(TextOf(tenant.has_org(), tenant.org()), TextOf(tenant.has_project(), tenant.project()),
                   TextOf(tenant.has_vpc(), tenant.vpc())) {}

TenancyScope::TenancyScope(std::string_view org, std::string_view proj, std::string_view vpc) {
  context_.org = CutText(org, org_);
  context_.proj = CutText(proj, proj_);
  context_.vpc = CutText(vpc, vpc_);
  const bool anySet = context_.org != nullptr || context_.proj != nullptr || context_.vpc != nullptr;
  // A full stack ignores the push; popping then would take an outer scope's entry away.
  pushed_ = anySet && TenancyStack::Push(&context_);
}

TenancyScope::~TenancyScope() {
  if (pushed_) TenancyStack::Pop();
}

}  // namespace Havlo
