// I/O workers: long-lived work items that run a shared event loop.
//
// Contract: an IOWorker holds a work guard on its loop from construction to destruction, so
// the loop's Run() does not return for lack of work while the worker exists; Run() returns
// when the loop is stopped. The worker does not own the loop. It is reference counted
// (RefCounter) and destroyed by whichever thread drops the last reference, typically the
// worker thread when its work item ends.
#pragma once

#include "runtime/EventLoop.h"
#include "runtime/RefCount.h"

namespace Havlo {

class IOWorker : public RefCounter<IOWorker> {
 public:
  explicit IOWorker(EventLoop& loop);
  ~IOWorker() override;

  void Run();
  EventLoop& Loop() const { return *loop_; }

 private:
  EventLoop* loop_;
  EventLoop::WorkGuard guard_;
};

}  // namespace Havlo
