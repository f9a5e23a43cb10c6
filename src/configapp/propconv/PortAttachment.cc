// Port attachment and state: resolving a logical port to its datapath entity and the handlers
// of the port's switch, attachment, admin state, address bindings and external-address binding.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/PortProperties.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "runtime/Lane.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using portlist::ByLsp;
using portlist::ByPort;
using portlist::ByVif;
using portlist::ByVifKey;

namespace {

bool PropertyLess(const KCPProperty& a, const KCPProperty& b) {
  return a.type != b.type ? a.type < b.type : a.value < b.value;
}

// Moves the elements of `from` into `into`, both taken as ordered by (type, value).
void MergeProperties(std::list<KCPProperty>& into, std::list<KCPProperty>& from) {
  auto pos = into.begin();
  while (!from.empty()) {
    while (pos != into.end() && !PropertyLess(from.front(), *pos)) ++pos;
    into.splice(pos, from, from.begin());
  }
}

bool IsQVPortNumber(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Whether a port's extra configs (a LogSwitchPortConfigMsg value) hold one of the keys. A key
// the value holds stands in its bytes as it is: a value without any is not parsed.
bool PortHasExtraConfigKey(const std::string& value, std::initializer_list<const char*> keys) {
  if (std::none_of(keys.begin(), keys.end(),
                   [&value](const char* k) { return value.find(k) != std::string::npos; }))
    return false;
  db::LogSwitchPortConfigMsg port;
  if (!port.ParseFromString(value)) return false;
  for (const auto& kv : port.extra_configs())
    for (const char* k : keys)
      if (kv.key() == k) return true;
  return false;
}

}  // namespace

// Whether the port's extra configs hold one of the keys (read in place).
bool QVSPropConvertor::PortHasExtraConfig(const std::string& lspId, std::initializer_list<const char*> keys) {
  uint64_t hi, lo;
  if (!ParseUuidText(lspId, hi, lo)) return false;
  const std::string* value = FindDesired(Uuid(hi, lo), Prop::LSP_EXTRA_CONFIGS);
  return value != nullptr && PortHasExtraConfigKey(*value, keys);
}

bool QVSPropConvertor::IsServiceInsertionPort(const std::string& lspId) {
  return PortHasExtraConfig(lspId, {kExtraConfigGvmKey, kExtraConfigSvmKey});
}

bool QVSPropConvertor::IsServiceInsertionValue(const std::string& value) {
  return PortHasExtraConfigKey(value, {kExtraConfigGvmKey, kExtraConfigSvmKey});
}

bool QVSPropConvertor::IsNestedTNPort(const std::string& lspId) {
  return PortHasExtraConfig(lspId, {kExtraConfigNestedTnKey});
}

bool QVSPropConvertor::ShouldSkipGlobalProfile(const std::string& lspId) {
  std::string value;
  if (!GetDesired(lspId, Prop::LSP_ATTACHMENT, &value)) {
    HAVLO_LOG(kLogTrace, "Skip unready port %1", Outside(lspId));
    return true;
  }
  if (IsServiceInsertionPort(lspId)) {
    HAVLO_LOG(kLogInfo, "Global profile skip SI port %1", Outside(lspId));
    return true;
  }
  if (IsNestedTNPort(lspId)) {
    HAVLO_LOG(kLogInfo, "Global profile skip Edge port %1", Outside(lspId));
    return true;
  }
  if (IsLbServicePort(lspId)) {
    HAVLO_LOG(kLogInfo, "Global profile skip VPC Service VM port %1", Outside(lspId));
    return true;
  }
  if (cifConfig->IsKnownLattixPort(lspId)) {
    HAVLO_LOG(kLogInfo, "Global profile skip lattix port %1", Outside(lspId));
    return true;
  }
  return false;
}

std::string QVSPropConvertor::GetPortInfo(const std::string& portKey) {
  PortInfoMemo* memo = Scratch().portInfoMemo;
  if (memo != nullptr && *memo->portKey != portKey) memo = nullptr;
  if (memo != nullptr && memo->vif) return *memo->vif;
  const bool inPass = batchPass_.open != 0 || resyncPass_.open != 0;
  PassPortInfo& last = Scratch().passPortInfo;
  if (inPass && last.batch == batchPass_.open && last.resync == resyncPass_.open &&
      last.listChanges == portList.Changes() && last.portKey == portKey) {
    if (memo != nullptr) memo->vif = last.vif;
    return last.vif;
  }
  uint64_t hi, lo;
  const bool isUuid = ParseUuidText(portKey, hi, lo);
  const std::string* value = !isUuid                               ? nullptr
                             : memo != nullptr && memo->attachmentRead ? memo->attachment
                                                                       : FindDesired(Uuid(hi, lo), Prop::LSP_ATTACHMENT);
  if (value != nullptr) {
    db::LogSwitchPortConfigMsg local;
    const db::LogSwitchPortConfigMsg& port = ParsePortValue(PortValueParses::kAttachment, *value, local);
    if (!port.has_attachment()) return {};
    const auto& att = port.attachment().vif();
    if (!att.has_vif_id() || att.vif_id().empty()) {
      HAVLO_LOG(kLogError, "The port info %1 doesn't have VIF ID", Outside(portKey));
      return {};
    }
    const LogSwitchPortInfo* it = memo != nullptr && memo->record != nullptr &&
                                          memo->recordChanges == portList.Changes() &&
                                          memo->record->vifID == att.vif_id()
                                      ? memo->record
                                      : nullptr;
    if (it == nullptr) {
      const auto& byVif = portList.get<ByVifKey>();
      auto found = byVif.find(att.vif_id());
      if (found == byVif.end()) {
        HAVLO_LOG(kLogError, "The port info %1(VIF %2) hasn't been connected", Outside(portKey),
                  Outside(att.vif_id()));
        return {};
      }
      it = &*found;
    }
    if (att.has_port_id() && !att.port_id().empty()) {
      if (it->portID != att.port_id()) {
        HAVLO_LOG(kLogError, "The VIF info %1 doesn't match. (LSPID %2 QVPort %3) and (QVPort %4)", Outside(att.vif_id()),
                  Outside(portKey), Outside(att.port_id()), Outside(it->portID.str()));
        return {};
      }
    } else if (it->portID != portKey) {
      HAVLO_LOG(kLogError, "The VIF info %1 doesn't match. (QVPort %2) and (LSP %3)", Outside(att.vif_id()), Outside(it->portID.str()),
                Outside(portKey));
      return {};
    }
    if (memo != nullptr) memo->vif = att.vif_id();
    if (inPass) {
      last.batch = batchPass_.open;
      last.resync = resyncPass_.open;
      last.listChanges = portList.Changes();
      last.portKey.assign(portKey);
      last.vif.assign(att.vif_id());
    }
    return att.vif_id();
  }
  // A logical port the config cache holds no attachment for, while the port list still links it
  // to a VIF (its removal is being applied: the cache drops every property of a deleted port
  // before the records reach the converter, and its switch ID comes before its attachment):
  // its entity is still named by that VIF, which is where its properties are.
  if (isUuid) {
    if (const LogSwitchPortInfo* r = RecordOfLsp(UuidText(hi, lo))) return r->vifID;
  }
  // A port without attachment is known by its datapath port ID: a QVPort number, an SPF, a
  // container-channel or a child segment port.
  if (!isUuid && !IsQVPortNumber(portKey) && !IsSpfPort(portKey) && !IsLattixPort(portKey, std::string()) &&
      !cifConfig->IsChildSegmentPort(portKey))
    return {};
  const auto& byPort = portList.get<ByPort>();
  if (byPort.find(portKey) == byPort.end()) return {};
  HAVLO_LOG(kLogDebug, "The port info %1 doesn't have VIF attachment", Outside(portKey));
  return portKey;
}

void QVSPropConvertor::GetPortInfoByLSP(const std::string& portKey, KCPPropertyList& list,
                                        std::map<std::string, QVSEntity>& entities) {
  const std::string id = GetPortInfo(portKey);
  if (id.empty()) return;
  auto it = entities.find(id);
  if (it != entities.end()) {
    MergeProperties(it->second.props, list);
  } else {
    entities.emplace(id, QVSEntity{std::move(list), 0});
    list.clear();
  }
}

void QVSPropConvertor::AppendPortProperties(const std::string& portKey, const KCPPropertyList& list,
                                            std::map<std::string, QVSEntity>& entities) {
  const std::string id = GetPortInfo(portKey);
  if (id.empty()) return;
  auto& props = entities[id].props;
  props.insert(props.end(), list.begin(), list.end());
}

void QVSPropConvertor::MovePortProperties(const std::string& portKey, KCPPropertyList& list,
                                          std::map<std::string, QVSEntity>& entities) {
  const std::string id = GetPortInfo(portKey);
  if (id.empty()) return;
  auto& props = entities[id].props;
  props.splice(props.end(), list);
}

bool QVSPropConvertor::HandleLSPSwitchIdUpdate(const Uuid& id, const Operation& op, const PropertyType& /*type*/,
                                               const std::string& value, QVSEntityUpdate& out) {
  db::LogSwitchPortConfigMsg local;
  return HandleLSPSwitchId(id, op, ParsePortValue(PortValueParses::kSwitchId, value, local), out, true);
}

bool QVSPropConvertor::HandleLSPSwitchId(const Uuid& id, const Operation& op,
                                         const db::LogSwitchPortConfigMsg& port, QVSEntityUpdate& out,
                                         bool record) {
  PortSwitchJoin join;
  if (!ApplyLSPSwitchId(id, op, port, join)) return false;
  if (record) NoteSwitchChange(join, op);
  SendSwitchLeave(join);
  return BuildLSPropertiesForPort(join.portKey, join.switchId, op, out, join.joined);
}

void QVSPropConvertor::NoteSwitchChange(const PortSwitchJoin& join, const Operation& op) {
  if (join.joined || op == OPERATION_DELETE) switchChanged_.push_back(join.portKey);
}

void QVSPropConvertor::SendSwitchLeave(const PortSwitchJoin& join) {
  uint64_t hi, lo;
  if (!join.left.Uuid(hi, lo)) return;
  // What the former switch gave the port goes as its switch-ID delete takes it; the block state
  // is the new switch's (the unblock pass builds it).
  QVSEntityUpdate leave;
  if (BuildLSProperties(join.portKey, Uuid(hi, lo), OPERATION_DELETE, leave, false, LsBuild::kAll, true)) {
    if (kcpConvertor.SendQVSEntityUpdate(leave)) {
      HAVLO_LOG(kLogDebug, "QvsPropConvertor sent msg to data plane");
    }
  }
}

bool QVSPropConvertor::ApplyLSPSwitchId(const Uuid& id, const Operation& op, const std::string& value,
                                        PortSwitchJoin& join) {
  db::LogSwitchPortConfigMsg local;
  return ApplyLSPSwitchId(id, op, ParsePortValue(PortValueParses::kSwitchId, value, local), join);
}

bool QVSPropConvertor::ApplyLSPSwitchId(const Uuid& id, const Operation& op, const db::LogSwitchPortConfigMsg& port,
                                        PortSwitchJoin& join) {
  HAVLO_LOG(kLogDebug, "Handle LSP switch ID update message %1", Outside(port.ShortDebugString()));
  // The port of the record being dispatched was looked up by its text then; the lookup holds
  // while the list keeps its records.
  const LastObject& last = lastObject_;
  const bool found = KnowsRecordOf(id);
  std::string text;
  if (!found) text = id.ToString();
  const std::string& p = found ? last.text : text;
  const Uuid switchId(port.switch_id());
  // The record's switch is compared by value (a port that stays where it is: a resync, a batch
  // restating it); the switch's text is made where it is written or logged.
  const auto onSwitch = [&switchId](const PortListText& t) { return t.IsUuid(switchId.high, switchId.low); };
  auto& byLsp = portList.get<ByLsp>();
  const LogSwitchPortInfo* record = found ? last.record : BuildRecordOfLsp(p);
  // A port whose attachment names another VIF than the record's moves to that VIF first.
  if (record != nullptr) {
    switch (ReattachIfMoved(id, p, *record)) {
      case Reattach::kDeferred:
        return false;
      case Reattach::kDone:
        record = RecordOfLsp(p);
        break;
      case Reattach::kNone:
        break;
    }
  }
  auto r = record != nullptr ? byLsp.iterator_to(*record) : byLsp.end();
  bool joined = false;  // the record took the switch now (connection and resync find it set)
  PortListText left;    // the switch it moved from
  if (op == OPERATION_DELETE) {
    const PortListText s(switchId.ToString());
    if (r == byLsp.end()) {
      HAVLO_LOG(kLogInfo, "Logical port [%1] has been removed from switch [%2]", Outside(p), Outside(s.str()));
      return false;
    }
    if (!onSwitch(r->lswitchID)) {
      HAVLO_LOG(kLogDebug, "logical port [%1] is in logical switch [%2], not in switch [%3]", Outside(p),
                Outside(r->lswitchID.str()), Outside(s.str()));
      return false;
    }
    if (lane::Defer()) return false;
    UpdateChildPortsByParent(r->vifType, r->vifID, r->portID, s, OPERATION_DELETE, false);
    if (SwitchKnown(switchId)) {
      byLsp.SetSwitch(r, PortListText());
    } else {
      // The switch goes in this batch too, its removal records after the port's: the record
      // stays on it for them (they delete what it gave the port) until the batch's end.
      leavingGoneSwitch_.emplace_back(r->vifID, s);
    }
    HAVLO_LOG(kLogInfo, "Delete port [%1] property switch [%2]", Outside(p), Outside(s.str()));
  } else {
    if (r == byLsp.end()) {
      HAVLO_LOG(kLogDebug, "Cannot find logical port [%1] for property switch [%2] update", Outside(p), Outside(switchId.ToString()));
      return false;
    }
    // A port on another switch moves: it leaves that one as a switch-ID delete of it would
    // (its child ports go, its properties are deleted) and joins this one.
    joined = r->lswitchID.empty() || !onSwitch(r->lswitchID);
    if (joined) {
      if (lane::Defer()) return false;
      const PortListText s(switchId.ToString());
      if (!r->lswitchID.empty()) {
        left = r->lswitchID;
        HAVLO_LOG(kLogInfo, "Move logical port [%1] from switch [%2] to switch [%3]", Outside(p), Outside(left.str()),
                  Outside(s.str()));
        UpdateChildPortsByParent(r->vifType, r->vifID, r->portID, left, OPERATION_DELETE, false);
      }
      byLsp.SetSwitch(r, s);
      UpdateChildPortsByParent(r->vifType, r->vifID, r->portID, s, OPERATION_UPDATE, false);
    }
    HAVLO_LOG(kLogDebug, "Update logical port [%1] property logical switch [%2]", Outside(p), Outside(switchId.ToString()));
  }
  join = {p, switchId, joined, &*r, std::move(left)};
  return true;
}

bool QVSPropConvertor::SwitchKnown(const Uuid& switchId) {
  std::string value;
  return std::any_of(std::begin(kSwitchPropertyOrder), std::end(kSwitchPropertyOrder),
                     [&](PropertyType type) XAL_REQUIRES(processMutex) { return GetSwitchDesired(switchId, type, &value); });
}

void QVSPropConvertor::EndGoneSwitchLeaves() {
  auto& byVif = portList.get<ByVifKey>();
  for (const auto& [vif, sw] : leavingGoneSwitch_) {
    auto it = byVif.find(vif);
    uint64_t hi, lo;
    if (it != byVif.end() && it->lswitchID == sw && sw.Uuid(hi, lo) && !SwitchKnown(Uuid(hi, lo)))
      byVif.SetSwitch(it, PortListText());
  }
  leavingGoneSwitch_.clear();
}

const LogSwitchPortInfo* QVSPropConvertor::BuildRecordOfLsp(const std::string& lspText) {
  PortInfoMemo* memo = Scratch().portInfoMemo;
  if (memo == nullptr || *memo->portKey != lspText) return RecordOfLsp(lspText);
  // The builder's record is the lookup's answer when it holds the text and no other does.
  if (memo->record != nullptr && memo->recordChanges == portList.Changes() && portList.LspTextsUnique() &&
      memo->record->lspID == lspText)
    return memo->record;
  if (!memo->lspRead || memo->lspChanges != portList.Changes()) {
    memo->lspRecord = RecordOfLsp(lspText);
    memo->lspChanges = portList.Changes();
    memo->lspRead = true;
  }
  return memo->lspRecord;
}

bool QVSPropConvertor::BuildLSPropertiesForPort(const std::string& portKey, const Uuid& switchId, const Operation& op,
                                                QVSEntityUpdate& update, bool joined) {
  return BuildLSProperties(portKey, switchId, op, update, joined, LsBuild::kAll);
}

bool QVSPropConvertor::BuildLSProperties(const std::string& portKey, const Uuid& switchId, const Operation& op,
                                         QVSEntityUpdate& update, bool joined, LsBuild part, bool leaving) {
  uint64_t hi, lo;
  const bool logical = ParseUuidText(portKey, hi, lo);
  if (part == LsBuild::kEffectsOnly) {
    // What building leaves behind: the switch's extra configs recorded for the port, the
    // logical port mirror sessions applied again.
    std::string value;
    KCPPropertyList unused;
    if (extraConfigAccess_.buildForPort && GetSwitchDesired(switchId, Prop::LS_EXTRA_CONFIGS, &value))
      BuildLSPropertyForPort(portKey, switchId, op, Prop::LS_EXTRA_CONFIGS, value, unused);
    if (op == OPERATION_UPDATE && logical && portMirrorHooks_.refreshSessions) portMirrorHooks_.refreshSessions(portKey);
    return false;
  }
  KCPPropertyList all;
  // On an UPDATE in a pass, what the switch gives all its ports is built for the first of them
  // (each debug line names the port: at that level every port is built).
  SwitchReadSlots* slots = op == OPERATION_UPDATE && Logger::logLevel.load(std::memory_order_relaxed) <
                                                         static_cast<int32_t>(kLogDebug)
                               ? SwitchSlots(switchId)
                               : nullptr;
  std::string extra;
  bool hasExtra = false;
  if (slots != nullptr && slots->forPorts) {
    const SwitchPortProps& shared = *slots->forPorts;
    all.assign(shared.props.begin(), shared.props.end());
    if (shared.noSegment) {
      HAVLO_LOG(kLogInfo, "Remove vlan or vni, block port [%1]", Outside(portKey));
    }
    if (shared.adminDown) {
      HAVLO_LOG(kLogInfo, "LS admin state down, block port [%1]", Outside(portKey));
    }
    hasExtra = GetSwitchDesired(switchId, Prop::LS_EXTRA_CONFIGS, &extra);
  } else {
    constexpr size_t kTypes = std::size(kSwitchPropertyOrder);
    std::array<std::optional<std::string>, kTypes> values;
    bool known = false;  // the cache holds the switch (a deleted one gives nothing)
    for (size_t i = 0; i < kTypes; ++i) {
      std::string value;
      if (!GetSwitchDesired(switchId, kSwitchPropertyOrder[i], &value)) continue;
      if (kSwitchPropertyOrder[i] == Prop::LS_EXTRA_CONFIGS) {
        extra = std::move(value);
        hasExtra = true;
      } else {
        values[i] = std::move(value);
      }
      known = true;
    }
    SwitchPortProps shared;
    for (size_t i = 0; i < kTypes; ++i) {
      const PropertyType type = kSwitchPropertyOrder[i];
      KCPPropertyList fresh;
      bool built = false;
      if (values[i]) {
        built = BuildLSPropertyForPort(portKey, switchId, op, type, *values[i], fresh);
        if (type == Prop::LS_ADMIN_STATE_UP) shared.adminDown = built;
      } else if (type == Prop::LS_VLAN_TRUNK && known) {
        // A switch without trunk gives a joining port the zero VLAN record; a leaving port loses it.
        built = BuildLSPropertyForPort(portKey, switchId, OPERATION_DELETE, type, std::string(), fresh);
        shared.noSegment = std::any_of(fresh.begin(), fresh.end(),
                                       [](const KCPProperty& p) { return p.type == portprop::kBlock; });
      }
      if (built) MergeProperties(all, fresh);
    }
    if (slots != nullptr) {
      shared.props.assign(all.begin(), all.end());
      slots->forPorts = std::move(shared);
    }
  }
  // The extra configs the switch gives a port depend on the port's own.
  if (hasExtra) {
    KCPPropertyList fresh;
    if (BuildLSPropertyForPort(portKey, switchId, op, Prop::LS_EXTRA_CONFIGS, extra, fresh)) MergeProperties(all, fresh);
  }
  // The port's mirroring follows its switch (an L3SPAN session of the switch); the logical
  // port mirror sessions naming it are applied again, each sent by itself. Only logical ports
  // (UUID keys) are mirrored.
  bool mirrored = false;
  if (op == OPERATION_UPDATE && logical) {
    if (portMirrorHooks_.build) {
      mirrored = portMirrorHooks_.build(portKey, update, joined);
      NoteMirrorBuilt(portKey, switchId, update);
    }
    if (part == LsBuild::kAll && portMirrorHooks_.refreshSessions) portMirrorHooks_.refreshSessions(portKey);
  }
  if (op == OPERATION_DELETE) {
    QVSEntityUpdate blocks;
    MoveBlocksOutOfDelete(portKey, all, blocks);
    if (!leaving) SendPortBlocks(blocks);
  }
  if (all.empty()) return mirrored;
  GetPortInfoByLSP(portKey, all, update.entities);
  update.entityType = 1;
  update.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

void QVSPropConvertor::NoteMirrorBuilt(const std::string& portKey, const Uuid& switchId, const QVSEntityUpdate& update) {
  PortInfoMemo* memo = Scratch().portInfoMemo;
  if (memo == nullptr || !portMirrorHooks_.changes || *memo->portKey != portKey) return;
  const LogSwitchPortInfo* record = BuildRecordOfLsp(portKey);
  // The record's switch is compared by value (its text is not read): noted only when it is the
  // switch built for.
  PortListText sw(switchId.ToString());
  if (record != nullptr && !(record->lswitchID == sw)) return;
  memo->mirrorInto = &update;
  memo->mirrorChanges = portMirrorHooks_.changes();
  memo->mirrorListChanges = portList.Changes();
  memo->mirrorRecord = record;
  memo->mirrorSwitch = std::move(sw);
}

bool QVSPropConvertor::MirrorBuiltInto(const std::string& portKey, const QVSEntityUpdate& update) const {
  const PortInfoMemo* memo = Scratch().portInfoMemo;
  if (memo == nullptr || memo->mirrorInto != &update || *memo->portKey != portKey) return false;
  // The build reads the port's record (its switch and VIF type) and the sessions' tables.
  if (portMirrorHooks_.changes() != memo->mirrorChanges || portList.Changes() != memo->mirrorListChanges) return false;
  return memo->mirrorRecord == nullptr || memo->mirrorRecord->lswitchID == memo->mirrorSwitch;
}

bool QVSPropConvertor::HandleLSPAttachmentUpdate(const Uuid& id, const Operation& op, const PropertyType& /*type*/,
                                                 const std::string& value, QVSEntityUpdate& out) {
  HAVLO_LOG(kLogDebug, "Get logical switch port attachment update message");
  db::LogSwitchPortConfigMsg local;
  const db::LogSwitchPortConfigMsg& port = ParsePortValue(PortValueParses::kAttachment, value, local);
  if (!port.has_attachment()) {
    HAVLO_LOG(kLogDebug, "No vif attachment, ignore other update");
    return false;
  }
  const auto& att = port.attachment().vif();
  const std::string p = id.ToString();
  if (op == OPERATION_DELETE) {
    if (lane::Defer()) return false;
    if (att.vif_type() == 2) {
      HAVLO_LOG(kLogDebug, "Get VIF[%1] detachment message", Outside(att.vif_id()));
      cifConfig->DeleteLattixPortForVIFLSPDetachment(att.vif_id());
    }
    return false;
  }
  // Copied: the whole build below parses the port's values afresh.
  const db::LogSwitchPortVifAttachmentMsg vif = att;
  const AttachmentLink link = LinkAttachment(p, vif);
  if (link.deferred || link.refused) return false;
  // Container interfaces: their tables change and their messages go out.
  if ((att.vif_type() == 3 || att.vif_type() == 2) && lane::Defer()) return false;
  if (att.vif_type() == 3) {
    HandleCIFAttachment(id, port.attachment());
    return false;
  }
  if (att.vif_type() == 2) {
    KCPPropertyList list = {{portprop::kContainerChannel, portprop::TextValue("bool:match:1")}};
    GetPortInfoByLSP(p, list, out.entities);
    out.entityType = 1;
    out.op = kcp::kOpUpdate;
    cifConfig->AddLattixPortForVIFLSPAttachment(att.vif_id(), p);
    return true;
  }
  // The VIF that takes the port receives its whole property set here, as on connection.
  return link.takerType && BuildPortPropertyUpdate(p, *link.takerType, OPERATION_UPDATE, out);
}

void QVSPropConvertor::HandleCIFAttachment(const Uuid& id, const db::LogSwitchPortAttachmentMsg& attachment) {
  db::UuidMsg lsp;
  lsp.set_hi(id.high);
  lsp.set_lo(id.low);
  std::string value;
  db::LogSwitchPortConfigMsg config;
  if (GetDesired(id, Prop::LSP_ADDRESS_BINDINGS, &value) && config.ParseFromString(value)) {
    cifConfig->HandleCIFUpdateMsg(lsp, attachment, config);
    return;
  }
  HAVLO_LOG(kLogDebug, "LSP %1 address binding not set yet", Outside(id.ToString()));
  // A CIF of a switch of type 5 goes without address bindings (its switch-ID message holds none).
  if (!GetDesired(id, Prop::LSP_SWITCH_ID, &value) || !config.ParseFromString(value) || !config.has_switch_id())
    return;
  std::string typeValue;
  db::LogSwitchConfigMsg ls;
  if (!GetSwitchDesired(Uuid(config.switch_id()), Prop::LS_TYPE, &typeValue) || !ls.ParseFromString(typeValue) ||
      !ls.has_type() || ls.type() != 5)
    return;
  cifConfig->HandleCIFUpdateMsg(lsp, attachment, config);
}

namespace {

// A VIF attachment that is no container's (container-channel VIFs and container interfaces
// keep their own tables).
bool PlainVifAttachment(const db::LogSwitchPortVifAttachmentMsg& att) {
  return att.has_vif_id() && !att.vif_id().empty() && att.vif_type() != 2 && att.vif_type() != 3;
}

}  // namespace

QVSPropConvertor::AttachmentLink QVSPropConvertor::LinkAttachment(const std::string& p,
                                                                  const db::LogSwitchPortVifAttachmentMsg& att) {
  AttachmentLink link;
  if (!att.has_vif_id()) return link;
  const std::string& vif = att.vif_id();
  const PortListText vifKey(vif);
  const PortListText portKey(p);
  const bool plain = PlainVifAttachment(att);
  if (plain) {
    // Records that held the port for another VIF: its attachment moved.
    std::vector<const LogSwitchPortInfo*> former;
    const auto range = portList.get<ByLsp>().equal_range(portKey);
    for (auto it = range.first; it != range.second; ++it)
      if (!(it->vifID == vifKey)) former.push_back(&*it);
    if (!former.empty()) {
      if (lane::Defer()) {
        link.deferred = true;
        return link;
      }
      for (const LogSwitchPortInfo* r : former) LeavePort(*r, p, vif);
      link.left = true;
    }
  }
  auto& byVif = portList.get<ByVifKey>();
  auto it = byVif.find(vifKey);
  if (it == byVif.end()) return link;
  if (att.has_port_id()) {
    if (it->portID != att.port_id()) {
      HAVLO_LOG(kLogError, "Mis-match for qvport ID %1 to %2", Outside(it->portID.str()), Outside(att.port_id()));
      link.refused = true;
      return link;
    }
  } else if (!plain || !(it->portID == portKey)) {
    // A VIF named by another port's id is none of this port's.
    return link;
  }
  // A new lspID re-indexes the list. A lane leaves the answers kept for the record: they
  // follow the attachment, which the cache holds as they read it while the lanes run.
  const bool relink = !(it->lspID == portKey);
  if (relink && lane::Defer()) {
    link.deferred = true;
    return link;
  }
  if (!lane::OnLane()) {
    // They are no keys of the list.
    it->attachedWithSwitch = {};
    it->hasAttachment = {};
  }
  if (relink) {
    byVif.modify(it, [&](LogSwitchPortInfo& e) { e.lspID = portKey; });
    it->sentDigest = 0;
  }
  if (att.has_port_id()) {
    HAVLO_LOG(kLogDebug, "Update QVPortID %1 for LSP %2", Outside(att.port_id()), Outside(p));
  }
  // The port's properties went to the VIF that held it: the one taking it has none of them.
  if (relink || link.left) link.takerType = it->vifType;
  return link;
}

void QVSPropConvertor::LeavePort(const LogSwitchPortInfo& r, const std::string& p, const std::string& taker) {
  const LogSwitchPortInfo was = r;
  HAVLO_LOG(kLogInfo, "Logical port [%1] leaves VIF [%2]: its attachment names VIF [%3]", Outside(p),
            Outside(was.vifID.str()), Outside(taker));
  auto& byLsp = portList.get<ByLsp>();
  if (!was.lswitchID.empty()) {
    UpdateChildPortsByParent(was.vifType, was.vifID, was.portID, was.lswitchID, OPERATION_DELETE, false);
    byLsp.SetSwitch(byLsp.iterator_to(r), PortListText());
  }
  // From here the record holds no port: lookups of the port find the VIF that takes it.
  byLsp.modify(byLsp.iterator_to(r), [](LogSwitchPortInfo& e) {
    e.lspID = PortLspText();
    e.attachedWithSwitch = {};
    e.hasAttachment = {};
    e.sentDigest = 0;
  });
  // The port's key names the taker now: what the VIF holds of the port is named by the VIF. The
  // block goes first, as an UPDATE of its own (a DELETE would remove it).
  const PortInfoScope held(*this, p, was.vifID);
  QVSEntityUpdate block;
  KCPPropertyList blocked = {{portprop::kBlock, portprop::BoolValue(true)}};
  MovePortProperties(p, blocked, block.entities);
  SendPortBlocks(block);
  uint64_t hi, lo;
  if (!was.lswitchID.Uuid(hi, lo)) return;
  QVSEntityUpdate leave;
  if (BuildLSProperties(p, Uuid(hi, lo), OPERATION_DELETE, leave, false, LsBuild::kAll, true) &&
      kcpConvertor.SendQVSEntityUpdate(leave)) {
    HAVLO_LOG(kLogDebug, "QvsPropConvertor sent msg to data plane");
  }
}

QVSPropConvertor::Reattach QVSPropConvertor::ReattachIfMoved(const Uuid& id, const std::string& p,
                                                             const LogSwitchPortInfo& record) {
  // The attachment as the port's build read it, else as the cache holds it.
  const PortInfoMemo* memo = Scratch().portInfoMemo;
  const std::string* value = memo != nullptr && *memo->portKey == p && memo->attachmentRead
                                 ? memo->attachment
                                 : FindDesired(id, Prop::LSP_ATTACHMENT);
  if (value == nullptr) return Reattach::kNone;
  db::LogSwitchPortConfigMsg local;
  bool parsed = false;
  const db::LogSwitchPortConfigMsg& port = ParsePortValue(PortValueParses::kAttachment, *value, local, &parsed);
  if (!parsed || !port.has_attachment() || !PlainVifAttachment(port.attachment().vif())) return Reattach::kNone;
  // Another record holding the port too is one its attachment does not name (at most one is).
  if (record.vifID == port.attachment().vif().vif_id() &&
      (portList.LspTextsUnique() || portList.get<ByLsp>().count(p) < 2))
    return Reattach::kNone;
  // Copied: the taker's build parses the port's values afresh.
  const db::LogSwitchPortVifAttachmentMsg att = port.attachment().vif();
  const AttachmentLink link = LinkAttachment(p, att);
  if (link.deferred) return Reattach::kDeferred;
  if (!link.takerType) return Reattach::kDone;
  QVSEntityUpdate taken;
  if (BuildPortPropertyUpdate(p, *link.takerType, OPERATION_UPDATE, taken)) SendOrHold(id, taken);
  return Reattach::kDone;
}

bool QVSPropConvertor::HandleLSPAddressBindingsUpdate(const Uuid& id, const Operation& op,
                                                      const PropertyType& /*type*/, const std::string& value,
                                                      QVSEntityUpdate& /*out*/) {
  HAVLO_LOG(kLogDebug, "Get logical switch port address bindings update message");
  if (op == OPERATION_DELETE) return false;
  const std::string* attachment = FindDesired(id, Prop::LSP_ATTACHMENT);
  if (attachment == nullptr) return false;
  db::LogSwitchPortConfigMsg local;
  bool parsed = false;
  const db::LogSwitchPortConfigMsg& att = ParsePortValue(PortValueParses::kAttachment, *attachment, local, &parsed);
  if (!parsed || !att.has_attachment() || att.attachment().vif().vif_type() != 3) return false;
  db::LogSwitchPortConfigMsg bindings;
  bindings.ParseFromString(value);
  db::UuidMsg lsp;
  lsp.set_hi(id.high);
  lsp.set_lo(id.low);
  cifConfig->HandleCIFUpdateMsg(lsp, att.attachment(), bindings);
  return false;
}

bool QVSPropConvertor::HandleLSPAdminStateUpdate(const Uuid& id, const Operation& op, const PropertyType& /*type*/,
                                                 const std::string& value, QVSEntityUpdate& out) {
  if (op == OPERATION_DELETE) {
    HAVLO_LOG(kLogDebug, "Ignore logical port admin state DELETE operation");
    return false;
  }
  db::LogSwitchPortConfigMsg local;
  const db::LogSwitchPortConfigMsg& port = ParsePortValue(PortValueParses::kAdminState, value, local);
  const std::string p = id.ToString();
  HAVLO_LOG(kLogDebug, "Get logical port [%1] admin state %2 message", Outside(p), port.admin_state_up() ? "UP" : "DOWN");
  if (port.admin_state_up()) return false;
  KCPPropertyList list = {{portprop::kBlock, portprop::BoolValue(true)}};
  GetPortInfoByLSP(p, list, out.entities);
  out.entityType = 1;
  out.op = kcp::kOpUpdate;
  HAVLO_LOG(kLogInfo, "LSP admin down, block port [%1]", Outside(p));
  return true;
}

bool QVSPropConvertor::HandleLSPEipBindingUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                                 const std::string& value, QVSEntityUpdate& out) {
  const std::string p = id.ToString();
  if (op != OPERATION_UPDATE && op != OPERATION_DELETE) {
    HAVLO_LOG(kLogError, "Invalid Port EIP bindings update [%1]: op = %2, propType = %3", Outside(p),
              static_cast<unsigned>(op), type);
    return false;
  }
  HAVLO_LOG(kLogDebug, "Port EIP bindings update [%1]: op = %2 propType = %3", Outside(p),
            op == OPERATION_UPDATE ? "UPDATE" : "DELETE", type);
  KCPPropertyList list;
  if (op == OPERATION_UPDATE) {
    db::LogSwitchPortEipBindingMsg eip;
    eip.ParseFromString(value);
    std::optional<uint32_t> internal;
    if (eip.has_internal_address() && eip.internal_address().has_ipv4()) internal = eip.internal_address().ipv4();
    std::string text;
    if (!eip.external_address().has_ipv4() || !portprop::EipBindingText(eip.external_address().ipv4(), internal, &text)) {
      HAVLO_LOG(kLogWarn, "Failed to parse external IP for port %1", Outside(p));
      return false;
    }
    HAVLO_LOG(kLogDebug, "LSP EIP bindings prop val [%1]: [%2]", Outside(p), Outside(text));
    list.push_back({portprop::kEipBinding, portprop::TextValue(text)});
  } else {
    HAVLO_LOG(kLogDebug, "LSP EIP bindings prop delete [%1]", Outside(p));
    list.push_back({portprop::kEipBinding, std::string()});
  }
  GetPortInfoByLSP(p, list, out.entities);
  out.entityType = 1;
  out.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

}  // namespace Havlo
