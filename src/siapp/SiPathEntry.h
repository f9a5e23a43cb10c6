// The service-insertion app's working records: policies, chains and service paths with their
// two halves of up to 16 hops. The path record is also what the CLI prints.
//
// Contract: plain values; the app keeps them under its mutex and hands out copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Havlo {

inline constexpr uint32_t kSiMaxHops = 16;
inline constexpr uint32_t kSiSlots = 7;

struct SiPolicyEntry {
  bool chain_programmed = false;
  bool del_entry = false;
  bool fp_chain_entry_sent = false;
  std::string uuid;
  uint8_t failure_policy = 0;
  std::string service_chain_id;  // the chain's UUID text
};

struct SiChainEntry {
  bool del_entry = false;
  std::string uuid;
  std::string chain_id;  // the numeric chain id in decimal
  uint8_t path_selection_policy = 0;
  uint32_t num_active_paths = 0;
};

struct SiPathHop {
  uint64_t mac = 0;  // low 48 bits; the first octet is bits 47..40
  std::string vif;
  bool is_active_from_dp = false;
  bool is_active_from_ccp = false;
  bool is_liveness_support = false;
  bool can_decrement_si = false;
  uint8_t svm_action = 0;  // 0 copy, 1 redirect
  uint8_t svm_mode = 1;    // 0 compatible, 1 native
};

struct SiPathHalf {
  int32_t path_id = 0;  // the SPI of the direction
  uint32_t host_cross_count = 0;
  uint32_t host_local_count = 0;
  bool is_active = false;
  bool in_maintenance_mode = false;
  std::array<SiPathHop, kSiMaxHops> hops{};
};

struct SiPathEntry {
  bool is_selected = false;
  bool is_updated = false;
  bool del_entry = false;
  std::array<uint8_t, kSiSlots> slot_picked{};
  uint32_t num_slot_picked = 0;
  uint32_t path_id = 0;   // 24 bits
  uint32_t chain_id = 0;  // 10 bits
  uint32_t fwd_len = 0;
  uint32_t rev_len = 0;
  std::string ccp_path_id;
  SiPathHalf fwd;
  SiPathHalf rev;
};

// Six octets as lower-case hexadecimal pairs joined by ":".
void MacBytesToString(std::string& out, const uint8_t mac[6]);
// The six octets of a hop's MAC value, first octet first.
std::array<uint8_t, 6> MacOctets(uint64_t mac);
// The text of a hop's MAC value (MacBytesToString of its octets).
std::string MacValueText(uint64_t mac);

}  // namespace Havlo
