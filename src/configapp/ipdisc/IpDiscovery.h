// IP discovery: the config app's partner for address discovery on its own kernel channel to
// the datapath's switch-security module (default channel "swsec_pyxlink", key
// `features.ipdisc.pyxlink.path` of the config app's subtree). It
// - answers the kernel's binding solicitations with the guest-tools bindings of the VIF's
//   DA_VIF object, read from the database, and pushes them down on every DA_VIF change;
// - programs the datapath's distributed DHCP server per switch port (config, binding, delete);
// - keeps the VIF-to-MAC map that distributed DHCP uses;
// - turns the bindings the datapath discovered into VIF_STATE runtime records;
// - chooses between a port's own IP-discovery configuration and its profile's.
//
// Contract: the config app creates it with its IpDiscoveryHost (which must outlive it), calls
// Start(config) from its own Start, StartDPLink before starting its own channel, and Stop from
// its Stop; none of these with the process-wide recursive mutex held. Every other entry point
// is called with that mutex held (the dispatcher thread or the config channel's receive loop),
// except OnDPMsg (the IP-discovery channel's receive loop) and the database query result (the
// database client's reply thread), which take it where they read the port table. Messages
// sent while the channel is down are dropped with a log and nothing is queued; when the channel
// comes up, the distributed DHCP state of every port goes to the module again (OnLinkStatus
// runs with the channel's mutex held and takes the process-wide mutex inside it).
// Intrusively counted.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/ipdisc/DhcpOptions.h"
#include "configapp/ipdisc/IpDiscMessages.h"
#include "configapp/ipdisc/IpDiscoveryHost.h"
#include "link/DataplanePyxlink.h"
#include "runtime/GlobalLock.h"
#include "runtime/RefCount.h"

namespace xal::upm {
class UPMService;
}

namespace Havlo {

// A logical switch's distributed DHCP configuration as IP discovery uses it.
struct DdhcpStaticBindingConfig {
  std::optional<uint64_t> mac;
  std::optional<uint32_t> ip;  // host order
  std::optional<DdhcpOptions> options;
};
struct DdhcpServerConfig {
  std::optional<uint32_t> serverIp;  // host order
  uint32_t prefixLen = 0;
  std::optional<uint64_t> serverMac;
  std::optional<bool> enabled;
  std::optional<DdhcpOptions> options;
  std::vector<DdhcpStaticBindingConfig> staticBindings;
};
// The configuration as the database holds it; a field the message lacks stays absent.
DdhcpServerConfig DdhcpConfigFromMsg(const ostrad::xal::cairndb::LogSwitchDdhcpConfigMsg& msg);
DdhcpOptions DdhcpOptionsFromMsg(const ostrad::xal::cairndb::DdhcpOptionsMsg& msg);

struct DdhcpStaticBinding {
  uint32_t ip = 0;
  DhcpOptionMap options;
};
using DdhcpStaticBindingMap = std::map<uint64_t, DdhcpStaticBinding>;

// One VIF record of a datapath report that carried the IP-discovery property.
struct IpDiscEntry {
  std::string vifId;
  std::vector<std::vector<uint8_t>> tlvs;  // whole property TLVs, header included
  uint32_t operation = 0;                  // 1 update, 2 delete
};

class IpDiscovery : public RefCounter<IpDiscovery> {
 public:
  static constexpr const char* kDefaultChannel = "swsec_pyxlink";
  static constexpr unsigned kBufferSize = 4096;
  static constexpr uint32_t kGuestToolsMethod = 4;

  static constexpr uint32_t kProfileEntityPort = 1;
  static constexpr uint32_t kIpDiscoveryProfileType = 9;
  // Where a configuration comes from (SelectEffectiveProfile's source and chosen).
  static constexpr uint32_t kSourcePort = 1;
  static constexpr uint32_t kSourceProfile = 2;

  // The profile-update service may be null (no profile is ever found then).
  explicit IpDiscovery(IpDiscoveryHost* host, boost::shared_ptr<xal::upm::UPMService> upmService = {});
  ~IpDiscovery() override;

  void Start(const boost::property_tree::ptree& config);
  void StartDPLink();
  void Stop();

  void OnLinkStatus(DataplaneLink* link, DataplaneLink::LinkStatus status);
  void OnDPMsg(const unsigned char* msg, int len);
  void OnDaVifQueryResult(int status, const std::list<ostrad::xal::cairndb::TypedObjectMsg>& objects);
  void SendToDP(const MsgBytes& msg);
  bool DpLinkUp() const { return dpLinkUp_; }
  const DataplanePyxlink* Link() const { return dpLink_.get(); }

  // Guest-tools bindings (DA_VIF records of a transaction; in full syncs also when empty).
  void UpdateDesiredState(const std::list<CairnDBUpdateMsg>& msgs, bool isFullSync);
  void SendDaVifBindings(const ostrad::xal::cairndb::DaVifMsg& daVif);
  // The message for one VIF; none when the VIF is not connected or has no host switch.
  std::optional<MsgBytes> BuildDaVifBindingsMsg(const ostrad::xal::cairndb::DaVifMsg& daVif);

  void SetVifMac(const std::string& vifId, uint64_t mac) { vifMacMap_[vifId] = mac; }
  bool GetVifMac(const std::string& vifId, uint64_t* mac) const;
  void EraseVifMac(const std::string& vifId) { vifMacMap_.erase(vifId); }

  // Distributed DHCP.
  void ProcessLSDDHCPConfig(const std::string& lsId, const std::optional<DdhcpServerConfig>& config,
                            uint32_t operation) XAL_REQUIRES(processMutex);
  void ProcessLspDdhcpConfig(const std::string& lspId, std::optional<uint32_t> clientIp, uint32_t operation) XAL_REQUIRES(processMutex);
  void ProcessVifMacUpdate(const std::string& lspId) XAL_REQUIRES(processMutex) { ProcessLspDdhcpConfig(lspId, std::nullopt, 1); }
  void SendDdhcpConfig(const std::string& portId, const std::string& switchId, const DdhcpServerConfig& config);
  void SendDdhcpBinding(const std::string& portId, const std::string& switchId, const DhcpOptionMap& options,
                        uint32_t clientIp, uint64_t mac);
  void SendDdhcpDelete(const std::string& portId, const std::string& switchId);
  // Every switch that holds a DDHCP configuration sends it to its ports again (on a new
  // connection: the module holds nothing of what went before).
  void ResendDdhcp() XAL_REQUIRES(processMutex);
  bool GetDdhcpBindingInfo(const std::string& lspId, uint64_t mac, DhcpOptionMap* options, uint32_t* clientIp) XAL_REQUIRES(processMutex);
  bool GetDdhcpClientIp(const std::string& lspId, uint32_t* ip) XAL_REQUIRES(processMutex);
  bool GetLsDdhcpConfig(const std::string& lsId, DdhcpServerConfig* out) XAL_REQUIRES(processMutex);
  // Whether the switch of the logical switch port (its port record's) holds a DDHCP configuration.
  bool PortHasDdhcp(const std::string& lspId) XAL_REQUIRES(processMutex);
  DdhcpStaticBindingMap BuildStaticBindings(const DdhcpServerConfig& config) const;
  void SetLsOptions(const std::string& lsId, const DhcpOptionMap& options) { lsOptionsMap_[lsId] = options; }
  void SetLsStaticBindings(const std::string& lsId, const DdhcpStaticBindingMap& b) { lsStaticBindingsMap_[lsId] = b; }
  const std::map<std::string, DhcpOptionMap>& LsOptions() const { return lsOptionsMap_; }
  const std::map<std::string, DdhcpStaticBindingMap>& LsStaticBindings() const { return lsStaticBindingsMap_; }

  // The IP-discovery configuration a port is to run with. portId is the port's serialised
  // UuidMsg; `given` is the port's own configuration (source 1) or its profile's (source 2),
  // the other one is looked up (the port's LSP_IP_DISCOVERY in the desired config, or its
  // profile of type 9 at the profile-update service). Without a port configuration: false,
  // *chosen 0, *effective untouched. Otherwise true with the profile's configuration
  // (*chosen 2) when the port's sets a non-zero profile precedence and a profile exists, else
  // the port's own (*chosen 1).
  bool SelectEffectiveProfile(const std::string& portId, uint32_t source,
                              const ostrad::xal::cairndb::IpDiscoveryConfigMsg& given,
                              ostrad::xal::cairndb::IpDiscoveryConfigMsg* effective, uint32_t* chosen) XAL_REQUIRES(processMutex);

  // Discovered bindings to runtime state.
  void ProcessIpDiscList(const std::list<IpDiscEntry>& entries, bool isVifFullSync) XAL_REQUIRES(processMutex);
  // By the number of VIF connection records (only their number is read).
  void ProcessVifUpdate(size_t updates, bool isVifFullSync);
  void InitVifStateMsgByVifID(ostrad::xal::cairndb::VifStateMsg* msg, const std::string& vifId) XAL_REQUIRES(processMutex);
  void FixContainerVifRecords(std::list<CairnDBUpdateMsg>& records, bool isVifFullSync) XAL_REQUIRES(processMutex);

 private:
  bool IsContainerVif(const std::string& vifId) XAL_REQUIRES(processMutex);

  IpDiscoveryHost* host_;
  boost::shared_ptr<xal::upm::UPMService> upmService_;
  std::map<std::string, DhcpOptionMap> lsOptionsMap_;
  std::map<std::string, DdhcpStaticBindingMap> lsStaticBindingsMap_;
  std::map<std::string, uint64_t> vifMacMap_;
  boost::intrusive_ptr<DataplanePyxlink> dpLink_;
  std::atomic<bool> dpLinkUp_{false};  // read by senders without a lock
  boost::intrusive_ptr<DHCPOptions> dhcpOptions_;
};

// The bindings of one IP-discovery property TLV (34-byte records) added to *msg.
void AppendDiscoveredBindings(const std::vector<uint8_t>& tlv, ostrad::xal::cairndb::VifStateMsg* msg);

}  // namespace Havlo
