/*
 * Ties the alarm families to one event source and moves configuration batches off the monitoring
 * service's thread. CfgCb copies a batch into a work item; when that runs, it calls
 * ProcessConfigChanges, which configures the source and passes enable events to the flood family.
 * Polls go straight to the rule limits.
 */
#include "dfw/realize/DfwAlarmReporter.h"

#include <boost/make_shared.hpp>
#include <exception>
#include <memory>

#include "dfw/DfwLog.h"
#include "runtime/ProcessInstance.h"
#include "runtime/WorkGroup.h"

namespace Havlo {

namespace {

constexpr const char* kTag = DfwAlarmSource::kTag;

}  // namespace

// The environment is copied when the instance is built, so later changes to it do not reach a
// running reporter.
DfwAlarmReporterEnv& DfwAlarmReporter::NextEnv() {
  static DfwAlarmReporterEnv env;
  return env;
}

DfwAlarmReporter* DfwAlarmReporter::GetInstance() {
  return ProcessInstance<DfwAlarmReporter>::Get([] { return new DfwAlarmReporter(NextEnv()); });
}

DfwAlarmReporter::DfwAlarmReporter(DfwAlarmReporterEnv env)
    : _source(std::move(env)), _ruleLimits(_source), _flood(_source), _travant(_source) {
  // Started last because the callbacks use the families, which must be constructed by then.
  _source.Start([this](const xal::monitoring::EventTypeCfgSampleChg* changes, int count) { return CfgCb(changes, count); },
                [this](const uint16_t* ids, int count) { return PollingCb(ids, count); });
}

// Stopped before the members are destroyed, since its callbacks capture this.
DfwAlarmReporter::~DfwAlarmReporter() { _source.Stop(); }

int DfwAlarmReporter::CfgCb(const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
  auto noWorkers = [] {
    DFW_LOG(kLogError, "dfw: %1: Config WorkGroup not initialized\n", "CfgCb").AddTag(kTag);
    return -1;
  };
  if (_source.Workers() == nullptr) return noWorkers();
  if (changes == nullptr || count < 1) {
    DFW_LOG(kLogWarn, "dfw: %1: Invalid config callback parameters\n", "CfgCb");
    // An empty batch counts as handled, so it returns 0 and not -1.
    return 0;
  }
  // Copying the batch can throw; catching it here turns that into a refusal instead of letting it
  // reach the calling service.
  try {
    auto item = boost::make_shared<DfwConfigProcessWorkItem>(this, changes, count);
    switch (_source.Enqueue(item)) {
      case DfwAlarmSource::Queued::kQueued:
        break;
      case DfwAlarmSource::Queued::kStopped:  // stopped since the check above
        return noWorkers();
      case DfwAlarmSource::Queued::kFull:
        DFW_LOG(kLogWarn, "dfw: %1: Failed to schedule config callback work item - queue full\n", "CfgCb");
        return -1;
    }
  } catch (const std::exception& e) {
    DFW_LOG(kLogError, "dfw: %1: Failed to create config work item: %2\n", "CfgCb", e.what()).AddTag(kTag);
    return -1;
  }
  DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: Successfully scheduled config processing for %1 events\n", count);
  return 0;
}

void DfwAlarmReporter::ProcessConfigChanges(const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
  _source.Configure(changes, count,
                    [this](uint16_t type, const std::string& hostName) { _flood.HandleAlarmEnableEvent(type, hostName); });
}

}  // namespace Havlo
