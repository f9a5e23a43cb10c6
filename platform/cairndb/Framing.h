// Frames of the database protocol and journal: a 4-byte big-endian length, then the body.
//
// Contract: plain functions and a per-connection decoder object (not thread-safe; one owner).
// The decoder refuses a length above its limit and keeps refusing afterwards: the stream cannot
// be resynchronised, so its owner closes the connection.
#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace xal::cairndb {

constexpr std::size_t kFrameHeaderBytes = 4;
constexpr std::size_t kDefaultMaxFrameBytes = 64u << 20;

// Appends the header and the deterministic serialisation of msg to out.
void AppendFrame(const google::protobuf::Message& msg, std::string& out);
void AppendFrameBytes(const std::string& body, std::string& out);

class FrameDecoder {
 public:
  enum class Result { kNeedMore, kFrame, kTooLarge };

  explicit FrameDecoder(std::size_t maxFrameBytes = kDefaultMaxFrameBytes) : max_(maxFrameBytes) {}

  void Append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // Takes the next complete frame's body into body.
  Result Next(std::string& body);
  // The length of the refused frame after kTooLarge.
  uint32_t RefusedLength() const { return refused_; }
  std::size_t Buffered() const { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
  std::size_t max_;
  uint32_t refused_ = 0;
};

// Deterministic serialisation (fields in number order, map entries sorted).
std::string SerializeDeterministic(const google::protobuf::Message& msg);

}  // namespace xal::cairndb
