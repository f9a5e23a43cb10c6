#include "configapp/propconv/EntityBuilders.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "configapp/propconv/Collaborators.h"
#include "configapp/propconv/PortProperties.h"
#include "link/KernelMsgAlloc.h"
#include "platform/convert/Convert.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {
namespace {

void AppendBytes(KCPPropertyList& list, uint16_t type, const void* data, size_t length) {
  list.push_back({type, std::string(static_cast<const char*>(data), length)});
}

}  // namespace

uint64_t EntityDigest(const QVSEntityUpdate& update) {
  // Each piece is hashed with its length, so that no two sequences of pieces run together.
  uint64_t h = mix64(update.entityType + 1);
  const auto add = [&h](std::string_view bytes) {
    h = mix64(h ^ std::hash<std::string_view>{}(bytes)) + bytes.size();
  };
  for (const auto& [id, entity] : update.entities) {
    add(id);
    h = mix64(h ^ entity.props.size());
    for (const KCPProperty& p : entity.props) {
      h = mix64(h ^ (uint64_t{p.type} << 32));
      add(p.value);
    }
  }
  return h == 0 ? 1 : h;
}

bool IsSpfPort(const std::string& portId) { return portId.compare(0, 7, "spfPort") == 0; }

bool IsLattixPort(const std::string& portId, const std::string& vifId) {
  return portId.compare(0, 3, "lx-") == 0 || vifId.compare(0, 12, "lattixPyxnic") == 0;
}

bool IsValidQVPortID(const std::string& portId) {
  for (char c : portId) {
    if (c < '0' || c > '9') {
      HAVLO_LOG(kLogError, "IsValidQVPortID portID %1, %2", Outside(portId), std::string(1, c));
      return false;
    }
  }
  return true;
}

bool IsValidPortID(const std::string& portId, ICIFConfig* cif) {
  uint64_t hi, lo;
  if (ParseUuidText(portId, hi, lo)) return true;
  if (cif != nullptr && cif->IsChildSegmentPort(portId)) return true;
  // The QVPort test logs its own record for the IDs that fail it; the later forms are tried
  // without it only when the ID holds a non-digit.
  bool digits = true;
  for (char c : portId) digits = digits && c >= '0' && c <= '9';
  if (digits) return true;
  if (portId.compare(0, 3, "lx-") == 0 || IsSpfPort(portId)) return true;
  IsValidQVPortID(portId);
  HAVLO_LOG(kLogError, "Port [%1] ID is not a valid logical switch port UUID, ignore the update", Outside(portId));
  return false;
}

std::string GetProfileSourceName(uint32_t source) { return source == 2 ? "UPM" : "L2MP"; }

void AppendSecurityFlag(KCPPropertyList& list) {
  list.push_back({portprop::kSecurityFlag, portprop::BoolValue(true)});
}

void AppendProperty41(KCPPropertyList& list, const void* data, size_t length) {
  AppendSecurityFlag(list);
  AppendBytes(list, portprop::kSwitchSecurity, data, length);
}

void AppendProperty42(KCPPropertyList& list, const void* data, size_t length) {
  AppendBytes(list, portprop::kIpDiscovery, data, length);
}

void AppendProperty44(KCPPropertyList& list, const void* data, size_t length) {
  AppendBytes(list, portprop::kIpDiscoveryLimits, data, length);
}

void AppendProperty45(KCPPropertyList& list, const void* data, size_t length) {
  AppendBytes(list, portprop::kIgnoreBindings, data, length);
}

void AppendProperty46(KCPPropertyList& list, const void* data, size_t length) {
  AppendBytes(list, portprop::kIpDiscoveryExtra, data, length);
}

unsigned char* BuildRawUpdateMsg(const void* payload, uint32_t length) {
  unsigned char* msg = AllocKernelMsg(size_t{length} + kcp::kHeaderSize);
  kcp::PutBe16(msg, kcp::kMsgUpdate);
  kcp::PutBe16(msg + 2, static_cast<uint16_t>(length + kcp::kHeaderSize));
  if (length) std::memcpy(msg + kcp::kHeaderSize, payload, length);
  return msg;
}

}  // namespace Havlo
