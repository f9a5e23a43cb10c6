/*
 * Serves the command table over a Unixctl socket. Start binds each table row to the server object,
 * creates the socket server and hands it to a thread; Stop wakes that thread and joins it. A
 * request reaches Dispatch, which picks the context object its row asks for and calls the row's
 * handler. Handlers answer through the CliReply functions, which set a per-thread flag, and
 * Dispatch reads it after an exception to decide whether the client still needs an answer.
 */
#include <cstring>
#include <exception>

#include "cairndb/CairndbClient.h"
#include "cli/CliCommandTable.h"
#include "cli/CliServerImpl.h"
#include "platform/smartnic/SNUtil.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace {

// Whether the request being handled on the server thread has been answered.
thread_local bool answered = false;

// Used both by Dispatch for a handler that throws and as the callback given to the server thread,
// so both cases leave the same log line and error code.
void LogFailedCommand() { HAVLO_LOG(kLogError, "failed to process command").AddTag("errorCode:LCP00703"); }

}  // namespace

void CliReply(Unixctl::Connection* conn, const std::string& text) {
  // Set before sending, so if the send itself throws, Dispatch does not try a second answer on the
  // same request. CliReplyError keeps the same order.
  answered = true;
  Unixctl::Reply(conn, text.c_str());
}

void CliReplyError(Unixctl::Connection* conn, const std::string& text) {
  answered = true;
  Unixctl::ReplyError(conn, text.c_str());
}

void CliReplyLogged(Unixctl::Connection* conn, const char* logText, const std::string& text) {
  HAVLO_LOG(kLogDebug, logText, Outside(text));
  CliReply(conn, text);
}

// A null state cache becomes three null tables, which the handlers must test for. The tables are
// passed on as raw pointers and must stay valid for as long as commands can run.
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
  // Done in the constructor, so the tables are filled before Start lets the first handler run.
  CliFillIdsLevelTables();
  HAVLO_LOG(kLogInfo, "havlo cli socket %1", socketPath_);
}

// The thread must end first, because its commands point to bindings that refer back to this
// object.
CliServerImpl::~CliServerImpl() { Stop(); }

void CliServerImpl::Reply(Unixctl::Connection* conn, const char* text) { CliReply(conn, text); }

// The result loses its type, so a handler must cast to the type its row's context names. An app
// that was not supplied comes out as null. The const_cast is there because handlers need a server
// they can change.
void* CliServerImpl::ContextOf(CliContext context) const {
  switch (context) {
    case CliContext::kServer: return const_cast<CliServerImpl*>(this);
    case CliContext::kDfwMain: return dfwMain_.get();
    case CliContext::kSiApp: return siApp_.get();
    case CliContext::kIdsApp: return idsApp_.get();
  }
  return nullptr;
}

// Runs one row's handler. A handler that throws is logged and, when it has not answered yet,
// answered with an error so that the client is never left waiting.
void CliServerImpl::Dispatch(Unixctl::Connection* conn, int argc, const char* argv[], void* aux) {
  // Start registered the address of a Binding as aux, which leads back to both the row and the
  // server.
  const auto* binding = static_cast<const Binding*>(aux);
  // Without this reset, the flag from the previous command on this thread would still be true, and
  // a handler that threw before answering would leave its client without a reply.
  answered = false;
  try {
    binding->row->handler(conn, argc, argv, binding->server->ContextOf(binding->row->context));
  } catch (...) {
    LogFailedCommand();
    if (!answered) CliReplyError(conn, "failed to process command");
  }
}

void CliServerImpl::Start() {
  if (thread_.Started()) return;
  // Clears what an earlier attempt left behind, so a repeated Start does not register rows twice.
  bindings_.clear();
  // The bindings are completed before the next loop takes their addresses, since adding to the
  // container later could move them and leave the commands with stale pointers. Do not merge the
  // two loops.
  for (const CliCommand& row : CliCommandTable()) bindings_.push_back({&row, this});
  std::vector<Unixctl::Command> commands;
  for (Binding& b : bindings_)
    commands.push_back({b.row->name, b.row->usage, b.row->minArgs, b.row->maxArgs, Dispatch, &b});
  std::unique_ptr<Unixctl::Server> server;
  const int error = Unixctl::Server::Create(socketPath_, std::move(commands), &server, Unixctl::Limits{},
                                            [](const std::string& line) { HAVLO_LOG(kLogWarn, "%1", line); });
  // A failure is only logged, and the caller gets no result. The thread has not been started, so
  // Start can be tried again.
  if (error != 0) {
    HAVLO_LOG(kLogError, "Cannot create xal-havlo unixctl server: %1", std::strerror(error))
        .AddTag("errorCode:LCP00701");
    return;
  }
  // Created before the thread starts, so it is in place when the first command arrives.
  snOps_ = std::make_shared<xal::smartnic::ops::SNOps>();
  thread_.Start(std::move(server), LogFailedCommand);
  HAVLO_LOG(kLogInfo, "Start running cli server");
}

void CliServerImpl::Stop() {
  // A server whose thread never started has nothing to stop, so the destructor can call this even
  // after a failed Start.
  if (!thread_.Started()) return;
  // A failed wake-up is logged, but the join still follows, so Stop then waits until the loop ends
  // by itself.
  if (!thread_.RequestStop()) {
    HAVLO_LOG(kLogError, "unixctl client create failed").AddTag("errorCode:LCP00115");
  }
  // The socket goes only after the thread, so that the wake-up above always finds it, also when
  // the loop saw `running` cleared on its own.
  thread_.Join();
  HAVLO_LOG(kLogInfo, "Cli server terminated");
}

boost::intrusive_ptr<CliServer> CliServer::Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                  const boost::intrusive_ptr<L2App>& l2App,
                                                  const boost::intrusive_ptr<BFDTableApp>& bfdApp,
                                                  const boost::intrusive_ptr<DfwMain>& dfwMain,
                                                  const boost::intrusive_ptr<ConfigApp>& configApp,
                                                  const boost::intrusive_ptr<SIApp>& siApp,
                                                  const boost::intrusive_ptr<IDSApp>& idsApp,
                                                  const boost::intrusive_ptr<CairndbClient>& client) {
  // The returned intrusive_ptr takes the reference to the new object. The server is not listening
  // yet: that needs a call to Start.
  return new CliServerImpl(stateCache, l2App, bfdApp, dfwMain, configApp, siApp, idsApp, client);
}

}  // namespace Havlo
