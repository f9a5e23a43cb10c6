// The choice between a port's own IP-discovery configuration and its profile's.
#include "configapp/ipdisc/IpDiscovery.h"
#include "platform/upm/UPMService.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// One side is filled from `given` and the other is looked up, so both are known before the choice
// is made.
bool IpDiscovery::SelectEffectiveProfile(const std::string& portId, uint32_t source,
                                         const db::IpDiscoveryConfigMsg& given, db::IpDiscoveryConfigMsg* effective,
                                         uint32_t* chosen) {
  HAVLO_LOG(kLogDebug, "IpDiscovery: SelectEffectiveProfile: Getting profiles for port %1", UuidBytesToString(portId));
  std::optional<db::IpDiscoveryConfigMsg> port;
  if (source == kSourcePort) {
    port = given;
  } else if (auto value = host_->DesiredProperty(ObjType::LOG_SWITCH_PORT_CONFIG, portId, Prop::LSP_IP_DISCOVERY)) {
    db::LogSwitchPortConfigMsg msg;
    // An unreadable property is logged and leaves the port side absent, which ends in false below
    // even if a profile exists.
    if (msg.ParseFromString(*value)) {
      port = msg.ip_discovery();  // defaults when the message carries none
    } else {
      HAVLO_LOG(kLogError, "IpDiscovery: SelectEffectiveProfile: unreadable IP discovery property of port %1",
                UuidBytesToString(portId))
          .AddTag("errorCode:LCP00001");
    }
  }
  std::optional<db::IpDiscoveryConfigMsg> profile;
  if (source == kSourceProfile) {
    profile = given;
  } else if (upmService_) {
    db::ProfileMsg msg;
    // A profile counts only if the lookup succeeds and it carries an IP-discovery part; otherwise
    // the port's own configuration stays in force.
    if (upmService_->GetEffectiveProfile(kProfileEntityPort, portId, kIpDiscoveryProfileType, &msg) &&
        msg.has_ip_discovery_config())
      profile = msg.ip_discovery_config();
  }
  // Precedence is a field of the port's configuration, so a profile alone, even one passed as
  // `given`, cannot be chosen.
  if (!port) {
    *chosen = 0;
    return false;
  }
  // Precedence 1 with a profile chooses the profile; precedence 1 without one, or precedence 0 or
  // unset, chooses the port.
  if (port->has_profile_precedence() && port->profile_precedence() != 0 && profile) {
    *effective = *profile;
    *chosen = kSourceProfile;
  } else {
    *effective = *port;
    *chosen = kSourcePort;
  }
  return true;
}

}  // namespace Havlo
