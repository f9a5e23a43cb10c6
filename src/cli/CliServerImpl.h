// The control-socket server behind CliServer.h: Open vSwitch's unixctl server on
// "/var/run/ostrad/xal-havlo/havlo-cli" (under XAL_ROOT), the command table and the thread
// that runs every handler.
//
// Contract:
// - Start creates the socket owner-only with the command table as its only commands (mode 0600,
//   bound in a private directory and moved into place, so that only root and the agent's own
//   user can ever connect, whatever the umask; Unixctl::Server), makes the SmartNIC NIC map and
//   then starts the thread. A socket that cannot be created is logged (LCP00701) and no thread
//   starts.
// - Stop clears `running`, wakes the loop with a client connection (the loop also wakes every
//   500 ms), joins the thread and then removes the socket (gone when it returns). Stop is
//   idempotent; the destructor stops a running server.
// - Handlers run on the server thread, one at a time; they copy under the process-wide
//   recursive mutex and build the reply without it. Arguments are outside input: bounded and
//   escaped when logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommandTable.h"
#include "cli/CliServer.h"
#include "unixctl/Unixctl.h"

namespace xal::smartnic::ops {
class SNOps;
}

namespace Havlo {

class StateCacheConfigTable;
class StateCacheL2Table;
class StateCacheL3Table;

inline constexpr const char* kCliSocketPath = "/var/run/ostrad/xal-havlo/havlo-cli";

class CliServerImpl : public CliServer {
 public:
  CliServerImpl(const boost::intrusive_ptr<StateCache>& stateCache, const boost::intrusive_ptr<L2App>& l2App,
                const boost::intrusive_ptr<BFDTableApp>& bfdApp, const boost::intrusive_ptr<DfwMain>& dfwMain,
                const boost::intrusive_ptr<ConfigApp>& configApp, const boost::intrusive_ptr<SIApp>& siApp,
                const boost::intrusive_ptr<IDSApp>& idsApp, const boost::intrusive_ptr<CairndbClient>& client);
  // The same over cache tables that need not belong to one state cache (any may be null).
  CliServerImpl(StateCacheConfigTable* configTable, StateCacheL2Table* l2Table, StateCacheL3Table* l3Table,
                const boost::intrusive_ptr<L2App>& l2App, const boost::intrusive_ptr<BFDTableApp>& bfdApp,
                const boost::intrusive_ptr<DfwMain>& dfwMain, const boost::intrusive_ptr<ConfigApp>& configApp,
                const boost::intrusive_ptr<SIApp>& siApp, const boost::intrusive_ptr<IDSApp>& idsApp,
                const boost::intrusive_ptr<CairndbClient>& client);
  ~CliServerImpl() override;

  void Start() override;
  void Stop() override;
  // Sends text as the successful reply of the request on conn.
  virtual void Reply(Unixctl::Connection* conn, const char* text);
  void Reply(Unixctl::Connection* conn, const std::string& text) { Reply(conn, text.c_str()); }

  const std::string& SocketPath() const { return socketPath_; }
  bool Serving() const { return thread_.Started(); }

  StateCacheConfigTable* GetConfigTable() const { return configTable_.get(); }
  StateCacheL2Table* GetL2Table() const { return l2Table_.get(); }
  StateCacheL3Table* GetL3Table() const { return l3Table_.get(); }
  const boost::intrusive_ptr<ConfigApp>& GetConfigApp() const { return configApp_; }
  const boost::intrusive_ptr<L2App>& GetL2App() const { return l2App_; }
  const boost::intrusive_ptr<BFDTableApp>& GetBfdApp() const { return bfdApp_; }
  const boost::intrusive_ptr<DfwMain>& GetDfwMain() const { return dfwMain_; }
  const boost::intrusive_ptr<SIApp>& GetSiApp() const { return siApp_; }
  const boost::intrusive_ptr<IDSApp>& GetIdsApp() const { return idsApp_; }
  const boost::intrusive_ptr<CairndbClient>& GetClient() const { return client_; }
  const xal::smartnic::ops::SNOps* GetSnOps() const { return snOps_.get(); }

 private:
  // The context a row's handler receives from this server.
  void* ContextOf(CliContext context) const;
  // A row of the table as this server's command: the row and the server it runs on.
  struct Binding {
    const CliCommand* row;
    CliServerImpl* server;
  };
  static void Dispatch(Unixctl::Connection* conn, int argc, const char* argv[], void* aux);

  std::string socketPath_;
  std::vector<Binding> bindings_;
  boost::intrusive_ptr<StateCacheConfigTable> configTable_;
  boost::intrusive_ptr<StateCacheL2Table> l2Table_;
  boost::intrusive_ptr<StateCacheL3Table> l3Table_;
  boost::intrusive_ptr<BFDTableApp> bfdApp_;
  boost::intrusive_ptr<DfwMain> dfwMain_;
  boost::intrusive_ptr<SIApp> siApp_;
  boost::intrusive_ptr<IDSApp> idsApp_;
  boost::intrusive_ptr<L2App> l2App_;
  boost::intrusive_ptr<ConfigApp> configApp_;
  boost::intrusive_ptr<CairndbClient> client_;
  std::shared_ptr<xal::smartnic::ops::SNOps> snOps_;
  Unixctl::ServerThread thread_;  // last: goes first
};

}  // namespace Havlo
