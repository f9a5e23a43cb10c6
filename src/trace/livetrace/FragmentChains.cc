/*
 * Rebuilds a message from its fragments in a buffer kept per one-byte chain id. The first fragment
 * allocates the whole buffer; a following one is accepted when its data plus its remaining count
 * equals what the chain still owes, so order is kept without a sequence number. The completed body
 * is moved out to the caller, and periodic expiry drops chains whose rest did not arrive.
 */
#include "trace/livetrace/FragmentChains.h"

#include <cstring>

#include "runtime/Logger.h"

namespace Havlo {
namespace {

uint16_t U16(const unsigned char* b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t U32(const unsigned char* b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

std::optional<FragmentChains::Body> FragmentChains::Handle(const unsigned char* msg, size_t length, time_t now) {
  if (length < kHeaderLength) {
    HAVLO_LOG(kLogError, "%1, Invalid LTR_FragMsg length %2", name_,
              static_cast<long>(length) - 4);
    return std::nullopt;
  }
  const uint8_t id = msg[4];
  const uint8_t kind = msg[5];
  const uint32_t data = static_cast<uint32_t>(length - kHeaderLength);
  const uint32_t remaining = U32(msg, 8);
  // Added in 64 bits so that a large remaining count cannot wrap past the limits below: 100 bytes
  // of data with 0xffffffff remaining give 4294967395, where 32 bits would give 99.
  const uint64_t whole = uint64_t(data) + remaining;
  xal::LockGuard lock(mutex_);
  if (kind == 0) {
    if (chains_.count(id)) {
      HAVLO_LOG(kLogError, "%1: Fragment chain %2 already exists", name_, unsigned(id));
      return std::nullopt;
    }
    if (whole > UINT32_MAX) {
      HAVLO_LOG(kLogError, "Livetrace: Payload length exceeds UINT32_MAX");
      return std::nullopt;
    }
    if (whole == UINT32_MAX) return std::nullopt;
    if (whole > kMaxBody) {
      HAVLO_LOG(kLogError, "%1: Fragment chain %2 of %3 bytes exceeds the limit of %4 bytes", name_, unsigned(id),
                static_cast<unsigned long>(whole), kMaxBody);
      return std::nullopt;
    }
    Chain chain;
    chain.buffer.resize(whole);
    chain.remaining = static_cast<uint32_t>(whole);
    chain.type = U16(msg, 6);
    chain.created = now;
    if (data != 0) std::memcpy(chain.buffer.data(), msg + kHeaderLength, data);  // an empty body has no buffer
    chain.written = data;
    chain.remaining -= data;
    chains_.emplace(id, std::move(chain));
    return std::nullopt;  // completion is checked after a following fragment only
  }
  if (kind != 1) return std::nullopt;
  auto it = chains_.find(id);
  if (it == chains_.end()) {
    HAVLO_LOG(kLogError, "%1: Fragment chain %2 not found", name_, unsigned(id));
    return std::nullopt;
  }
  Chain& chain = it->second;
  // A 3000-byte body whose first fragment carries 1400 still owes 1600, so a next fragment of 1400
  // must announce 200. The equality also keeps the copy below inside the buffer, as data is then
  // at most the bytes owed.
  if (whole >= UINT32_MAX || chain.remaining != whole) {  // out of order or inconsistent
    chains_.erase(it);
    return std::nullopt;
  }
  if (data != 0) std::memcpy(chain.buffer.data() + chain.written, msg + kHeaderLength, data);
  chain.written += data;
  chain.remaining -= data;
  if (chain.remaining != 0) return std::nullopt;
  // chain refers to the map entry, so its buffer is moved out before the erase destroys it.
  Body body{chain.type, std::move(chain.buffer)};
  chains_.erase(it);
  return body;
}

void FragmentChains::Expire(time_t now) {
  xal::LockGuard lock(mutex_);
  for (auto it = chains_.begin(); it != chains_.end();) {
    // Age counts from the first fragment and later ones do not renew it: 3 seconds stays, 4 goes.
    if (now - it->second.created > kMaxAge) {
      HAVLO_LOG(kLogInfo, "%1: Fragment chain %2 is timeout", name_, unsigned(it->first));
      it = chains_.erase(it);
    } else {
      ++it;
    }
  }
}

void FragmentChains::Clear() {
  xal::LockGuard lock(mutex_);
  chains_.clear();
}

size_t FragmentChains::Size() const {
  xal::LockGuard lock(mutex_);
  return chains_.size();
}

}  // namespace Havlo
