#include "app/startup/Startup.h"

#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/message.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/ConfigFile.h"
#include "app/startup/HealthClient.h"
#include "app/startup/Settings.h"
#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/DispatchQueue.h"
#include "link/CfgUdsLink.h"
#include "ostrad/xal.pb.h"
#include "lattix/LattixService.h"
#include "platform/kdev/DeviceClient.h"
#include "platform/provider/AsioXalProvider.h"
#include "platform/rpc/DaemonHealthService.h"
#include "platform/sha/ShaPmClient.h"
#include "platform/smartnic/SNUtil.h"
#include "smartnic/SmartNic.h"
#include "platform/upm/UPMService.h"
#include "runtime/ConfigKeys.h"
#include "runtime/DelayLogger.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"
#include "runtime/ProcessExit.h"
#include "runtime/SystemLog.h"
#include "runtime/Threading.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"
#include "statecache/StateCacheObserver.h"
#include "tables/InstrumentFlags.h"
#include "tables/NodePersona.h"

namespace Havlo {

namespace {

constexpr const char* kHealthEndpoint = "tcp://127.0.0.1:4097";
constexpr int kFailure = -1;

// Everything main holds for the life of the process, in order of creation. Members are
// destroyed in the reverse order, which is the release order of the shutdown.
struct Process {
  std::unique_ptr<xal::AsioXalProvider> provider;
  ostrad::xal::ProductVersionMsg version;
  std::unique_ptr<xal::DaemonHealthService> healthService;
  std::optional<xal::rpc::ServerBuilder> builder;
  std::unique_ptr<xal::rpc::Server> server;
  std::unique_ptr<xal::Lattix::LattixService> lattix;
  // The state caches: the config, L2 and L3 tables, with the holder's references only.
  boost::intrusive_ptr<StateCache> stateCache;
  StateCacheConfigTable* configTable = nullptr;
  StateCacheL2Table* l2Table = nullptr;
  StateCacheL3Table* l3Table = nullptr;
  boost::shared_ptr<DispatchQueue> dispatchQueue;
  boost::intrusive_ptr<CairndbClient> client;
  boost::shared_ptr<xal::upm::UPMService> profileUpdateService;
  std::unique_ptr<StateCacheObserver> runtimeObserver;  // not counted: main owns it
  boost::intrusive_ptr<MsgDispatcher> dispatcher;
  boost::property_tree::ptree appList;
  boost::shared_ptr<CfgUdsLink> agentLink;
  std::unique_ptr<AppTable> apps;
  boost::intrusive_ptr<CliServer> cli;
  std::unique_ptr<xal::sha::ShaPmClient> healthClient;
  bool threadsStarted = false;
};

// Ends the process without destructors once workers run: they would wait on them.
[[noreturn]] void ExitNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

void IgnoreSigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGABRT);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    HAVLO_LOG(kLogWarn, "Failed to register SIGPIPE handler");
  }
}

void EnableCoreDumps() {
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &unlimited) == 0) {
    HAVLO_LOG(kLogDebug, "Enable core dump");
  } else {
    HAVLO_LOG(kLogError, "Failed to enable core dump: %1", std::strerror(errno)).AddTag("errorCode:LCP00027");
  }
}

// Reads the persona and logs it; false for a persona the agent does not know.
bool ReadNodePersona() {
  xal::Lattix::StartupHook();
  SNUtil::Init();
  NodePersona = SNUtil::GetNodePersona();
  switch (NodePersona) {
    case kPersonaSmartnicHost:
      HAVLO_LOG(kLogInfo, "Node type is smartnic host");
      return true;
    case kPersonaSmartnic:
      HAVLO_LOG(kLogInfo, "Node type is smartnic");
      return true;
    case kPersonaOther:
      HAVLO_LOG(kLogInfo, "Node type is other");
      return true;
    default:
      HAVLO_LOG(kLogError, "Node type is unknow");
      return false;
  }
}

CairndbClientSettings DatabaseSettings() {
  CairndbClientSettings settings;
  settings.persona = NodePersona;
  if (NodePersona == kPersonaSmartnic) {
    settings.hostMgmtIp = SNUtil::GetSNHostMgmtIPOnSN();
    settings.smartnicUuid = SNUtil::GetSNUUIDFromIP(SNUtil::GetSNMgmtIPOnSN());
  }
  settings.instrumentWrites = InstrumentFlags.cairndbClient;
  if (const char* port = std::getenv("XAL_CAIRNDB_PORT")) {
    const auto value = ParseDecimalInt(port);
    if (value && *value > 0 && *value <= 65535) {
      settings.port = static_cast<uint16_t>(*value);
    } else {
      HAVLO_LOG(kLogWarn, "XAL_CAIRNDB_PORT %1 is not a port; the database is reached on %2", Outside(port),
                unsigned{settings.port});
    }
  }
  // The client builds the SmartNIC fan-out on persona 1 only.
  settings.smartNicFactory = MakeSmartNicFactory();
  // BuildAndStart raised it before the first thread; the client lowers it after the first sync.
  settings.allocatorPadRaised = true;
  return settings;
}

// Start-up up to the instrument flags: everything before the node persona.
void ApplySettings() {
  ApplyWorkGroupSizes(ConfigTree);
  ApplyLogSettings(ConfigTree);
  openlog("havlo", LOG_PID, LOG_DAEMON);
  SystemLogChannel::Process().Open("havlo", LOG_PID, LOG_DAEMON);
  setlogmask(0xff);
  const std::string buildText = std::string("Build Number: ") + GetBuildNumber();
  HAVLO_LOG(kLogInfo, "%1", buildText);
  IgnoreSigpipe();
  EnableCoreDumps();
  ApplyInstrumentFlags(ConfigTree);
}

// Builds the descriptors of every message type linked into the program. Protobuf builds them
// on first use inside its own (uninstrumented) library; built here, before any other thread
// exists, every thread finds them complete.
void BuildMessageDescriptors() {
  namespace pb = google::protobuf;
  std::vector<std::string> files;
  if (!pb::DescriptorPool::internal_generated_database()->FindAllFileNames(&files)) return;
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  pb::MessageFactory* factory = pb::MessageFactory::generated_factory();
  for (const std::string& name : files) {
    const pb::FileDescriptor* file = pool->FindFileByName(name);
    // The first prototype of a file registers the reflection of all its types.
    if (file != nullptr && file->message_type_count() > 0) factory->GetPrototype(file->message_type(0));
  }
}

// Start-up from the node persona to the health client; false for an unknown persona.
bool BuildAndStart(Process& p, const BuiltUnits& units) {
  if (!ReadNodePersona()) return false;
  HAVLO_LOG(kLogInfo, "Start havlo");

  // Every thread's heap is made from here on: made with the full sync's pad, each is usable whole
  // from the start instead of growing a page at a time while the first full sync is staged (the
  // database client gives the hold back at that sync's barrier).
  HoldMallocTopPad(kFullSyncTopPad);
  BuildMessageDescriptors();
  p.provider = std::make_unique<xal::AsioXalProvider>(xal::AsioXalProviderOptions{}, ConfigTree.get_child("config"),
                                                      std::string());
  p.version.set_major_version(2);
  p.version.set_minor_version(3);
  p.healthService = std::make_unique<xal::DaemonHealthService>(p.version);
  p.builder.emplace(p.provider->rpc().NewServerBuilder());
  p.builder->AddListeningEndpoint(HealthEndpoint())
      .AddLocalEndpointId(kProcessName)
      .RegisterService(p.healthService.get(), xal::rpc::RpcServiceOptions{1, 0});
  p.server = p.builder->BuildStarted();

  InitThreading(p.provider->metrics());
  p.threadsStarted = true;

  p.lattix = std::make_unique<xal::Lattix::LattixService>(false);
  if (p.lattix->Init(p.provider.get()) != 0) {
    HAVLO_LOG(kLogError, "Failed to initialize lattix.");
    p.lattix.reset();
    p.server.reset();
    p.builder.reset();
    p.healthService.reset();
    p.provider.reset();
    ExitNow(255);
  }
  HAVLO_LOG(kLogInfo, "Initialize lattix successfully.");

  p.stateCache = new StateCache();
  p.configTable = p.stateCache->GetConfigTable();
  p.l2Table = p.stateCache->GetL2Table();
  p.l3Table = p.stateCache->GetL3Table();
  p.dispatchQueue = boost::make_shared<DispatchQueue>(DispatchQueue::kUnlimited, true, true);
  p.client = new CairndbClient(p.dispatchQueue, DatabaseSettings(), p.provider.get());
  // What a SmartNIC card rebuilds its vdb's runtime state from (cairndb/CardRuntime.h).
  p.client->SetRuntimeStateSources(
      RuntimeEntriesOf<StateCacheEntry>(boost::intrusive_ptr<StateCacheConfigTable>(p.configTable)),
      RuntimeEntriesOf<L2StateCacheEntry>(boost::intrusive_ptr<StateCacheL2Table>(p.l2Table)));
  p.profileUpdateService = p.client->GetUpmService();
  p.runtimeObserver = std::make_unique<StateCacheObserver>(p.client, p.stateCache);
  p.runtimeObserver->RegisterRuntimeCaches();
  p.dispatcher = new MsgDispatcher(p.dispatchQueue);
  p.dispatcher->RegisterComponent(CONFIGCACHE, p.configTable);
  p.dispatcher->RegisterComponent(L2CACHE, p.l2Table);
  p.dispatcher->RegisterComponent(L3CACHE, p.l3Table);

  p.appList = ConfigTree.get_child("config.havlo.apps");
  p.agentLink = CfgUdsLink::Create();
  AppShared shared;
  shared.stateCache = p.stateCache.get();
  shared.lattixService = p.lattix.get();
  shared.configTable = p.configTable;
  shared.dispatcher = p.dispatcher.get();
  shared.client = p.client.get();
  shared.agentLink = p.agentLink;
  shared.profileUpdateService = p.profileUpdateService;
  shared.provider = p.provider.get();
  p.apps = std::make_unique<AppTable>(units.apps, shared);
  if (!p.appList.empty()) {
    p.agentLink->Start();
    p.apps->StartApps(p.appList);
  }

  HAVLO_LOG(kLogInfo, "Cairndb client starts");
  p.client->Start();
  if (p.apps->refs().configApp) p.apps->refs().configApp->StartDPLink();
  if (p.apps->refs().l2App) p.apps->refs().l2App->StartPeriodicTimer();
  if (p.profileUpdateService) p.profileUpdateService->Start();

  HAVLO_LOG(kLogInfo, "Starting running CLI Server");
  if (units.cli) {
    p.cli = units.cli(shared, p.apps->refs());
    p.cli->Start();
  }
  p.dispatcher->Start();

  p.healthClient = std::make_unique<xal::sha::ShaPmClient>("framework");
  StartHealthClient(*p.healthClient, p.apps->ConfigAppRef());
  return true;
}

void ShutDown(Process& p) {
  HAVLO_LOG(kLogInfo, "Clean up platform");
  p.client->Stop();
  if (p.profileUpdateService) p.profileUpdateService->Stop();
  if (!p.appList.empty()) p.apps->StopApps();
  // The apps are stopped: from here on every device call fails at once, and one still waiting
  // (on a device that takes no opener or never answers) ends now, so the loops joined below end.
  xal::kdev::StopDeviceCalls();
  if (!p.appList.empty()) p.agentLink->Join();
  if (p.cli) p.cli->Stop();
  // The config and L2 tables stay registered until the dispatcher goes.
  p.dispatcher->UnregisterComponent(p.l3Table);
  p.runtimeObserver->UnregisterRuntimeCaches();
  StopDispatcherQueue(*p.dispatchQueue, std::chrono::seconds(10));
  p.client->StopWriter();
  ShutdownThreading();
  StopHealthClient(*p.healthClient);
  p.healthClient.reset();
  p.cli.reset();
  p.apps->ReleaseApps();
}

}  // namespace

void StopDispatcherQueue(DispatchQueue& queue, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  const auto idle = [&queue]() { return queue.Size() == 0 && queue.WaitingPoppers() != 0; };
  while (!idle() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  queue.Stop();
}

std::string HealthEndpoint() {
  const char* overridden = std::getenv("XAL_HEALTH_ENDPOINT");
  return overridden != nullptr && *overridden != '\0' ? std::string(overridden) : std::string(kHealthEndpoint);
}

int HavloMain(int argc, char** argv, const BuiltUnits& units) {
  // From the start of main on, SIGTERM and SIGINT wait for the provider's loop, which ends
  // at them as at any stop: one that comes during start-up ends the agent once it is up. No
  // thread runs yet, so every thread inherits the block.
  xal::AsioXalProvider::ReserveTerminationSignals();
  std::string configFile = RootedPath(kDefaultConfigFile);
  if (!ParseCommandLine(argc, argv, configFile)) return kFailure;

  auto process = std::make_unique<Process>();
  try {
    HAVLO_LOG(kLogDebug, "Try loading config file: %1", Outside(configFile));
    if (!LoadConfigFile(configFile, ConfigTree)) return kFailure;
    ApplySettings();
    if (!BuildAndStart(*process, units)) return kFailure;
    process->provider->Run(1);
    ShutDown(*process);
    process.reset();
    return 0;
  } catch (const std::bad_alloc&) {
    HAVLO_LOG(kLogError, "Failed to run xal-havlo");
    syslog(LOG_ERR, "HAVLO_ALLOC_FAIL : Havlo error: no memory!");
    if (process && process->threadsStarted) ExitProcessNow(1);
    std::fflush(nullptr);
    std::exit(1);
  } catch (const std::exception& e) {
    HAVLO_LOG(kLogError, "Failed to run xal-havlo");
    HAVLO_LOG(kLogError, "xal-havlo stopped by: %1", Outside(e.what()));
    if (process && process->threadsStarted) ExitProcessNow(255);
    return kFailure;
  }
}

}  // namespace Havlo
