// The wire of the kernel devices' stand-ins. A device of the platform ("/dev/xal-pelq", ...) is
// here a Unix stream socket at its path under XAL_ROOT, served by the datapath simulator:
// opening the device is connecting to it, and each call of the device (an ioctl with the bytes
// it reaches) is one request frame answered by one reply frame on that connection.
//
// Frames, every field in the host's byte order (that of the ioctl bytes they carry):
//   request  u32 frame length (12 + payload)  u32 command  u32 0      payload
//   reply    u32 frame length (12 + payload)  i32 result   i32 errno  payload
// A frame is at least kFrameHeader and at most kMaxFrame bytes. A payload is the device's own
// (each stand-in's *DeviceWire.h): the request's bytes with those of the memory it points to,
// and what the device writes back. Payload fields are written and read with WireWriter and
// WireReader: integers in host order, a text or blob as its u32 length and its bytes.
//
// Contract: plain functions and values; any thread. Readers read only within the bytes given
// and fail (once, for good) at the first field that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace xal::kdev {

using Bytes = std::vector<uint8_t>;

// A value of T read from p, which need not be aligned (an ioctl argument's field); the caller
// has checked that sizeof(T) bytes are there.
template <class T>
T LoadAs(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline constexpr size_t kFrameHeader = 12;
inline constexpr size_t kMaxFrame = size_t{128} << 20;
inline constexpr size_t kMaxPayload = kMaxFrame - kFrameHeader;

struct Request {
  uint32_t command = 0;
  Bytes payload;
};

struct Reply {
  int32_t result = 0;
  int32_t error = 0;  // errno of a failed call (result -1); 0 otherwise
  Bytes payload;
};

// The frames of a request and of a reply; the payload must not exceed kMaxPayload.
Bytes EncodeRequest(uint32_t command, const Bytes& payload);
Bytes EncodeReply(const Reply& reply);

// What the bytes at the front of a stream hold: a whole frame (its length in *length), the
// start of one, or a length no frame may have.
enum class FrameState { kIncomplete, kWhole, kBad };
FrameState FrameAt(const uint8_t* data, size_t size, size_t* length);

// One whole frame (`size` its exact length); nullopt when its length field, its reserved word
// or its size is wrong.
std::optional<Request> ParseRequest(const uint8_t* frame, size_t size);
std::optional<Reply> ParseReply(const uint8_t* frame, size_t size);

// The requests of one opener's byte stream, read as its bytes arrive (in pieces of any size).
class RequestReader {
 public:
  void Append(const uint8_t* data, size_t size) { in_.insert(in_.end(), data, data + size); }
  // The next whole request; nullopt when more bytes are needed or the stream is bad (a frame no
  // request may have: bad() from then on, and nothing more is read).
  std::optional<Request> Next();
  bool bad() const { return bad_; }

 private:
  Bytes in_;
  size_t at_ = 0;  // the first byte not yet taken
  bool bad_ = false;
};

class WireWriter {
 public:
  explicit WireWriter(Bytes& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U32(uint32_t v) { Raw(&v, sizeof v); }
  void I32(int32_t v) { Raw(&v, sizeof v); }
  void U64(uint64_t v) { Raw(&v, sizeof v); }
  void Raw(const void* data, size_t size);
  void Text(const std::string& text) { Blob(text.data(), text.size()); }
  void Blob(const void* data, size_t size);
  void Blob(const Bytes& bytes) { Blob(bytes.data(), bytes.size()); }

 private:
  Bytes& out_;
};

class WireReader {
 public:
  WireReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  explicit WireReader(const Bytes& b) : WireReader(b.data(), b.size()) {}
  uint8_t U8();
  uint32_t U32();
  int32_t I32();
  uint64_t U64();
  // Copies size bytes; false (the destination zero-filled) when they are not there.
  bool Raw(void* out, size_t size);
  // A text or blob of at most `max` bytes.
  std::string Text(size_t max);
  Bytes Blob(size_t max);
  // A count of items of at least `minItem` bytes each that the rest can hold; 0 and a failure
  // otherwise, so a lying count allocates nothing.
  uint32_t Count(size_t minItem);
  bool ok() const { return ok_; }
  size_t left() const { return left_; }
  // Whether every field fitted and nothing is left over.
  bool Done() const { return ok_ && left_ == 0; }

 private:
  const uint8_t* Take(size_t size);
  // The bytes of a length-prefixed field of at most max bytes.
  const uint8_t* Sized(size_t max, uint32_t* size);
  const uint8_t* p_;
  size_t left_;
  bool ok_ = true;
};

}  // namespace xal::kdev
