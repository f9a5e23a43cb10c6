// The table of uplinks the datapath reported, keyed by client name, with the span updates a
// change of it calls for.
//
// Contract: no lock; the converter calls it under the process-wide recursive mutex. The
// mirror-session hook answers whether an uplink mirror session uses the uplink; the span hook
// sends the uplink span properties of one host switch with a KCP operation.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "configapp/propconv/hostswitch/UplinkRecord.h"

namespace Havlo {

class UplinkTracker {
 public:
  using MirrorHook = std::function<bool(const UplinkRecord& uplink, uint32_t op)>;
  using SpanHook = std::function<void(const std::string& switchId, uint8_t op)>;

  UplinkTracker(MirrorHook mirror, SpanHook span) : mirror_(std::move(mirror)), span_(std::move(span)) {}

  // One uplink added (op 1) or deleted (any other op) outside a full sync.
  void Update(const UplinkRecord& uplink, uint32_t op);
  // The whole list of a datapath full sync. A known client name reported with other fields
  // replaces its entry: the old switch gets its span delete, the new one its span add.
  void FullSync(const std::list<UplinkRecord>& reported);

  const std::map<std::string, UplinkRecord>& Entries() const { return uplinks_; }

 private:
  MirrorHook mirror_;
  SpanHook span_;
  std::map<std::string, UplinkRecord> uplinks_;
};

}  // namespace Havlo
