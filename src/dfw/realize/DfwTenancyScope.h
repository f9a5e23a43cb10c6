// The tenancy of one kernel filter as the calling thread's log tenancy for a scope: when the
// filter's org text is not empty, its org, project and vpc (an empty project or vpc counts as
// absent) are pushed on the thread's tenancy stack (runtime/Logger.h) and popped at the end.
//
// Contract: construct and destroy on one thread, in stack order. Texts are read within their
// fields only. A full stack ignores the push (and the pop).
#pragma once

#include <string>

#include "dfw/KernelFilterInfo.h"
#include "runtime/Logger.h"

namespace Havlo {

class DfwTenancyScope {
 public:
  explicit DfwTenancyScope(const KernelFilterInfo& info);
  ~DfwTenancyScope();
  DfwTenancyScope(const DfwTenancyScope&) = delete;
  DfwTenancyScope& operator=(const DfwTenancyScope&) = delete;

 private:
  std::string org_, project_, vpc_;
  TenancyContext context_;
  bool pushed_ = false;
};

}  // namespace Havlo
