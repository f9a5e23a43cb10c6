// Names of the database's object and property type numbers, as logs and CLI dumps show them.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Havlo {

using PropertyType = uint32_t;
using ObjectType = uint32_t;

// The name, or "UNKNOWN (Put more into PropertyTypeToString)".
std::string PropertyTypeToString(PropertyType type);
// The name, or "UNKNOWN (Put more into ObjTypeToString)".
std::string ObjTypeToString(ObjectType type);

}  // namespace Havlo
