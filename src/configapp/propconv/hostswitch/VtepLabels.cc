/*
 * Tracks which label each VTEP device has on which host switch and produces the label properties
 * needed when a transport node's configuration changes. The message is first reduced to plain
 * switch and device lists; the map then compares them with its entries and returns properties only
 * for differences, grouped by device name. A resync instead builds every label from the given
 * lists without consulting the map.
 */
#include "configapp/propconv/hostswitch/VtepLabels.h"

#include <algorithm>

#include "configapp/propconv/hostswitch/PropBytes.h"
#include "runtime/Logger.h"

namespace Havlo {

std::vector<VtepSwitch> VtepSwitchesFromMessage(const ostrad::xal::cairndb::TransportNodeConfigMsg& tn) {
  std::vector<VtepSwitch> out;
  for (const auto& ts : tn.transport_switches()) {
    VtepSwitch s{ts.host_switch_id(), {}};
    for (const auto& v : ts.vteps()) {
      // The pyxnic name travels in a 16-byte field: a longer one would reach another device.
      if (v.device_name().empty() || v.device_name().size() > kcp::kPyxnicNameSize) {
        HAVLO_LOG(kLogWarn, "Vtep with a device name of %1 bytes on host switch %2 ignored",
                  static_cast<unsigned long>(v.device_name().size()), Outside(ts.host_switch_id()));
        continue;
      }
      s.vteps.push_back({v.device_name(), v.label()});
    }
    // A switch is kept even if none of its vteps were accepted, so that HandleUpdate still sees it
    // and clears the labels it had before.
    out.push_back(std::move(s));
  }
  return out;
}

KCPProperty VtepLabelProperty(std::optional<uint32_t> label) {
  std::string v;
  // Without a label the value stays empty, which is how a label is removed. Label 0x00012345
  // becomes the bytes 00 01 23 45.
  if (label) propbytes::AppendBe32(v, *label);
  return {1001, v};
}

KCPProperty HkfilterProperty() { return {21, propbytes::Text("1:ostrad-sfw:failClosed")}; }

PyxnicProps VtepLabelMap::DropOffloadedSwitchLabels(const std::string& h) {
  PyxnicProps out;
  for (auto it = map_.begin(); it != map_.end();) {
    if (it->second.hostSwitchId != h) {
      ++it;
      continue;
    }
    // Uses the entry's key, so it has to run before the erase.
    out[it->first].push_back(VtepLabelProperty(std::nullopt));
    HAVLO_LOG(kLogInfo, "Delete %1 (label %2) from vtep label map for offloaded qvs %3", Outside(it->first),
              it->second.label, Outside(h));
    it = map_.erase(it);
  }
  return out;
}

VtepLabelMap::Result VtepLabelMap::HandleUpdate(const std::string& tnId, bool isDelete,
                                                const std::vector<VtepSwitch>& switches,
                                                const std::set<std::string>& offloaded) {
  HAVLO_LOG(kLogDebug, "Get transport node vtep label update message");
  Result r;
  std::list<std::string> stale;
  for (const VtepSwitch& s : switches) {
    const std::string& h = s.hostSwitchId;
    if (offloaded.count(h)) {
      HAVLO_LOG(kLogInfo, "HostSwitch %1 is an offloaded QVS", Outside(h));
      PyxnicProps drops = DropOffloadedSwitchLabels(h);
      if (!drops.empty()) r.offloaded.push_back(std::move(drops));
      continue;
    }
    // Every device known on this switch is presumed gone until the message lists it. With A and B
    // stored and only A listed, B remains here and gets an empty label at the end.
    for (const auto& [name, e] : map_)
      if (e.hostSwitchId == h) stale.push_back(name);
    for (const VtepInfo& v : s.vteps) {
      HAVLO_LOG(kLogDebug, "Get dev name %1 label %2", Outside(v.device), v.label);
      auto st = std::find(stale.begin(), stale.end(), v.device);
      if (st != stale.end()) stale.erase(st);
      auto it = map_.find(v.device);
      if (isDelete) {
        // The entry is removed only if it belongs to this switch, so a delete for one switch does
        // not drop a device recorded on another.
        if (it != map_.end() && it->second.hostSwitchId == h) {
          HAVLO_LOG(kLogInfo, "Remove dev name %1 for delete operation", Outside(v.device));
          map_.erase(it);
          r.main[v.device].push_back(VtepLabelProperty(std::nullopt));
        }
        continue;
      }
      // An unchanged label sends nothing and leaves the stored entry as it is.
      if (it != map_.end() && it->second.label == v.label) continue;
      if (it == map_.end()) {
        HAVLO_LOG(kLogInfo, "Insert dev name %1 label %2", Outside(v.device), v.label);
        it = map_.emplace(v.device, Entry{tnId, h, v.label, false}).first;
      }
      it->second.tnId = tnId;
      it->second.label = v.label;
      it->second.hostSwitchId = h;
      HAVLO_LOG(kLogInfo, "Set dev name %1 label %2 qvs %3", Outside(v.device), v.label, Outside(h));
      r.main[v.device].push_back(VtepLabelProperty(v.label));
    }
  }
  // Runs after all switches have been read, because a device listed under a later switch is taken
  // off the stale list there and must not lose its label.
  for (const std::string& name : stale) {
    if (map_.erase(name)) {
      HAVLO_LOG(kLogInfo, "Remove dev name %1", Outside(name));
    }
    r.stale[name].push_back(VtepLabelProperty(std::nullopt));
  }
  return r;
}

std::optional<PyxnicProps> VtepLabelMap::BuildResync(const std::vector<VtepSwitch>& switches) {
  PyxnicProps out;
  for (const VtepSwitch& s : switches)
    for (const VtepInfo& v : s.vteps) out[v.device].push_back(VtepLabelProperty(v.label));
  // nullopt tells the caller that there is nothing to send, as opposed to an empty set of
  // properties.
  if (out.empty()) {
    HAVLO_LOG(kLogInfo, "No vtep label in stateCache");
    return std::nullopt;
  }
  return out;
}

}  // namespace Havlo
