// A test client of the agent link that plays the operations agent: sends LcpDpMsg frames and
// reads the frames the agent sends back.
//
// Contract: header-only; one client per test thread; every read waits at most its deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link/CfgUdsLink.h"
#include "ostrad/xal/lcp.pb.h"
#include "tests/support/link/UdsTestClient.h"

namespace Havlo::test {

class AgentLinkClient {
 public:
  AgentLinkClient() : client_(CfgUdsLink::SocketPath()) {}

  bool Connected() const { return client_.Connected(); }

  // The 6-byte header (type 1, total length) and the message.
  static std::string Frame(const ostrad::xal::lcp::LcpDpMsg& msg) {
    const std::string payload = msg.SerializeAsString();
    const uint32_t total = static_cast<uint32_t>(payload.size() + 6);
    std::string s{0, 1, static_cast<char>(total >> 24), static_cast<char>(total >> 16), static_cast<char>(total >> 8),
                  static_cast<char>(total)};
    return s + payload;
  }

  bool Send(const ostrad::xal::lcp::LcpDpMsg& msg) { return client_.Write(Frame(msg)); }

  // The next frame's message; nullopt when none arrives before the deadline or it does not parse.
  std::optional<ostrad::xal::lcp::LcpDpMsg> Receive(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto header = client_.Read(6, deadline);
    if (!header) return std::nullopt;
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>((*header)[i])); };
    const uint32_t total = byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
    if (total < 6) return std::nullopt;
    const auto payload = client_.Read(total - 6, deadline);
    ostrad::xal::lcp::LcpDpMsg msg;
    if (!payload || !msg.ParseFromString(*payload)) return std::nullopt;
    return msg;
  }

 private:
  UdsTestClient client_;
};

}  // namespace Havlo::test
