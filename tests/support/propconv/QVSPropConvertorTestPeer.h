// Test and benchmark access to a property converter's state and hooks: the VIFs of the
// datapath's full sync, the travant sync queue, its timers, the VTEP labels, the bound
// handlers, the ports full resyncs built on lanes, whether restated batches hold records, and
// the resync period.
//
// Contract: reads as the converter's own code does (caller holds the process-wide mutex where
// the converter's handlers would, or the converter is idle); the peer holds a reference, so the
// converter outlives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class QVSPropConvertorTestPeer {
 public:
  explicit QVSPropConvertorTestPeer(QVSPropConvertor& converter) : converter_(converter) {}

  const SeenIds& FullSyncVifs() const { return converter_.fullSyncVifs; }
  const std::map<std::string, uint16_t>& TravantSyncQueue() const { return converter_.travantSyncQueue; }
  bool TravantSyncTimerArmed() const { return static_cast<bool>(converter_.travantSyncTimer); }
  bool ResyncTimerArmed() const { return static_cast<bool>(converter_.resyncTimer); }
  const VtepLabelMap& VtepLabels() const { return converter_.vtepLabelMap; }
  bool HasHandler(PropertyType type) const { return converter_._cfgUpdateHandlerMap.count(type) != 0; }
  size_t PortsBuiltOnLanes() const {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    return converter_.builtOnLanes_;
  }
  // Whether a restated batch holds the records that only build a restated port's entity
  // unbuilt (the default); off, their handlers run at the record as for any record.
  void SetHoldRecords(bool hold) {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    converter_.holdRecords_ = hold;
  }
  // The period of every converter's restatement of ports out of sync (kResyncInterval unless
  // set here); tests whose work may outlast it lengthen it.
  static void SetResyncInterval(std::chrono::microseconds interval) { QVSPropConvertor::SetResyncInterval(interval); }

 private:
  QVSPropConvertor& converter_;
};

}  // namespace Havlo
