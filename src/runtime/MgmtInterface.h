// The management network interface of a distributed-switch port, from the host command tool.
//
// Contract: GetMgmtPyxnicIp runs the tool twice (interface list, then the IPv4 settings of
// the interface found) through RunCommandArgv, blocking its thread for as long as the host
// command runner allows (HostCommand.h); the interface name from the first answer is passed
// to the second as one argument, never re-split or given to a shell. The tool's JSON is
// outside input: anything unparsable or incomplete is logged ("errorCode:LCP00921") and
// skipped. Outputs are set only on success. No state, no locks.
#pragma once

#include <list>
#include <string>
#include <utility>

namespace Havlo {

using InterfaceList = std::list<std::pair<std::string, std::string>>;  // (name, switch port)

// Appends (Name, portKey) of every element of the JSON array that has both as strings.
void ParseInterfaceList(const std::string& json, const char* portKey, InterfaceList* list);

// Sets both outputs from the first element that has both members as strings; false if none.
bool ParseInterfaceIpv4Address(const std::string& json, const char* addressKey, const char* maskKey,
                               std::string* address, std::string* mask);

// The IPv4 address and netmask (dotted quads, as text) of the interface on switchPort.
bool GetMgmtPyxnicIp(const std::string& switchPort, std::string* address, std::string* mask);

}  // namespace Havlo
