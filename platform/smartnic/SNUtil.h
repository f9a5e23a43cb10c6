// The platform's SmartNIC utilities: the node persona, the card's addresses and identifiers,
// and the mapping of host NIC names to card NIC names.
//
// This stand-in reads them from a settings file, "<XAL_ROOT>/etc/ostrad/smartnic/settings":
// one "key = value" per line, '#' starts a comment. Keys:
//   persona = 1|2|3          1 SmartNIC host, 2 SmartNIC card, 3 other host (the default)
//   host_mgmt_ip = <ip>      on a card: the management address of its host
//   mgmt_ip = <ip>           on a card: its own management address
//   host_uuid = <uuid>       on a host: the host's id
//   sn_uuid = <uuid>         on a card: its own id
//   sn_uuid.<ip> = <uuid>    the id of the card with that management address
//   pnic.<host nic> = <nic>  the card NIC that a host NIC maps to
// Without the file the node is persona 3 and every text is empty. A persona that is not a
// decimal integer reads as 0, which the agent rejects as unknown.
//
// Thread safety: Init() loads (or reloads) the file; every getter may run on any thread and
// reads the last loaded settings under a lock. A getter before Init() loads the file first.
#pragma once

#include <map>
#include <string>

class SNUtil {
 public:
  static void Init();
  static int GetNodePersona();
  static std::string GetSNHostMgmtIPOnSN();
  static std::string GetSNMgmtIPOnSN();
  static std::string GetSNUUIDFromIP(const std::string& ip);
  static std::string GetSNUUIDOnSN();
  static std::string GetSNHostUUID();

  // Where the settings are read from (under XAL_ROOT).
  static std::string SettingsPath();
  // The host-NIC to card-NIC mapping of the last loaded settings.
  static std::map<std::string, std::string> PnicMap();
};

namespace xal::smartnic::ops {

// NIC-name mapping; takes a snapshot of the mapping when it is built.
class SNOps {
 public:
  SNOps();
  // True and the card NIC name in snPnic when hostPnic has a mapping; false otherwise.
  bool GetSNPnicByHostPnic(const std::string& hostPnic, std::string& snPnic) const;

 private:
  std::map<std::string, std::string> pnics_;
};

}  // namespace xal::smartnic::ops
