// A work item that runs a function (tests of code that queues work on the work group).
#pragma once

#include <boost/make_shared.hpp>
#include <functional>

#include "runtime/WorkItem.h"

namespace Havlo::test {

class FnItem : public WorkItem {
 public:
  explicit FnItem(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

inline boost::shared_ptr<WorkItem> MakeItem(std::function<void()> fn) {
  return boost::make_shared<FnItem>(std::move(fn));
}

}  // namespace Havlo::test
