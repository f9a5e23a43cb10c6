// The path-tracing (pathsonde) app as start-up and the live-trace app use it.
//
// Contract: a dispatcher component (component 10, PS), intrusively counted; its
// implementation (PathsondeApp::Create) comes with the app, needs a non-empty config app and
// throws when a non-empty subtree lacks "pyxlink.path". Start-up calls Create, Start() and, at
// shutdown, Stop(), on the main thread. The send operations, the builder and the port lookup
// may be used from any thread (the live-trace app's); the app's own operations take no lock
// but the process-wide mutex around each config-cache lookup.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "configapp/ConfigApp.h"
#include "statecache/Component.h"

namespace Havlo {

class StateCache;
class MsgDispatcher;
class CfgUdsLink;
class ObservationBuilder;

class PathsondeApp : public Component {
 public:
  static boost::intrusive_ptr<PathsondeApp> Create(const boost::property_tree::ptree& config,
                                                   const boost::intrusive_ptr<StateCache>& stateCache,
                                                   const boost::shared_ptr<CfgUdsLink>& agentLink,
                                                   const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                   const boost::intrusive_ptr<ConfigApp>& configApp);

  virtual void Start() = 0;
  virtual void Stop() = 0;

  // Hands one complete kernel message (a C-allocated block, length in bytes 2-3) to the
  // pathsonde channel: true when the channel took it; false when the channel is down, and the
  // caller keeps (and frees) the block.
  virtual bool SendMsgToDP(unsigned char* msg) = 0;
  // Builds one kernel observation record of `length` bytes and sends it towards the controller.
  virtual void SendUpdateToController(const unsigned char* record, size_t length) = 0;
  // The observation builders and code tables.
  virtual const ObservationBuilder& Builder() const = 0;
  // The switch UUID of the transport switch that carries the logical switch port; false (out
  // untouched) when the cache knows none or its text is malformed.
  virtual bool FindSwitchPort(uint64_t portHi, uint64_t portLo, uint64_t* switchHi, uint64_t* switchLo) = 0;
};

}  // namespace Havlo
