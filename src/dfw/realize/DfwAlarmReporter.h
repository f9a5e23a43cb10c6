// Havlo::DfwAlarmReporter: the firewall's alarms as event instances of the monitoring service:
// one event source (DfwAlarmSource.h, source "havlo_dfw", number 31) shared by three families,
// the rule limits per vNIC and per host (DfwRuleLimitAlarms.h), the flood limits per vif
// (DfwFloodAlarms.h) and the travant failures per filter (DfwTravantAlarms.h). The reporter
// holds them together and takes the monitoring service's callbacks: configuration batches,
// copied and run on the work group, and polls of the rule-limit types.
//
// Contract: one process-wide instance, created by the first GetInstance and destroyed at
// process exit (or by its test peer); the source is started once the families exist and
// stopped before they go. Any thread may call in. Locks, all leaves towards the rest of the
// agent: the travant family's before the source's configuration lock, which comes before the
// flood family's, which comes before the source's filter-list lock; the rule-limit family's
// before the filter-list lock; nothing that holds the flood or the rule-limit family's lock
// takes the configuration lock.
#pragma once

#include <cstdint>
#include <vector>

#include "dfw/realize/DfwAlarmSource.h"
#include "dfw/realize/DfwFloodAlarms.h"
#include "dfw/realize/DfwRuleLimitAlarms.h"
#include "dfw/realize/DfwTravantAlarms.h"
#include "runtime/WorkItem.h"

namespace Havlo {

class DfwAlarmReporter {
 public:
  static DfwAlarmReporter* GetInstance();
  ~DfwAlarmReporter();
  DfwAlarmReporter(const DfwAlarmReporter&) = delete;
  DfwAlarmReporter& operator=(const DfwAlarmReporter&) = delete;

  DfwAlarmSource& Source() { return _source; }
  DfwRuleLimitAlarms& RuleLimits() { return _ruleLimits; }
  DfwFloodAlarms& Flood() { return _flood; }
  DfwTravantAlarms& Travant() { return _travant; }

  // ---- monitoring callbacks ----
  // A configuration batch: copied and handed to the work group (0), or refused (-1).
  int CfgCb(const xal::monitoring::EventTypeCfgSampleChg* changes, int count);
  // The batch on the work group: the source's configuration, then the flood entities of a
  // type it enables are raised again.
  void ProcessConfigChanges(const xal::monitoring::EventTypeCfgSampleChg* changes, int count);
  int PollingCb(const uint16_t* ids, int count) { return _ruleLimits.Poll(ids, count); }

 private:
  friend class DfwAlarmReporterTestPeer;
  explicit DfwAlarmReporter(DfwAlarmReporterEnv env);
  // What the next instance is built with (empty members: the real host name, clock and work
  // group).
  static DfwAlarmReporterEnv& NextEnv();

  DfwAlarmSource _source;
  DfwRuleLimitAlarms _ruleLimits;
  DfwFloodAlarms _flood;
  DfwTravantAlarms _travant;
};

// One batch of configuration changes on its way to the work group.
class DfwConfigProcessWorkItem : public WorkItem {
 public:
  DfwConfigProcessWorkItem(DfwAlarmReporter* reporter, const xal::monitoring::EventTypeCfgSampleChg* changes,
                           int count)
      : _reporter(reporter), _changes(changes, changes + count), _count(count) {}
  void Run() override {
    if (_reporter != nullptr) _reporter->ProcessConfigChanges(_changes.data(), _count);
  }

 private:
  DfwAlarmReporter* _reporter;
  std::vector<xal::monitoring::EventTypeCfgSampleChg> _changes;
  int _count;
};

}  // namespace Havlo
