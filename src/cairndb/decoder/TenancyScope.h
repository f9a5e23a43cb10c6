// Havlo::TenancyScope: the tenant (organisation, project, VPC) of the object a thread is working
// on, as the logging context of that thread for the life of the scope.
//
// Contract: construct and destroy on the same thread, in stack order with other scopes. Each
// text is copied and cut to its first 8 bytes; an absent or empty text stays unset. A scope with
// at least one text is pushed on the thread's tenancy stack (runtime/Logger.h) unless the stack
// is full, and popped when it ends; every record the thread logs meanwhile carries its texts,
// escaped by the logger like every structured-data value. No failure.
#pragma once

#include <string>
#include <string_view>

#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"

namespace Havlo {

class TenancyScope {
 public:
  static constexpr size_t kMaxTextLength = 8;

  explicit TenancyScope(const ostrad::xal::cairndb::TenantContextMsg& tenant);
  // The same from the three texts, an empty one standing for an absent one.
  TenancyScope(std::string_view org, std::string_view proj, std::string_view vpc);
  ~TenancyScope();
  TenancyScope(const TenancyScope&) = delete;
  TenancyScope& operator=(const TenancyScope&) = delete;

  bool Pushed() const { return pushed_; }

 private:
  std::string org_;
  std::string proj_;
  std::string vpc_;
  TenancyContext context_;
  bool pushed_ = false;
};

}  // namespace Havlo
