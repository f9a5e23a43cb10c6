// Test, benchmark and fuzz access to the span tables' hooks: the pause between the two
// revalidation rounds and the packet-filter framework's call.
//
// Contract: header-only; the peer holds a reference, so the tables outlive it. The hooks are
// set before the tables are used from another thread.
#pragma once

#include <functional>
#include <utility>

#include "dfw/realize/DfwSpanConfigImpl.h"

namespace Havlo {

class DfwSpanConfigImplTestPeer {
 public:
  // What the framework call is given: the command and its request block; -1 is a failure.
  using FrameworkCall = DfwSpanConfigImpl::FrameworkCall;

  explicit DfwSpanConfigImplTestPeer(DfwSpanConfigImpl& spans) : spans_(spans) {}

  // Runs in place of the one-second pause between the two revalidation rounds.
  void SetPause(std::function<void()> pause) { spans_._pause = std::move(pause); }
  // Answers in place of HKF_Ioctl.
  void SetFrameworkCall(FrameworkCall call) { spans_._hkf = std::move(call); }

 private:
  DfwSpanConfigImpl& spans_;
};

}  // namespace Havlo
