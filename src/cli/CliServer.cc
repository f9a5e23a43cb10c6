#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "cairndb/CairndbClient.h"
#include "cli/CliCommandTable.h"
#include "cli/CliServerImpl.h"
#include "platform/smartnic/SNUtil.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"
#include "unixctl/Unixctl.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"

extern "C" {
#include "openvswitch/util.h"
#include "openvswitch/poll-loop.h"
#include "unixctl.h"
#include "jsonrpc.h"
}

namespace Havlo {

namespace {

// The contexts the registered commands reach. The library keeps one registration per name for
// the process, so the rows point here and Start and Stop fill and clear the slots (never while
// a server thread runs).
struct Contexts {
  CliServerImpl* server = nullptr;
  DfwMain* dfwMain = nullptr;
  SIApp* siApp = nullptr;
  IDSApp* idsApp = nullptr;
};
Contexts contexts;
bool registered = false;

// The longest the loop sleeps before it looks at `running` again.
constexpr long long kStopCheckMs = 500;

// Whether the request being handled on the server thread has been answered.
thread_local bool answered = false;

void* ContextOf(CliContext context) {
  switch (context) {
    case CliContext::kServer: return contexts.server;
    case CliContext::kDfwMain: return contexts.dfwMain;
    case CliContext::kSiApp: return contexts.siApp;
    case CliContext::kIdsApp: return contexts.idsApp;
  }
  return nullptr;
}

// Runs one row's handler. A handler that throws is logged and, when it has not answered yet,
// answered with an error so that the client is never left waiting.
void Dispatch(unixctl_conn* conn, int argc, const char* argv[], void* aux) {
  const auto* row = static_cast<const CliCommand*>(aux);
  answered = false;
  try {
    row->handler(conn, argc, argv, ContextOf(row->context));
  } catch (const std::exception& e) {
    HAVLO_LOG(kLogError, "failed to process command").AddTag("errorCode:LCP00703");
    if (!answered) CliReplyError(conn, "failed to process command");
  } catch (...) {
    HAVLO_LOG(kLogError, "failed to process command").AddTag("errorCode:LCP00703");
    if (!answered) CliReplyError(conn, "failed to process command");
  }
}

void RegisterCommands() {
  if (registered) return;
  for (const CliCommand& row : CliCommandTable()) {
    Unixctl::RegisterCommand(row.name, row.usage, row.minArgs, row.maxArgs, Dispatch, const_cast<CliCommand*>(&row));
  }
  registered = true;
}

std::string ParentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BoundPath(const std::string& privateDir) { return privateDir + "/havlo-cli"; }

}  // namespace

void CliReply(unixctl_conn* conn, const std::string& text) {
  answered = true;
  unixctl_command_reply(conn, text.c_str());
}

void CliReplyError(unixctl_conn* conn, const std::string& text) {
  answered = true;
  unixctl_command_reply_error(conn, text.c_str());
}

CliServerImpl::CliServerImpl(const boost::intrusive_ptr<StateCache>& stateCache,
                             const boost::intrusive_ptr<L2App>& l2App, const boost::intrusive_ptr<BFDTableApp>& bfdApp,
                             const boost::intrusive_ptr<DfwMain>& dfwMain,
                             const boost::intrusive_ptr<ConfigApp>& configApp,
                             const boost::intrusive_ptr<SIApp>& siApp,
                             const boost::intrusive_ptr<IDSApp>& idsApp,
                             const boost::intrusive_ptr<CairndbClient>& client)
    : CliServerImpl(stateCache ? stateCache->GetConfigTable() : nullptr, stateCache ? stateCache->GetL2Table() : nullptr,
                    stateCache ? stateCache->GetL3Table() : nullptr, l2App, bfdApp, dfwMain, configApp, siApp, idsApp,
                    client) {}

CliServerImpl::CliServerImpl(StateCacheConfigTable* configTable, StateCacheL2Table* l2Table,
                             StateCacheL3Table* l3Table, const boost::intrusive_ptr<L2App>& l2App,
                             const boost::intrusive_ptr<BFDTableApp>& bfdApp,
                             const boost::intrusive_ptr<DfwMain>& dfwMain,
                             const boost::intrusive_ptr<ConfigApp>& configApp,
                             const boost::intrusive_ptr<SIApp>& siApp,
                             const boost::intrusive_ptr<IDSApp>& idsApp,
                             const boost::intrusive_ptr<CairndbClient>& client)
    : socketPath_(RootedPath(kCliSocketPath)),
      configTable_(configTable),
      l2Table_(l2Table),
      l3Table_(l3Table),
      bfdApp_(bfdApp),
      dfwMain_(dfwMain),
      siApp_(siApp),
      idsApp_(idsApp),
      l2App_(l2App),
      configApp_(configApp),
      client_(client) {
  CliFillIdsLevelTables();
  HAVLO_LOG(kLogInfo, "havlo cli socket %1", socketPath_);
}

CliServerImpl::~CliServerImpl() { Stop(); }

void CliServerImpl::Reply(unixctl_conn* conn, const char* text) { CliReply(conn, text); }

int CliServerImpl::CreateServer() {
  // Bound inside a fresh directory of mode 0700, made owner-only and then renamed into place:
  // no other user can reach the socket at any moment; a stale socket is replaced.
  std::string dir = ParentDirectory(socketPath_) + "/.havlo-cli-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return errno;
  privateDir_ = dir;
  const std::string bound = BoundPath(privateDir_);
  int error = Unixctl::CreateServer(bound.c_str(), &server_);
  if (error == 0 && ::chmod(bound.c_str(), 0600) != 0) error = errno;
  if (error == 0 && ::rename(bound.c_str(), socketPath_.c_str()) != 0) error = errno;
  if (error != 0) {
    if (server_ != nullptr) unixctl_server_destroy(server_);
    server_ = nullptr;
  }
  ::rmdir(privateDir_.c_str());
  return error;
}

void CliServerImpl::DestroyServer() {
  // Moved back to where the library bound it, so that the library removes it.
  const std::string bound = BoundPath(privateDir_);
  const bool back = ::mkdir(privateDir_.c_str(), 0700) == 0 && ::rename(socketPath_.c_str(), bound.c_str()) == 0;
  unixctl_server_destroy(server_);
  server_ = nullptr;
  if (!back) ::unlink(bound.c_str());
  ::rmdir(privateDir_.c_str());
}

void CliServerImpl::Start() {
  if (thread_.joinable()) return;
  if (contexts.server != nullptr) {
    HAVLO_LOG(kLogError, "Cannot create xal-havlo unixctl server: %1", "another server is running")
        .AddTag("errorCode:LCP00701");
    return;
  }
  RegisterCommands();
  const int error = CreateServer();
  if (error != 0) {
    HAVLO_LOG(kLogError, "Cannot create xal-havlo unixctl server: %1", std::strerror(error))
        .AddTag("errorCode:LCP00701");
    return;
  }
  contexts = Contexts{this, dfwMain_.get(), siApp_.get(), idsApp_.get()};
  snOps_ = std::make_shared<xal::smartnic::ops::SNOps>();
  running_.store(true);
  thread_ = std::thread([this]() { RunLoop(); });
  HAVLO_LOG(kLogInfo, "Start running cli server");
}

void CliServerImpl::Stop() {
  running_.store(false);
  if (!thread_.joinable()) return;
  WakeServer();
  thread_.join();
  // The socket goes only now, so that the wake-up above always finds it, also when the loop
  // saw `running` cleared on its own.
  DestroyServer();
  HAVLO_LOG(kLogInfo, "Cli server terminated");
  contexts = Contexts{};
}

void CliServerImpl::WakeServer() {
  jsonrpc* client = nullptr;
  if (unixctl_client_create(socketPath_.c_str(), &client) == 0) {
    jsonrpc_close(client);
    return;
  }
  HAVLO_LOG(kLogError, "unixctl client create failed").AddTag("errorCode:LCP00115");
}

void CliServerImpl::RunLoop() {
  for (;;) {
    try {
      Unixctl::RunServer(server_);
    } catch (...) {
      HAVLO_LOG(kLogError, "failed to process command").AddTag("errorCode:LCP00703");
    }
    if (!running_.load(std::memory_order_acquire)) break;
    unixctl_server_wait(server_);
    // Also wakes now and then, so that a Stop whose wake-up connection failed still ends the loop.
    poll_timer_wait(kStopCheckMs);
    poll_block();
  }
}

boost::intrusive_ptr<CliServer> CliServer::Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                  const boost::intrusive_ptr<L2App>& l2App,
                                                  const boost::intrusive_ptr<BFDTableApp>& bfdApp,
                                                  const boost::intrusive_ptr<DfwMain>& dfwMain,
                                                  const boost::intrusive_ptr<ConfigApp>& configApp,
                                                  const boost::intrusive_ptr<SIApp>& siApp,
                                                  const boost::intrusive_ptr<IDSApp>& idsApp,
                                                  const boost::intrusive_ptr<CairndbClient>& client) {
  return new CliServerImpl(stateCache, l2App, bfdApp, dfwMain, configApp, siApp, idsApp, client);
}

}  // namespace Havlo
