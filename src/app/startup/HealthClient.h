// The agent's side of the health agent: the combined-message collection and the order in
// which start-up and shutdown drive the health client.
//
// Contract: ShaGetCombinedMessage runs on the health client's thread; its context is the
// address of start-up's config-app reference, which is final before the collection is
// registered and released only after the health client has stopped. It takes no lock.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "configapp/ConfigApp.h"
#include "ostrad/xal/sha.pb.h"
#include "platform/sha/ShaPmClient.h"

namespace Havlo {

// A new message: status (2, 1, sub-status "havlo-cairndb-connection" 1 when the config app
// exists and reports the database connected, else 2), one numeric value 1, and 3.
boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg> ShaGetCombinedMessage(void* context);

// Start-up: process name, start, the "combined.message" collection every 20 s, metric
// collection, and the heartbeat every 5 s (30 s timeout).
void StartHealthClient(xal::sha::ShaPmClient& client, boost::intrusive_ptr<ConfigApp>* configAppRef);
// Shutdown: stop and unregister the collections, stop the heartbeat, stop the client.
void StopHealthClient(xal::sha::ShaPmClient& client);

}  // namespace Havlo
