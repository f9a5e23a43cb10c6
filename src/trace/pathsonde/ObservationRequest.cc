// Observation requests from the operations agent: checked, the port resolved to its transport
// switch and QVPort id, written to the pathsonde channel, answered with a status reply.
#include <boost/thread/recursive_mutex.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/KernelMsgAlloc.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "trace/pathsonde/PathsondeAppImpl.h"

namespace Havlo {

namespace ps = ostrad::xal::pathsonde;
using Status = ps::PathsondePacketOutRequestStatusMsg;

namespace {

constexpr size_t kQVPortIdWidth = 48;
constexpr size_t kSwitchTextLength = 47;

std::string PortKey(uint64_t hi, uint64_t lo) {
  ostrad::xal::cairndb::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id.SerializeAsString();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a switch UUID text: two hexadecimal digits per byte, separated by spaces,
// '-' between the eighth and the ninth.
bool ParseSwitchText(const std::string& text, uint64_t* hi, uint64_t* lo) {
  if (text.size() != kSwitchTextLength) return false;
  unsigned char bytes[16];
  for (size_t i = 0; i < 16; ++i) {
    const size_t at = i * 3;
    const int h = HexDigit(text[at]), l = HexDigit(text[at + 1]);
    if (h < 0 || l < 0) return false;
    bytes[i] = static_cast<unsigned char>(h << 4 | l);
    if (i < 15 && text[at + 2] != (i == 7 ? '-' : ' ')) return false;
  }
  uint64_t h = 0, l = 0;
  for (int i = 0; i < 8; ++i) h = h << 8 | bytes[i];
  for (int i = 8; i < 16; ++i) l = l << 8 | bytes[i];
  *hi = h;
  *lo = l;
  return true;
}

void PutU64(unsigned char* at, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) at[i] = static_cast<unsigned char>(v);
}

std::string PacketHex(const std::string& packet) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(packet.size() * 3);
  for (unsigned char c : packet) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
    s += ' ';
  }
  return s;
}

}  // namespace

bool PathsondeAppImpl::FindSwitchPort(uint64_t portHi, uint64_t portLo, uint64_t* switchHi, uint64_t* switchLo) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::string text;
  if (configTable_ == nullptr || !configTable_->GetTransportSwitchByLsp(PortKey(portHi, portLo), &text)) {
    HAVLO_LOG(kLogError, "%1: find qvport %2 fail", name_, UuidText(portHi, portLo));
    return false;
  }
  return ParseSwitchText(text, switchHi, switchLo);
}

std::string PathsondeAppImpl::FindQVPortId(uint64_t portHi, uint64_t portLo) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  return configTable_ != nullptr ? configTable_->GetPortIdByLsp(PortKey(portHi, portLo)) : std::string();
}

void PathsondeAppImpl::HandleObservationRequest(const google::protobuf::Message& message) {
  const auto* msg = dynamic_cast<const ps::PathsondeMsg*>(&message);
  if (msg == nullptr || !msg->has_packet_out_request()) {
    HAVLO_LOG(kLogError, "%1: observation does not exist", name_);
    return;
  }
  const ps::PathsondePacketOutRequestMsg& request = msg->packet_out_request();
  if (!request.has_src_port()) {
    HAVLO_LOG(kLogError, "%1: observation request has no source port", name_);
    return;
  }
  if (!request.src_port().has_hi() || !request.src_port().has_lo()) {
    HAVLO_LOG(kLogError, "%1: observation request source port has no value", name_);
    return;
  }
  const uint64_t portHi = request.src_port().hi(), portLo = request.src_port().lo();
  HAVLO_LOG(kLogDebug, "%1: request port UUID %2", name_, UuidText(portHi, portLo));
  const ostrad::xal::UuidMsg& requestId = request.request_id();  // the all-zero id when absent
  uint64_t switchHi = 0, switchLo = 0;
  if (!FindSwitchPort(portHi, portLo, &switchHi, &switchLo)) {
    HAVLO_LOG(kLogError, "%1: observation request find switch uuid fail", name_);
    SendStatusToOpsAgent(requestId, Status::SRC_PORT_NOT_FOUND);
    return;
  }
  HAVLO_LOG(kLogDebug, "%1: request QVS UUID %2", name_, UuidText(switchHi, switchLo));
  const std::string qvport = FindQVPortId(portHi, portLo);
  HAVLO_LOG(kLogDebug, "%1: request QVPort ID %2", name_, Outside(qvport));
  if (!request.has_packet()) {
    HAVLO_LOG(kLogError, "%1: observation request has no packet", name_);
    return;
  }
  const std::string& packet = request.packet();
  if (packet.size() > kMaxPacketLength) {
    HAVLO_LOG(kLogError, "%1: observation request packet length = %2 exceedmaximum length", name_,
              static_cast<unsigned long>(packet.size()));
    return;
  }
  HAVLO_LOG(kLogInfo, "%1: request packet length %2", name_, static_cast<unsigned long>(packet.size()));
  HAVLO_LOG(kLogDebug, "%1: request packet %2", name_, PacketHex(packet));

  const size_t total = kRequestHeaderLength + packet.size();
  unsigned char* record = AllocKernelMsg(total);
  record[1] = ObservationBuilder::kRequest;
  record[2] = static_cast<unsigned char>(total >> 8);
  record[3] = static_cast<unsigned char>(total);
  PutU64(record + 8, switchHi);
  PutU64(record + 16, switchLo);
  std::memcpy(record + 24, qvport.data(), std::min(qvport.size(), kQVPortIdWidth - 1));  // byte 71 stays NUL
  const uint32_t length = static_cast<uint32_t>(packet.size());
  record[72] = static_cast<unsigned char>(length >> 24);
  record[73] = static_cast<unsigned char>(length >> 16);
  record[74] = static_cast<unsigned char>(length >> 8);
  record[75] = static_cast<unsigned char>(length);
  if (!packet.empty()) std::memcpy(record + kRequestHeaderLength, packet.data(), packet.size());

  HAVLO_LOG(kLogDebug, "%1: send request to dataplane", name_);
  if (SendMsgToDP(record)) {
    SendStatusToOpsAgent(requestId, Status::SUCCESS_DELIVERED);
  } else {
    std::free(record);
    SendStatusToOpsAgent(requestId, Status::CONNECTION_ERROR);
  }
}

}  // namespace Havlo
