// Small helpers shared by the routing app's files: error-code tags, id keys and texts.
//
// Contract: constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Uuid.h"

namespace Havlo::l3 {

inline constexpr const char* kErrMissing = "errorCode:LCP00029";       // an expected object or relation is missing
inline constexpr const char* kErrNoId = "errorCode:LCP00920";          // a kernel instance id or router id is missing
inline constexpr const char* kErrUnknownValue = "errorCode:LCP00905";  // an unknown property, operation or value
inline constexpr const char* kErrBadSubnet = "errorCode:LCP00028";     // a value the record cannot carry as given
inline constexpr const char* kErrOversize = "errorCode:LCP00913";      // a record beyond the message limits
inline constexpr const char* kErrUnknownMsg = "errorCode:LCP00901";    // a kernel message of an unknown type
inline constexpr const char* kErrDadReport = "errorCode:LCP00703";     // a duplicate-address report that is unusable

// The key of the app's maps: the bytes of the id's serialisation ("" for an absent id).
inline std::string IdKey(const ostrad::xal::cairndb::UuidMsg& id) { return id.SerializeAsString(); }

// The canonical text of an id (the all-zero text for an absent one).
inline std::string IdText(const ostrad::xal::cairndb::UuidMsg& id) { return Uuid(id).ToString(); }

// The id a key stands for; false when the bytes do not parse.
inline bool IdFromKey(const std::string& key, ostrad::xal::cairndb::UuidMsg* id) { return id->ParseFromString(key); }

// The four octets of an IPv4 address held with its first octet most significant.
inline unsigned Octet(uint32_t ipv4, int i) { return (ipv4 >> (24 - 8 * i)) & 0xff; }

}  // namespace Havlo::l3
