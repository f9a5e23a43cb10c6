/*
 * Tracks which ports, logical switches and host switches each mirror session touches, and rebuilds
 * port property 81 from that. A session update first changes the tables, then calls
 * BuildPortMirrorProperty for the ports it affects, which reads the tables and fetches session
 * contents again through env_. That order matters, since a build before the table change would
 * yield the old mirroring. Logical local SPAN sessions also drive a per-host-switch dispatch flag,
 * which is sent at once and not placed in the entity update.
 */
#include "configapp/propconv/mirror/MirrorSessions.h"

#include <algorithm>

#include "configapp/propconv/mirror/UplinkSessions.h"
#include "runtime/Lane.h"
#include "runtime/Logger.h"

namespace Havlo::mirror {
namespace {

// Drops every occurrence of item; an absent item changes nothing.
void Remove(std::vector<std::string>& list, const std::string& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The callbacks capture this, so a context must not outlive the object it came from.
MirrorContext MirrorSessions::Context() {
  MirrorContext c;
  c.isKnownPort = [this](const std::string& p) { return env_.IsKnownPort(p); };
  c.mapPnic = [this](const std::string& h, std::string& s) { return env_.MapPnic(h, s); };
  return c;
}

// Gathers the port's sessions and targets, lets AssemblePortMirrorBlob merge them and puts the
// result into update. A false return leaves update untouched. The port must be known to the config
// cache, even when an empty value is asked for.
bool MirrorSessions::BuildPortMirrorProperty(const std::string& portId, QVSEntityUpdate& update, bool sendEmpty) {
  // With no session anywhere the port's own targets are all it could carry: without them its
  // blob is empty, which is not sent unless asked for.
  std::vector<MirrorTarget> targets;
  // True just when the targets alone decide the outcome; a port without them then returns before
  // the other lookups. In the remaining cases the targets are read near the end.
  const bool targetsRead =
      !sendEmpty && mirrorSessionPorts.empty() && rspanDstPortSessions.empty() && l3spanSessionSwitches.empty();
  if (targetsRead && !env_.GetMirrorTargets(portId, &targets)) return false;
  if (!env_.IsKnownPort(portId)) return false;
  PortMirrorInputs in;
  in.portId = portId;
  // The inputs hold pointers to these objects, so they must live until the blob is assembled.
  PortMirrorSession logical, rspanSrc, l3span, bySwitch;
  std::string l3spanOfPort;  // the L3SPAN session already applied through the port's own ID
  // Sessions are tried in ID order and the first that lists the port ends the search. That one
  // object may carry several of the properties, so each is asked for in turn.
  for (const auto& [session, ports] : mirrorSessionPorts) {
    if (!Contains(ports, portId)) continue;
    if (env_.GetSession(session, Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, &logical)) in.logicalPortSession = &logical;
    if (env_.GetSession(session, Prop::PMS_RSPAN_SRC_MIRROR_SESSION, &rspanSrc)) in.rspanSrcSession = &rspanSrc;
    if (env_.GetSession(session, Prop::PMS_L3SPAN_MIRROR_SESSION, &l3span)) {
      in.l3spanSession = &l3span;
      l3spanOfPort = session;
    }
    break;
  }
  std::vector<PortMirrorSession> dsts;
  auto dst = rspanDstPortSessions.find(portId);
  if (dst != rspanDstPortSessions.end()) {
    // The inputs keep pointers to elements of this vector. Reserving one slot per session stops it
    // from reallocating, which would leave the earlier pointers dangling.
    dsts.reserve(dst->second.size());
    for (const auto& session : dst->second) {
      dsts.emplace_back();
      if (env_.GetSession(session, Prop::PMS_RSPAN_DST_MIRROR_SESSION, &dsts.back())) {
        in.rspanDstSessions.push_back({session, &dsts.back()});
      }
    }
  }
  // The L3SPAN session of the port's logical switch applies whatever was built before it.
  const auto& byLsp = env_.Ports().get<portlist::ByLsp>();
  // With no L3SPAN switches stored, end() skips the port lookup altogether.
  auto entry = l3spanSessionSwitches.empty() ? byLsp.end() : byLsp.find(portId);
  if (entry != byLsp.end() && entry->vifType != kVifPyxnic) {
    for (const auto& [session, switches] : l3spanSessionSwitches) {
      // The comparison keeps a session that names both the port and its switch from being applied
      // twice. As above, the first match in ID order ends the search.
      if (session != l3spanOfPort && Contains(switches, entry->lswitchID) &&
          env_.GetSession(session, Prop::PMS_L3SPAN_MIRROR_SESSION, &bySwitch)) {
        in.l3spanBySwitch = &bySwitch;
        break;
      }
    }
  }
  // targetsRead short-circuits the call, so the targets are fetched once per build.
  if (targetsRead || env_.GetMirrorTargets(portId, &targets)) in.mirrorTargets = std::move(targets);

  const MirrorBlob blob = AssemblePortMirrorBlob(in, Context());
  // With sendEmpty the property goes out as an empty string, which takes the place of the value
  // sent while the port was mirrored.
  if (blob.Empty() && !sendEmpty) return false;
  env_.AddPortProperty(portId, {kPropPortMirror, blob.Empty() ? std::string() : blob.Serialize()}, update);
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
  return true;
}

bool MirrorSessions::HandleLSPMirrorTargetsUpdate(const std::string& portId, QVSEntityUpdate& update) {
  HAVLO_LOG(kLogDebug, "Mirror targets: Update for logical port [%1]", Outside(portId));
  // An empty value is asked for because the change may have removed the last thing that mirrored
  // the port.
  BuildPortMirrorProperty(portId, update, true);
  return true;
}

bool MirrorSessions::HandleSessionUpdate(uint32_t propType, const std::string& sessionId, uint32_t op,
                                         const std::string& rawValue, const PortMirrorSession& msg,
                                         QVSEntityUpdate& update) {
  // This first switch picks the log texts and turns away other property types before anything is
  // changed.
  const char* entry = nullptr;
  const char* empty = nullptr;
  switch (propType) {
    case Prop::PMS_LOGICAL_PORT_MIRROR_SESSION:
      entry = "Got logical port mirror session update";
      empty = "Property value cannot be empty for port mirroring";
      break;
    case Prop::PMS_RSPAN_SRC_MIRROR_SESSION:
      entry = "Got RMirror src logical port mirror session update";
      empty = "Property value cannot be empty for rspan src port mirroring";
      break;
    case Prop::PMS_RSPAN_DST_MIRROR_SESSION:
      entry = "Got RMirror dst logical port mirror session update";
      empty = "Property value cannot be empty for rspan dst port mirroring";
      break;
    case Prop::PMS_L3SPAN_MIRROR_SESSION:
      entry = "Got L3Span mirror session update";
      empty = "Property value cannot be empty for l3span port mirroring";
      break;
    default:
      return false;
  }
  HAVLO_LOG(kLogDebug, "%1", entry);
  // The check is on the raw value, not the parsed message, and covers deletes as well; a refused
  // update leaves the tables as they were.
  if (rawValue.empty()) {
    HAVLO_LOG(kLogError, "%1", empty).AddTag("errorCode:LCP00001");
    return false;
  }
  std::set<std::string> ports;
  switch (propType) {
    case Prop::PMS_LOGICAL_PORT_MIRROR_SESSION:
      for (const auto& e : msg.logicalPort) {
        // Unknown ports are not stored for this kind. RefreshLogicalPortMirrorSessions applies the
        // session again when such a port turns up.
        if (env_.IsKnownPort(e.sourcePortId)) ports.insert(e.sourcePortId);
      }
      UpdateLLSpanDispatch(sessionId, op, msg);
      UpdateMirrorSessionPorts(ports, sessionId, op, update, false);
      break;
    case Prop::PMS_RSPAN_SRC_MIRROR_SESSION:
      for (const auto& e : msg.rspanSrc) ports.insert(e.sourcePortId);
      UpdateMirrorSessionPorts(ports, sessionId, op, update, false);
      break;
    case Prop::PMS_RSPAN_DST_MIRROR_SESSION:
      for (const auto& e : msg.rspanDst) ports.insert(e.destinationPortId);
      // Tracking also maintains the reverse table from port to sessions, because a port can be the
      // destination of several RSPAN sessions at once.
      UpdateMirrorSessionPorts(ports, sessionId, op, update, true);
      break;
    // Just L3SPAN can reach this branch, as the first switch has returned for unhandled types.
    default: {
      std::set<std::string> switches;
      for (const auto& e : msg.l3span) {
        if (e.sourcePortId) ports.insert(*e.sourcePortId);
        if (e.sourceSwitchId) switches.insert(*e.sourceSwitchId);
      }
      // A port reached both by its own ID and through its switch is built twice. The second build
      // sees both tables updated, and its value replaces the first one in update.
      UpdateMirrorSessionPorts(ports, sessionId, op, update, false);
      UpdateL3SpanSessionSwitches(switches, sessionId, op, update);
    }
  }
  return true;
}

void MirrorSessions::UpdateMirrorSessionPorts(const std::set<std::string>& ports, const std::string& sessionId,
                                              uint32_t op, QVSEntityUpdate& update, bool track) {
  // Counted even if the new ports equal the old ones; a needless step costs a rebuild, while a
  // missed one would let a stale property pass as current.
  ++changes_;
  std::vector<std::string> removed;
  auto untrack = [this, &sessionId](const std::string& port) XAL_REQUIRES(processMutex) {
    auto it = rspanDstPortSessions.find(port);
    if (it == rspanDstPortSessions.end()) return;
    Remove(it->second, sessionId);
    // Ports without sessions leave the table, so its empty() test in BuildPortMirrorProperty stays
    // meaningful.
    if (it->second.empty()) rspanDstPortSessions.erase(it);
  };
  if (op == 1) {
    auto& stored = mirrorSessionPorts[sessionId];
    // Ports the session no longer names need a rebuild too. With A, B stored and B, C arriving,
    // removed is A, and B, C and A are rebuilt.
    for (const auto& p : stored) {
      if (ports.count(p) == 0) removed.push_back(p);
    }
    stored.assign(ports.begin(), ports.end());
    if (track) {
      for (const auto& p : removed) untrack(p);
      for (const auto& p : ports) {
        auto& sessions = rspanDstPortSessions[p];
        if (!Contains(sessions, sessionId)) sessions.push_back(sessionId);
      }
    }
  } else {
    // Any op other than 1 drops the session, and the ports to rebuild come from the message.
    removed.assign(ports.begin(), ports.end());
    mirrorSessionPorts.erase(sessionId);
    if (track) {
      for (const auto& p : removed) untrack(p);
    }
  }
  // The builds come last because they read the tables changed above.
  if (op == 1) {
    for (const auto& p : ports) BuildPortMirrorProperty(p, update, true);
  }
  for (const auto& p : removed) BuildPortMirrorProperty(p, update, true);
}

void MirrorSessions::UpdateL3SpanSessionSwitches(const std::set<std::string>& switches, const std::string& sessionId,
                                                 uint32_t op, QVSEntityUpdate& update) {
  ++changes_;
  // Old and new switches both count: if a session moves from S1 to S2, ports on S1 must lose the
  // mirroring and ports on S2 gain it.
  std::set<std::string> affected(switches.begin(), switches.end());
  if (op == 1) {
    auto& stored = l3spanSessionSwitches[sessionId];
    for (const auto& s : stored) affected.insert(s);
    stored.assign(switches.begin(), switches.end());
  } else {
    l3spanSessionSwitches.erase(sessionId);
  }
  for (const auto& port : env_.Ports().get<portlist::ByVif>()) {
    // BuildPortMirrorProperty leaves these ports out of the switch lookup as well, so a rebuild
    // would bring them nothing from this session.
    if (port.vifType == kVifPyxnic) {
      HAVLO_LOG(kLogInfo, "skip pyxnic for L3SPAN");
      continue;
    }
    if (affected.count(port.lswitchID) != 0) BuildPortMirrorProperty(port.lspID, update, true);
  }
}

bool MirrorSessions::RefreshLogicalPortMirrorSessions(const std::string& portId) {
  std::vector<std::pair<std::string, PortMirrorSession>> sessions;
  if (!env_.QuerySessions(Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, &sessions)) {
    HAVLO_LOG(kLogDebug, "PMS_LOGICAL_PORT_MIRROR_SESSION property doesn't exist!");
    return true;
  }
  for (const auto& [id, msg] : sessions) {
    const bool names = std::any_of(msg.logicalPort.begin(), msg.logicalPort.end(), [&portId](const auto& e) {
      return e.sourcePortId == portId || e.destinationPortId == portId;
    });
    if (!names) continue;
    // The sessions' tables change and their updates go out.
    if (lane::Defer()) return true;
    // A fresh update per session keeps one session's entities out of the next one's message.
    QVSEntityUpdate update;
    // The stored value is not empty: it parsed into a session with entries.
    if (HandleSessionUpdate(Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, id, 1, "stored", msg, update)) env_.SendEntityUpdate(update);
  }
  return true;
}

// Decides whether the host switch needs mirror dispatch: it does when a destination is local and
// some source is not. The flag of the first entry decides for the whole session.
void MirrorSessions::UpdateLLSpanDispatch(const std::string& sessionId, uint32_t op, const PortMirrorSession& msg) {
  if (msg.logicalPort.empty() || !msg.logicalPort.front().logicalLspan) return;
  bool allSourcesLocal = true, dstLocal = false, localExists = false, exist = false;
  std::string localPort;
  for (const auto& e : msg.logicalPort) {
    if (env_.IsKnownPort(e.sourcePortId)) {
      localPort = e.sourcePortId;
      localExists = true;
    } else {
      allSourcesLocal = false;
    }
    if (env_.IsKnownPort(e.destinationPortId)) {
      localPort = e.destinationPortId;
      dstLocal = localExists = true;
    }
    // Take A to D and B to D, with A and D known here and B not. The first entry sets dstLocal,
    // the second clears allSourcesLocal, and exist becomes true.
    if (dstLocal && !allSourcesLocal) {
      exist = true;
      break;
    }
  }
  HAVLO_LOG(kLogInfo, "LLSPAN: srcLocalPort:%1, dstLocalPort:%2, existLocalPort:%3, exist:%4", allSourcesLocal,
            dstLocal, localExists, exist);
  // With no local port there is no way to look up the host switch, so it is found through the
  // table. The loop must stop after the call, as its current entry may be gone.
  if (!localExists) {
    for (const auto& [sw, sessions] : mirrorDispatchSwitches) {
      if (Contains(sessions, sessionId)) {
        const std::string hs = sw;  // the call may erase the entry
        UpdateMirrorDispatchSwitch(hs, sessionId, 2, true);
        break;
      }
    }
    return;
  }
  const auto& byLsp = env_.Ports().get<portlist::ByLsp>();
  auto it = byLsp.find(localPort);
  // A local port that is not in the connected list gives no host switch, and the dispatch state
  // stays as it is.
  if (it != byLsp.end()) UpdateMirrorDispatchSwitch(it->hostSwitchID, sessionId, op, exist);
}

// Adds or removes one session for a host switch. Adding takes add with an op other than 2; add
// with op 2, or an update without add, removes the session; op 2 without add does nothing.
void MirrorSessions::UpdateMirrorDispatchSwitch(const std::string& hostSwitchId, const std::string& sessionId,
                                                uint32_t op, bool add) {
  if (!add && op == 2) return;
  const bool on = add && op != 2;
  auto it = mirrorDispatchSwitches.find(hostSwitchId);
  if (it == mirrorDispatchSwitches.end()) {
    if (on) {
      mirrorDispatchSwitches[hostSwitchId].push_back(sessionId);
      SendMirrorDispatchUpdate(hostSwitchId, true);
    }
    return;
  }
  if (Contains(it->second, sessionId)) {
    // The session is already listed, so the flag is sent again without storing a second entry.
    if (on) {
      SendMirrorDispatchUpdate(hostSwitchId, true);
      return;
    }
    Remove(it->second, sessionId);
    // The flag goes off with the last session: removing S1 from S1, S2 sends nothing. Erasing the
    // empty entry matters because AppendMirrorDispatchProperties reports each remaining key as on.
    if (it->second.empty()) {
      mirrorDispatchSwitches.erase(it);
      SendMirrorDispatchUpdate(hostSwitchId, false);
    }
    return;
  }
  if (on) {
    it->second.push_back(sessionId);
    SendMirrorDispatchUpdate(hostSwitchId, true);
  }
}

void MirrorSessions::SendMirrorDispatchUpdate(const std::string& hostSwitchId, bool on) {
  std::list<QSWPropertyItem> items;
  items.push_back(MakeMirrorDispatchItem(hostSwitchId, on));
  env_.SendSwitchProperties(on ? kcp::kOpUpdate : kcp::kOpDelete, items);
}

void MirrorSessions::AppendMirrorDispatchProperties(std::list<QSWPropertyItem>& items) const {
  for (const auto& [sw, unused] : mirrorDispatchSwitches) items.push_back(MakeMirrorDispatchItem(sw, true));
}

}  // namespace Havlo::mirror
