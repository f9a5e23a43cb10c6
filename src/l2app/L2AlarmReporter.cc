#include "l2app/L2AlarmReporter.h"

#include <algorithm>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/uuid/uuid.hpp>
#include <cctype>
#include <cstring>

#include "cairndb/decoder/ConfigTypes.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/MessageLogText.h"
#include "platform/monitoring/ContextJson.h"
#include "platform/smartnic/SNUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/ProcessInstance.h"
#include "runtime/Uuid.h"
#include "tables/NodePersona.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

constexpr size_t kSwitchNameWidth = 81;
constexpr size_t kPyxnicNameWidth = 16;

// A text field: up to its first zero byte, never beyond its width.
std::string FieldText(const unsigned char* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool IsHex(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

size_t L2AlarmReporter::PendingKeyHash::operator()(const PendingKey& k) const {
  return std::hash<std::string>()(k.pyxnic) ^ (std::hash<std::string>()(k.switchName) << 1) ^ (k.kind << 3) ^
         (k.ipv6 ? 1u : 0u);
}

L2AlarmReporter& L2AlarmReporter::GetInstance(L2AppImpl* app) {
  return *ProcessInstance<L2AlarmReporter>::Get([app] { return new L2AlarmReporter(app); });
}

L2AlarmReporter::L2AlarmReporter(L2AppImpl* app) : eventSourceApi(new xal::monitoring::EventSourceAPI()) {
  const xal::monitoring::SourceIdentity identity{"havlo_l2", 51};
  eventSource = eventSourceApi->CreateEx(&identity);
  if (!eventSource) {
    HAVLO_LOG(kLogError, "L2App: %1: Failed to create alarm event source.", "L2AlarmReporter");
    return;
  }
  l2App = app;
  if (app != nullptr) configTable_ = app->GetConfigTable();
  if (eventSourceApi->SetConfigCallback([this](const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
        return ConfigCallback(changes, count);
      }) != 0) {
    HAVLO_LOG(kLogError, "L2App: %1: Failed to L2 alarm callback.", "L2AlarmReporter");
  }
  if (eventSourceApi->Start() != 0) {
    HAVLO_LOG(kLogError, "%1: Failed to start L2 alarm.", "L2AlarmReporter");
  } else {
    HAVLO_LOG(kLogDebug, "L2 AlarmReporter started successfully.");
  }
}

L2AlarmReporter::~L2AlarmReporter() {
  if (eventSource) eventSourceApi->Destroy();
}

int L2AlarmReporter::ConfigCallback(const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
  xal::LockGuard lock(configMutex);
  if (changes == nullptr || count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    const uint16_t type = changes[i].eventType;
    if (type != 1 && type != 5 && type != 9 && type != 13) continue;
    if (changes[i].disabled == 0)
      enabledEventTypes.insert(type);
    else
      enabledEventTypes.erase(type);
  }
  return 0;
}

std::string L2AlarmReporter::TransportNodeId(const char* caller) {
  GlobalLock lock(*GlobalRecursiveMutex());
  std::list<StateCacheEntry> entries;
  if (!configTable_ || !configTable_->QueryObjectPropertyByType(ObjType::TRANSPORT_NODE_CONFIG, 0, &entries) ||
      entries.empty()) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: failed to get host uuid", caller);
    return {};
  }
  return UuidBytesToString(entries.front().objectId);
}

void L2AlarmReporter::handleVxlanTEPAlarm(const unsigned char* msg, size_t size) {
  // The TLV must hold the whole alarm and lie within the message.
  const size_t tlvLen = size >= 8 ? GetBe16(msg + 6) : 0;
  const uint16_t kind = size >= 6 ? GetBe16(msg + 4) : 0;
  HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: received new Alarm message", "handleVxlanTEPAlarm");
  if (tlvLen < 4 + kTlvPayload || tlvLen > size - 4) {
    HAVLO_LOG(kLogError, "L2AlarmReporter: %1: TEP alarm of %2 bytes in a message of %3, shorter than an alarm: dropped",
              "handleVxlanTEPAlarm", tlvLen, size)
        .AddTag("errorCode:LCP00407");
    return;
  }
  if (l2App == nullptr) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: no L2 app instance", "handleVxlanTEPAlarm");
    return;
  }
  Alarm a;
  a.kind = kind;
  a.switchName = FieldText(msg + 8, kSwitchNameWidth);
  a.pyxnic = FieldText(msg + 89, kPyxnicNameWidth);
  a.action = GetHost32(msg + 105);
  a.state = GetHost32(msg + 109);
  a.ipv6 = msg[113] == 1;
  const std::string transportNodeId = TransportNodeId("handleVxlanTEPAlarm");
  xal::LockGuard lock(alarmMutex);
  if (standby) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: Save pending alarm", "handleVxlanTEPAlarm");
    if (kind >= kPyxnicFault && kind <= kAutoRecovery) SavePendingAlarm(a);
    return;
  }
  if (transportNodeId.empty()) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: entityStr empty", "handleVxlanTEPAlarm");
    return;
  }
  switch (kind) {
    case kPyxnicFault:
      handleTEPPyxnicFaultAlarm(a, transportNodeId);
      break;
    case kHaActiveChange:
      handleTEPHAPyxnicHAAlarm(a, transportNodeId);
      break;
    case kAutoRecovery:
      handleTEPHAPyxnicAutoRecoverAlarm(a, transportNodeId);
      break;
    default:
      HAVLO_LOG(kLogError, "%1: internal vxlan message(type:%2) need handler", name, kind).AddTag("errorCode:LCP00407");
  }
}

void L2AlarmReporter::SavePendingAlarm(const Alarm& a) {
  pendingAlarms[{a.kind, a.pyxnic, a.switchName, a.ipv6}] = {a.action, a.state};
}

void L2AlarmReporter::handleTEPPyxnicFaultAlarm(const Alarm& a, const std::string& transportNodeId) {
  HAVLO_LOG(kLogDebug, "%1::%2: switchName: %3, pyxname: %4, action: %5, pyxState: %6", name,
            "handleTEPPyxnicFaultAlarm", LogText(a.switchName), LogText(a.pyxnic), a.action, a.state);
  reportTEPPyxnicFaultAlarm(a.pyxnic, a.switchName, a.action, a.state, a.ipv6, transportNodeId);
}

void L2AlarmReporter::handleTEPHAPyxnicHAAlarm(const Alarm& a, const std::string& transportNodeId) {
  HAVLO_LOG(kLogDebug, "%1::%2: switchName: %3, pyxname: %4, action: %5, pyxState: %6", name,
            "handleTEPHAPyxnicHAAlarm", LogText(a.switchName), LogText(a.pyxnic), a.action, a.state);
  reportTEPHAPyxnicHAActiveAlarm(a.pyxnic, a.switchName, a.action, a.state, a.ipv6, transportNodeId);
}

void L2AlarmReporter::handleTEPHAPyxnicAutoRecoverAlarm(const Alarm& a, const std::string& transportNodeId) {
  HAVLO_LOG(kLogDebug, "%1::%2: switchName: %3, pyxname: %4, action: %5, pyxState: %6", name,
            "handleTEPHAPyxnicAutoRecoverAlarm", LogText(a.switchName), LogText(a.pyxnic), a.action,
            a.state);
  reportTEPHAPyxnicAutoRecoveryAlarm(a.pyxnic, a.switchName, a.action, a.state, a.ipv6, transportNodeId);
}

void L2AlarmReporter::reportTEPPyxnicFaultAlarm(const std::string& pyxnic, const std::string& switchName,
                                                uint32_t action, uint32_t state, bool ipv6,
                                                const std::string& transportNodeId) {
  Report(Reporter::kFault, pyxnic, switchName, action, state, ipv6, transportNodeId);
}

void L2AlarmReporter::reportTEPHAPyxnicHAActiveAlarm(const std::string& pyxnic, const std::string& switchName,
                                                     uint32_t action, uint32_t state, bool ipv6,
                                                     const std::string& transportNodeId) {
  Report(Reporter::kHa, pyxnic, switchName, action, state, ipv6, transportNodeId);
}

void L2AlarmReporter::reportTEPHAPyxnicAutoRecoveryAlarm(const std::string& pyxnic, const std::string& switchName,
                                                         uint32_t action, uint32_t state, bool ipv6,
                                                         const std::string& transportNodeId) {
  Report(Reporter::kAutoRecovery, pyxnic, switchName, action, state, ipv6, transportNodeId);
}

void L2AlarmReporter::Report(Reporter which, const std::string& pyxnic, const std::string& switchName,
                             uint32_t action, uint32_t state, bool ipv6, const std::string& transportNodeId) {
  static const char* const kNames[] = {"reportTEPPyxnicFaultAlarm", "reportTEPHAPyxnicHAActiveAlarm",
                                       "reportTEPHAPyxnicAutoRecoveryAlarm"};
  static const char* const kWhat[] = {"L2 PYXNIC FAULT status", "L2 PYXNIC STATE HA status",
                                      "L2 PYXNIC AUTO RECOVERY state"};
  const int w = static_cast<int>(which);
  if (!eventSource) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: No event source created for alarm");
    return;
  }
  const bool card = SNUtil::GetNodePersona() == kPersonaSmartnic;
  uint16_t eventType = 0;
  bool raised = false;
  std::string reason;
  switch (which) {
    case Reporter::kFault:
      eventType = card ? 3 : 1;
      raised = action == 1;
      if (action == 1) {
        const char* family = ipv6 ? "v6" : "v4";
        if (state == 0 || state == 2) {
          reason = std::string("TEP does not have an ") + family + " address";
        } else if (state == 3) {
          reason = std::string("all IP") + family + " BFD tunnels from TEP are down";
        } else {
          HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: invalid vtep state: %2", kNames[w], state);
        }
      }
      break;
    case Reporter::kHa:
      eventType = card ? 15 : 13;
      raised = action == 3;
      break;
    case Reporter::kAutoRecovery:
      if (action == 5 || action == 6) {
        eventType = card ? 11 : 9;
        raised = action == 5;
      } else if (action == 7 || action == 8) {
        eventType = card ? 7 : 5;
        raised = action == 7;
      } else {
        HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: invalid action: %2", kNames[w], action);
        return;
      }
      break;
  }
  std::string entityText = transportNodeId;
  if (!MakeAlarmEntityId(pyxnic, entityText, ipv6)) return;
  const std::string dpuId = GetDpuId();
  xal::monitoring::ContextJson description;
  description.Add("transport_node_id", transportNodeId).Add("vtep_name", pyxnic).Add("vtep_state", std::to_string(state));
  if (which == Reporter::kFault) {
    description.Add("qvs_name", switchName).Add("dpu_id", dpuId).Add("vtep_fault_reason", reason);
  } else {
    description.Add("dpu_id", dpuId).Add("qvs_name", switchName);
  }
  const int result =
      eventSourceApi->SetEventInstanceSample(eventType, UuidOfText(entityText), raised, description.Text().c_str());
  if (result == 0) {
    HAVLO_LOG(kLogDebug, "L2AlarmReporter:%1: Succeeded to send %2 alarm for host %3.", kNames[w], kWhat[w],
              transportNodeId);
  } else {
    HAVLO_LOG(kLogWarn, "L2AlarmReporter:%1: failed to send %2 alarm for host %3.", kNames[w], kWhat[w],
              transportNodeId);
  }
}

bool L2AlarmReporter::MakeAlarmEntityId(const std::string& pyxnicName, std::string& entityText, bool ipv6) {
  const std::string shown = LogText(pyxnicName);
  if (pyxnicName.size() < 4) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: pyxName: %1 not proper", shown);
    return false;
  }
  const size_t at = pyxnicName.find("pyx");
  if (at == std::string::npos) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: pyxName: %1 not in expected fromat", shown);
    return false;
  }
  const std::string unique = pyxnicName.substr(at + 3);
  // The suffix replaces hexadecimal digits of the UUID text: it must be hexadecimal itself.
  if (!IsHex(unique)) {
    HAVLO_LOG(kLogError, "L2AlarmReporter: pyxUnique invalid. pyxUnique: %1", LogText(unique));
    return false;
  }
  // The suffix, the family digit before it and the two card digits before that must all fall
  // in the UUID text.
  const long p = static_cast<long>(entityText.size()) - static_cast<long>(unique.size());
  if (p < 3) {
    HAVLO_LOG(kLogError, "L2AlarmReporter: replace_pos invalid. pyxUnique: %1, uuidStr: %2", LogText(unique),
              LogText(entityText));
    return false;
  }
  const std::string dpuId = GetDpuId();
  std::string card = "00";
  if (dpuId.size() == 1) {
    HAVLO_LOG(kLogError, "L2AlarmReporter: dpuId invalid, dpuId: %1", LogText(dpuId));
    return false;
  }
  if (dpuId.size() > 1) card = dpuId.substr(dpuId.size() - 2);
  std::string result = entityText;
  result.replace(static_cast<size_t>(p), unique.size(), unique);
  result[static_cast<size_t>(p) - 1] = ipv6 ? '6' : '4';
  result.replace(static_cast<size_t>(p) - 3, 2, card);
  uint64_t hi = 0, lo = 0;
  if (!ParseUuidText(result, hi, lo)) {
    HAVLO_LOG(kLogError, "L2AlarmReporter: entity %1 of pyxName %2 is not a UUID", LogText(result), shown);
    return false;
  }
  entityText = result;
  return true;
}

std::string L2AlarmReporter::GetDpuId() {
  switch (SNUtil::GetNodePersona()) {
    case kPersonaSmartnic:
      return SNUtil::GetSNUUIDOnSN();
    case kPersonaSmartnicHost:
      return SNUtil::GetSNHostUUID();
    default:
      return {};
  }
}

void L2AlarmReporter::UpdateDesiredState(std::list<CairnDBUpdateMsg>& records) {
  bool newStandby = Standby();
  HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: received SN backing info", "UpdateDesiredState");
  const bool card = SNUtil::GetNodePersona() == kPersonaSmartnic;
  for (const CairnDBUpdateMsg& r : records) {
    if (!card || r.objectType != ObjType::HOST_SWITCH_SMARTNIC_BACKING) {
      HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: skip SN backing info. Not on a DPU", "UpdateDesiredState");
      continue;
    }
    if (r.operation == OPERATION_DELETE) {
      HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: skip SN backing delete", "UpdateDesiredState");
      continue;
    }
    db::HostSwitchSmartnicBackingMsg backing;
    (void)backing.ParseFromString(r.propertyValue);
    if (!backing.has_current_active_smartnic_id()) {
      HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: skip SN backing info. current active not available",
                "UpdateDesiredState");
      continue;
    }
    newStandby = GetDpuId() != Uuid(backing.current_active_smartnic_id()).ToString();
  }
  if (newStandby == Standby()) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: state not changed", "UpdateDesiredState");
    return;
  }
  if (l2App == nullptr) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: no L2 app instance", "UpdateDesiredState");
    return;
  }
  const std::string transportNodeId = TransportNodeId("UpdateDesiredState");
  xal::LockGuard lock(alarmMutex);
  standby = newStandby;
  if (!newStandby) reportPendingAlarms(transportNodeId);
}

void L2AlarmReporter::reportPendingAlarms(const std::string& transportNodeId) {
  HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: reporting all pending alarms", "reportPendingAlarms");
  if (transportNodeId.empty()) {
    HAVLO_LOG(kLogInfo, "L2AlarmReporter: %1: entityStr empty", "reportPendingAlarms");
    pendingAlarms.clear();
    return;
  }
  for (const auto& [key, value] : pendingAlarms) {
    switch (key.kind) {
      case kPyxnicFault:
        reportTEPPyxnicFaultAlarm(key.pyxnic, key.switchName, value.action, value.state, key.ipv6, transportNodeId);
        break;
      case kHaActiveChange:
        reportTEPHAPyxnicHAActiveAlarm(key.pyxnic, key.switchName, value.action, value.state, key.ipv6,
                                       transportNodeId);
        break;
      default:
        reportTEPHAPyxnicAutoRecoveryAlarm(key.pyxnic, key.switchName, value.action, value.state, key.ipv6,
                                           transportNodeId);
    }
  }
  pendingAlarms.clear();
}

bool L2AlarmReporter::Standby() const {
  xal::LockGuard lock(alarmMutex);
  return standby;
}

}  // namespace Havlo
