// The tenant of an IDS record on the thread's tenancy stack while a handler works on it, when
// the tenant has an org.
//
// Contract: one handler's local; the context it pushes lives as long as the scope.
#pragma once

#include <optional>

#include "runtime/Logger.h"

namespace Havlo {

class IdsTenantScope {
 public:
  void Enter(const TenancyContext& ctx) {
    if (ctx.org == nullptr) return;
    ctx_ = ctx;
    scope_.emplace(&ctx_);
  }
  bool Entered() const { return scope_.has_value(); }
  void Leave() { scope_.reset(); }

 private:
  TenancyContext ctx_;
  std::optional<ScopedTenancy> scope_;
};

}  // namespace Havlo
