#include "tools/dpsim/PelqModule.h"

#include <cstring>
#include <sstream>

#include "tools/dpsim/PelqKernelMessages.h"

namespace xal::dpsim {
namespace {

std::string Text(const Bytes& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = at; i < b.size() && i < at + width && b[i] != 0; ++i) s += static_cast<char>(b[i]);
  return s;
}

uint32_t HostU32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

std::unique_ptr<Module> PelqModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<PelqModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

void PelqModule::OnConnect(ChannelPort& port) {
  port_ = &port;
  for (auto& msg : pending_) Send(std::move(msg));
  pending_.clear();
}

void PelqModule::OnDisconnect(ChannelPort&) { port_ = nullptr; }

void PelqModule::Send(Bytes msg) {
  if (port_ == nullptr) {
    pending_.push_back(std::move(msg));
    return;
  }
  port_->Send(std::move(msg));
  ++sent_;
}

bool PelqModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  if (key == "notify") {
    uint32_t flags = 0;
    std::string agent, filter, vif;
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
  }
  *error = "pelq: unknown or incomplete setting: " + line;
  return false;
}

std::string PelqModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  const unsigned type = msg[0] << 8 | msg[1];
  std::ostringstream out;
  switch (type) {
    case 1:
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

}  // namespace xal::dpsim
