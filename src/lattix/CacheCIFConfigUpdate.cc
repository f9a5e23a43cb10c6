// The write side of the CIF configuration cache: UpdateCache, its handlers and the full-sync
// sweeps.
#include <optional>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "lattix/SpanContext.h"
#include "platform/wft/WorkflowUtil.h"

namespace xal::Lattix {

namespace db = ostrad::xal::cairndb;
using namespace cifindex;

namespace {

using Notifications = CacheCIFConfigTable::Notifications;
using Progress = CacheCIFConfigTable::Progress;

// Appends one message with a single update. Observers see the messages in the order of these
// calls, and nsgStatus stays 0 for every kind but an address binding that is set.
void Notify(Notifications& out, const std::string& entity, const std::string& spanContext, uint16_t type, bool isSet,
            const std::string& value, uint32_t nsgStatus = 0) {
  CIFConfigUpdateMsg n;
  n.entityId = entity;
  n.spanContext = spanContext;
  CIFUpdateInfo& info = n.updates[type];
  info.isSet = isSet;
  info.value = value;
  info.nsgStatus = nsgStatus;
  out.push_back(std::move(n));
}

std::string Uuid(const std::string& id) { return GetUUIDFormatString(id); }

// The binding the cache reports for an entry: its MAC and IP.
std::string BindingOf(const CIFConfigEntry& e) {
  // Rebuilds a binding from the stored parts. The prefix length is kept inside the entry's IP but
  // is a top-level field of the binding, so it moves. Absent parts stay absent.
  db::LogSwitchPortAddressBindingMsg b;
  if (e.mac.ByteSizeLong() != 0) *b.mutable_mac() = e.mac;
  if (e.ip.has_ipv4()) b.mutable_ip()->set_ipv4(e.ip.ipv4());
  if (e.ip.has_ipv6()) b.mutable_ip()->set_ipv6(e.ip.ipv6());
  if (e.ip.has_prefix_length()) b.set_prefix_length(e.ip.prefix_length());
  return b.SerializeAsString();
}

// Copies only the fields that are present. Differs compares serialised bytes, so an explicit zero
// in place of an absent field would count as a change on the next identical update.
db::IpPrefixMsg PrefixOf(const db::LogSwitchPortAddressBindingMsg& b) {
  db::IpPrefixMsg p;
  if (b.ip().has_ipv4()) p.set_ipv4(b.ip().ipv4());
  if (b.ip().has_ipv6()) p.set_ipv6(b.ip().ipv6());
  if (b.has_prefix_length()) p.set_prefix_length(b.prefix_length());
  return p;
}

// The subnet that stands for a gateway in a delete notification.
std::string SubnetOfGateway(const db::IpPrefixMsg& gw) {
  // Both lists get one element whatever the gateway holds: for an IPv4 gateway the IPv6 element is
  // just the field's default.
  db::IpSubnetAddressMsg s;
  s.add_ipv4(gw.ipv4());
  s.add_ipv6(gw.ipv6());
  s.set_prefix_length(gw.prefix_length());
  return s.SerializeAsString();
}

// Tests for the prefix fe80::/10: the first byte is FE and the top two bits of the second are 10.
// FE 80 and FE BF match; FE C0 does not, since C0 & C0 is C0. The casts matter where char is
// signed, because FE would otherwise compare as a negative number.
bool IsLinkLocal(const std::string& v6) {
  return v6.size() >= 2 && static_cast<unsigned char>(v6[0]) == 0xFE && (static_cast<unsigned char>(v6[1]) & 0xC0) == 0x80;
}

// Compares serialised bytes, so a field that is set and one that is absent can differ even if both
// read as the same value.
bool Differs(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b) {
  return a.SerializeAsString() != b.SerializeAsString();
}

// Takes a snapshot of the iterators before the caller changes anything. The handlers erase and
// modify entries while they loop, and a live range would break when its current element is erased;
// iterators to the other elements stay valid. The key may be a prefix of the composite key, which
// leaves seq open and finds every entry with the id.
template <class Index, class Key>
std::vector<typename Index::iterator> Range(Index& index, const Key& key) {
  std::vector<typename Index::iterator> out;
  auto [first, last] = index.equal_range(key);
  for (auto it = first; it != last; ++it) out.push_back(it);
  return out;
}

// A span opened from a serialised span context, when there is one and a tracer.
class ContextSpan {
 public:
  // Ends in one of three states: open, failed, or neither. An empty context and a missing tracer
  // both give neither, so Failed() reports only a trace lookup that went wrong.
  ContextSpan(const std::string& spanContext, const char* name, const char* note, bool debugNote) {
    if (spanContext.empty()) return;
    db::SpanContextMsg ctx;
    ctx.ParseFromString(spanContext);
    if (debugNote) {
      LX_LOG(kLxDebug, "%s with workflow tracing info: high trace id %llu, low trace id %llu, span id %llu, parent id %llu",
             note, static_cast<unsigned long long>(ctx.trace_id_high()),
             static_cast<unsigned long long>(ctx.trace_id_low()), static_cast<unsigned long long>(ctx.span_id()),
             static_cast<unsigned long long>(ctx.parent_span_id()));
    } else {
      LX_LOG(kLxInfo, "%s with workflow tracing info: high trace id %llu, low trace id %llu, span id %llu, parent id %llu",
             note, static_cast<unsigned long long>(ctx.trace_id_high()),
             static_cast<unsigned long long>(ctx.trace_id_low()), static_cast<unsigned long long>(ctx.span_id()),
             static_cast<unsigned long long>(ctx.parent_span_id()));
    }
    // Tested after the log line, so the ids reach the log even when no tracer runs.
    if (!xal::wft::WorkflowUtil::HasTracer()) return;
    const xal::wft::TraceInfo parent = xal::wft::WorkflowUtil::GetTraceInfoFromString(ctx);
    xal::wft::TraceInfo current;
    if (!xal::wft::WorkflowUtil::GetCurTraceInfo(parent, &current)) {
      failed_ = true;
      return;
    }
    // The span lasts as long as this object, so a handler keeps its ContextSpan in a local
    // variable until it returns.
    span_.emplace(parent, name);
  }
  bool Failed() const { return failed_; }
  bool Open() const { return span_.has_value(); }

 private:
  std::optional<xal::wft::WorkflowUtil> span_;
  bool failed_ = false;
};

// Tags whichever span is current, so callers check Open() first; otherwise the tags would go to
// some outer span.
void TagSpan(const std::string& entityId, uint16_t type) {
  xal::wft::WorkflowUtil::SetCurSpanTag("entityID", Uuid(entityId));
  xal::wft::WorkflowUtil::SetCurSpanTag("updateType", UpdateMsgTypeToString(type));
}

}  // namespace

// Applies the whole batch under one lock and collects notifications on the way; observers run at
// the end, when the cache already holds the final state. In a full sync the batch is the complete
// configuration, so whatever it does not mention is removed by the sweeps. In an incremental
// update a missing item means no change.
void CacheCIFConfigTable::UpdateCache(const std::list<CIFConfigUpdateMsg>& updates, bool isFullSync) {
  LattixLock lock(LattixGlobalLock());
  std::list<xal::wft::TraceInfo> traces;
  if (xal::wft::WorkflowUtil::HasTracer()) {
    for (const CIFConfigUpdateMsg& item : updates) {
      if (item.spanContext.empty()) continue;
      db::SpanContextMsg ctx;
      ctx.ParseFromString(item.spanContext);
      LX_LOG(kLxDebug,
             "ExtractWorkflowTraceInfo with workflow tracing info: high trace id %lu, low trace id %lu, span id %lu, "
             "parent id %lu",
             static_cast<unsigned long>(ctx.trace_id_high()), static_cast<unsigned long>(ctx.trace_id_low()),
             static_cast<unsigned long>(ctx.span_id()), static_cast<unsigned long>(ctx.parent_span_id()));
      traces.push_back(TraceInfoOf(item.spanContext));
    }
  } else {
    LX_LOG(kLxDebug, "Workflow trace is disabled");
  }
  const xal::wft::WorkflowUtil span(traces, "Lattix::CacheCIFConfigTable::UpdateCache", false);

  // Raised for each call, even one with an empty batch, before the first entry is touched. It
  // promises only that the content may have changed.
  changes_.fetch_add(1, std::memory_order_acq_rel);
  const uint32_t oldGeneration = generation_;
  // Mark and sweep by number: with generation 4, a full sync moves to 5, attachments and VIF
  // states in the batch stamp their records with 5, and those still at 4 are stale. Incremental
  // inserts use the current generation, so between syncs the records share one number and the
  // sweeps can test for equality.
  if (isFullSync) ++generation_;
  Notifications notifications;
  Progress progress;
  // The batch is applied in a single pass, so order matters. Property handlers drop an update
  // whose port has no entry yet, and so the attachment of a new port must come before its binding,
  // switch id or enable flag. Within one item the map gives this order, because the attachment
  // bits 1 and 4 are lower than 8 and 64; a binding (2) still comes after its VIF attachment (1).
  for (const CIFConfigUpdateMsg& item : updates) {
    for (const auto& [type, info] : item.updates) {
      HandleMsgUpdate(item.entityId, ChildSpanContext(item.spanContext), type, info, isFullSync, notifications,
                      progress);
    }
  }
  if (isFullSync) {
    // The first sweep clears missing properties of ports that the batch did attach; the other two
    // remove ports and VIFs that it did not mention. All three append to the same list, so
    // observers get these deletes after the ordinary changes.
    SweepProperties(progress, notifications);
    SweepStaleEntries(oldGeneration, notifications);
    SweepVifStates(oldGeneration, notifications);
  }
  NotifyCIFConfigCacheObservers(notifications);
}

// Router port and VIF state handlers get no span context, so the notifications they create carry
// none. An unknown type is ignored without a log line.
void CacheCIFConfigTable::HandleMsgUpdate(const std::string& entityId, const std::string& spanContext, uint16_t type,
                                          const CIFUpdateInfo& info, bool isFullSync, Notifications& notifications,
                                          Progress& progress) {
  const ContextSpan span(spanContext, "Lattix::CacheCIFConfigTable::HandleMsgUpdate", "Handle message", false);
  if (span.Open()) TagSpan(entityId, type);
  switch (type) {
    case UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT:
    case UPDATE_MSG_TYPE_LSP_ADDR_BINDING:
    case UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT:
    case UPDATE_MSG_TYPE_LSP_SWITCH_ID:
    case UPDATE_MSG_TYPE_LATTIX_PARENT_VIF:
      HandleLSPMsgUpdate(entityId, spanContext, type, info, isFullSync, notifications, progress);
      break;
    case UPDATE_MSG_TYPE_LRP_SUBNET:
      HandleLRPSubnetUpdate(entityId, info, isFullSync, notifications, progress);
      break;
    case UPDATE_MSG_TYPE_VIF_STATE:
      HandleVifStateUpdate(entityId, info, isFullSync, notifications);
      break;
    default:
      break;
  }
}

void CacheCIFConfigTable::HandleLSPMsgUpdate(const std::string& lspId, const std::string& spanContext, uint16_t type,
                                             const CIFUpdateInfo& info, bool isFullSync, Notifications& notifications,
                                             Progress& progress) {
  const ContextSpan span(spanContext, "Lattix::CacheCIFConfigTable::HandleLSPMsgUpdate", "Handle LSP message", true);
  // A failed trace lookup costs only the span: the update is still applied below.
  if (span.Failed()) LX_LOG(kLxError, "Failed to get current trace info.");
  if (span.Open()) TagSpan(lspId, type);
  switch (type) {
    case UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT:
      HandleVifAttachment(lspId, spanContext, info, isFullSync, notifications, progress);
      break;
    case UPDATE_MSG_TYPE_LSP_ADDR_BINDING:
      HandleAddressBinding(lspId, spanContext, info, isFullSync, notifications, progress);
      break;
    case UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT:
      HandleLinkAttachment(lspId, spanContext, info, isFullSync, notifications, progress);
      break;
    case UPDATE_MSG_TYPE_LSP_SWITCH_ID:
      HandleSwitchId(lspId, spanContext, info, isFullSync, notifications, progress);
      break;
    // HandleMsgUpdate passes on just five types, so what remains here is
    // UPDATE_MSG_TYPE_LATTIX_PARENT_VIF.
    default:
      HandleLattixEnable(lspId, spanContext, info, isFullSync, notifications, progress);
      break;
  }
}

// Creates, changes or deletes the entries of a switch port. Other updates for a VIF port rely on
// the entry made here, and in a full sync this is also where the entry is marked as current.
void CacheCIFConfigTable::HandleVifAttachment(const std::string& lspId, const std::string& spanContext,
                                              const CIFUpdateInfo& info, bool isFullSync,
                                              Notifications& notifications, Progress& progress) {
  db::LogSwitchPortVifAttachmentMsg att;
  att.ParseFromString(info.value);
  auto& byLsp = entries_.get<ByLsp>();
  auto matches = Range(byLsp, boost::make_tuple(lspId));
  const std::string uuid = Uuid(lspId);
  if (!info.isSet) {
    if (matches.empty()) {
      LX_LOG(kLxDebug, "VIF attachment deletion: no existing entry for logical switch port: %s", uuid.c_str());
      return;
    }
    // The reported kind and ids come from the stored entry, so a delete whose value is empty still
    // tells observers which VIF went away. They are read before the erase, which ends the
    // iterator. The parent id is copied only when the entry's kind has one. The port gets one
    // notification, after the loop, with the identity of the last entry erased.
    for (auto it : matches) {
      LX_LOG(kLxInfo, "Delete logical switch port VIF attachment: %s", uuid.c_str());
      const db::LogSwitchPortVifAttachmentMsg identity = AttachmentOfEntry(*it);
      att.set_vif_type(identity.vif_type());
      att.set_vif_id(identity.vif_id());
      if (identity.has_parent_vif_id()) att.set_parent_vif_id(identity.parent_vif_id());
      byLsp.erase(it);
    }
    Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, false, att.SerializeAsString());
    return;
  }
  const std::string value = att.SerializeAsString();
  const auto notifySet = [&] {
    Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, true, value);
  };
  if (att.vif_type() == kAttachmentParent) {
    if (matches.empty()) {
      LX_LOG(kLxInfo, "New container logical switch port attachment (Parent VIF): %s", uuid.c_str());
      CIFConfigEntry e;
      e.type = kEntryParentVif;
      e.lspId = lspId;
      e.vifId = att.vif_id();
      // A new entry takes the current generation at once, because the stamping at the end of the
      // method covers only entries found before the insert.
      e.version = generation_;
      Insert(std::move(e));
      notifySet();
    } else {
      for (auto it : matches) {
        // An unchanged VIF id gives no notification, so a full sync that repeats the known state
        // stays silent for this port.
        if (it->vifId == att.vif_id()) continue;
        notifySet();
        byLsp.modify(it, [&](CIFConfigEntry& e) { e.vifId = att.vif_id(); });
      }
    }
  } else if (att.vif_type() == kAttachmentChild) {
    // A child cannot be placed without its host VIF. The return comes before the version is
    // stamped, so in a full sync this message does not save an existing entry from
    // SweepStaleEntries.
    if (!att.has_parent_vif_id()) {
      LX_LOG(kLxError, "No host VIF ID for logical switch port %s", uuid.c_str()).tag("errorCode:LX00011");
      return;
    }
    if (matches.empty()) {
      LX_LOG(kLxInfo, "New container logical switch port attachment: %s", uuid.c_str());
      CIFConfigEntry e;
      e.type = kEntryChildCif;
      e.appId = att.app_id();
      e.lspId = lspId;
      // For a child, vifId names the host VIF and cifId the container's own interface.
      // AttachmentOfEntry relies on this split when it rebuilds the delete message.
      e.vifId = att.parent_vif_id();
      e.cifId = att.vif_id();
      e.vlan = att.vlan();
      e.version = generation_;
      Insert(std::move(e));
      notifySet();
    } else {
      for (auto it : matches) {
        if (it->vifId == att.parent_vif_id() && it->vlan == att.vlan() && it->appId == att.app_id()) continue;
        notifySet();
        byLsp.modify(it, [&](CIFConfigEntry& e) {
          e.vifId = att.parent_vif_id();
          e.vlan = att.vlan();
          e.appId = att.app_id();
        });
      }
    }
  } else {
    // Takes each kind other than parent and child, including a value that was never set.
    if (matches.empty()) {
      LX_LOG(kLxInfo, "New BM container logical switch port attachment: %s", uuid.c_str());
      CIFConfigEntry e;
      e.type = kEntryIndependentVif;
      e.appId = att.app_id();
      e.lspId = lspId;
      // Both ids name the same interface, so the entry can be found by its cifId and also gives
      // its own VIF id to code that reads vifId.
      e.vifId = e.cifId = att.vif_id();
      e.version = generation_;
      Insert(std::move(e));
      notifySet();
    } else {
      for (auto it : matches) {
        if (it->appId == att.app_id()) continue;
        notifySet();
        byLsp.modify(it, [&](CIFConfigEntry& e) { e.appId = att.app_id(); });
      }
    }
  }
  // Stamping is separate from the change checks above: an entry with nothing new must still move
  // to the current generation, or the sweep would delete it. Changing the version reorders the
  // version index only, so the saved iterators stay valid.
  if (!isFullSync) return;
  for (auto it : matches) byLsp.modify(it, [&, version = generation_](CIFConfigEntry& e) { e.version = version; });
  LX_LOG(kLxDebug, "Insert state update entry for logical switch port: %s", uuid.c_str());
  // Starts with all flags false; property handlers set them, and SweepProperties clears each
  // property whose flag stays false. emplace keeps flags already collected if the port is attached
  // twice in a batch.
  progress.emplace(lspId, LSPSyncFlags{});
}

// Sets or clears the MAC and IP on all entries of the port. A port without an entry is skipped,
// since nothing is kept for later.
void CacheCIFConfigTable::HandleAddressBinding(const std::string& lspId, const std::string& spanContext,
                                               const CIFUpdateInfo& info, bool isFullSync,
                                               Notifications& notifications, Progress& progress) {
  auto& byLsp = entries_.get<ByLsp>();
  auto matches = Range(byLsp, boost::make_tuple(lspId));
  const std::string uuid = Uuid(lspId);
  if (matches.empty()) {
    LX_LOG(kLxDebug, "LSP address binding update: no existing entry for logical switch port: %s", uuid.c_str());
    return;
  }
  db::LogSwitchPortAddressBindingMsg binding;
  binding.ParseFromString(info.value);
  if (binding.ip().has_ipv6()) {
    const std::string& v6 = binding.ip().ipv6();
    LX_LOG(kLxInfo, "Logical switch port %s bind IPv6 address %s, length %d.", uuid.c_str(),
           Ipv6BytesToString(v6).c_str(), static_cast<int>(v6.size()));
    // The filter runs before isSet is looked at, so sets and deletes of link-local addresses are
    // both ignored. It also leaves addressBindingSeen false: in a full sync, a child CIF that
    // sends only a link-local address has its stored binding cleared by the sweep.
    if (IsLinkLocal(v6)) {
      LX_LOG(kLxInfo, "Filter link-local address for Logical switch port %s.", uuid.c_str());
      return;
    }
  }
  const db::IpPrefixMsg ip = PrefixOf(binding);
  for (auto it : matches) {
    if (!info.isSet) {
      LX_LOG(kLxDebug, "Logical switch port %s deletes address binding", uuid.c_str());
      // Reports the binding that was stored, not the one in the message, and so has to run before
      // the fields are cleared.
      Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_ADDR_BINDING, false, BindingOf(*it));
      byLsp.modify(it, [](CIFConfigEntry& e) {
        e.mac.Clear();
        e.ip.Clear();
      });
      continue;
    }
    // The status alone is enough for a notification: the same MAC and IP with NSG_FALSE turned
    // into NSG_TRUE is reported. The comparison needs the old entry, so it comes before modify.
    if (Differs(binding.mac(), it->mac) || Differs(ip, it->ip) || info.nsgStatus != it->nsgStatus)
      Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_ADDR_BINDING, true, info.value, info.nsgStatus);
    LX_LOG(kLxInfo, "Logical switch port %s changes address binding to: %s, IPv4[%s], IPv6[%s], MAC %s", uuid.c_str(),
           Havlo::MessageLogText(binding).c_str(), Ipv4Text(binding.ip().ipv4()).c_str(),
           Ipv6BytesToString(binding.ip().ipv6()).c_str(), MacToString(binding.mac().mac()).c_str());
    byLsp.modify(it, [&](CIFConfigEntry& e) {
      e.mac = binding.mac();
      e.ip = ip;
      e.nsgStatus = info.nsgStatus;
    });
    if (isFullSync) {
      // Uses find, not operator[], because only an attachment may open a record for a port. A port
      // without one was not attached in this sync so far.
      auto p = progress.find(lspId);
      if (p != progress.end()) {
        p->second.addressBindingSeen = true;
        LX_LOG(kLxDebug, "Change address state update for logical switch port: %s", uuid.c_str());
      }
    }
  }
}

// Looks up (Link LSP, lspId), so a VIF entry on the same port is neither changed nor erased here.
void CacheCIFConfigTable::HandleLinkAttachment(const std::string& lspId, const std::string& spanContext,
                                               const CIFUpdateInfo& info, bool isFullSync,
                                               Notifications& notifications, Progress& progress) {
  db::LogSwitchPortLinkAttachmentMsg link;
  link.ParseFromString(info.value);
  // Kept as a serialised UuidMsg, because router port updates search the entries by that form. A
  // message without a link id uses the serialised form of an unset UuidMsg.
  const std::string lrpId = link.has_link_id() ? link.link_id().SerializeAsString() : db::UuidMsg().SerializeAsString();
  auto& byTypeLsp = entries_.get<ByTypeLsp>();
  auto matches = Range(byTypeLsp, boost::make_tuple(uint32_t{kEntryLinkLsp}, lspId));
  const std::string uuid = Uuid(lspId);
  if (!info.isSet) {
    if (matches.empty()) {
      LX_LOG(kLxDebug, "Link attachment deletion: no existing entry for link logical switch port: %s", uuid.c_str());
      return;
    }
    for (auto it : matches) {
      LX_LOG(kLxInfo, "Delete logical switch port link attachment: %s", uuid.c_str());
      // The router port id is restored from the entry before the erase, so observers learn which
      // link ended even if the delete message did not name it.
      link.mutable_link_id()->ParseFromString(it->lrpId);
      byTypeLsp.erase(it);
    }
    Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, false, link.SerializeAsString());
    return;
  }
  if (matches.empty()) {
    LX_LOG(kLxInfo, "New link logical switch port attachment: %s", uuid.c_str());
    CIFConfigEntry e;
    e.type = kEntryLinkLsp;
    e.lspId = lspId;
    e.lrpId = lrpId;
    e.version = generation_;
    Insert(std::move(e));
    Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, true, info.value);
  } else {
    for (auto it : matches) {
      // The router port id is an index key, so it is changed through modify, which moves the entry
      // to its new place. Later subnet updates then find it under the new id.
      if (it->lrpId != lrpId) {
        Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, true, info.value);
        LX_LOG(kLxDebug, "Logical switch port %s changes logical router port ID to %s", uuid.c_str(),
               Uuid(lrpId).c_str());
        byTypeLsp.modify(it, [&](CIFConfigEntry& e) { e.lrpId = lrpId; });
      }
      // Outside the comparison above, so an unchanged link is also kept from the stale sweep.
      if (isFullSync) byTypeLsp.modify(it, [&, version = generation_](CIFConfigEntry& e) { e.version = version; });
    }
  }
  if (!isFullSync) return;
  LX_LOG(kLxDebug, "Insert state update entry for logical switch port: %s", uuid.c_str());
  // The subnet of a router port may come before the link attachment of its switch port.
  // HandleLRPSubnetUpdate then finds the entry from an earlier sync and stores the flag under the
  // router port id. For router port R and switch port P the record moves from R to P here;
  // otherwise the sweep would find P without gatewaySeen and clear a gateway that this sync has
  // just confirmed.
  auto lrp = progress.find(lrpId);
  if (lrp != progress.end()) {
    LX_LOG(kLxDebug, "Subnet config is already updated for logical router port: %s", Uuid(lrpId).c_str());
    LSPSyncFlags flags;
    flags.gatewaySeen = true;
    progress.erase(lrp);
    progress[lspId] = flags;
  } else {
    progress.emplace(lspId, LSPSyncFlags{});
  }
}

// Applies to each entry of the port, whatever its kind. The delete reports the old switch id, so
// the notification is built before the field is cleared.
void CacheCIFConfigTable::HandleSwitchId(const std::string& lspId, const std::string& spanContext,
                                         const CIFUpdateInfo& info, bool isFullSync, Notifications& notifications,
                                         Progress& progress) {
  auto& byLsp = entries_.get<ByLsp>();
  auto matches = Range(byLsp, boost::make_tuple(lspId));
  const std::string uuid = Uuid(lspId);
  if (matches.empty()) {
    LX_LOG(kLxDebug, "LSP switch ID update: no existing entry for logical switch port: %s", uuid.c_str());
    return;
  }
  for (auto it : matches) {
    if (!info.isSet) {
      LX_LOG(kLxDebug, "Logical switch port %s deletes switch ID", uuid.c_str());
      Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_SWITCH_ID, false, it->lsId);
      byLsp.modify(it, [](CIFConfigEntry& e) { e.lsId.clear(); });
      continue;
    }
    if (it->lsId != info.value) {
      Notify(notifications, lspId, spanContext, UPDATE_MSG_TYPE_LSP_SWITCH_ID, true, info.value);
      LX_LOG(kLxDebug, "Logical switch port %s changes switchID binding to: %s", uuid.c_str(),
             Uuid(info.value).c_str());
      // lsId is part of an index key; through modify the entry moves, and GetEntriesByTypeAndLS
      // finds it on the new switch from then on.
      byLsp.modify(it, [&](CIFConfigEntry& e) { e.lsId = info.value; });
    }
    // Set for an unchanged id too, since the flag means that the sync mentioned the property, not
    // that it changed.
    if (isFullSync) {
      auto p = progress.find(lspId);
      if (p != progress.end()) {
        p->second.switchIdSeen = true;
        LX_LOG(kLxDebug, "Change switch ID update for logical switch port: %s", uuid.c_str());
      }
    }
  }
}

// Only Parent VIF entries have this setting. The update arrives under the switch port id, but
// observers are told under the VIF id, which is read from the entry.
void CacheCIFConfigTable::HandleLattixEnable(const std::string& lspId, const std::string& spanContext,
                                             const CIFUpdateInfo& info, bool isFullSync,
                                             Notifications& notifications, Progress& progress) {
  auto& byTypeLsp = entries_.get<ByTypeLsp>();
  auto matches = Range(byTypeLsp, boost::make_tuple(uint32_t{kEntryParentVif}, lspId));
  const std::string uuid = Uuid(lspId);
  if (matches.empty()) {
    LX_LOG(kLxDebug, "LSP extra config Lattix enable update: no existing entry for logical switch port: %s",
           uuid.c_str());
    return;
  }
  for (auto it : matches) {
    if (!info.isSet) {
      LX_LOG(kLxDebug, "Logical switch port %s deletes Lattix enable config", uuid.c_str());
      Notify(notifications, it->vifId, spanContext, UPDATE_MSG_TYPE_LATTIX_PARENT_VIF, false, it->lattixEnable);
      byTypeLsp.modify(it, [](CIFConfigEntry& e) { e.lattixEnable.clear(); });
      continue;
    }
    if (it->lattixEnable != info.value) {
      Notify(notifications, it->vifId, spanContext, UPDATE_MSG_TYPE_LATTIX_PARENT_VIF, true, info.value);
      LX_LOG(kLxDebug, "Logical switch port %s changes Lattix enable to: %s", uuid.c_str(), Text(info.value).c_str());
      byTypeLsp.modify(it, [&](CIFConfigEntry& e) { e.lattixEnable = info.value; });
    }
    // A repeated value also counts as seen; without the flag SweepProperties would clear the
    // setting at the end of the sync.
    if (isFullSync) {
      auto p = progress.find(lspId);
      if (p != progress.end()) {
        p->second.lattixEnableSeen = true;
        LX_LOG(kLxDebug, "Change Lattix enable update for logical switch port: %s", uuid.c_str());
      }
    }
  }
}

// Maps a router port's subnet to the gateway of the entries linked to it. The link attachment has
// to be in the cache first, because it is what stores lrpId; without a match the update is
// dropped.
void CacheCIFConfigTable::HandleLRPSubnetUpdate(const std::string& lrpId, const CIFUpdateInfo& info, bool isFullSync,
                                                Notifications& notifications, Progress& progress) {
  auto& byLrp = entries_.get<ByLrp>();
  auto matches = Range(byLrp, boost::make_tuple(lrpId));
  if (matches.empty()) {
    LX_LOG(kLxDebug, "No existing entry for logical router port: %s", Uuid(lrpId).c_str());
    return;
  }
  db::IpSubnetAddressMsg subnet;
  subnet.ParseFromString(info.value);
  for (auto it : matches) {
    const std::string lspUuid = Uuid(it->lspId);
    if (!info.isSet) {
      LX_LOG(kLxDebug, "Logical switch port %s deletes gateway IP", lspUuid.c_str());
      Notify(notifications, lrpId, {}, UPDATE_MSG_TYPE_LRP_SUBNET, false, SubnetOfGateway(it->gateway));
      byLrp.modify(it, [](CIFConfigEntry& e) { e.gateway.Clear(); });
      continue;
    }
    db::IpPrefixMsg gateway;
    // One gateway is kept: the first IPv4 address if there is one, otherwise the first IPv6
    // address. A subnet with two IPv4 addresses and one IPv6 address gives the first IPv4 address
    // alone, with the subnet's prefix length.
    if (subnet.ipv4_size() > 0) {
      gateway.set_ipv4(subnet.ipv4(0));
    } else if (subnet.ipv6_size() > 0) {
      gateway.set_ipv6(subnet.ipv6(0));
    } else {
      LX_LOG(kLxInfo, "logical router port %s config does not have ip address", Uuid(lrpId).c_str());
      // The stored gateway stays as it is, and gatewaySeen is not set by this message. In an
      // incremental update nothing changes; in a full sync the sweep clears the gateway of a
      // linked port unless another message sets the flag.
      continue;
    }
    gateway.set_prefix_length(subnet.prefix_length());
    if (Differs(gateway, it->gateway)) {
      Notify(notifications, lrpId, {}, UPDATE_MSG_TYPE_LRP_SUBNET, true, info.value);
      LX_LOG(kLxInfo, "Logical router port %s changes gateway IP to IPv4[%s], IPv6[%s](%s)", Uuid(lrpId).c_str(),
             Ipv4Text(gateway.ipv4()).c_str(), Ipv6BytesToString(gateway.ipv6()).c_str(),
             Havlo::MessageLogText(gateway).c_str());
      byLrp.modify(it, [&](CIFConfigEntry& e) { e.gateway = gateway; });
    }
    if (!isFullSync) continue;
    // Looks for the switch port first. No record means that its link attachment has not been
    // handled in this sync, so the flag is parked under the router port id until
    // HandleLinkAttachment moves it.
    auto p = progress.find(it->lspId);
    if (p != progress.end()) {
      p->second.gatewaySeen = true;
      LX_LOG(kLxDebug, "Change gateway update for logical switch port: %s", lspUuid.c_str());
    } else {
      LX_LOG(kLxDebug, "Insert state update entry for logical router port: %s", Uuid(lrpId).c_str());
      progress[lrpId].gatewaySeen = true;
    }
  }
}

// The first set of a VIF creates its record and notifies. A later set reports nothing and leaves
// the recorded values alone; in a full sync it only renews the version.
void CacheCIFConfigTable::HandleVifStateUpdate(const std::string& vifId, const CIFUpdateInfo& info, bool isFullSync,
                                               Notifications& notifications) {
  auto it = vifStates_.find(vifId);
  if (it == vifStates_.end()) {
    // A delete for a VIF that is not recorded is dropped, so observers hear of a removal only
    // after the cache has held the VIF.
    if (!info.isSet) return;
    VifStateEntry state;
    state.type = info.type;
    state.hostSwitchId = info.hostSwitchId;
    state.ip = info.ip;
    state.mask = info.mask;
    // Without a host switch the type and addresses from the message are replaced as well, so the
    // record is always a plain VIF on "kvm-bridge". The notification is filled from the record and
    // shows the same replaced values.
    if (state.hostSwitchId.empty()) {
      state.type = kVifStateVif;
      state.hostSwitchId = "kvm-bridge";
      state.ip = state.mask = 0;
    }
    state.version = generation_;
    CIFConfigUpdateMsg n;
    n.entityId = vifId;
    CIFUpdateInfo& out = n.updates[UPDATE_MSG_TYPE_VIF_STATE];
    out.isSet = true;
    out.value = info.value;
    out.type = state.type;
    out.hostSwitchId = state.hostSwitchId;
    out.ip = state.ip;
    out.mask = state.mask;
    notifications.push_back(std::move(n));
    // The record is moved away here, so the notification had to copy its fields beforehand.
    vifStates_.emplace(vifId, std::move(state));
    return;
  }
  if (info.isSet) {
    if (isFullSync) it->second.version = generation_;
    return;
  }
  CIFConfigUpdateMsg n;
  n.entityId = vifId;
  // An explicit delete passes on the message's own fields, while SweepVifStates has no message and
  // builds them from the record.
  n.updates[UPDATE_MSG_TYPE_VIF_STATE] = info;
  notifications.push_back(std::move(n));
  vifStates_.erase(it);
}

// Handles the ports attached in this sync. A child CIF that sent its attachment and switch id but
// no binding loses its MAC and IP here and keeps its entry. Which flags count depends on the
// entry's type: a parent needs the enable setting, a child or independent VIF the binding, a link
// the gateway.
void CacheCIFConfigTable::SweepProperties(const Progress& progress, Notifications& notifications) {
  auto& byLsp = entries_.get<ByLsp>();
  for (const auto& [key, flags] : progress) {
    for (auto it : Range(byLsp, boost::make_tuple(key))) {
      // The entry as it was: modify() may in principle drop an element, so reads go to this copy.
      const CIFConfigEntry was = *it;
      const std::string uuid = Uuid(key);
      // Checked for all kinds of entry. The delete is sent even when the stored id is already
      // empty, so an observer has to accept a delete for a property that it never saw set.
      if (!flags.switchIdSeen) {
        LX_LOG(kLxDebug, "Logical switch port %s deletes switch ID", uuid.c_str());
        Notify(notifications, key, {}, UPDATE_MSG_TYPE_LSP_SWITCH_ID, false, was.lsId);
        byLsp.modify(it, [](CIFConfigEntry& e) { e.lsId.clear(); });
      }
      if (was.type == kEntryParentVif && !flags.lattixEnableSeen) {
        LX_LOG(kLxDebug, "Logical switch port %s deletes enable update", uuid.c_str());
        Notify(notifications, was.vifId, {}, UPDATE_MSG_TYPE_LATTIX_PARENT_VIF, false, was.lattixEnable);
        byLsp.modify(it, [](CIFConfigEntry& e) { e.lattixEnable.clear(); });
      }
      if ((was.type == kEntryChildCif || was.type == kEntryIndependentVif) && !flags.addressBindingSeen) {
        LX_LOG(kLxDebug, "Logical switch port %s deletes address binding", uuid.c_str());
        Notify(notifications, key, {}, UPDATE_MSG_TYPE_LSP_ADDR_BINDING, false, BindingOf(was));
        byLsp.modify(it, [](CIFConfigEntry& e) {
          e.mac.Clear();
          e.ip.Clear();
        });
      }
      if (was.type == kEntryLinkLsp && !flags.gatewaySeen) {
        LX_LOG(kLxDebug, "Logical switch port %s deletes gateway", uuid.c_str());
        Notify(notifications, key, {}, UPDATE_MSG_TYPE_LRP_SUBNET, false, SubnetOfGateway(was.gateway));
        byLsp.modify(it, [](CIFConfigEntry& e) { e.gateway.Clear(); });
      }
    }
  }
}

// Each stale entry is reported as its ordinary delete reports it: a VIF attachment delete whose
// kind and ids match the entry (so that the link-IP manager releases a parent VIF), and for a
// router-linked port also the link attachment delete.
void CacheCIFConfigTable::SweepStaleEntries(uint32_t oldGeneration, Notifications& notifications) {
  auto& byVersion = entries_.get<ByVersion>();
  // Stale entries are neighbours in the version index, so the walk starts at the first one and
  // ends where the version changes. Each message is built before the erase, which returns the next
  // entry.
  auto it = byVersion.lower_bound(boost::make_tuple(oldGeneration));
  while (it != byVersion.end() && it->version == oldGeneration) {
    Notify(notifications, it->lspId, {}, UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, false,
           AttachmentOfEntry(*it).SerializeAsString());
    if (it->type == kEntryLinkLsp) {
      db::LogSwitchPortLinkAttachmentMsg link;
      link.mutable_link_id()->ParseFromString(it->lrpId);
      Notify(notifications, it->lspId, {}, UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, false, link.SerializeAsString());
    }
    it = byVersion.erase(it);
  }
}

// The VIF map has no index by version, so all records are checked. The delete item copies the id,
// host switch and addresses out of the record and therefore comes before the erase.
void CacheCIFConfigTable::SweepVifStates(uint32_t oldGeneration, Notifications& notifications) {
  for (auto it = vifStates_.begin(); it != vifStates_.end();) {
    if (it->second.version != oldGeneration) {
      ++it;
      continue;
    }
    db::VifStateMsg vif;
    vif.set_id(it->first);
    notifications.push_back(VifStateItem(it->first, it->second, false, vif.SerializeAsString()));
    it = vifStates_.erase(it);
  }
}

}  // namespace xal::Lattix
