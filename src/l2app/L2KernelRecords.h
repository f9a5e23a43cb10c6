// The overlay module's VTEP membership, routing-domain VTEP membership and VM MAC records as
// the database records of the L2 runtime state.
//
// Contract: pure functions of the record; any thread; no app state. `record` points at a
// data-type record whose u16 length (bytes 2-3) the caller has checked to lie within the
// message it came in, and whose payload holds at least the record's fixed fields (10 bytes for
// data types 4 and 5, 23 for data type 9). Only whole entries inside the record are read: a
// removed count beyond them is logged (LCP00407) and cut to the entries there are, and the
// entries after the removed ones are the added ones. Outputs are appended to, never cleared.
#pragma once

#include <list>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

// LOG_SWITCH_STATE (25) L2_VTEP (302) records of a VTEP membership record (data type 5),
// removed entries (operation 2) first; an entry of address type 3 gives its IPv4, then its
// IPv6 form; another address type gives none (LCP00019).
void VTEPUpdateTLV2PB(const unsigned char* record, const std::string& logSwitchId, std::list<CairnDBUpdateMsg>& out);

// The VTEP entries of a routing-domain VTEP membership record (data type 9).
void RoutingVTEPUpdateTLV2PB(const unsigned char* record, std::list<ostrad::xal::cairndb::LogSwitchVtepEntryMsg>& removed,
                             std::list<ostrad::xal::cairndb::LogSwitchVtepEntryMsg>& added);

// LOG_SWITCH_STATE (25) L2_VM_MAC (301) records of a VM MAC record (data type 4).
void VMMACUpdateRecordsTLV2PB(const unsigned char* record, const std::string& logSwitchId,
                              std::list<CairnDBUpdateMsg>& out);

}  // namespace Havlo
