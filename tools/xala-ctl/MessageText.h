// The messages xala-ctl sends and prints: agent-link messages (ostrad::xal::lcp::LcpDpMsg) in
// protobuf text format, a file of them each ended by a line "SEND" (the last one may end with
// the file), and the agent link's frames (a 6-byte header: byte 0 flags, byte 1 type 1, bytes
// 2..5 the frame's total length, big-endian; then the serialised message).
//
// Contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrad/xal/lcp.pb.h"

namespace xal::xalactl {

inline constexpr size_t kHeaderLength = 6;
inline constexpr size_t kMaxFrame = size_t{4} << 20;

// The messages of a file's text; false with "line L: why" for the first that does not parse
// (an empty message between two SEND lines is one too).
bool ParseMessages(const std::string& text, std::vector<ostrad::xal::lcp::LcpDpMsg>* out, std::string* error);

// The frame of one message.
std::string Frame(const ostrad::xal::lcp::LcpDpMsg& msg);

// The length of the frame whose header starts `header` (kHeaderLength bytes); 0 when no frame
// of the link may have it (shorter than its header, longer than kMaxFrame, not type 1).
size_t FrameLength(const uint8_t* header);

// The agent's frames as their bytes arrive, in pieces of any size.
class FrameReader {
 public:
  void Append(const uint8_t* data, size_t size) { in_.append(reinterpret_cast<const char*>(data), size); }
  // The next whole message; nullopt when more bytes are needed or the stream is bad (a frame the
  // link does not have, a payload that does not parse: bad() from then on, with why()).
  std::optional<ostrad::xal::lcp::LcpDpMsg> Next();
  bool bad() const { return !why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::string in_;
  size_t at_ = 0;  // the first byte not yet taken
  std::string why_;
};

// One line of text format (single-line form) of a message, addresses, MACs and UUIDs in their
// usual text (tools/cairndb-ctl/ValueText.h).
std::string MessageLine(const ostrad::xal::lcp::LcpDpMsg& msg);

}  // namespace xal::xalactl
