/*
 * Keeps the uplink mirror sessions of each host switch and turns them into the value of its uplink
 * span property. HandleUpdate reacts to a changed session and UpdateForUplink to a changed uplink;
 * both alter sessions_, and the Build and Append methods later read it. Records hold mapped NIC
 * names, which are resolved to aliases against the uplink table at build time, so the blob follows
 * the uplinks present then. A switch whose last session goes is erased from the map.
 */
#include "configapp/propconv/mirror/UplinkSessions.h"

#include "configapp/propconv/switchsec/SwitchSecurity.h"
#include <algorithm>
#include <cstring>

#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo::mirror {
namespace {

constexpr uint16_t kQswLinkState = 1;
constexpr uint16_t kQswUplinkSpan = 2;
constexpr uint16_t kQswMirrorDispatch = 4;

bool Map(const MirrorContext& ctx, const std::string& host, std::string& mapped) {
  // A context without a mapper counts as a failed mapping.
  if (ctx.mapPnic && ctx.mapPnic(host, mapped)) return true;
  HAVLO_LOG(kLogInfo, "Can't find mapped pnic for host pnic %1", Outside(host));
  return false;
}

}  // namespace

// The first entry whose source maps to a known uplink decides which host switch holds the session.
// Returns that switch's ID so the caller can tell which one changed, or an empty string when
// nothing matched or there was nothing to delete.
std::string UplinkMirrorSessions::HandleUpdate(const std::string& sessionId, uint32_t op, const PortMirrorSession& msg,
                                               const UplinkTable& uplinks, const MirrorContext& ctx) {
  HAVLO_LOG(kLogInfo, "Got uplink mirror session update: %1", sessionId);
  for (const auto& e : msg.uplinkPort) {
    std::string mapped;
    if (!Map(ctx, e.sourcePnic, mapped)) continue;
    auto up = uplinks.find(mapped);
    if (up == uplinks.end()) continue;
    // The reference points into the uplink table, not into sessions_, so it is still valid for the
    // return after the erase below.
    const std::string& sw = up->second.switchId;
    if (op == 2) {
      auto it = sessions_.find(sw);
      if (it == sessions_.end()) {
        HAVLO_LOG(kLogWarn, "Did not find uplink corresponding vswitch, SessionID: %1", sessionId);
        return {};
      }
      if (it->second.erase(sessionId) == 0) {
        HAVLO_LOG(kLogWarn, "Did not find uplink session %1", sessionId);
        return {};
      }
      if (it->second.empty()) sessions_.erase(it);
    } else {
      Add(sessionId, msg, up->second, false, ctx);
    }
    return sw;
  }
  HAVLO_LOG(kLogWarn, "Did not find source pnic corresponding vswitch, SessionID: %1", sessionId);
  return {};
}

// Folds all entries of the message into one record and stores it under the uplink's switch,
// replacing an earlier record with the same ID.
bool UplinkMirrorSessions::Add(const std::string& sessionId, const PortMirrorSession& msg, const UplinkRecord& uplink,
                               bool change, const MirrorContext& ctx) {
  UplinkMirrorSessionRecord rec;
  bool any = false;
  for (const auto& e : msg.uplinkPort) {
    std::string mapped;
    if (!Map(ctx, e.sourcePnic, mapped)) continue;
    any = true;
    // The sets undo the multiplication done when the message was taken apart: two sources with two
    // destinations arrive as four entries and end as two of each. Direction, snap length and
    // encapsulation come from the last entry that maps.
    rec.sources.insert(mapped);
    rec.destinations.insert(e.destinationPortId);
    rec.direction = e.direction;
    rec.snapLength = e.snapLength;
    rec.encapsulated = e.encapsulated;
  }
  // When no source maps, an existing record is left as it was.
  if (!any) return false;
  BuildFilterRecords(msg.filters, 0, rec.filters, rec.filterAddresses);
  sessions_[uplink.switchId][sessionId] = std::move(rec);
  HAVLO_LOG(kLogInfo, "Add uplink session %1 (uplink %2, change %3)", sessionId, Outside(uplink.clientName), change);
  return true;
}

// Applies the coming (op 1) or going (op 2) of one uplink to the first session that names it. True
// means that such a session was found, not that sessions_ changed.
bool UplinkMirrorSessions::UpdateForUplink(const UplinkRecord& uplink, uint32_t op,
                                           const std::vector<std::pair<std::string, PortMirrorSession>>& sessions,
                                           const UplinkTable& uplinks, const MirrorContext& ctx) {
  for (const auto& [id, msg] : sessions) {
    for (const auto& e : msg.uplinkPort) {
      std::string mapped;
      // The mapper is called directly because sources that don't match are normal in this search
      // and need no log line.
      if (!ctx.mapPnic || !ctx.mapPnic(e.sourcePnic, mapped) || mapped != uplink.clientName) continue;
      HAVLO_LOG(kLogInfo, "Find uplink session %1 for %2", id, Outside(uplink.clientName));
      auto sw = sessions_.find(uplink.switchId);
      if (sw == sessions_.end()) {
        if (op == 1) Add(id, msg, uplink, true, ctx);
        return true;
      }
      if (op == 1) {
        // A stored session is left alone, since its record already has its mapped sources and the
        // blob looks up their uplinks afresh.
        if (sw->second.count(id) == 0) Add(id, msg, uplink, true, ctx);
      } else if (op == 2 && sw->second.count(id) != 0) {
        // A session with sources U1 and U2 must survive the loss of U1 while U2 is still in the
        // table. Leaving out the departing uplink by name gives the same answer whether or not the
        // table still lists it.
        bool otherUplinkRemains = false;
        for (const auto& other : msg.uplinkPort) {
          std::string m;
          if (ctx.mapPnic(other.sourcePnic, m) && m != uplink.clientName && uplinks.count(m) != 0) {
            otherUplinkRemains = true;
          }
        }
        if (!otherUplinkRemains) {
          sw->second.erase(id);
          if (sw->second.empty()) sessions_.erase(sw);
          HAVLO_LOG(kLogInfo, "Delete uplink session %1", id);
        }
      }
      return true;
    }
  }
  HAVLO_LOG(kLogInfo, "There is no uplink session for %1", Outside(uplink.clientName));
  return false;
}

std::string UplinkMirrorSessions::BuildUplinkSpanBlob(const std::string& hostSwitchId,
                                                      const UplinkTable& uplinks) const {
  auto sw = sessions_.find(hostSwitchId);
  if (sw == sessions_.end()) return {};
  MirrorBlob blob;
  for (const auto& [id, rec] : sw->second) {
    // A set, so NICs that share an alias give one source.
    std::set<std::string> aliases;
    for (const auto& nic : rec.sources) {
      auto up = uplinks.find(nic);
      if (up != uplinks.end()) aliases.insert(up->second.alias);
    }
    // None of the session's NICs is an uplink at the moment, so the session is left out together
    // with its filters; its record stays for a later build.
    if (aliases.empty()) continue;
    MirrorSession s;
    s.shortName = id;
    s.name = "LocalUplinkSpan-" + id;
    s.kind = kSessionLocalSpan;
    s.snapLength = rec.snapLength;
    s.field144 = rec.encapsulated ? 5 : 1;
    for (const auto& d : rec.destinations) s.destinations.push_back(MirrorEntity::Port(d));
    for (const auto& a : aliases) AddSourceByDirection(s, rec.direction, MirrorEntity::Port(a));
    blob.AppendSession(s);
    blob.AppendRawFilters(rec.filters, rec.filterAddresses);
  }
  // An empty string results both for a switch without sessions and for one whose sessions were all
  // skipped.
  return blob.Empty() ? std::string() : blob.Serialize();
}

void UplinkMirrorSessions::BuildUplinkSpanProperty(const std::string& hostSwitchId, const UplinkTable& uplinks,
                                                   std::list<QSWPropertyItem>& items) const {
  // The item is added even when the blob is empty, so a switch that lost its last session still
  // gets an update.
  items.push_back(MakeUplinkSpanItem(hostSwitchId, BuildUplinkSpanBlob(hostSwitchId, uplinks)));
}

void UplinkMirrorSessions::AppendUplinkSpanProperties(const UplinkTable& uplinks,
                                                      std::list<QSWPropertyItem>& items) const {
  // Covers just the switches that hold a session; others get no item.
  for (const auto& [sw, unused] : sessions_) BuildUplinkSpanProperty(sw, uplinks, items);
}

QSWPropertyItem MakeUplinkSpanItem(const std::string& hostSwitchId, const std::string& blob) {
  return switchsec::MakeQswItem(hostSwitchId, kQswUplinkSpan, blob);
}

QSWPropertyItem MakeMirrorDispatchItem(const std::string& hostSwitchId, bool on) {
  HAVLO_LOG(kLogInfo, "LLSPAN: switchid:%1, mirrorDispatch:%2", Outside(hostSwitchId), on);
  // The count constructor makes a value of exactly one byte, 1 or 0. A string built from the
  // literal for a zero byte would come out with length 0.
  return switchsec::MakeQswItem(hostSwitchId, kQswMirrorDispatch, std::string(1, on ? '\1' : '\0'));
}

QSWPropertyItem MakeLinkStateItem(bool up) {
  // The state travels as a word, unlike the dispatch flag's single byte, and the item carries no
  // host switch ID.
  return switchsec::MakeQswItem({}, kQswLinkState, switchsec::TextValue(up ? "up" : "down"));
}

}  // namespace Havlo::mirror
