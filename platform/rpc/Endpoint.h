// Network endpoints and connection options of the platform's network library.
//
// Contract: plain values, safe to copy between threads. An endpoint text is
// "tcp://<dotted IPv4 address>:<port>"; Parse accepts nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace xal::net {

// Level gate of the network library's log records (1 fatal .. 6 trace).
extern std::atomic<int32_t> library_log_level;

class Endpoint {
 public:
  Endpoint() = default;
  Endpoint(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}

  // False, with out unchanged, when text is not "tcp://a.b.c.d:port" (port 0..65535).
  static bool Parse(const std::string& text, Endpoint& out);

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  std::string ToString() const;  // "tcp://a.b.c.d:port"

  bool operator==(const Endpoint&) const = default;

 private:
  std::string address_;
  uint16_t port_ = 0;
};

// Settings of one outgoing connection.
struct ConnectionOptions {
  uint32_t connectTimeoutMs = 5000;  // 0: wait as long as the kernel does
  bool keepaliveEnable = false;
  uint32_t keepaliveIdleSec = 0;      // 0: the kernel's default
  uint32_t keepaliveIntervalSec = 0;  // 0: the kernel's default
  uint32_t keepaliveProbes = 0;       // 0: the kernel's default
  // The named IP stack to dial over; empty: the host's own. On this host a named stack (the
  // container channel's "lattix") is played on the loopback: a.b.c.d is dialled at 127.b.c.d,
  // so its connections never leave the machine.
  std::string ipStack;

  std::string to_string() const;
};

}  // namespace xal::net
