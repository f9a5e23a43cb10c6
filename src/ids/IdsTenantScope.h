// The tenant of an IDS record on the thread's tenancy stack while a handler works on it, when
// the tenant has an org.
//
// Contract: one handler's local; the context it pushes lives as long as the scope.
#pragma once

#include "runtime/Logger.h"

namespace Havlo {

class IdsTenantScope {
 public:
  void Enter(const TenancyContext& ctx) {
    if (ctx.org == nullptr) return;
    ctx_ = ctx;
    scope_.Enter(&ctx_);
    entered_ = true;
  }
  bool Entered() const { return entered_; }
  void Leave() {
    scope_.Leave();
    entered_ = false;
  }

 private:
  TenancyContext ctx_;
  ScopedTenancy scope_;
  bool entered_ = false;
};

}  // namespace Havlo
