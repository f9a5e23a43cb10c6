// The bodies of the kernel's travant-failure (type 5) and flood-limit (type 6) messages as the
// firewall's alarms read them: field offsets from the body's start (the message after its
// 4-byte header), the fields, and their parsers.
//
// Contract: pure functions, any thread. A parser reads only the `length` bytes it is given and
// fails when a field it needs does not lie inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Havlo {

inline constexpr std::size_t kDfwBodyFilterName = 132;  // both bodies
inline constexpr std::size_t kDfwBodyLspId = 280;       // travant failure: NUL-ended, to the end
inline constexpr std::size_t kDfwBodyVifId = 232;       // flood limit from here on
inline constexpr std::size_t kDfwBodyProtocol = 280;
inline constexpr std::size_t kDfwBodySeverity = 286;
inline constexpr std::size_t kDfwBodyFlags = 296;  // u32, host order
inline constexpr std::size_t kDfwFloodBodySize = 300;
inline constexpr std::size_t kDfwFloodFilterWidth = 100;
inline constexpr std::size_t kDfwFloodVifWidth = 48;
inline constexpr std::size_t kDfwFloodProtocolWidth = 6;
inline constexpr std::size_t kDfwFloodSeverityWidth = 10;

struct DfwTravantFailureBody {
  std::string filterName;
  std::string lspId;
};

struct DfwFloodLimitBody {
  std::string filterName;
  std::string vifId;
  std::string protocolName;
  std::string severity;
  uint32_t flags = 0;
};

// Both texts must end with their NUL inside the body (the filter name before the LSP id's field).
bool ParseDfwTravantBody(const unsigned char* body, std::size_t length, DfwTravantFailureBody& out);
// The whole 300-byte body; each text ends at its NUL or at its field's width.
bool ParseDfwFloodBody(const unsigned char* body, std::size_t length, DfwFloodLimitBody& out);

}  // namespace Havlo
