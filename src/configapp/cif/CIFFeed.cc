// The container interface service's cache feed: switch-port, router-port and VIF-state changes
// turned into the service's update records.
#include <boost/thread/recursive_mutex.hpp>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L3Types.h"
#include "configapp/cif/CIFConfig.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "lattix/SpanContext.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace lx = xal::Lattix;

namespace {

lx::CIFConfigUpdateMsg& Start(CIFConfig::Records& out, const std::string& objectId, const std::string& spanContext) {
  out.emplace_back();
  out.back().entityId = objectId;
  out.back().spanContext = spanContext;
  return out.back();
}

// A record keeps one value for each update type: setting a type again overwrites it, while another
// type adds to the record. isUpdate false marks a removal, which still carries the value.
lx::CIFUpdateInfo& Set(lx::CIFConfigUpdateMsg& record, uint16_t type, bool isUpdate, const std::string& value) {
  lx::CIFUpdateInfo& info = record.updates[type];
  info.isSet = isUpdate;
  info.value = value;
  return info;
}

const char* UpdateText(bool isUpdate) { return isUpdate ? "true" : "false"; }

db::UuidMsg UuidOf(const std::string& objectId) {
  db::UuidMsg id;
  id.ParseFromString(objectId);
  return id;
}

}  // namespace

// Reads one cached property of a switch port. Each property has a value of its own, so the switch
// ID and the address bindings take separate calls. False means no config table or no such value,
// and callers then leave that part out.
bool CIFConfig::DesiredPort(const std::string& lspObjectId, uint32_t property, db::LogSwitchPortConfigMsg* out) {
  std::string value;
  if (configTable_ == nullptr || !configTable_->GetPropertyValue(UuidOf(lspObjectId), property, &value)) return false;
  out->ParseFromString(value);
  return true;
}

// Turns a batch of switch-port and NSG changes into service records and feeds them in one go. It
// first builds the processing order as pointers into records, which therefore must stay unchanged
// until the loop ends.
void CIFConfig::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& records, bool /*isFullSync*/) {
  const xal::wft::WorkflowUtil trace("CIFConfig.ProcessConfigDesiredStateUpdate", xal::wft::TraceLevel{2});
  if (stopped_) return;
  std::list<const CairnDBUpdateMsg*> ordered;
  // Attachments go first, so the service gets a port's attachment ahead of its other properties
  // from the same batch: bindings of A, attachment of A, switch ID of A become attachment,
  // bindings, switch ID.
  for (const auto& r : records)
    if (r.objectType == ObjType::LOG_SWITCH_PORT_CONFIG && r.propertyType == Prop::LSP_ATTACHMENT) ordered.push_back(&r);
  for (const auto& r : records) {
    const bool portProperty = r.objectType == ObjType::LOG_SWITCH_PORT_CONFIG &&
                              (r.propertyType == Prop::LSP_SWITCH_ID || r.propertyType == Prop::LSP_ADDRESS_BINDINGS ||
                               r.propertyType == Prop::LSP_EXTRA_CONFIGS);
    if (portProperty || r.objectType == ObjType::NSG_MEMBERSHIP_STATUS) ordered.push_back(&r);
  }
  Records out;
  for (const CairnDBUpdateMsg* r : ordered) {
    db::LogSwitchPortConfigMsg port;
    port.ParseFromString(r->propertyValue);
    const std::string span = lx::ChildSpanContext(r->spanContext);
    const bool isUpdate = r->operation == OPERATION_UPDATE;
    if (r->objectType == ObjType::NSG_MEMBERSHIP_STATUS) {
      if (isUpdate)
        UpdateNsgStatusInAddressBindings(r->objectId, out);
      else
        HAVLO_LOG(kLogDebug, "Lattix: Ignore NSG_MEMBERSHIP_STATUS delete message");
      continue;
    }
    switch (r->propertyType) {
      case Prop::LSP_ATTACHMENT:
        if (port.attachment().has_vif()) {
          HandleVIFAttachmentUpdate(r->objectId, port.attachment().vif(), r->operation, out, span);
        } else if (port.attachment().has_link()) {
          HandleLinkAttachmentUpdate(r->objectId, port.attachment().link(), r->operation, out, span);
          // The router port's subnet may already be in the L3 cache, with no further L3 change to
          // bring it, so it is looked up when the link appears.
          if (isUpdate) InsertLRPSubnet(port.attachment().link().link_id(), out);
        }
        break;
      case Prop::LSP_SWITCH_ID:
        Set(Start(out, r->objectId, span), lx::UPDATE_MSG_TYPE_LSP_SWITCH_ID, isUpdate,
            port.switch_id().SerializeAsString());
        HAVLO_LOG(kLogDebug, "Lattix: Process LSP switchid %1 (update: %2)", MessageLogText(port.switch_id()),
                  UpdateText(isUpdate));
        break;
      case Prop::LSP_ADDRESS_BINDINGS:
        // Each binding gets its own record, because a second Set of the same type in one record
        // would overwrite the first: three bindings give three records with the same entity ID.
        for (const auto& b : port.address_bindings()) {
          Set(Start(out, r->objectId, span), lx::UPDATE_MSG_TYPE_LSP_ADDR_BINDING, isUpdate, b.SerializeAsString())
              .nsgStatus = GetSecurityPolicySyncState(r->objectId);
          HAVLO_LOG(kLogDebug, "Lattix: Process address binding %1 (update: %2)", MessageLogText(b),
                    UpdateText(isUpdate));
        }
        break;
      // Only LSP_EXTRA_CONFIGS gets here, since the ordering loops above let no other switch-port
      // property through.
      default:
        ProcessParentVifExtraConfig(r->objectId, isUpdate, port, out, span);
        break;
    }
  }
  Feed(out, false);
}

// What is sent depends on the VIF type. Type 2 without an app ID gives the attachment and the
// switch ID, and type 3 the address bindings as well. Type 1 gives all three when it has an app ID
// and nothing otherwise. A removal sends at most the attachment.
void CIFConfig::HandleVIFAttachmentUpdate(const std::string& lspObjectId, const db::LogSwitchPortVifAttachmentMsg& vif,
                                          uint32_t operation, Records& out, const std::string& spanContext) {
  const xal::wft::WorkflowUtil trace("CIFConfig.HandleVIFAttachmentUpdate", xal::wft::TraceLevel{3});
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", UuidBytesToString(lspObjectId));
  const bool isUpdate = operation == OPERATION_UPDATE;
  const bool named = vif.vif_type() == 2 || vif.vif_type() == 3 || (vif.vif_type() == 1 && vif.has_app_id());
  lx::CIFConfigUpdateMsg record;
  record.entityId = lspObjectId;
  record.spanContext = spanContext;
  if (named) {
    Set(record, lx::UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, isUpdate, vif.SerializeAsString());
    // push_back copies, and record keeps growing afterwards, so later records repeat the earlier
    // parts. A type 3 port with a switch ID and two bindings yields four records: attachment;
    // attachment and switch ID; and twice these two with one binding.
    out.push_back(record);
    HAVLO_LOG(kLogDebug, "Lattix: Insert VIF attachment %1 (update: %2)", MessageLogText(vif), UpdateText(isUpdate));
    if (!isUpdate) return;
    db::LogSwitchPortConfigMsg sw;
    // A switch ID or bindings not cached yet are no error: they come later as records of their own
    // through ProcessConfigDesiredStateUpdate.
    if (DesiredPort(lspObjectId, Prop::LSP_SWITCH_ID, &sw)) {
      Set(record, lx::UPDATE_MSG_TYPE_LSP_SWITCH_ID, true, sw.switch_id().SerializeAsString());
      out.push_back(record);
      HAVLO_LOG(kLogDebug, "Lattix: Insert LSP switch id %1 (update: %2)", MessageLogText(sw.switch_id()), "true");
    }
  }
  if (!isUpdate || !(vif.vif_type() == 3 || vif.has_app_id())) return;
  db::LogSwitchPortConfigMsg bindings;
  if (!DesiredPort(lspObjectId, Prop::LSP_ADDRESS_BINDINGS, &bindings)) return;
  const uint32_t state = GetSecurityPolicySyncState(lspObjectId);
  for (const auto& b : bindings.address_bindings()) {
    lx::CIFConfigUpdateMsg copy = record;
    Set(copy, lx::UPDATE_MSG_TYPE_LSP_ADDR_BINDING, true, b.SerializeAsString()).nsgStatus = state;
    out.push_back(std::move(copy));
    HAVLO_LOG(kLogDebug, "Lattix: Insert address binding %1 (update: %2)", MessageLogText(b), "true");
  }
}

// Sends the link attachment and then, on an update with a cached switch ID, a second record with
// both the attachment and the switch ID. The router port's subnet is left to the caller.
void CIFConfig::HandleLinkAttachmentUpdate(const std::string& lspObjectId,
                                           const db::LogSwitchPortLinkAttachmentMsg& link, uint32_t operation,
                                           Records& out, const std::string& spanContext) {
  const xal::wft::WorkflowUtil trace("CIFConfig.HandleLinkAttachmentUpdate", xal::wft::TraceLevel{3});
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", UuidBytesToString(lspObjectId));
  const bool isUpdate = operation == OPERATION_UPDATE;
  lx::CIFConfigUpdateMsg record;
  record.entityId = lspObjectId;
  record.spanContext = spanContext;
  Set(record, lx::UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, isUpdate, link.SerializeAsString());
  out.push_back(record);
  HAVLO_LOG(kLogDebug, "Lattix: Insert link attachment %1 (update: %2)", MessageLogText(link), UpdateText(isUpdate));
  if (!isUpdate) return;
  db::LogSwitchPortConfigMsg sw;
  if (!DesiredPort(lspObjectId, Prop::LSP_SWITCH_ID, &sw)) return;
  Set(record, lx::UPDATE_MSG_TYPE_LSP_SWITCH_ID, true, sw.switch_id().SerializeAsString());
  out.push_back(record);
  HAVLO_LOG(kLogDebug, "Lattix: Insert link LSP switchid %1 (update: %2)", MessageLogText(sw.switch_id()), "true");
}

// Adds the subnet of a router port found in the L3 cache, under the router port's own ID and not
// the switch port's. A port with two subnets contributes the first one.
void CIFConfig::InsertLRPSubnet(const db::UuidMsg& routerPortId, Records& out) {
  if (l3Table_ == nullptr) return;
  std::list<StateCacheEntry> entries;
  l3Table_->QueryObject(routerPortId, &entries);
  for (const StateCacheEntry& e : entries) {
    if (e.objectType != L3::LOG_ROUTER_PORT_CONFIG) continue;
    db::LogRouterPortConfigMsg lrp;
    lrp.ParseFromString(e.propertyValue);
    HAVLO_LOG(kLogDebug, "Lattix: Insert LRPID %1", Uuid(routerPortId).ToString());
    if (lrp.subnets_size() == 0) continue;
    Set(Start(out, routerPortId.SerializeAsString(), {}), lx::UPDATE_MSG_TYPE_LRP_SUBNET, true,
        lrp.subnets(0).SerializeAsString());
    HAVLO_LOG(kLogDebug, "Lattix: Insert LRP subnet %1", MessageLogText(lrp.subnets(0)));
  }
}

void CIFConfig::ProcessParentVifExtraConfig(const std::string& lspObjectId, bool isUpdate,
                                            const db::LogSwitchPortConfigMsg& port, Records& out,
                                            const std::string& spanContext) {
  for (const auto& kv : port.extra_configs()) {
    if (kv.key() != kLattixEnableKey) continue;
    Set(Start(out, lspObjectId, spanContext), lx::UPDATE_MSG_TYPE_LATTIX_PARENT_VIF, isUpdate, kv.value());
    HAVLO_LOG(kLogDebug, "Lattix: Process extra config %1 (update: %2)", MessageLogText(kv), UpdateText(isUpdate));
    return;
  }
}

// An NSG membership entry wins and gives NSG_TRUE. Without one, the presence of the sync key gives
// NSG_FALSE, whatever its value, and with neither the answer is NSG_NONE. A port that has both is
// therefore NSG_TRUE.
uint32_t CIFConfig::GetSecurityPolicySyncState(const std::string& lspObjectId) {
  if (configTable_ == nullptr) return lx::NSG_NONE;
  std::list<StateCacheEntry> nsg;
  if (configTable_->QueryObjectProperties(lspObjectId, ObjType::NSG_MEMBERSHIP_STATUS, &nsg) && !nsg.empty())
    return lx::NSG_TRUE;
  db::LogSwitchPortConfigMsg port;
  if (!DesiredPort(lspObjectId, Prop::LSP_EXTRA_CONFIGS, &port)) return lx::NSG_NONE;
  for (const auto& kv : port.extra_configs()) {
    if (kv.key() == kSecurityPolicySyncKey) {
      HAVLO_LOG(kLogDebug, "Lattix: Process security policy %1", MessageLogText(kv));
      return lx::NSG_FALSE;
    }
  }
  return lx::NSG_NONE;
}

// Resends the port's cached bindings with the new status. NSG_TRUE is written directly because the
// caller has just received an update of that status. With no bindings cached nothing is sent; when
// they arrive, GetSecurityPolicySyncState supplies the status.
void CIFConfig::UpdateNsgStatusInAddressBindings(const std::string& lspObjectId, Records& out) {
  db::LogSwitchPortConfigMsg port;
  if (!DesiredPort(lspObjectId, Prop::LSP_ADDRESS_BINDINGS, &port)) return;
  for (const auto& b : port.address_bindings()) {
    Set(Start(out, lspObjectId, {}), lx::UPDATE_MSG_TYPE_LSP_ADDR_BINDING, true, b.SerializeAsString()).nsgStatus =
        lx::NSG_TRUE;
    HAVLO_LOG(kLogDebug, "Lattix: update nsg status in address binding %1", MessageLogText(b));
  }
}

// Empty when there is no converter, as before SetConvertor and after Stop, or when the port list
// has no such VIF. The callers here send the VIF record all the same.
std::string CIFConfig::HostSwitchOfVif(const std::string& vifId) const {
  if (convertor_ == nullptr) return {};
  const auto& byVif = convertor_->Ports().get<portlist::ByVifKey>();
  auto it = byVif.find(vifId);
  return it == byVif.end() ? std::string() : it->hostSwitchID.str();
}

void CIFConfig::ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& records, bool /*isFullSync*/) {
  const xal::wft::WorkflowUtil trace("CIFConfig.ProcessConfigRuntimeStateUpdate", xal::wft::TraceLevel{2});
  // channelOn_ is tested because ChannelOff leaves this observer registered.
  if (stopped_ || !channelOn_) return;
  Records out;
  for (const auto& r : records) {
    if (r.propertyType != 0 || !r.propertyValue.empty()) continue;
    // VIFs from the runtime state go out as type 1 with no address; the channel's pyxnics go out
    // as type 2 with theirs, in QueryVIFUpdates.
    SendLattixVifInfo(r.objectId, {1, HostSwitchOfVif(r.objectId), 0, 0}, r.operation == OPERATION_UPDATE, out);
  }
  Feed(out, false);
}

void CIFConfig::ProcessL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& records, bool /*isFullSync*/) {
  if (stopped_) return;
  Records out;
  for (const auto& r : records) {
    if (r.objectType != L3::LOG_ROUTER_PORT_CONFIG) continue;
    db::LogRouterPortConfigMsg lrp;
    lrp.ParseFromString(r.propertyValue);
    if (lrp.subnets_size() == 0) continue;
    Set(Start(out, lrp.id().SerializeAsString(), {}), lx::UPDATE_MSG_TYPE_LRP_SUBNET,
        r.operation == OPERATION_UPDATE, lrp.subnets(0).SerializeAsString());
  }
  Feed(out, false);
}

// Appends a record to out; nothing reaches the service until the caller feeds the list. The
// VifStateMsg is given just the ID, and the host details travel beside it in the update info.
void CIFConfig::SendLattixVifInfo(const std::string& vifId, const LattixVifHostInfo& info, bool isUpdate,
                                  Records& out) {
  db::VifStateMsg vif;
  vif.set_id(vifId);
  lx::CIFUpdateInfo& u = Set(Start(out, vifId, {}), lx::UPDATE_MSG_TYPE_VIF_STATE, isUpdate, vif.SerializeAsString());
  u.type = info.vifType;
  u.hostSwitchId = info.hostSwitchId;
  u.ip = info.ip;
  u.mask = info.mask;
  HAVLO_LOG(kLogDebug, "Lattix: send VIF %1 host switch %2 IP %3 mask %4 type %5, update %6", LogText(vifId),
            LogText(info.hostSwitchId), info.ip, info.mask, info.vifType, UpdateText(isUpdate));
}

// Replays the cached switch ports as if they had just been updated. Switch IDs and address
// bindings are not queried by type, because the attachment handlers look them up port by port.
void CIFConfig::QueryLSPConfig(Records& out) {
  const xal::wft::WorkflowUtil trace("CIFConfig.QueryLSPConfig", xal::wft::TraceLevel{3});
  if (configTable_ == nullptr) return;
  std::list<StateCacheEntry> attachments, extras;
  configTable_->QueryObjectPropertyByType(ObjType::LOG_SWITCH_PORT_CONFIG, Prop::LSP_ATTACHMENT, &attachments);
  for (const StateCacheEntry& e : attachments) {
    db::LogSwitchPortConfigMsg port;
    port.ParseFromString(e.propertyValue);
    if (port.attachment().has_vif())
      HandleVIFAttachmentUpdate(e.objectId, port.attachment().vif(), OPERATION_UPDATE, out, {});
    else if (port.attachment().has_link())
      HandleLinkAttachmentUpdate(e.objectId, port.attachment().link(), OPERATION_UPDATE, out, {});
  }
  configTable_->QueryObjectPropertyByType(ObjType::LOG_SWITCH_PORT_CONFIG, Prop::LSP_EXTRA_CONFIGS, &extras);
  for (const StateCacheEntry& e : extras) {
    db::LogSwitchPortConfigMsg port;
    port.ParseFromString(e.propertyValue);
    ProcessParentVifExtraConfig(e.objectId, true, port, out, {});
  }
}

// Reads the router ports straight from the L3 cache, whether or not a link refers to them, which
// is why QueryLSPConfig need not add subnets for its links.
void CIFConfig::QueryLRPConfig(Records& out) {
  const xal::wft::WorkflowUtil trace("CIFConfig.QueryLRPConfig", xal::wft::TraceLevel{3});
  if (l3Table_ == nullptr) return;
  std::list<StateCacheEntry> ports;
  l3Table_->QueryObjectsByType(L3::LOG_ROUTER_PORT_CONFIG, 0, &ports);
  for (const StateCacheEntry& e : ports) {
    db::LogRouterPortConfigMsg lrp;
    lrp.ParseFromString(e.propertyValue);
    HAVLO_LOG(kLogDebug, "Lattix: Insert LRPID %1", Uuid(lrp.id()).ToString());
    if (lrp.subnets_size() == 0) continue;
    Set(Start(out, lrp.id().SerializeAsString(), {}), lx::UPDATE_MSG_TYPE_LRP_SUBNET, true,
        lrp.subnets(0).SerializeAsString());
    HAVLO_LOG(kLogDebug, "Lattix: Insert LRP subnet %1", MessageLogText(lrp.subnets(0)));
  }
}

void CIFConfig::QueryVIFUpdates(Records& out) {
  const xal::wft::WorkflowUtil trace("CIFConfig.QueryVIFUpdates", xal::wft::TraceLevel{3});
  // NICs with ip 0 have no known address yet and are left out. This comes before the table check,
  // so the others are sent even without a config table.
  for (const LattixPyxnicRecord& p : pyxnics_)
    if (p.ip != 0) SendLattixVifInfo(p.pyxnicName, {2, p.hostSwitchId, p.ip, p.mask}, true, out);
  if (configTable_ == nullptr) return;
  std::list<StateCacheEntry> runtime;
  configTable_->GetRuntimeStateEntries(&runtime);
  for (const StateCacheEntry& e : runtime) {
    // The runtime entries are not filtered by the query, so other object types and entries for
    // single properties are dropped here.
    if (e.objectType != ObjType::VIF_STATE || e.propertyType != 0) continue;
    SendLattixVifInfo(e.objectId, {1, HostSwitchOfVif(e.objectId), 0, 0}, true, out);
  }
}

}  // namespace Havlo
