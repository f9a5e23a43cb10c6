#include "dfw/realize/DfwTenancyScope.h"

#include "dfw/DfwLibrary.h"

namespace Havlo {

DfwTenancyScope::DfwTenancyScope(const KernelFilterInfo& info) {
  if (info.org[0] == '\0') return;
  org_ = DfwFieldText(info.org);
  project_ = DfwFieldText(info.project);
  vpc_ = DfwFieldText(info.vpc);
  context_.org = org_.c_str();
  context_.proj = project_.empty() ? nullptr : project_.c_str();
  context_.vpc = vpc_.empty() ? nullptr : vpc_.c_str();
  pushed_ = TenancyStack::Push(&context_);
}

DfwTenancyScope::~DfwTenancyScope() {
  if (pushed_) TenancyStack::Pop();
}

}  // namespace Havlo
