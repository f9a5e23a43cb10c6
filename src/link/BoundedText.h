// printf-style text in a caller's fixed buffer, for the dumps of kernel messages: an append that
// does not fit fills the buffer to its last byte and every later append does nothing, so a dump
// simply ends where the buffer does.
//
// Contract: single-threaded use of one object; the buffer stays terminated after every append.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace Havlo {

template <size_t N>
class BoundedText {
 public:
  explicit BoundedText(char (&buf)[N]) : buf_(buf) { buf_[0] = '\0'; }

  void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (full_) return;
    const size_t room = N - used_;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf_ + used_, room, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= room) {
      used_ = n < 0 ? used_ : N - 1;
      buf_[used_] = '\0';
      full_ = true;
      return;
    }
    used_ += static_cast<size_t>(n);
  }
  size_t used() const { return used_; }
  bool full() const { return full_; }

 private:
  char* buf_;
  size_t used_ = 0;
  bool full_ = false;
};

// Formats of the dumps' MAC and IPv6 texts and the arguments of a 16-byte address.
#define HAVLO_MAC_FMT "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx"
#define HAVLO_IPV6_FMT "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x"
#define HAVLO_IPV6_ARGS(a) \
  a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]

}  // namespace Havlo
