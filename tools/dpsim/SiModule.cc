/*
 * Builds endpoint reports from settings and answers device requests from one shared kernel model.
 * A report goes out at once when the agent is connected and otherwise waits in pending_ until
 * OnConnect sends it. Device requests and alarm settings act on the model and then mark the state
 * file as changed.
 */
#include "tools/dpsim/SiModule.h"

#include <cstdlib>
#include <sstream>

#include "platform/pelqsi/SiDeviceWire.h"

namespace xal::dpsim {

namespace {

// Keeps the whole report at 1005 bytes or less, well within the 16-bit length field.
constexpr size_t kMaxVifId = 1000;

}  // namespace

std::unique_ptr<Module> SiModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<SiModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

// The length counts header, id and NUL: type 3 with "abc" gives 00 03 00 08, the three letters and
// a 0. The last byte is never written and keeps the zero it was created with.
Bytes SiModule::Report(unsigned type, const std::string& vifId) {
  const size_t total = 4 + vifId.size() + 1;
  Bytes b(total);
  b[0] = static_cast<uint8_t>(type >> 8);
  b[1] = static_cast<uint8_t>(type);
  b[2] = static_cast<uint8_t>(total >> 8);
  b[3] = static_cast<uint8_t>(total);
  std::copy(vifId.begin(), vifId.end(), b.begin() + 4);
  return b;
}

void SiModule::OnConnect(ChannelPort& port) {
  port_ = &port;
  // Waiting reports leave in the order they were configured, and only once: the list is emptied
  // for the next connection.
  for (auto& msg : pending_) port.Send(std::move(msg));
  pending_.clear();
}

void SiModule::OnDisconnect(ChannelPort&) { port_ = nullptr; }

std::vector<std::string> SiModule::Devices() const {
  return {PelqSi::kSiDevice, PelqSi::kOverlayDevice, PelqSi::kSpfDevice};
}

kdev::Reply SiModule::OnDeviceRequest(size_t device, const kdev::Request& request) {
  // The index is the position in the list Devices() returns, so the two must be changed together.
  kdev::Reply reply = device == 0 ? PelqSi::ServeSiIoctl(kernel_, request)
                                  : PelqSi::ServeSiDevice(kernel_, device == 1 ? PelqSi::SiDevice::kOverlay
                                                                               : PelqSi::SiDevice::kSpf,
                                                          request);
  stateFile_.Changed();
  return reply;
}

bool SiModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key, kind, vif;
  in >> key >> kind;
  // The id is the rest of the line, so it may contain spaces.
  std::getline(in >> std::ws, vif);
  {
    // The line is read again because the state file settings take everything after the key as one
    // value, where the split above would cut a path at its first space.
    std::istringstream rest(line);
    std::string skipped, value;
    rest >> skipped;
    std::getline(rest >> std::ws, value);
    if (auto taken = stateFile_.Configure(key, value, error)) return *taken;
  }
  // A number that is malformed or above 32 bits falls through to the error below, since the key is
  // not "report".
  if ((key == "si-alarm" || key == "spf-alarm") && vif.empty()) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(kind.c_str(), &end, 10);
    if (!kind.empty() && *end == '\0' && n <= 0xffffffffUL) {
      if (key == "si-alarm") {
        kernel_.SetSiAlarm(static_cast<uint32_t>(n));
      } else {
        kernel_.SetSpfAlarm(static_cast<uint32_t>(n));
      }
      stateFile_.Changed();
      return true;
    }
  }
  const unsigned type = kind == "up" ? kEndpointUp : kind == "down" ? kEndpointDown : kind == "delete" ? kEndpointDeleted : 0;
  if (key != "report" || type == 0 || vif.empty() || vif.size() > kMaxVifId) {
    *error = "si: expected 'report up|down|delete <vif id>', 'si-alarm <n>' or 'spf-alarm <n>': " + line;
    return false;
  }
  Bytes msg = Report(type, vif);
  if (port_ != nullptr)
    port_->Send(std::move(msg));
  else
    pending_.push_back(std::move(msg));
  return true;
}

std::string SiModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  const unsigned type = msg[0] << 8 | msg[1];
  // Stops at the first NUL or at the end of the message, so an id without its NUL is still read
  // within bounds.
  size_t end = 4;
  while (end < msg.size() && msg[end] != 0) ++end;
  const std::string vif(msg.begin() + 4, msg.begin() + end);
  std::ostringstream out;
  switch (type) {
    case kEndpointDown: out << "endpoint down vif " << vif; break;
    case kEndpointUp: out << "endpoint up vif " << vif; break;
    case kEndpointDeleted: out << "endpoint deleted vif " << vif; break;
    default: out << "type " << type << " length " << msg.size();
  }
  return out.str();
}

}  // namespace xal::dpsim
