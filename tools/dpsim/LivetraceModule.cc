/*
 * Records session creates and deletes, and answers a create according to the action blocks it
 * carries. A create is counted, kept and written to the state file before its answer is built:
 * captures first, if asked for, then a barrier. What the module sends goes through one queue,
 * which holds messages while there is no connection and releases them in order at the next
 * connect. Statistics set by script lines are served to device requests and appear in the same
 * state text as the recorded messages.
 */
#include "tools/dpsim/LivetraceModule.h"

#include "platform/obsrvpyx/ObsrvpyxDevice.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>

namespace xal::dpsim {
namespace {

constexpr unsigned kCreate = 1, kDelete = 2, kBarrier = 11, kPktcap = 22, kFragment = 50;
// A create has 48 bytes before its blocks: session at 4, switch at 12, port at 28, timeout at 44,
// slot at 46, direction at 47. A delete is a 4-byte header, an 8-byte session and a slot, 13 in
// all.
constexpr size_t kCreateFixed = 48, kDeleteLength = 13, kMaxMessage = 0xffff;

// Reads big-endian without a bounds check, so the caller must have checked the size first.
unsigned U16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }
uint64_t U64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
  return v;
}
// Writes the low width bytes of v in big-endian order: 300 with width 2 becomes 01 2c. A field
// that would not fit in b is left unwritten.
void Put(Bytes& b, size_t at, uint64_t v, int width) {
  if (width <= 0 || at + static_cast<size_t>(width) > b.size()) return;
  for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}

constexpr unsigned kPktcapBlock = 3, kDatapathStatsBlock = 5;
constexpr uint8_t kDatapathStatsEnabled = 1;  // the barrier's flags byte, bit 0

// Whether the create carries an action block of that type (its blocks read within the message).
bool HasBlock(const Bytes& msg, unsigned wanted) {
  // A block's length counts its own 4-byte header. Refusing lengths below 4 also keeps the loop
  // moving. In a 56-byte create with one 8-byte block, the block spans 48 to 56 and just fits.
  for (size_t at = kCreateFixed; at + 4 <= msg.size();) {
    const unsigned type = U16(msg, at), length = U16(msg, at + 2);
    if (length < 4 || at + length > msg.size()) return false;
    if (type == wanted) return true;
    at += length;
  }
  return false;
}

std::string CreateText(const Bytes& msg) {
  if (msg.size() < kCreateFixed) return "short create, length " + std::to_string(msg.size());
  std::ostringstream out;
  out << "create session " << U64(msg, 4) << " slot " << unsigned(msg[46]) << " direction " << unsigned(msg[47])
      << " timeout " << U16(msg, 44) << " port " << ToHex(msg.data() + 28, 16) << " switch "
      << ToHex(msg.data() + 12, 16) << " blocks";
  for (size_t at = kCreateFixed; at < msg.size();) {
    // One to three bytes left over after the last block count as malformed too; the text built so
    // far is kept.
    if (at + 4 > msg.size() || U16(msg, at + 2) < 4 || at + U16(msg, at + 2) > msg.size()) {
      out << " (malformed)";
      break;
    }
    out << " " << U16(msg, at) << ":[" << ToHex(msg.data() + at + 4, U16(msg, at + 2) - 4) << "]";
    at += U16(msg, at + 2);
  }
  return out.str();
}

std::string DeleteText(const Bytes& msg) {
  if (msg.size() != kDeleteLength) return "delete of length " + std::to_string(msg.size());
  return "delete session " + std::to_string(U64(msg, 4)) + " slot " + std::to_string(msg[12]);
}

}  // namespace

std::unique_ptr<Module> LivetraceModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<LivetraceModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

// The length field counts the header, so a 10-byte barrier body gives 14. The caller keeps the
// total within 16 bits, as the emit setting does by limiting its body.
Bytes LivetraceModule::Message(unsigned type, const Bytes& body) {
  Bytes b(4 + body.size());
  Put(b, 0, type, 2);
  Put(b, 2, b.size(), 2);
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

Bytes LivetraceModule::Capture(uint64_t sessionId, uint32_t packetId, bool reverse, uint64_t timestamp,
                               const Bytes& packet) {
  // Body layout: session at 0, packet id at 8, direction flag at 12, time at 14, packet length at
  // 22, packet from 33. Bytes not written stay zero. With the 4-byte header this makes 37 bytes
  // around the packet, the 37 in the limits of the captures setting.
  Bytes body(33 + packet.size());
  Put(body, 0, sessionId, 8);
  Put(body, 8, packetId, 4);
  body[12] = reverse ? 1 : 0;
  Put(body, 14, timestamp, 8);
  Put(body, 22, packet.size(), 4);
  std::copy(packet.begin(), packet.end(), body.begin() + 33);
  Bytes msg(4 + body.size());
  Put(msg, 0, kPktcap, 2);
  // A message too long for the 16-bit length carries 0 there. Fragments works from the buffer's
  // size and does not read this field.
  Put(msg, 2, msg.size() > kMaxMessage ? 0 : msg.size(), 2);
  std::copy(body.begin(), body.end(), msg.begin() + 4);
  return msg;
}

// Drops the message's own header and carries its type in every fragment instead. Bytes 8 to 11 say
// how much data is still to come: a 100-byte body cut at 40 gives pieces of 40, 40 and 20 with 60,
// 20 and 0 remaining. Byte 5 is 0 on the first piece and 1 on later ones. An empty body still
// yields one fragment, with no data.
std::vector<Bytes> LivetraceModule::Fragments(uint8_t chain, const Bytes& msg, size_t size) {
  std::vector<Bytes> out;
  if (msg.size() < 4 || size == 0) return out;
  const unsigned type = U16(msg, 0);
  const size_t total = msg.size() - 4;
  for (size_t at = 0; at < total || out.empty(); at += size) {
    const size_t n = std::min(size, total - at);
    Bytes f(12 + n);
    Put(f, 0, kFragment, 2);
    Put(f, 2, f.size(), 2);
    f[4] = chain;
    f[5] = out.empty() ? 0 : 1;
    Put(f, 6, type, 2);
    Put(f, 8, total - at - n, 4);
    std::copy(msg.begin() + 4 + at, msg.begin() + 4 + at + n, f.begin() + 12);
    out.push_back(std::move(f));
    if (n == 0) break;
  }
  return out;
}

void LivetraceModule::OnConnect(ChannelPort& port) {
  port_ = &port;
  connected_ = true;
  // Sent in the order queued, ahead of anything queued on this connection later.
  for (auto& msg : pending_) port.Send(std::move(msg));
  pending_.clear();
}

void LivetraceModule::OnDisconnect(ChannelPort&) {
  connected_ = false;
  port_ = nullptr;
}

// Without a connection messages pile up here with no limit until the next connect.
void LivetraceModule::Queue(Bytes msg) {
  if (port_ != nullptr && connected_) {
    port_->Send(std::move(msg));
  } else {
    pending_.push_back(std::move(msg));
  }
}

void LivetraceModule::OnMessage(ChannelPort&, const Bytes& msg) {
  if (msg.size() < 4) return;
  const unsigned type = U16(msg, 0);
  if (type == kCreate) {
    ++creates_;
  } else if (type == kDelete) {
    ++deletes_;
  } else {
    return;
  }
  // Short or malformed creates and deletes are kept as well, since the text functions describe
  // them. What is kept has at least 4 bytes, which StateText relies on to read the type. The
  // counters go on counting after old messages are dropped at 64.
  kept_.push_back(msg);
  if (kept_.size() > kKeptMessages) kept_.pop_front();
  Changed();
  if (type == kCreate) AnswerCreate(msg);
}

void LivetraceModule::AnswerCreate(const Bytes& msg) {
  if (msg.size() < kCreateFixed) return;
  // Captures need both the setting and the block in the create; statistics need only their block.
  // With neither there is no answer at all, not even a barrier.
  const bool capturing = captures_ != 0 && HasBlock(msg, kPktcapBlock);
  const bool stats = HasBlock(msg, kDatapathStatsBlock);
  if (!capturing && !stats) return;
  const uint64_t session = U64(msg, 4);
  const uint8_t direction = msg[47];
  // Barrier body: session at 0 to 7, the create's direction at 8, flags at 9.
  Bytes barrier(10);
  Put(barrier, 0, session, 8);
  barrier[8] = direction;
  barrier[9] = stats ? kDatapathStatsEnabled : 0;
  if (!capturing) {
    Queue(Message(kBarrier, barrier));
    return;
  }
  Bytes packet(captureLength_);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i);
  if (!frame_.empty()) {
    // With a length of 64, a 60-byte frame gets 4 zero bytes at its end; with a length of 32 it is
    // cut to its first 32.
    packet.assign(captureLength_, 0);
    std::copy_n(frame_.begin(), std::min(frame_.size(), packet.size()), packet.begin());
  }
  // Stamped with the time of capture, in microseconds since 1970 (what capture files hold); one
  // microsecond apart, so the packets keep their order.
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  for (unsigned id = 1; id <= captures_; ++id) {
    Bytes capture = Capture(session, id, direction == 2, now + id - 1, packet);
    if (fragmentSize_ == 0) {
      Queue(std::move(capture));
    } else {
      // Each capture takes its own chain id, shared by its fragments. The id is one byte, so 255
      // is followed by 0.
      for (auto& f : Fragments(nextChain_++, capture, fragmentSize_)) Queue(std::move(f));
    }
  }
  // Queued last, so that it follows the session's captures on the channel.
  Queue(Message(kBarrier, barrier));
}

bool LivetraceModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  if (key == "emit") {
    const auto emit = ParseEmitSetting(in, line, "livetrace", "message", error);
    if (!emit) return false;
    Queue(Message(emit->type, emit->body));
    return true;
  }
  if (key == "captures") {
    // Values are read into locals and stored together once the whole line has passed, so a refused
    // line leaves the earlier capture settings in force.
    unsigned n = 0;
    size_t length = 0;
    if (!(in >> n >> length) || length + 37 > (1u << 20)) {
      *error = "livetrace: captures takes a count and a packet length: " + line;
      return false;
    }
    std::string word;
    size_t fragment = 0;
    Bytes frame;
    // The fragment part has to come before the frame part, because the frame's hex takes the rest
    // of the line.
    if (in >> word && word == "fragment") {
      if (!(in >> fragment) || fragment == 0 || fragment + 12 > kMaxMessage) {
        *error = "livetrace: captures ... fragment <bytes>: " + line;
        return false;
      }
      // When the line ends after the byte count, the next read fails and leaves word as it was;
      // without the clear, "fragment" would be taken for a bad frame keyword.
      word.clear();
      in >> word;
    }
    if (!word.empty()) {
      std::string hex;
      std::getline(in >> std::ws, hex);
      const std::optional<Bytes> bytes = word == "frame" ? ParseHex(hex) : std::nullopt;
      if (!bytes || bytes->empty() || bytes->size() + 37 > (1u << 20)) {
        *error = "livetrace: captures ... [fragment <bytes>] [frame <hex>]: " + line;
        return false;
      }
      frame = *bytes;
      if (length == 0) length = frame.size();
    }
    // Checked after the frame is read, since a length of 0 may just have become the frame's size.
    // Unfragmented, the longest packet is 65535 - 37 = 65498 bytes.
    if (fragment == 0 && length + 37 > kMaxMessage) {
      *error = "livetrace: a capture that long needs fragments: " + line;
      return false;
    }
    captures_ = n;
    captureLength_ = length;
    fragmentSize_ = fragment;
    frame_ = std::move(frame);
    return true;
  }
  if (key == "counters") {
    uint64_t session = 0;
    unsigned side = 0;
    obsrvpyx::CounterGroup group;
    if (in >> session >> side >> group.name && side <= 1 && group.name.size() < obsrvpyx::kNameLength) {
      std::string counter;
      bool good = true;
      while (good && in >> counter) {
        const size_t eq = counter.find('=');
        char* end = nullptr;
        const uint64_t value = eq == std::string::npos ? 0 : std::strtoull(counter.c_str() + eq + 1, &end, 10);
        // Accepts "rx=12" as rx with 12, and refuses "rx", "=12", "rx=" and "rx=12x". The test for
        // '=' comes first because end stays null when there is none.
        good = eq != std::string::npos && eq > 0 && eq < obsrvpyx::kNameLength && end != counter.c_str() + eq + 1 &&
               *end == '\0';
        if (good) group.counters.emplace_back(counter.substr(0, eq), value);
      }
      if (good) {
        std::vector<obsrvpyx::CounterGroup> groups;
        statistics_.Counters(session, static_cast<uint8_t>(side), &groups);
        // The session's other groups are kept, and a replaced group moves to the end. The name is
        // compared here before group is moved from.
        std::erase_if(groups, [&](const obsrvpyx::CounterGroup& g) { return g.name == group.name; });
        groups.push_back(std::move(group));
        statistics_.Set(session, static_cast<uint8_t>(side), std::move(groups));
        Changed();
        return true;
      }
    }
    *error = "livetrace: counters takes <session id> <side 0|1> <group> [<counter>=<value> ...]: " + line;
    return false;
  }
  if (key == "state") {
    std::string path;
    std::getline(in >> std::ws, path);
    if (!path.empty()) {
      if (WriteStateFile(path, StateText())) return true;
      *error = "livetrace: state: cannot write " + path + " (a regular file or a new one)";
      return false;
    }
  }
  if (key == "statefile") {
    std::getline(in >> std::ws, stateFile_);
    if (!stateFile_.empty()) {
      // Writes the file at once, so it exists before the first create arrives.
      Changed();
      return true;
    }
  }
  *error = "livetrace: unknown setting: " + line;
  return false;
}

std::string LivetraceModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  switch (U16(msg, 0)) {
    case kCreate: return CreateText(msg);
    case kDelete: return DeleteText(msg);
    case 10: return "invalidate, length " + std::to_string(msg.size());
    case kBarrier: return "barrier, length " + std::to_string(msg.size());
    case 12: return "onboarding, length " + std::to_string(msg.size());
    case 20: return "counter result, length " + std::to_string(msg.size());
    case 21: return "trace result, length " + std::to_string(msg.size());
    case kPktcap: return "packet capture, length " + std::to_string(msg.size());
    case kFragment: return "fragment, length " + std::to_string(msg.size());
    default: return "type " + std::to_string(U16(msg, 0)) + " length " + std::to_string(msg.size());
  }
}

std::string LivetraceModule::StateText() const {
  std::ostringstream out;
  out << "creates " << creates_ << "\n"
      << "deletes " << deletes_ << "\n";
  // Oldest first, and at most the last 64, so there can be fewer lines than the two counts add up
  // to.
  for (const auto& m : kept_) out << (U16(m, 0) == kCreate ? CreateText(m) : DeleteText(m)) << "\n";
  for (const auto& [key, groups] : statistics_.Sessions()) {
    for (const obsrvpyx::CounterGroup& g : groups) {
      out << "statistics " << key.first << " side " << unsigned(key.second) << " " << g.name << ":";
      for (const auto& [name, value] : g.counters) out << " " << name << "=" << value;
      out << "\n";
    }
  }
  return out.str();
}

std::vector<std::string> LivetraceModule::Devices() const { return {obsrvpyx::kStatisticsDevice}; }

// The index is ignored because Devices lists a single device.
kdev::Reply LivetraceModule::OnDeviceRequest(size_t, const kdev::Request& request) {
  kdev::Reply reply = obsrvpyx::ServeStatistics(statistics_, request);
  // A delete request can alter the statistics shown in the state text, so the file is refreshed
  // after it has been served.
  if (request.command == obsrvpyx::kStatisticsDelete) Changed();
  return reply;
}

// Rewrites the whole file before returning, on every change and with no delay between writes.
void LivetraceModule::Changed() const {
  if (!stateFile_.empty()) WriteStateFile(stateFile_, StateText());
}

}  // namespace xal::dpsim
