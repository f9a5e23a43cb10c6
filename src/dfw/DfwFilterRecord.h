// The record the firewall realisation keeps per kernel filter, and the filter maps keyed by vif
// id text (byte-wise order) in which every part of the realisation holds them.
//
// Contract: plain values, copied whole; a record is zero-filled before it is built.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dfw/KernelFilterInfo.h"

namespace Havlo {

struct DfwFilterRecord {
  uint8_t stale = 0;       // the running reconcile has not (yet) seen the filter in the kernel
  int64_t importTime = 0;  // seconds since the epoch the filter was seen imported; 0 otherwise
  KernelFilterInfo info{};
  uint64_t mac = 0;  // low 48 bits, first octet most significant; 0 until known
  // A kernel filter that lost its vif id, filed by the import under a made-up "vif-" key so
  // that its configuration is cleared; never tracked. Real vif ids may begin with "vif-" too.
  bool madeUp = false;
};

using DfwFilterMap = std::map<std::string, DfwFilterRecord>;

// Bit of KernelFilterInfo::flags: the filter's state was imported into this host.
inline constexpr uint32_t kDfwFilterImported = 0x80;

}  // namespace Havlo
