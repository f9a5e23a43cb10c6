// The live-trace (LTR) kernel messages: their types and fixed lengths, the kernel code tables
// (invalidation reasons, observation components, counter checkpoints, type names) and the text
// dump of any message for the debug log.
//
// Every message starts with u16 type and u16 total length (header included); all multi-byte
// integers are big-endian but a counter entry's hop count (host order).
//
// Contract: pure functions of their arguments but for the error records (`name` is their
// "%1"); any thread. Every reader takes the message's length and reads only within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ostrad/xal/livetrace.pb.h"

namespace Havlo::ltr {

enum Type : uint16_t {
  kCreate = 1,
  kDelete = 2,
  kInvalidate = 10,
  kBarrier = 11,
  kOnboard = 12,
  kResultCounter = 20,
  kResultTrace = 21,
  kResultPktcap = 22,
  kFragment = 50,
};

inline constexpr size_t kHeaderLength = 4;
inline constexpr size_t kCreateFixedLength = 48;
inline constexpr size_t kDeleteLength = 13;
inline constexpr size_t kInvalidateLength = 15;
inline constexpr size_t kBarrierLength = 14;
inline constexpr size_t kOnboardLength = 12;
inline constexpr size_t kCounterFixedLength = 14;
inline constexpr size_t kCounterEntryLength = 97;
inline constexpr size_t kTraceFixedLength = 22;
inline constexpr size_t kPktcapFixedLength = 37;
inline constexpr size_t kFragmentHeaderLength = 12;
inline constexpr size_t kMaxMessageLength = 0xffff;

// Block types of a create message.
enum BlockType : uint16_t { kFilterBlock = 0, kCountBlock = 1, kTraceBlock = 2, kPktcapBlock = 3, kDatapathStatsBlock = 5 };

inline uint16_t U16(const unsigned char* b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
inline uint32_t U32(const unsigned char* b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint64_t U64(const unsigned char* b, size_t at) { return uint64_t(U32(b, at)) << 32 | U32(b, at + 4); }
inline void Put16(unsigned char* b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}
inline void Put64(unsigned char* b, size_t at, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) b[at + i] = static_cast<unsigned char>(v);
}

// Length of the observation body of a trace result (offset 22 on) by observation type; 0 for a
// type outside 2..10.
size_t TraceBodyLength(uint16_t observationType);

// The least length a whole kernel message of this type must have to be read, given its first
// `length` bytes (a counter result's entries and a capture's snapLen count); nullopt when the
// message is shorter than that or the type is not one the kernel sends.
std::optional<size_t> NeededLength(const unsigned char* msg, size_t length);
// The same for a reassembled body (no header) of type 20 or 22.
std::optional<size_t> NeededBodyLength(uint16_t type, const unsigned char* body, size_t length);

// "CREATE", "DELETE", ...; an error record and the empty text for another type.
std::string TypeName(const std::string& name, uint32_t type);

// The three kernel code tables; `raw` is the code as the message holds it (big-endian). A code
// outside its table: an error record, `out` unchanged.
void SetInvalidationReason(const std::string& name, uint16_t raw, ostrad::xal::livetrace::LivetraceInvalidationMsg* out);
void SetObservationComponent(const std::string& name, uint16_t raw, ostrad::xal::livetrace::LivetraceObservationMsg* out);
void SetCheckpoint(const std::string& name, uint16_t raw, ostrad::xal::livetrace::LivetraceCountResultMsg* out);

// The dump of one message of `length` bytes, at most 511 characters; the fields of a message
// shorter than its type's layout are left out.
std::string Dump(const unsigned char* msg, size_t length);

}  // namespace Havlo::ltr
