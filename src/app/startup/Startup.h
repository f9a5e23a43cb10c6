// The agent process: start-up in its fixed order, the provider's main loop, and the ordered
// shutdown.
//
// Contract: HavloMain runs once, on the process's first thread, and returns the process's
// exit status: 0 after the orderly shutdown, -1 (255) after a usage error, an unreadable
// configuration file, an unknown node persona or a failure before the work group starts.
// Failures once the work group runs end the process at once with _exit (255, or 1 for
// memory exhaustion) after the log record, so that no destructor waits on running workers.
// The orderly shutdown begins when the provider's loop ends (SIGTERM or SIGINT).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/startup/AppTable.h"
#include "cairndb/decoder/DispatchQueue.h"
#include "cli/CliServer.h"

namespace Havlo {

// The units of the agent built into this program: an empty factory leaves its unit out.
struct BuiltUnits {
  AppFactories apps;
  std::function<boost::intrusive_ptr<CliServer>(const AppShared&, const AppRefs&)> cli;
};

// The local health endpoint: "tcp://127.0.0.1:4097", or the value of the environment
// variable XAL_HEALTH_ENDPOINT when set. Likewise XAL_CAIRNDB_PORT replaces the database's
// port 2480. Both let tests run several daemons and databases side by side.
std::string HealthEndpoint();

// Shutdown: lets the dispatcher loop finish the transaction it is delivering (until it waits
// for the next one, or the deadline passes), then stops the queue so that the loop returns.
// Transactions still queued are dropped: the apps that would realise them have stopped.
void StopDispatcherQueue(DispatchQueue& queue, std::chrono::milliseconds deadline);

int HavloMain(int argc, char** argv, const BuiltUnits& units);

}  // namespace Havlo
