#include "platform/kdev/DeviceWire.h"

namespace xal::kdev {
namespace {

uint32_t U32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Bytes Frame(uint32_t second, uint32_t third, const Bytes& payload) {
  Bytes out;
  out.reserve(kFrameHeader + payload.size());
  WireWriter w(out);
  w.U32(static_cast<uint32_t>(kFrameHeader + payload.size()));
  w.U32(second);
  w.U32(third);
  w.Raw(payload.data(), payload.size());
  return out;
}

}  // namespace

Bytes EncodeRequest(uint32_t command, const Bytes& payload) { return Frame(command, 0, payload); }

Bytes EncodeReply(const Reply& reply) {
  return Frame(static_cast<uint32_t>(reply.result), static_cast<uint32_t>(reply.error), reply.payload);
}

FrameState FrameAt(const uint8_t* data, size_t size, size_t* length) {
  if (size < 4) return FrameState::kIncomplete;
  const uint32_t n = U32At(data);
  if (n < kFrameHeader || n > kMaxFrame) return FrameState::kBad;
  *length = n;
  return size >= n ? FrameState::kWhole : FrameState::kIncomplete;
}

std::optional<Request> ParseRequest(const uint8_t* frame, size_t size) {
  if (size < kFrameHeader || size > kMaxFrame || U32At(frame) != size || U32At(frame + 8) != 0) return std::nullopt;
  Request r;
  r.command = U32At(frame + 4);
  r.payload.assign(frame + kFrameHeader, frame + size);
  return r;
}

std::optional<Reply> ParseReply(const uint8_t* frame, size_t size) {
  if (size < kFrameHeader || size > kMaxFrame || U32At(frame) != size) return std::nullopt;
  Reply r;
  r.result = static_cast<int32_t>(U32At(frame + 4));
  r.error = static_cast<int32_t>(U32At(frame + 8));
  r.payload.assign(frame + kFrameHeader, frame + size);
  return r;
}

std::optional<Request> RequestReader::Next() {
  if (bad_) return std::nullopt;
  size_t length = 0;
  const FrameState state = FrameAt(in_.data() + at_, in_.size() - at_, &length);
  if (state == FrameState::kIncomplete) {
    // What was taken goes once it is the larger part, so a long stream is not moved per request.
    if (at_ != 0 && at_ >= in_.size() / 2) {
      in_.erase(in_.begin(), in_.begin() + static_cast<long>(at_));
      at_ = 0;
    }
    return std::nullopt;
  }
  std::optional<Request> request;
  if (state == FrameState::kWhole) request = ParseRequest(in_.data() + at_, length);
  if (!request) {
    bad_ = true;
    in_.clear();
    at_ = 0;
    return std::nullopt;
  }
  at_ += length;
  return request;
}

void WireWriter::Raw(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (size != 0) out_.insert(out_.end(), p, p + size);
}

void WireWriter::Blob(const void* data, size_t size) {
  U32(static_cast<uint32_t>(size));
  Raw(data, size);
}

const uint8_t* WireReader::Take(size_t size) {
  if (!ok_ || size > left_) {
    ok_ = false;
    left_ = 0;
    return nullptr;
  }
  const uint8_t* at = p_;
  p_ += size;
  left_ -= size;
  return at;
}

uint8_t WireReader::U8() {
  const uint8_t* p = Take(1);
  return p ? *p : 0;
}

uint32_t WireReader::U32() {
  uint32_t v = 0;
  Raw(&v, sizeof v);
  return v;
}

int32_t WireReader::I32() { return static_cast<int32_t>(U32()); }

uint64_t WireReader::U64() {
  uint64_t v = 0;
  Raw(&v, sizeof v);
  return v;
}

bool WireReader::Raw(void* out, size_t size) {
  const uint8_t* p = Take(size);
  if (p == nullptr) {
    if (size != 0) std::memset(out, 0, size);
    return false;
  }
  if (size != 0) std::memcpy(out, p, size);
  return true;
}

const uint8_t* WireReader::Sized(size_t max, uint32_t* size) {
  *size = U32();
  if (*size > max) {
    ok_ = false;
    left_ = 0;
    return nullptr;
  }
  return Take(*size);
}

std::string WireReader::Text(size_t max) {
  uint32_t n = 0;
  const uint8_t* p = Sized(max, &n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

Bytes WireReader::Blob(size_t max) {
  uint32_t n = 0;
  const uint8_t* p = Sized(max, &n);
  return p ? Bytes(p, p + n) : Bytes();
}

uint32_t WireReader::Count(size_t minItem) {
  const uint32_t n = U32();
  if (!ok_ || (minItem != 0 && n > left_ / minItem)) {
    ok_ = false;
    left_ = 0;
    return 0;
  }
  return n;
}

}  // namespace xal::kdev
