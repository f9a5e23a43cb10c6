/*
 * Decodes the big-endian records that arrive into a readable state text, and frames the outgoing
 * ones. Configure builds a record and hands it to the connected port or queues it, and OnConnect
 * drains the queue in order. OnMessage stores what it accepts and calls Changed, which renders the
 * whole state again through StateText. RequestText and IntText serve both Describe and StateText,
 * so a change to either shows in both.
 */
#include "tools/dpsim/PathsondeModule.h"

#include <sstream>

namespace xal::dpsim {
namespace {

constexpr unsigned kRequest = 1;
constexpr unsigned kIntConfig = 11;
constexpr size_t kRequestHeader = 76;

// Neither number reader checks bounds, so callers test the size first. Bytes 00 0b give 11.
unsigned U16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }
uint32_t U32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::string Text(const Bytes& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && b[at + i] != 0; ++i) s += static_cast<char>(b[at + i]);
  return s;
}

// "request switch <16 bytes> qvport <id> packet <n>: <hex>", or why it is malformed.
std::string RequestText(const Bytes& msg) {
  // This one test covers the fixed fields read below: the switch id, the port text (bytes 24 to
  // 71) and the packet length, which ends at byte 76.
  if (msg.size() < kRequestHeader) return "short request, length " + std::to_string(msg.size());
  const uint32_t n = U32(msg, 72);
  std::ostringstream out;
  out << "request switch " << ToHex(msg.data() + 8, 16) << " qvport " << Text(msg, 24, 48) << " packet " << n;
  // n is the sender's claim, so it must agree with the real size before ToHex reads n bytes after
  // the header.
  if (msg.size() != kRequestHeader + n) {
    out << " (length " << msg.size() << " does not match)";
  } else if (n > 0) {
    out << ": " << ToHex(msg.data() + kRequestHeader, n);
  }
  return out.str();
}

std::string IntText(const Bytes& msg) {
  if (msg.size() != 10) return "int setting of length " + std::to_string(msg.size());
  uint32_t mode = 0;
  // Byte 7 is folded in first and byte 4 last, so 02 00 00 00 gives 2.
  for (int i = 3; i >= 0; --i) mode = mode << 8 | msg[4 + i];  // host order: little-endian here
  std::ostringstream out;
  out << "int mode " << mode << " bit " << unsigned(msg[8]) << " value " << unsigned(msg[9]);
  return out.str();
}

}  // namespace

std::unique_ptr<Module> PathsondeModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<PathsondeModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

Bytes PathsondeModule::Record(unsigned type, const Bytes& body) {
  // The length counts the header too: a 3-byte body gives 7, written as 00 07.
  const size_t total = 4 + body.size();
  Bytes b(total);
  b[0] = static_cast<uint8_t>(type >> 8);
  b[1] = static_cast<uint8_t>(type);
  b[2] = static_cast<uint8_t>(total >> 8);
  b[3] = static_cast<uint8_t>(total);
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

void PathsondeModule::OnConnect(ChannelPort& port) {
  port_ = &port;
  connected_ = true;
  for (auto& msg : pending_) port.Send(std::move(msg));
  pending_.clear();
}

// The queue, the kept requests and the INT setting stay, so a reconnect goes on from the same
// state.
void PathsondeModule::OnDisconnect(ChannelPort&) {
  connected_ = false;
  port_ = nullptr;
}

void PathsondeModule::OnMessage(ChannelPort&, const Bytes& msg) {
  if (msg.size() < 4) return;
  const unsigned type = U16(msg, 0);
  if (type == kRequest) {
    // The count goes on while the list is capped: after 65 requests the state says 65 and lists
    // the last 64.
    ++requestCount_;
    requests_.push_back(msg);
    if (requests_.size() > kKeptRequests) requests_.pop_front();
  } else if (type == kIntConfig) {
    // The size is not checked here; IntText reports a wrong one when the state is rendered.
    intSetting_ = msg;
  } else {
    return;
  }
  Changed();
}

bool PathsondeModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  if (key == "emit") {
    const auto emit = ParseEmitSetting(in, line, "pathsonde", "record", error);
    if (!emit) return false;
    Bytes msg = Record(emit->type, emit->body);
    if (port_ != nullptr && connected_) {
      port_->Send(std::move(msg));
    } else {
      pending_.push_back(std::move(msg));
    }
    return true;
  }
  if (key == "statefile") {
    // The rest of the line is the path, so it may contain spaces.
    std::getline(in >> std::ws, stateFile_);
    if (!stateFile_.empty()) {
      Changed();
      return true;
    }
  }
  *error = "pathsonde: unknown setting: " + line;
  return false;
}

std::string PathsondeModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  const unsigned type = U16(msg, 0);
  if (type == kRequest) return RequestText(msg);
  if (type == kIntConfig) return IntText(msg);
  static const char* const kNames[] = {"forward",       "drop",         "receive",
                                       "deliver",       "logical forward", "logical receive",
                                       "logical drop",  "logical replication", "logical relay"};
  // Type 2 is index 0 and type 10 index 8; the range test keeps the index inside the array.
  if (type >= 2 && type <= 10) return std::string(kNames[type - 2]) + " observation, length " + std::to_string(msg.size());
  return "type " + std::to_string(type) + " length " + std::to_string(msg.size());
}

std::string PathsondeModule::StateText() const {
  std::ostringstream out;
  out << "requests " << requestCount_ << "\n";
  for (const auto& r : requests_) out << RequestText(r) << "\n";
  out << (intSetting_ ? IntText(*intSetting_) : std::string("int none")) << "\n";
  return out.str();
}

void PathsondeModule::Changed() const {
  if (!stateFile_.empty()) WriteStateFile(stateFile_, StateText());
}

}  // namespace xal::dpsim
