// The update records a state cache hands its observers (CairnDBUpdateMsg), read from a fuzz
// input: what the decoders make of database objects, with every id, value and span context
// the input's own bytes.
//
// Contract: header-only; per input, no state.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace Havlo::fuzz {

// One transaction: a u8 record count, then per record a u8 that picks the object type from
// `types` (past its end: a u32 type follows), a u8 operation (1-4 as the decoders give them, 0
// and anything above 4 as they come), a u16 property type, the object id (u8 length), the value
// (u16 length) and the span context (u8 length).
inline std::list<CairnDBUpdateMsg> ReadUpdateRecords(InputReader& in, const std::vector<uint32_t>& types) {
  std::list<CairnDBUpdateMsg> records;
  for (uint8_t n = in.U8(); n > 0 && !in.Empty(); --n) {
    CairnDBUpdateMsg& r = records.emplace_back();
    const uint8_t pick = in.U8();
    r.objectType = pick < types.size() ? types[pick] : in.Be32();
    r.operation = in.U8();
    r.propertyType = in.Be16();
    r.objectId = in.ShortText();
    r.propertyValue = in.Text16();
    r.spanContext = in.ShortText();
  }
  return records;
}

}  // namespace Havlo::fuzz
