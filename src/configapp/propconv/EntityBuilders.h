// Building blocks the property handlers share: tests that classify a port by its ID, the
// appenders of the switch-security and IP-discovery port properties, and a raw KCP Update.
//
// Contract: no state and no lock; any thread (the handlers call them under the process-wide
// recursive mutex). A property list is an ordered list of KCP properties; appenders add at
// its end in the order documented.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "link/KcpMessage.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class ICIFConfig;

using KCPPropertyList = std::list<KCPProperty>;

// The first 7 characters are "spfPort".
bool IsSpfPort(const std::string& portId);
// The port ID begins with "lx-", or the VIF ID with "lattixPyxnic".
bool IsLattixPort(const std::string& portId, const std::string& vifId);
// Every character a decimal digit (the empty ID too); logs the first other character.
bool IsValidQVPortID(const std::string& portId);
// A port UUID, a child segment port, a QVPort number, an "lx-" or an SPF port; logs otherwise.
bool IsValidPortID(const std::string& portId, ICIFConfig* cif) XAL_REQUIRES(processMutex);
// "UPM" for 2, "L2MP" for every other source.
std::string GetProfileSourceName(uint32_t source);

void AppendSecurityFlag(KCPPropertyList& list);
void AppendProperty41(KCPPropertyList& list, const void* data, size_t length);
void AppendProperty42(KCPPropertyList& list, const void* data, size_t length);
void AppendProperty44(KCPPropertyList& list, const void* data, size_t length);
void AppendProperty45(KCPPropertyList& list, const void* data, size_t length);
void AppendProperty46(KCPPropertyList& list, const void* data, size_t length);

// A 64-bit digest of what an update tells the datapath but its operation byte: its entity type
// and, in order, each entity's id and properties (type and value bytes). Never 0.
uint64_t EntityDigest(const QVSEntityUpdate& update);

// A zero-filled C-allocator block: KCP header {type 2, total length length + 4} and the
// payload. Running out of memory ends the process.
unsigned char* BuildRawUpdateMsg(const void* payload, uint32_t length);

}  // namespace Havlo
