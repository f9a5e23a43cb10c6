// Frames of the database protocol and journal: a 4-byte big-endian length, then the body.
//
// Contract: plain functions and a per-connection decoder object (not thread-safe; one owner).
// The decoder refuses a length above its limit and keeps refusing afterwards: the stream cannot
// be resynchronised, so its owner closes the connection.
#pragma once

#include <google/protobuf/message.h>

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace xal::cairndb {

constexpr std::size_t kFrameHeaderBytes = 4;
constexpr std::size_t kDefaultMaxFrameBytes = 64u << 20;

// Appends the header and the deterministic serialisation of msg to out.
void AppendFrame(const google::protobuf::Message& msg, std::string& out);
void AppendFrameBytes(const std::string& body, std::string& out);
// Appends the header of a body of bodyBytes; the body follows.
void AppendFrameHeader(std::size_t bodyBytes, std::string& out);

class FrameDecoder {
 public:
  enum class Result { kNeedMore, kFrame, kTooLarge };

  explicit FrameDecoder(std::size_t maxFrameBytes = kDefaultMaxFrameBytes) : max_(maxFrameBytes) {}

  void Append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // Takes the next complete frame's body into body.
  Result Next(std::string& body);
  // Appends data and hands each complete frame to onFrame(body), which returns false to stop.
  // Returns kTooLarge when a frame was refused, else kNeedMore (or kFrame when stopped).
  template <class OnFrame>
  Result Feed(const char* data, std::size_t size, OnFrame onFrame) {
    Append(data, size);
    std::string body;
    for (;;) {
      const Result r = Next(body);
      if (r != Result::kFrame) return r;
      if (!onFrame(body)) return Result::kFrame;
    }
  }
  // The length of the refused frame after kTooLarge.
  uint32_t RefusedLength() const { return refused_; }
  std::size_t Buffered() const { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
  std::size_t max_;
  uint32_t refused_ = 0;
};

// The frames a connection has still to write, handed to the socket in batches.
class OutgoingFrames {
 public:
  void Push(std::string bytes) {
    bytes_ += bytes.size();
    frames_.push_back(std::move(bytes));
  }
  bool Empty() const { return frames_.empty(); }
  std::size_t Bytes() const { return bytes_; }
  // Buffers of the oldest frames (at most 64); they stay valid until Pop.
  std::vector<boost::asio::const_buffer> Next() const {
    std::vector<boost::asio::const_buffer> out;
    for (auto it = frames_.begin(); it != frames_.end() && out.size() < 64; ++it) out.push_back(boost::asio::buffer(*it));
    return out;
  }
  void Pop(std::size_t count) {
    for (; count > 0 && !frames_.empty(); --count) {
      bytes_ -= frames_.front().size();
      frames_.pop_front();
    }
  }
  void Clear() {
    frames_.clear();
    bytes_ = 0;
  }

 private:
  std::deque<std::string> frames_;
  std::size_t bytes_ = 0;
};

// Deterministic serialisation (fields in number order, map entries sorted), in a string of
// exactly its size.
std::string SerializeDeterministic(const google::protobuf::Message& msg);
// Appends the same to out; bytes is what msg.ByteSizeLong() returned last (its sizes are cached).
void AppendDeterministic(const google::protobuf::Message& msg, std::size_t bytes, std::string& out);

}  // namespace xal::cairndb
