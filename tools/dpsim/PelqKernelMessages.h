// Messages the kernel's firewall module sends on "xal_pelq_pyxlink": the filter notification
// (type 1), the travant failure (type 5) and the flood-limit report (type 6).
//
// Contract: pure builders; any thread. The header is big-endian, the body in host byte order;
// texts are written into their fields and cut one byte short of the field's width, so that
// each ends with a NUL; the open-ended last text is followed by its NUL.
#pragma once

#include <cstdint>
#include <string>

#include "tools/dpsim/Hex.h"

namespace xal::dpsim::pelq {

inline constexpr uint32_t kNotifyImported = 0x2;
inline constexpr uint32_t kFloodEnded = 0x1;

// 340 bytes and the vif id with its NUL.
Bytes FilterNotification(uint32_t flags, const std::string& agentName, const std::string& filterName,
                         const std::string& vifId);
// 284 bytes and the LSP id with its NUL.
Bytes TravantFailure(const std::string& filterName, const std::string& lspId);
// 304 bytes.
Bytes FloodLimit(const std::string& filterName, const std::string& vifId, const std::string& protocol,
                 const std::string& severity, uint32_t flags);

}  // namespace xal::dpsim::pelq
