// Framing of the RPC protocol: a 4-byte big-endian length, then a serialised
// ostrad.xal.rpc.FrameMsg of exactly that many bytes (1 .. kMaxFrameBytes).
//
// Contract: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "ostrad/xal/rpc.pb.h"

namespace xal::rpc {

constexpr uint32_t kFrameHeaderBytes = 4;
constexpr uint32_t kMaxFrameBytes = 4 * 1024 * 1024;

// Header and body of one frame; empty when the serialised frame exceeds kMaxFrameBytes.
std::string EncodeFrame(const ostrad::xal::rpc::FrameMsg& frame);

// The body length announced by a header; false when it is 0 or above kMaxFrameBytes.
bool DecodeFrameLength(const unsigned char header[kFrameHeaderBytes], uint32_t& length);

}  // namespace xal::rpc
