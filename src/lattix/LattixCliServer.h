// The service's control socket "/var/run/ostrad/lattix/lattix-cli" (under XAL_ROOT): eleven
// read-only commands over the cache, the link IPs and pools, the guests' connections and their
// validated versions, each answering one compact JSON array.
//
// LattixCommands computes the answers and knows nothing of the transport: it is the interface
// through which a control-socket server registers the commands (Commands() gives name, usage and
// argument counts). LattixCliServer serves them, and nothing else, on a unixctl socket of its own
// (Havlo::Unixctl: owner-only whatever the umask; missing directories are made 0755) on a thread
// of its own that also wakes every 500 ms. Contract: Start once, Stop from any thread but the
// server's; after Stop no handler runs and the socket is gone. It is not the agent's control
// socket (Havlo::CliServer): another path and its own read-only table, every command of which
// is answered through Handle.
// Handlers run on the server thread one at a time; those over the link-IP manager and the
// connections take LattixGlobalLock for the whole handler.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <string>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/Channel.h"
#include "lattix/CifConfigService.h"
#include "lattix/ConnectionMgmtService.h"
#include "lattix/RpcServer.h"
#include "platform/xallog/RefCounted.h"
#include "unixctl/Unixctl.h"

namespace xal::Lattix {

struct LattixCliCommand {
  const char* name;
  const char* usage;
  int minArgs;
  int maxArgs;
};

struct LattixCliAnswer {
  bool ok = true;
  std::string text;  // the JSON array, or the error text
};

class LattixCommands {
 public:
  LattixCommands(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, const boost::intrusive_ptr<Channel>& channel,
                 const boost::intrusive_ptr<RpcServer>& rpcServer,
                 const boost::intrusive_ptr<CifConfigService>& cifConfigService,
                 const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmtService);

  // The commands in their registration order.
  static const std::vector<LattixCliCommand>& Commands();
  // Runs a command of the table with its arguments (their count already checked).
  LattixCliAnswer Run(const std::string& command, const std::vector<std::string>& args);
  // "N/A", "INITIALIZING", "MISS_VERSION_HANDSHAKE" or the key's subscription status text.
  std::string ConnectionStatus(const std::string& key);
  // Drops the cache and the channel: every later command sees neither.
  void Release();

 private:
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  boost::intrusive_ptr<Channel> channel_;
  boost::intrusive_ptr<RpcServer> rpcServer_;
  boost::intrusive_ptr<CifConfigService> cifConfigService_;
  boost::intrusive_ptr<ConnectionMgmtService> connectionMgmtService_;
};

class LattixCliServer : public xal::RefCounted<LattixCliServer, xal::IRefCountable> {
 public:
  static constexpr const char* kSocketPath = "/var/run/ostrad/lattix/lattix-cli";

  LattixCliServer(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, const boost::intrusive_ptr<Channel>& channel,
                  const boost::intrusive_ptr<RpcServer>& rpcServer,
                  const boost::intrusive_ptr<CifConfigService>& cifConfigService,
                  const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmtService);
  ~LattixCliServer() override;

  void Start();
  void Stop();
  virtual void Reply(Havlo::Unixctl::Connection* conn, const std::string& text);

  static std::string SocketPath();
  LattixCommands& Commands() { return commands_; }
  // Runs a command for a control-socket connection.
  void Handle(Havlo::Unixctl::Connection* conn, const std::string& command, const std::vector<std::string>& args);

 private:
  static void Dispatch(Havlo::Unixctl::Connection* conn, int argc, const char* argv[], void* aux);

  LattixCommands commands_;
  Havlo::Unixctl::ServerThread thread_;  // last: goes first
};

}  // namespace xal::Lattix
