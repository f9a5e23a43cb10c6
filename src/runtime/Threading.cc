#include "runtime/Threading.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <mutex>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "runtime/IoWorkers.h"
#include "runtime/Logger.h"
#include "runtime/WorkGroup.h"

namespace Havlo {

namespace {

// The loops are made on first use, from any thread; the rest is touched on the main thread only
// (start-up and shutdown).
struct ThreadingState {
  xal::Mutex loopMu;
  std::unique_ptr<EventLoop> mainLoop XAL_GUARDED_BY(loopMu);
  std::unique_ptr<EventLoop> secondLoop XAL_GUARDED_BY(loopMu);
  boost::shared_ptr<WorkGroup> group;
  std::vector<boost::intrusive_ptr<IOWorker>> workers;
  bool up = false;

  ~ThreadingState() {
    if (up) {
      // The process ends without ShutdownThreading: workers still run the loops, so nothing
      // that they use may be destroyed now.
      (void)mainLoop.release();
      (void)secondLoop.release();
      new boost::shared_ptr<WorkGroup>(std::move(group));
      new std::vector<boost::intrusive_ptr<IOWorker>>(std::move(workers));
    }
  }
};

ThreadingState& State() {
  static ThreadingState state;
  return state;
}

EventLoop* Loop(std::unique_ptr<EventLoop> ThreadingState::*slot) {
  ThreadingState& s = State();
  xal::LockGuard g(s.loopMu);
  std::unique_ptr<EventLoop>& loop = s.*slot;
  if (!loop) loop = EventLoop::Create();
  return loop.get();
}

void StartIoWorker(ThreadingState& s, EventLoop& loop) {
  boost::intrusive_ptr<IOWorker> worker(new IOWorker(loop));
  s.group->EnqueueLongLived(boost::make_shared<WorkItemImpl<IOWorker>>(&IOWorker::Run, worker));
  s.workers.push_back(worker);
}

}  // namespace

EventLoop* MainIoContext() { return Loop(&ThreadingState::mainLoop); }

EventLoop* SecondIoContext() { return Loop(&ThreadingState::secondLoop); }

void InitThreading(xal::metrics::MetricRegistry& registry) {
  ThreadingState& s = State();
  int ioThreads;
  int workThreads;
  {
    GlobalLock g(*GlobalRecursiveMutex());
    GetWorkGroupThreads(&ioThreads, &workThreads);
  }
  int ioWorkers = ioThreads > 0 ? ioThreads : 0;
  int needed = ioWorkers + 1 + WorkGroup::kSpareWorkers;
  if (workThreads < needed) {
    HAVLO_LOG(kLogWarn, "Work group size %1 raised to %2: %3 I/O workers hold one thread each and %4 stay free",
              workThreads, needed, ioWorkers + 1, WorkGroup::kSpareWorkers);
    workThreads = needed;
  }
  s.group.reset(WorkGroup::Create(registry));
  s.group->Start(workThreads);
  for (int i = 0; i < ioWorkers; ++i) StartIoWorker(s, *MainIoContext());
  StartIoWorker(s, *SecondIoContext());
  s.up = true;
}

void ShutdownThreading() {
  ThreadingState& s = State();
  // The work items keep the workers (and their guards) alive until their loops stop.
  s.workers.clear();
  MainIoContext()->Stop();
  SecondIoContext()->Stop();
  if (s.group) s.group->Stop();
  s.up = false;
}

void ThreadingReset::Reset() {
  ThreadingState& s = State();
  s.workers.clear();
  s.group.reset();
  std::unique_ptr<EventLoop> mainLoop;
  std::unique_ptr<EventLoop> secondLoop;
  {
    xal::LockGuard g(s.loopMu);
    mainLoop = std::move(s.mainLoop);
    secondLoop = std::move(s.secondLoop);
  }
  s.up = false;
  // The loops go without loopMu held: what their handlers release may take locks (a link's, on
  // its stop) that are held elsewhere while a loop is asked for.
  mainLoop.reset();
  secondLoop.reset();
}

}  // namespace Havlo
