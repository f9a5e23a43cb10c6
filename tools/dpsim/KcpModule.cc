/*
 * Plays the switch side of a configuration session: settings change a small stored state, and
 * incoming messages are answered from that state at once. A session open gets an ack, the stored
 * reports and an end marker, in that order, and a status query gets the current status. Messages
 * that are too short or of another kind get no answer.
 */
#include "tools/dpsim/KcpModule.h"

#include <sstream>

#include "link/KcpDump.h"
#include "link/KcpMessage.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace xal::dpsim {

using namespace Havlo::kcp;

std::unique_ptr<Module> KcpModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<KcpModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

bool KcpModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key, value;
  in >> key;
  std::getline(in >> std::ws, value);
  if (key == "status" && (value == "sync" || value == "outofsync")) {
    status_ = value == "sync" ? kDpStatusSync : kDpStatusOutOfSync;
    return true;
  }
  if (key == "answer" && (value == "on" || value == "off")) {
    answer_ = value == "on";
    return true;
  }
  if (key == "report") {
    auto bytes = ParseHex(value);
    // Bad hex, or a message shorter than its header, falls through to the error at the end.
    if (bytes && bytes->size() >= kHeaderSize) {
      reports_.push_back(std::move(*bytes));
      return true;
    }
  }
  if (key == "clear-reports" && value.empty()) {
    reports_.clear();
    return true;
  }
  *error = "kcp: unknown setting: " + line;
  return false;
}

void KcpModule::OnMessage(ChannelPort& port, const Bytes& msg) {
  if (!answer_ || msg.size() < kHeaderSize) return;
  const uint16_t type = GetBe16(msg.data());
  // 13 bytes reach just past the session id: the TLV type at 4, the operation at 8, the id at 9 to
  // 12.
  if (type == kMsgSessionControl && msg.size() >= 13 && GetBe16(msg.data() + 4) == kSessionTlvType &&
      msg[8] == kSessionOpen) {
    const uint32_t id = GetBe32(msg.data() + 9);
    port.Send(kcp::SessionControl(kSessionOpenAck, id));
    for (const Bytes& r : reports_) port.Send(r);
    port.Send(kcp::SessionControl(kSessionFullSyncEnd, id));
  } else if (type == kMsgQuery && msg.size() >= 8 && GetBe16(msg.data() + 4) == kQueryDpStatus) {
    port.Send(kcp::DpStatusNotification(status_));
  }
}

std::string KcpModule::Describe(const Bytes& msg) const { return Havlo::FormatKCPMsg(msg.data(), msg.size()); }

}  // namespace xal::dpsim
