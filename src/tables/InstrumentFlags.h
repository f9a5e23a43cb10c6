// Process-wide switches of delay logging (Havlo::ScopedDelayLogger), one per area.
//
// Contract: `main` sets them once from config.havlo.debug.instrument, before any worker
// thread starts; they never change afterwards, so readers need no lock.
#pragma once

namespace Havlo {

struct InstrumentFlagSet {
  bool configCache = false;    // config cache updates and observer notifications
  bool l2Cache = false;        // L2 cache updates, filtering and observer notifications
  bool l3Cache = false;        // L3 cache updates and observer notifications
  bool cairndbClient = false;  // the database client's queueing and writing of modify requests
};

inline InstrumentFlagSet InstrumentFlags;

}  // namespace Havlo
