/*
 * Turns protobuf messages into length-prefixed frames and cuts a received byte stream back into
 * frame bodies. On the way out a message is sized, serialised into a string and given its header.
 * On the way in, bytes gather in the decoder's buffer, and Next moves a read offset over them one
 * frame at a time.
 */
#include "platform/cairndb/Framing.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace xal::cairndb {

// The cached sizes are trusted as they are, so msg must not change between the ByteSizeLong call
// and this one.
void AppendDeterministic(const google::protobuf::Message& msg, std::size_t bytes, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + bytes);
  google::protobuf::io::ArrayOutputStream raw(out.data() + at, static_cast<int>(bytes));
  google::protobuf::io::CodedOutputStream coded(&raw);
  coded.SetSerializationDeterministic(true);
  msg.SerializeWithCachedSizes(&coded);
  coded.Trim();  // the stream's last bytes reach out now, not at its destruction
}

std::string SerializeDeterministic(const google::protobuf::Message& msg) {
  std::string out;
  AppendDeterministic(msg, msg.ByteSizeLong(), out);
  return out;
}

void AppendFrameHeader(std::size_t bodyBytes, std::string& out) {
  const uint32_t n = static_cast<uint32_t>(bodyBytes);
  // Most significant byte first: a body of 300 bytes gets the header 0, 0, 1, 44.
  const char header[kFrameHeaderBytes] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                          static_cast<char>(n >> 8), static_cast<char>(n)};
  out.append(header, kFrameHeaderBytes);
}

void AppendFrameBytes(const std::string& body, std::string& out) {
  AppendFrameHeader(body.size(), out);
  out.append(body);
}

void AppendFrame(const google::protobuf::Message& msg, std::string& out) {
  AppendFrameBytes(SerializeDeterministic(msg), out);
}

FrameDecoder::Result FrameDecoder::Next(std::string& body) {
  if (refused_ != 0) return Result::kTooLarge;
  if (Buffered() < kFrameHeaderBytes) return Result::kNeedMore;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  if (n > max_) {
    // n exceeds max_ here and so cannot be zero, which lets refused_ double as the refused flag.
    refused_ = n;
    return Result::kTooLarge;
  }
  if (Buffered() < kFrameHeaderBytes + n) return Result::kNeedMore;
  body.assign(buffer_, offset_ + kFrameHeaderBytes, n);
  offset_ += kFrameHeaderBytes + n;
  // Drop consumed bytes once they dominate the buffer, so it never grows without bound.
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > (64u << 10) && offset_ * 2 > buffer_.size()) {
    // Erasing moves the unread tail to the front; with 70000 of 100000 bytes consumed, 30000 move.
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  return Result::kFrame;
}

}  // namespace xal::cairndb
