// The control-socket CLI server as start-up uses it.
//
// Contract: intrusively counted; CliServer::Create keeps its own references to what it is
// given (any app reference may be empty). Start creates the owner-only control socket and the
// server thread; Stop ends the server loop and joins the thread, so that no handler runs once
// it returns. Both run on the main thread.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "bfdapp/BFDTableApp.h"
#include "configapp/ConfigApp.h"
#include "dfw/realize/DfwMain.h"
#include "ids/IDSApp.h"
#include "l2app/L2App.h"
#include "runtime/RefCount.h"
#include "siapp/SIApp.h"

namespace Havlo {

class StateCache;
class CairndbClient;

class CliServer : public xal::RefCounted<CliServer, xal::IRefCountable> {
 public:
  static boost::intrusive_ptr<CliServer> Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                const boost::intrusive_ptr<L2App>& l2App,
                                                const boost::intrusive_ptr<BFDTableApp>& bfdApp,
                                                const boost::intrusive_ptr<DfwMain>& dfwMain,
                                                const boost::intrusive_ptr<ConfigApp>& configApp,
                                                const boost::intrusive_ptr<SIApp>& siApp,
                                                const boost::intrusive_ptr<IDSApp>& idsApp,
                                                const boost::intrusive_ptr<CairndbClient>& client);

  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace Havlo
