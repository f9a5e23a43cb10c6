// The prefix-list record of the routing kernel module (PrefixList UPDATE item): a list's name,
// kernel index and entries (action, family, prefix length, address), 74 + 19 bytes per entry.
//
// Contract: a free function that takes no app state; any thread. It returns a zero-filled block
// of the C allocator that the caller appends to its batch, or null (with an error record) for a
// list whose record length would not fit its length field.
#pragma once

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

unsigned char* QRTPrefixListAddPB2TLV(const ostrad::xal::cairndb::PrefixListMsg& list);

}  // namespace Havlo
