// Container-channel ports: the VIFs the service gave a link IP, the channel's pyxnics with their
// addresses, and the channel properties of both.
#include <arpa/inet.h>

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <cstring>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/cif/CIFConfig.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "lattix/LattixService.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint16_t kChannelAddresses = 161;
constexpr uint16_t kRateLimit = 62;
constexpr uint16_t kChannelVni = 1;
constexpr uint16_t kChannelSettings = 201;
constexpr uint16_t kChannelBlock = 101;
constexpr size_t kChannelSettingsSize = 2616;
constexpr const char* kPyxnicPrefix = "lattixPyxnic";

std::string Esc(const std::string& s) { return LogText(s); }
std::string Dotted(uint32_t ip) { return xal::Lattix::Ipv4Text(ip); }

void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::string Addresses(uint32_t local, uint32_t peer, uint8_t flag) {
  std::string v;
  PutBe32(v, local);
  PutBe32(v, peer);
  v.push_back(static_cast<char>(flag));
  v.append(3, '\0');
  return v;
}

std::string RateLimit(uint32_t txLimit) {
  // Widened before multiplying, because 40000 * 125000 is 5,000,000,000 and no longer fits 32
  // bits. The three 64-bit fields are copied in the machine's own byte order, unlike the addresses
  // above.
  const uint64_t bytes = static_cast<uint64_t>(txLimit) * 125000;
  const uint64_t fields[3] = {bytes, bytes, 0};
  return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

std::string ChannelSettings() {
  std::string v(kChannelSettingsSize, '\0');
  const uint32_t three = 3;
  std::memcpy(v.data(), &three, sizeof three);
  return v;
}

// Returns the address in host byte order, the form Addresses and Dotted work with. Text that is
// not a complete dotted address gives false and leaves *out alone.
bool ParseDotted(const std::string& text, uint32_t* out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

}  // namespace

void CIFConfig::OnLattixVifMonitor(const std::string& vifId, unsigned lip, bool add) {
  if (stopped_) return;
  if (add) {
    HAVLO_LOG(kLogInfo, "Received add lattix VIF %1 monitor message", Esc(vifId));
    AddOrUpdateLattixVif({vifId, {}, lip});
  } else {
    HAVLO_LOG(kLogInfo, "Received delete lattix VIF %1 monitor message", Esc(vifId));
    DeleteLattixVif(vifId);
  }
}

// Accepts a VIF only if it is attached to a port whose host switch also carries one of the known
// pyxnics, so the pyxnic must have been added first. The portId in the argument is ignored; the
// stored one is derived from the attachment. False also stands for "no change", not just for a
// failure.
bool CIFConfig::AddOrUpdateLattixVif(const LattixVifRecord& vif) {
  if (stopped_ || convertor_ == nullptr || configTable_ == nullptr) return false;
  db::UuidMsg lsp;
  const LogSwitchPortInfo* port = nullptr;
  std::string lspText;
  if (configTable_->FindLogSwitchPortIdByAttachment(vif.vifId, &lsp)) {
    lspText = Uuid(lsp).ToString();
    port = convertor_->RecordOfLsp(lspText);
  }
  if (port == nullptr || port->hostSwitchID.empty()) {
    HAVLO_LOG(kLogError, "Failed to get switch ID for VIF %1", Esc(vif.vifId));
    return false;
  }
  bool overlay = false;
  for (const LattixPyxnicRecord& p : pyxnics_) overlay = overlay || p.hostSwitchId == port->hostSwitchID;
  if (!overlay) {
    HAVLO_LOG(kLogError, "VIF %1 switch id %2 is not overlay switch!", Esc(vif.vifId), Esc(port->hostSwitchID));
    return false;
  }
  auto it = lattixVifs_.find(vif.vifId);
  if (it == lattixVifs_.end()) {
    LattixVifRecord record{vif.vifId, "lx-" + lspText, vif.lip};
    // Stored before anything is sent, since SetCIFPortProperty recognises the port and
    // BuildLattixPortProperties finds its LIP through this map. The record stays even if sending
    // fails.
    lattixVifs_.emplace(record.vifId, record);
    const bool sent = UpdateCIFPortForLattixVif(record);
    HAVLO_LOG(kLogInfo, "Add lattix VIF %1, LIP %2, portID %3", Esc(vif.vifId), Dotted(vif.lip), Esc(record.portId));
    return sent && SendLattixPortPropToDP(record.portId, OPERATION_UPDATE);
  }
  if (it->second.lip != vif.lip) {
    it->second.lip = vif.lip;
    HAVLO_LOG(kLogInfo, "Update lattix VIF %1, LIP %2, portID %3", Esc(vif.vifId), Dotted(vif.lip),
              Esc(it->second.portId));
    // The container record holds no LIP, so a changed LIP needs only the properties to be sent
    // again.
    return SendLattixPortPropToDP(it->second.portId, OPERATION_UPDATE);
  }
  HAVLO_LOG(kLogDebug, "No change lattix VIF %1, LIP %2, portID %3", Esc(vif.vifId), Dotted(vif.lip),
            Esc(it->second.portId));
  return false;
}

bool CIFConfig::DeleteLattixVif(const std::string& vifId) {
  auto it = lattixVifs_.find(vifId);
  if (it == lattixVifs_.end()) {
    HAVLO_LOG(kLogDebug, "Delete non-exist lattix VIF %1", Esc(vifId));
    return false;
  }
  // Must come before the erase below, because the port ID passed in lives in that record. If a
  // detachment already removed the CIF entry, this call does nothing.
  DeleteCIFPort(it->second.portId, false, {});
  HAVLO_LOG(kLogInfo, "Delete lattix VIF %1, LIP %2, portID %3", Esc(vifId), Dotted(it->second.lip),
            Esc(it->second.portId));
  lattixVifs_.erase(it);
  return true;
}

// Restores the port after an attachment, using the record that DeleteLattixPortForVIFLSPDetachment
// left in place. A VIF without a record or with LIP 0 sends nothing here; the later LIP message
// goes through AddOrUpdateLattixVif.
void CIFConfig::AddLattixPortForVIFLSPAttachment(const std::string& vifId, const std::string& /*lspId*/) {
  const xal::wft::WorkflowUtil trace("CIFConfig.AddLattixPortForVIFLSPAttachment", xal::wft::TraceLevel{2});
  xal::wft::WorkflowUtil::SetCurSpanTag("VIF", vifId);
  auto it = lattixVifs_.find(vifId);
  if (it == lattixVifs_.end()) {
    HAVLO_LOG(kLogDebug, "Skip adding lattix port %1, wait for LIP add update", Esc(vifId));
    return;
  }
  if (it->second.lip == 0) return;
  HAVLO_LOG(kLogInfo, "Add lattix VIF %1, LIP %2, portID %3 by VIF attachment", Esc(vifId), Dotted(it->second.lip),
            Esc(it->second.portId));
  if (UpdateCIFPortForLattixVif(it->second)) SendLattixPortPropToDP(it->second.portId, OPERATION_UPDATE);
}

// Removes only the CIF entry and keeps the record with its LIP, so that a new attachment can bring
// the port back. DeleteLattixVif drops both.
void CIFConfig::DeleteLattixPortForVIFLSPDetachment(const std::string& vifId) {
  const xal::wft::WorkflowUtil trace("CIFConfig.DeleteLattixPortForVIFLSPDetachment", xal::wft::TraceLevel{2});
  auto it = lattixVifs_.find(vifId);
  if (it == lattixVifs_.end()) {
    HAVLO_LOG(kLogDebug, "Delete non-exist lattix VIF %1 by LSP detachment", Esc(vifId));
    return;
  }
  HAVLO_LOG(kLogInfo, "Delete lattix VIF %1, portID %2 by LSP detachment", Esc(vifId), Esc(it->second.portId));
  DeleteCIFPort(it->second.portId, false, {});
}

// The CIF ID is built from the VIF ID while the port ID is built from the logical port ID, so the
// CIF keeps its identity when the VIF moves to another port.
CIFInfo CIFConfig::BuildLattixVifCIFInfo(const LattixVifRecord& record) const {
  CIFInfo info;
  info.cifId = "lx-" + record.vifId;
  info.hostVifId = record.vifId;
  info.vlan = static_cast<uint16_t>(vlan_);
  return info;
}

bool CIFConfig::UpdateCIFPortForLattixVif(const LattixVifRecord& record) {
  return UpdateCIFPort(record.portId, BuildLattixVifCIFInfo(record));
}

bool CIFConfig::SendLattixPortPropToDP(const std::string& portId, uint32_t op) {
  const xal::wft::WorkflowUtil trace("CIFConfig.SendLattixPortPropToDP", xal::wft::TraceLevel{2});
  QVSEntityUpdate update;
  SetCIFPortProperty(portId, op, update);
  return encoder_.SendQVSEntityUpdate(update);
}

// A pyxnic port gets its own IP with vip_ as peer and flag 0; a VIF port gets cip_ with its LIP
// and flag 1, plus the rate limit. On delete just the address value is emptied, the others keep
// their contents. The order here does not matter, as SetCIFPortProperty sorts on insertion.
void CIFConfig::BuildLattixPortProperties(const std::string& portId, uint32_t op, std::list<KCPProperty>& list) {
  const bool remove = op == OPERATION_DELETE;
  const LattixPyxnicRecord* pyxnic = nullptr;
  for (const LattixPyxnicRecord& p : pyxnics_)
    if (pyxnic == nullptr && p.portId == portId) pyxnic = &p;
  if (pyxnic != nullptr) {
    list.push_back({kChannelAddresses, remove ? std::string() : Addresses(pyxnic->ip, vip_, 0)});
  } else {
    uint32_t lip = 0;
    for (const auto& [vif, record] : lattixVifs_)
      if (record.portId == portId) lip = record.lip;
    list.push_back({kChannelAddresses, remove ? std::string() : Addresses(cip_, lip, 1)});
    list.push_back({kRateLimit, RateLimit(txLimit_)});
  }
  // The explicit length is needed because the second byte is zero: built from the bare literal,
  // the string would end after 0x40. In the same way, the 6 for "false" below includes the
  // terminating NUL.
  list.push_back({kChannelVni, std::string("\x40\x00\x03\xE8", 4)});
  list.push_back({kChannelSettings, ChannelSettings()});
  list.push_back({kChannelBlock, std::string("false", 6)});
}

// Sends again just the two values that depend on cip_ and txLimit_, one message per VIF port.
// Ports for which the convertor has no entity ID yet are skipped.
void CIFConfig::UpdateLattixPortProperties() {
  const xal::wft::WorkflowUtil trace("CIFConfig.UpdateLattixPortProperties", xal::wft::TraceLevel{2});
  if (convertor_ == nullptr) return;
  for (const auto& [vif, record] : lattixVifs_) {
    QVSEntityUpdate update;
    update.entityType = 1;
    update.op = kcp::kOpUpdate;
    const std::string entity = convertor_->GetPortInfo(record.portId);
    if (entity.empty()) continue;
    update.entities[entity].props = {{kChannelAddresses, Addresses(cip_, record.lip, 1)},
                                     {kRateLimit, RateLimit(txLimit_)}};
    encoder_.SendQVSEntityUpdate(update);
  }
}

bool CIFConfig::IsKnownLattixPort(const std::string& portId) {
  if (IsLattixPyxnicPort(portId)) return true;
  for (const auto& [vif, record] : lattixVifs_)
    if (record.portId == portId) return true;
  return false;
}

bool CIFConfig::IsLattixPyxnicPort(const std::string& portId) {
  for (const LattixPyxnicRecord& p : pyxnics_)
    if (p.portId == portId) return true;
  return false;
}

// On failure *ip and *mask are not written. The callers set both to 0 beforehand and read an IP of
// 0 as "no address yet".
bool CIFConfig::GetLattixPyxnicIP(const std::string& portId, uint32_t* ip, uint32_t* mask) {
  std::string address, netmask;
  if (!pyxnicAddress_(portId, &address, &netmask)) {
    HAVLO_LOG(kLogError, "Failed to get pyxnic %1 IP address", Esc(portId)).AddTag("errorCode:LCP00515");
    return false;
  }
  uint32_t a = 0, m = 0;
  // Only a whole address and mask count: a pyxnic with half of it keeps waiting.
  if (!ParseDotted(address, &a) || !ParseDotted(netmask, &m)) {
    HAVLO_LOG(kLogError, "Invalid pyxnic IP address %1:%2", Esc(address), Esc(netmask)).AddTag("errorCode:LCP00515");
    return false;
  }
  *ip = a;
  *mask = m;
  return true;
}

// The pyxnic is recorded even without an address, since AddOrUpdateLattixVif needs its switch ID.
// Without an address it also joins the pending list; the first one waiting starts the timer, and
// later ones are handled in the same run.
void CIFConfig::AddLattixPyxnicPort(const std::string& portId, const std::string& pyxnicName,
                                    const std::string& hostSwitchId) {
  uint32_t ip = 0, mask = 0;
  GetLattixPyxnicIP(portId, &ip, &mask);
  pyxnics_.push_back({portId, pyxnicName, hostSwitchId, ip, mask});
  HAVLO_LOG(kLogInfo, "Add Lattix pyxnic port %1 switch %2 IP %3(mask %4)", Esc(portId), Esc(hostSwitchId), ip, mask);
  if (ip != 0) return;
  const bool wasEmpty = pendingPyxnics_.empty();
  pendingPyxnics_.push_back({portId, pyxnicName});
  if (wasEmpty) ArmRetryTimer();
}

void CIFConfig::ArmRetryTimer() {
  if (!retryTimer_ || stopped_) return;
  retryArmed_ = true;
  retryTimer_->Start(PyxnicRetryInterval());
}

// Both lists have to be cleaned. An entry left pending would make the timer go on asking for the
// address of a pyxnic that is gone.
void CIFConfig::RemoveLattixPyxnic(const std::string& pyxnicName) {
  for (auto it = pendingPyxnics_.begin(); it != pendingPyxnics_.end(); ++it) {
    if (it->pyxnicName == pyxnicName) {
      pendingPyxnics_.erase(it);
      break;
    }
  }
  for (auto it = pyxnics_.begin(); it != pyxnics_.end(); ++it) {
    if (it->pyxnicName == pyxnicName) {
      pyxnics_.erase(it);
      break;
    }
  }
}

void CIFConfig::OnLattixPyxnicIpTimer() {
  // The timer callback takes the global lock itself before it touches the lists. stopped_ is read
  // only under the lock, so a stop that happened while waiting for it is noticed.
  GlobalLock lock(*GlobalRecursiveMutex());
  retryArmed_ = false;
  if (stopped_) return;
  HAVLO_LOG(kLogDebug, "GetLattixPyxnicIP timer triggered");
  for (auto it = pendingPyxnics_.begin(); it != pendingPyxnics_.end();) {
    uint32_t ip = 0, mask = 0;
    GetLattixPyxnicIP(it->portId, &ip, &mask);
    if (ip == 0) {
      ++it;
      continue;
    }
    // Copied because the erase on the next line destroys the string, which is still needed for the
    // update after it.
    const std::string portId = it->portId;
    it = pendingPyxnics_.erase(it);
    UpdateLattixPyxnicIp(portId, ip, mask);
  }
  // Armed once per run, and only while a pyxnic is still waiting, so the polling ends by itself
  // when the last address is found.
  if (!pendingPyxnics_.empty()) ArmRetryTimer();
}

void CIFConfig::UpdateLattixPyxnicIp(const std::string& portId, uint32_t ip, uint32_t mask) {
  for (LattixPyxnicRecord& p : pyxnics_) {
    if (p.portId != portId) continue;
    // The address is stored first because both calls below read it from this record: the property
    // builder puts it into the address value, and SendLattixPyxnicVifState sends nothing while it
    // is 0.
    p.ip = ip;
    p.mask = mask;
    HAVLO_LOG(kLogDebug, "Update lattix pyxnic ip info with vifID %1", Esc(p.pyxnicName));
    QVSEntityUpdate update;
    SetCIFPortProperty(portId, OPERATION_UPDATE, update);
    encoder_.SendQVSEntityUpdate(update);
    SendLattixPyxnicVifState(p.pyxnicName, true);
    return;
  }
  HAVLO_LOG(kLogDebug, "Update lattix pyxnic ip info with port ID %1 not found", Esc(portId));
}

void CIFConfig::SendLattixPyxnicVifState(const std::string& vifId, bool isUpdate) {
  // AddCIFPort and ClearPortSyncFlags call this for any VIF, so IDs that do not start with the 12
  // characters of kPyxnicPrefix leave at once. A pyxnic without an address is passed over too;
  // UpdateLattixPyxnicIp calls again when the address is known.
  if (vifId.compare(0, 12, kPyxnicPrefix) != 0) return;
  for (const LattixPyxnicRecord& p : pyxnics_) {
    if (p.pyxnicName != vifId || p.ip == 0) continue;
    Records records;
    SendLattixVifInfo(vifId, {2, p.hostSwitchId, p.ip, p.mask}, isUpdate, records);
    Feed(records, false);
    return;
  }
}

}  // namespace Havlo
