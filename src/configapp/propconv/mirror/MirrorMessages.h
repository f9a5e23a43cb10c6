// The database's mirroring messages taken apart by role: a port mirror session object's
// message (properties 150-154) and a switch port's mirror targets (property 55).
//
// Contract: pure functions, no state, any thread. An entry names its source and destination
// in its singular fields and, in the older list fields, any number of each: every source with
// every destination becomes one entry; where a singular and an older field hold the same
// value, the singular one wins when present. Addresses that are neither IPv4 nor 16 IPv6
// bytes are logged (LCP00001) and left out.
#pragma once

#include <vector>

#include "configapp/propconv/mirror/MirrorBlob.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::mirror {

PortMirrorSession FromMessage(const ostrad::xal::cairndb::PortMirrorSessionMsg& msg);
std::vector<MirrorTarget> MirrorTargetsFromMessage(const ostrad::xal::cairndb::LogSwitchPortConfigMsg& msg);

}  // namespace Havlo::mirror
