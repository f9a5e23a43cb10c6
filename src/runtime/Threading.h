// Threading start and stop: the work group, the two shared event loops and their I/O workers.
//
// Contract: InitThreading and ShutdownThreading run once each, on the main thread: start-up
// after the configuration is read and before any app exists, shutdown after the apps, the CLI
// and the caches have stopped and every other long-lived loop has ended. After InitThreading
// the work group runs with at least (I/O threads + 1 + WorkGroup::kSpareWorkers) threads
// (a smaller configured size is raised, with a warning), the main shared loop is run by
// max(I/O threads, 0) I/O workers and the second loop by exactly one. After ShutdownThreading
// both loops are stopped (pending waits never complete, later ones never fire) and every
// worker thread has been joined: no thread of the group is left. The loops come from
// EventLoop::Create(), each with its own reactor probe, on their first use.
#pragma once

#include "platform/metrics/Metrics.h"
#include "runtime/EventLoop.h"

namespace Havlo {

// The main shared loop (timers of the apps, kernel channels) and the second one (the
// config app's datapath status query alone). Created on first call; never null.
EventLoop* MainIoContext();
EventLoop* SecondIoContext();

void InitThreading(xal::metrics::MetricRegistry& registry);
void ShutdownThreading();

// The reset between test runs, open to its test peer only (tests/support/runtime/ThreadingTestPeer.h).
class ThreadingReset {
 private:
  friend class ThreadingTestPeer;
  // After ShutdownThreading: destroys the work group and both loops so that a later
  // InitThreading starts afresh (with the reactor probe fault current at that time).
  static void Reset();
};

}  // namespace Havlo
