#include "app/startup/Settings.h"

#include <boost/thread/lock_guard.hpp>

#include "dfw/DfwLogLevel.h"
#include "ids/IdsLogLevel.h"
#include "lattix/LattixLogLevel.h"
#include "platform/cairndb/LibraryLog.h"
#include "platform/metrics/Metrics.h"
#include "platform/rpc/Endpoint.h"
#include "platform/rpc/LibraryLog.h"
#include "platform/sha/ShaPmClient.h"
#include "platform/upm/UPMService.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/ConfigKeys.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/LoggerBridge.h"
#include "runtime/WorkGroup.h"
#include "tables/InstrumentFlags.h"

namespace Havlo {

namespace {

constexpr int32_t kDefaultLevel = kLogInfo;

template <class Level>
void SetLevel(Level& level, const boost::property_tree::ptree& tree, const char* key) {
  level.store(GetIntKey(tree, key, kDefaultLevel), std::memory_order_relaxed);
}

}  // namespace

void ApplyWorkGroupSizes(const boost::property_tree::ptree& tree) {
  int ioThreads = 0;
  int workThreads = 0;
  GetWorkGroupThreads(&ioThreads, &workThreads);
  ioThreads = GetIntKey(tree, "config.havlo.workGroup.ioThreads", ioThreads);
  workThreads = GetIntKey(tree, "config.havlo.workGroup.workThreads", workThreads);
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  SetWorkGroupThreads(ioThreads, workThreads);
}

void ApplyLogSettings(const boost::property_tree::ptree& tree) {
  const int32_t level = GetIntKey(tree, "config.log.level", kDefaultLevel);
  Logger::logLevel.store(level, std::memory_order_relaxed);
  Logger::outputToConsole.store(GetBoolKey(tree, "config.log.outputToConsole", true), std::memory_order_relaxed);
  SetLevel(xal::metrics::library_log_level, tree, "config.log.metrics");
  SetLevel(xal::net::library_log_level, tree, "config.log.net");
  SetLevel(xal::rpc::library_log_level, tree, "config.log.rpc");
  SetLevel(xal::cairndb::library_log_level, tree, "config.log.cairndb");
  SetLevel(xal::upm::library_log_level, tree, "config.log.upm");
  SetLevel(xal::Lattix::library_log_level, tree, "config.log.lattix");
  SetLevel(DfwLogLevel, tree, "config.log.dfw");
  SetLevel(IdsLogLevel, tree, "config.log.ids");
  const int32_t traceLevel = GetIntKey(tree, "config.log.workflow_tracing.trace_level", 2);
  xal::wft::WorkflowUtil::SetTraceLevel(static_cast<xal::wft::TraceLevel>(traceLevel & 0xff));
  SetLevel(xal::wft::library_log_level, tree, "config.log.workflow_tracing.log_level");
  HAVLO_LOG(kLogInfo, "Workflow tracing set trace_level %1 log_level %2", traceLevel,
            xal::wft::library_log_level.load());
  SetLevel(xal::sha::library_log_level, tree, "config.log.sha");
  SetLogLevels(level);
}

void ApplyInstrumentFlags(const boost::property_tree::ptree& tree) {
  InstrumentFlags.configCache = GetBoolKey(tree, "config.havlo.debug.instrument.config_cache", false);
  InstrumentFlags.l2Cache = GetBoolKey(tree, "config.havlo.debug.instrument.l2_cache", false);
  InstrumentFlags.l3Cache = GetBoolKey(tree, "config.havlo.debug.instrument.l3_cache", false);
  InstrumentFlags.cairndbClient = GetBoolKey(tree, "config.havlo.debug.instrument.cairndb_client", false);
  HAVLO_LOG(kLogInfo, "Instrument configCache %1 l2Cache %2 l3Cache %3 cairndbClient %4",
            InstrumentFlags.configCache, InstrumentFlags.l2Cache, InstrumentFlags.l3Cache,
            InstrumentFlags.cairndbClient);
}

}  // namespace Havlo
