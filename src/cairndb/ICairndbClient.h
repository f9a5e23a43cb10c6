// The two operations of the database client that its users reach through an interface.
//
// Contract: both may be called from any thread. WriteMessageList takes the requests (a caller
// that keeps its list passes a copy, one that is done with it moves it in), queues them and
// returns at once; writes leave the agent in the order they were queued, a list is
// never split, and nothing is confirmed to the caller (a failed write is logged by the client).
// The interface does not own the client; holders keep it alive by other means.
#pragma once

#include <list>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

class ICairndbClient {
 public:
  virtual void WriteMessageList(std::list<ostrad::xal::cairndb::ModifyRequestMsg> msgs) = 0;
  // Monitors container-interface VIF objects (52) on vdb 1; configured once however often called.
  virtual void RegisterLattixVifMonitorCB() = 0;
  virtual ~ICairndbClient() = default;
};

}  // namespace Havlo
