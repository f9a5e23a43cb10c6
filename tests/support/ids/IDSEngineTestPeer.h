// Test access to an IDS engine client's count of failed connects (logged at the first and every
// 300th).
//
// Contract: any thread; the caller keeps the engine alive.
#pragma once

#include <cstdint>

#include "ids/IDSEngine.h"

namespace Havlo {

class IDSEngineTestPeer {
 public:
  explicit IDSEngineTestPeer(const IDSEngine& engine) : engine_(engine) {}

  int32_t ConnectFailures() const { return engine_._connectFailures.load(); }

 private:
  const IDSEngine& engine_;
};

}  // namespace Havlo
