#include "platform/rpc/Frame.h"

namespace xal::rpc {

std::string EncodeFrame(const ostrad::xal::rpc::FrameMsg& frame) {
  const size_t size = frame.ByteSizeLong();
  if (size == 0 || size > kMaxFrameBytes) return std::string();
  std::string out(kFrameHeaderBytes, '\0');
  out[0] = static_cast<char>((size >> 24) & 0xff);
  out[1] = static_cast<char>((size >> 16) & 0xff);
  out[2] = static_cast<char>((size >> 8) & 0xff);
  out[3] = static_cast<char>(size & 0xff);
  frame.AppendToString(&out);
  return out;
}

bool DecodeFrameLength(const unsigned char header[kFrameHeaderBytes], uint32_t& length) {
  const uint32_t n = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                     (uint32_t{header[2]} << 8) | uint32_t{header[3]};
  if (n == 0 || n > kMaxFrameBytes) return false;
  length = n;
  return true;
}

}  // namespace xal::rpc
