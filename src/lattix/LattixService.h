// The root of the container interface service.
//
// Contract: start-up creates one service on the main thread and calls Init with the platform
// provider; the agent's container-interface configuration then drives it through UpdateCache,
// SetNodeType, GetGlobalConfig and SetChannelCallback, on the dispatcher thread while it holds
// the agent's process-wide lock (taken before LattixGlobalLock). UpdateCache and SetNodeType may
// be called only after Init returned 0. Stop and the destructor run on the main thread after the
// agent's threads have stopped; the destructor stops and releases everything Init built.
#pragma once

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>

#include "lattix/CIFTypes.h"
#include "lattix/CacheCIFConfigTable.h"
#include "lattix/Channel.h"
#include "lattix/LattixCliServer.h"
#include "lattix/CifConfigService.h"
#include "lattix/ConnectionMgmtService.h"
#include "lattix/ProtocolVersion.h"
#include "lattix/RpcServer.h"

namespace xal {
class AsioXalProvider;
}

namespace xal::Lattix {

// Called by start-up right before the SmartNIC utility is initialised; nothing to do.
void StartupHook();

class LattixService {
 public:
  explicit LattixService(bool unused);
  virtual ~LattixService();
  LattixService(const LattixService&) = delete;
  LattixService& operator=(const LattixService&) = delete;

  // 0 on success, -1 when the configuration file is unreadable or a setting is invalid.
  int Init(xal::AsioXalProvider* provider);
  virtual void UpdateCache(std::list<CIFConfigUpdateMsg>& updates, bool isFullSync);
  virtual void SetNodeType(uint32_t type);
  // Host-order addresses; the fourth is the server port, the fifth the transmit byte rate.
  void GetGlobalConfig(uint32_t* cip, uint32_t* vip, uint32_t* vlan, uint32_t* serverPort, uint32_t* txBytesRate);
  void SetChannelCallback(const LipCallback& callback);
  void Stop();

 private:
  friend class LattixServiceTestPeer;

  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  boost::intrusive_ptr<Channel> channel_;
  boost::intrusive_ptr<CifConfigService> cifConfigService_;
  boost::intrusive_ptr<ProtocolVersion> protocolVersion_;
  boost::intrusive_ptr<ConnectionMgmtService> connectionMgmtService_;
  boost::intrusive_ptr<RpcServer> rpcServer_;
  boost::intrusive_ptr<LattixCliServer> cliServer_;
};

}  // namespace xal::Lattix
