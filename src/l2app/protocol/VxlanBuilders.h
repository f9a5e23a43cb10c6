// The overlay messages and records the agent builds, and the converters between the 57-byte
// VTEP record, the 40-byte VM MAC entry and the database messages.
//
// Contract: every builder returns (or appends to the caller's list) a new zero-filled block of
// the C allocator (link/KernelMsgAlloc.h: out of memory ends the process); the caller owns it
// until it hands it to a send operation. Builders and converters are pure functions of their
// arguments, except BuildSessionCtrlMsg, which advances the process-wide mappingSessionId for
// an Open (its callers hold the process-wide mutex or run during start-up). Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::vxlan {

namespace db = ostrad::xal::cairndb;

// The id of the newest mapping session; an Open advances it first and carries the new value.
extern std::atomic<uint32_t> mappingSessionId;

// The six values of the Configure message, in item order 1, 3, 4, 5, 6, 7.
struct DpConfig {
  uint16_t maxMsgLength = 4085;
  uint16_t freqPeriodMs = 1000;
  uint16_t queryLimit = 100;
  uint16_t updateLimit = 20;
  uint16_t bteAgeingS = 720;
  uint16_t arpAgeingS = 600;
};

unsigned char* BuildConfigureMsg(const DpConfig& config);
// kind 1 (Open) advances mappingSessionId first; every kind carries its value.
unsigned char* BuildSessionCtrlMsg(uint16_t recordType, uint8_t kind);
unsigned char* BuildOutOfSyncQueryMsg();
// Operation 1 (join).
unsigned char* BuildVniMbrChangeMsg(uint32_t vni, uint32_t switchId);
// One VNI entry with both proxy bytes 1; operation 0 (up) or 1 (down).
unsigned char* BuildLinkChangeMsg(uint32_t vni, uint32_t switchId, bool up);
// A Configure message with the routing-domain item 259.
unsigned char* BuildRoutingDomainItemMsg(uint32_t vni, uint32_t switchId, const db::UuidMsg& routingDomainId);
unsigned char* BuildGlobalReplicationChangeMsg(uint32_t switchId, uint8_t mode);
unsigned char* BuildRoutingDomainMbrChangeMsg(const db::UuidMsg& routingDomainId, uint8_t operation, uint32_t switchId,
                                              uint8_t global);
// The controller address of the session: IPv4, IPv6, both (logged as an error) or none
// (logged as an error); built in every case.
unsigned char* BuildCtlrIPUpdateMsg(uint32_t vni, uint32_t switchId, const db::CcpSessionMsg& session);

// One-entry VM IP records (data types 2 and 3); removed count 1 for operation 2.
void BuildVmIpv4UpdateRecord(const db::LogSwitchIpEntryMsg& entry, uint32_t vni, uint32_t switchId,
                             uint32_t operation, std::list<unsigned char*>& out);
void BuildVmIpv6UpdateRecord(const db::LogSwitchIpEntryMsg& entry, uint32_t vni, uint32_t switchId,
                             uint32_t operation, std::list<unsigned char*>& out);

// Fills a zeroed 57-byte record; false (LCP00019 logged) for an encapsulation or MTEP
// capability it cannot carry, the bytes written so far left in the record.
bool VtepEntryToRecord(unsigned char record[57], const db::LogSwitchVtepEntryMsg& entry);
// The database entry of a record from the kernel, in its IPv4 or IPv6 form.
void VTEPEntryTLV2PB(db::LogSwitchVtepEntryMsg* out, const unsigned char record[57], bool isIpv4);
// The database entry of a VM MAC entry from the kernel.
void VMMACEntryTLV2PB(db::LogSwitchMacEntryMsg* out, const unsigned char entry[40]);
// Same VTEP address and segment id, byte for byte as serialised.
bool IsSameVtepAddress(const db::LogSwitchVtepEntryMsg& a, const db::LogSwitchVtepEntryMsg& b);

}  // namespace Havlo::vxlan
