// The process settings start-up reads from the configuration tree: work-group sizes, log
// levels of the agent and of each platform library, and the instrument flags.
//
// Contract: called once each by start-up on the main thread, in this order, before the work
// group starts. Absent or unreadable keys keep their defaults (see ConfigFile.h); nothing is
// logged for them.
#pragma once

#include <boost/property_tree/ptree.hpp>

namespace Havlo {

// config.havlo.workGroup.ioThreads / workThreads, stored together under the process-wide
// recursive lock; an absent key keeps the setting's current value.
void ApplyWorkGroupSizes(const boost::property_tree::ptree& tree);

// config.log.*: the agent's level and console copy, every platform library's level, the
// firewall, intrusion-detection and container-service levels and the workflow-tracing
// levels; ends by giving the platform libraries' logger the agent's level.
void ApplyLogSettings(const boost::property_tree::ptree& tree);

// config.havlo.debug.instrument.*, then the info record that reports the four flags.
void ApplyInstrumentFlags(const boost::property_tree::ptree& tree);

}  // namespace Havlo
