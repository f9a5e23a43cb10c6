/*
 * Keeps two device models and a list of kernel filters per VIF, and turns VIF events and script
 * settings into changes of both. AddFilter and RemoveFilters change the firewall model first and
 * then send a notification through Send, which queues while no port is connected. Device requests
 * go straight to the models. Changes to the filters and device requests end in Changed, which
 * tells the state file object that StateText may read differently. Answer reads the firewall model
 * and leaves the decision to pelq::Verdict.
 */
#include "tools/dpsim/PelqModule.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/hkf/HkfDeviceWire.h"
#include "platform/pelqfw/FwDeviceWire.h"
#include "tools/dpsim/PelqKernelMessages.h"
#include "tools/dpsim/PelqVerdict.h"

namespace xal::dpsim {
namespace {

// The values are positions in the list Devices returns; OnDeviceRequest gets the same index, so
// the two must keep one order.
enum DeviceIndex : size_t { kFirewallDevice = 0, kTablesDevice = 1 };

// Stops at a NUL, at the field's width or at the end of the message, whichever comes first, so a
// truncated message gives a shorter text.
std::string Text(const Bytes& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = at; i < b.size() && i < at + width && b[i] != 0; ++i) s += static_cast<char>(b[i]);
  return s;
}

// A field that does not lie wholly inside the message reads as 0.
uint32_t HostU32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Writes no NUL itself: the field must be zeroed beforehand, as AddFilter does, and its last byte
// is left alone.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// strnlen bounds the read, so a field filled to its last byte without a NUL is still read
// correctly.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Whether a text is a UUID in its canonical form (what a logical switch port's id is).
bool IsUuidText(const std::string& text) {
  uint8_t bytes[16];
  // The length is tested as well, so only the 36-character form passes, whatever else the parser
  // may take.
  return text.size() == 36 && gcxstr2uuid(bytes, text.c_str()) == 1;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

// The framework's exclude table as vNIC strings (23-byte entries), or its bytes when it is not
// one.
std::string ExcludeText(const std::vector<uint8_t>& table) {
  if (table.size() % 23 != 0) return "bytes " + Hex(table);
  std::string out;
  for (size_t at = 0; at < table.size(); at += 23) {
    uint32_t index;
    // The index sits at offset 19 of a 23-byte entry, after the 16 UUID bytes at 3, so it is not
    // aligned and has to be copied out.
    std::memcpy(&index, &table[at + 19], sizeof index);
    char vnic[128];
    out += ' ';
    out += uuid2vnicstr(&table[at + 3], index, vnic, sizeof vnic) == 1 ? vnic : "?";
  }
  return out.empty() ? " (empty)" : out;
}

}  // namespace

std::string PelqModule::VmUuidOf(const std::string& vif) {
  // This is the 64-bit FNV-1a hash, of which the low 48 bits fill the twelve digits. The result
  // depends on the VIF id alone, so a filter added again gets the same VM UUID.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : vif) h = (h ^ c) * 0x100000001b3ull;
  // The text is 36 characters and a NUL.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx",
                static_cast<unsigned long long>(h & 0xffffffffffffull));
  return text;
}

std::unique_ptr<Module> PelqModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<PelqModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

void PelqModule::OnConnect(ChannelPort& port) {
  // Must come before the loop: with port_ still null, Send would append to pending_ while the loop
  // walks it.
  port_ = &port;
  for (auto& msg : pending_) Send(std::move(msg));
  pending_.clear();
}

void PelqModule::OnDisconnect(ChannelPort&) { port_ = nullptr; }

// Counts a message in sent_ when it goes to the port, so queued ones count at the next connect.
void PelqModule::Send(Bytes msg) {
  if (port_ == nullptr) {
    pending_.push_back(std::move(msg));
    return;
  }
  port_->Send(std::move(msg));
  ++sent_;
}

std::vector<std::string> PelqModule::Devices() const {
  return {PelqFirewall::kFwDevicePath, kHkfDevicePath};
}

kdev::Reply PelqModule::OnDeviceRequest(size_t device, const kdev::Request& request) {
  kdev::Reply reply = device == kFirewallDevice ? PelqFirewall::ServeFwDevice(firewall_, request)
                                                : PacketFilter::ServeHkfDevice(tables_, request);
  // Runs for reads as well, because the queries received are part of the state text.
  Changed();
  return reply;
}

void PelqModule::AddFilter(const Filter& f) {
  FwFilterInfo info;
  // Put relies on these zeros to end its texts.
  std::memset(&info, 0, sizeof info);
  Put(info.filterName, f.name);
  Put(info.agentName, f.agent);
  Put(info.vmUuid, VmUuidOf(f.vif));
  Put(info.vifId, f.vif);
  Put(info.lspId, f.lsp);
  // The port number keeps the low 24 bits of the counter and vifRef the whole of it, so the
  // increment has to wait for the second use. The first filter gets 1 in both.
  info.portNumber = nextPortNumber_ & 0xffffff;
  info.vifRef = nextPortNumber_++;
  info.flags = f.flags;
  firewall_.AddFilter(info);
  auto& filters = filtersByVif_[f.vif];
  // Adding the same name and agent again replaces the entry; a second one would make RemoveFilters
  // remove and notify twice.
  std::erase_if(filters, [&](const Filter& g) { return g.name == f.name && g.agent == f.agent; });
  filters.push_back(f);
  // Sent after the model holds the filter, so a reader that reacts to the notification finds it.
  // The flags here are 0; f.flags goes into the filter's info only.
  Send(pelq::FilterNotification(0, f.agent, f.name, f.vif));
  Changed();
}

bool PelqModule::RemoveFilters(const std::string& vif) {
  auto it = filtersByVif_.find(vif);
  if (it == filtersByVif_.end()) return false;
  // Covers the filters of every agent on the VIF, each taken out of the model before its
  // notification goes out.
  for (const Filter& f : it->second) {
    firewall_.RemoveFilter(f.name, f.agent);
    Send(pelq::FilterNotification(0, f.agent, f.name, f.vif));
  }
  filtersByVif_.erase(it);
  Changed();
  return true;
}

void PelqModule::OnVif(const VifEvent& event) {
  if (event.connected) {
    if (IsUuidText(event.lsp)) AddFilter(Filter{event.vifId, kFirewallAgent, "sfw-" + event.vifId, event.lsp, 0});
  } else {
    // Also drops filters that a "filter add" setting put on this VIF. The result is ignored, since
    // a VIF without a filter is normal here.
    RemoveFilters(event.vifId);
  }
}

bool PelqModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  {
    // A second stream splits the line into key and value for the state file, so that "in" stays
    // just behind the key for the settings below. A value in the result, true or false, means the
    // key was the state file's and ends the matter.
    std::istringstream rest(line);
    std::string skipped, value;
    rest >> skipped;
    std::getline(rest >> std::ws, value);
    if (auto taken = stateFile_.Configure(key, value, error)) return *taken;
  }
  if (key == "notify") {
    uint32_t flags = 0;
    std::string agent, filter, vif;
    // The vif is read separately because it is optional; without it the message carries an empty
    // text.
    if (in >> flags >> agent >> filter) {
      in >> vif;
      Send(pelq::FilterNotification(flags, agent, filter, vif));
      return true;
    }
  } else if (key == "travant") {
    std::string filter, lsp;
    if (in >> filter >> lsp) {
      Send(pelq::TravantFailure(filter, lsp));
      return true;
    }
  } else if (key == "flood") {
    std::string what, filter, vif, protocol, severity;
    if (in >> what >> filter >> vif >> protocol >> severity && (what == "raise" || what == "clear")) {
      Send(pelq::FloodLimit(filter, vif, protocol, severity, what == "clear" ? pelq::kFloodEnded : 0));
      return true;
    }
  } else if (key == "filter") {
    std::string what, vif;
    in >> what >> vif;
    if (what == "remove" && !vif.empty()) {
      if (RemoveFilters(vif)) return true;
      *error = "pelq: no filter of vif " + vif;
      return false;
    }
    Filter f{vif, kFirewallAgent, "", "", 0};
    if (what == "add" && !vif.empty() && in >> f.lsp) {
      std::string opt;
      bool good = true;
      // Options come in any order, and an unknown one or a flags value without a number ends the
      // loop and fails the whole setting before anything is added.
      while (good && in >> opt) {
        if (opt.rfind("agent=", 0) == 0) {
          f.agent = opt.substr(6);
        } else if (opt.rfind("name=", 0) == 0) {
          f.name = opt.substr(5);
        } else if (opt.rfind("flags=", 0) == 0) {
          good = std::sscanf(opt.c_str() + 6, "%u", &f.flags) == 1;
        } else {
          good = false;
        }
      }
      if (good && !f.agent.empty()) {
        // Waits until the options are read, as the prefix depends on the agent: vif v1 gives
        // "sfw-v1" for the firewall agent and "si-v1" for another.
        if (f.name.empty()) f.name = (f.agent == kFirewallAgent ? "sfw-" : "si-") + vif;
        AddFilter(f);
        return true;
      }
    }
  }
  *error = "pelq: unknown or incomplete setting: " + line;
  return false;
}

std::optional<std::string> PelqModule::Answer(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key, vif;
  // Another question returns nullopt with the error untouched; a faulty verdict question returns
  // nullopt with the error filled in.
  if (!(in >> key) || key != "verdict") return std::nullopt;
  std::string packetText;
  if (!(in >> vif) || !std::getline(in >> std::ws, packetText)) {
    *error = "pelq: verdict takes <vif> <in|out> <protocol> <source> <destination> [<destination port>]: " + line;
    return std::nullopt;
  }
  auto packet = pelq::ParsePacket(packetText, error);
  if (!packet) {
    *error = "pelq: verdict: " + *error;
    return std::nullopt;
  }
  for (const FwFilterInfo& f : firewall_.Filters()) {
    // Searches the device model rather than filtersByVif_, and takes the first filter with this
    // VIF and the firewall agent.
    if (FieldText(f.vifId) != vif || FieldText(f.agentName) != kFirewallAgent) continue;
    const PelqFirewall::FwPortKey shared{PelqFirewall::kFwSharedAddrSetFilterName,
                                         PelqFirewall::kFwSharedAddrSetFilterAgent};
    return pelq::Verdict(firewall_.Port({FieldText(f.filterName), kFirewallAgent}), firewall_.Port(shared),
                         firewall_.Chunks(), *packet);
  }
  *error = "pelq: verdict: no firewall filter of vif " + vif;
  return std::nullopt;
}

std::string PelqModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  const unsigned type = msg[0] << 8 | msg[1];
  std::ostringstream out;
  switch (type) {
    case 1:
      // The vif has no fixed width; passing the message size lets Text run to the NUL or the end.
      out << "filter notification flags " << HostU32(msg, 8) << " agent " << Text(msg, 12, 228) << " filter "
          << Text(msg, 240, 100) << " vif " << Text(msg, 340, msg.size());
      break;
    case 5:
      out << "travant failure filter " << Text(msg, 136, 148) << " lsp " << Text(msg, 284, msg.size());
      break;
    case 6:
      out << "flood limit " << ((HostU32(msg, 300) & pelq::kFloodEnded) ? "clear" : "raise") << " filter "
          << Text(msg, 136, 100) << " vif " << Text(msg, 236, 48) << " protocol " << Text(msg, 284, 6)
          << " severity " << Text(msg, 290, 10);
      break;
    default:
      out << "type " << type;
  }
  out << ", length " << msg.size();
  return out.str();
}

std::string PelqModule::StateText() const {
  std::ostringstream out;
  for (const FwFilterInfo& f : firewall_.Filters()) {
    out << "filter " << FieldText(f.filterName) << " agent " << FieldText(f.agentName) << " vif "
        << FieldText(f.vifId) << " lsp " << FieldText(f.lspId) << " port " << (f.portNumber & 0xffffff) << " vm "
        << FieldText(f.vmUuid) << "\n";
  }
  out << firewall_.Dump();
  const std::string lb = firewall_.LbDump();
  // Adds a line end only when the dump lacks one, so the next entry starts on its own line.
  if (!lb.empty()) out << lb << (lb.back() == '\n' ? "" : "\n");
  const std::string lbStatus = firewall_.LbStatus();
  if (!lbStatus.empty()) out << lbStatus << "\n";
  // Counts by command: the two named ones have a slot each, and whatever else was recorded falls
  // into the third, "refresh".
  unsigned queries[3] = {};
  for (const auto& q : firewall_.FilterQueries())
    ++queries[q.command == kFwIoctlFilterCount ? 0 : q.command == kFwIoctlReadFilters ? 1 : 2];
  out << "filter-queries count " << queries[0] << " read " << queries[1] << " refresh " << queries[2] << "\n";
  for (const char* agent : {"ostrad-sfw", "ostrad-si"}) {
    const std::vector<uint8_t> include = tables_.IncludeTable(agent);
    if (!include.empty()) out << "hkf include " << agent << " " << Hex(include) << "\n";
    // A table that was set but is empty prints "(empty)", while one that is absent prints no line.
    if (auto exclude = tables_.ExcludeTable(agent)) out << "hkf exclude " << agent << ExcludeText(*exclude) << "\n";
  }
  const size_t revalidations = tables_.Revalidations().size();
  if (revalidations != 0) out << "hkf revalidations " << revalidations << "\n";
  return out.str();
}

}  // namespace xal::dpsim
