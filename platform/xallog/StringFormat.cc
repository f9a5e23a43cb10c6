/*
 * Formats into a 256-byte stack buffer and, only when the result is longer, again into a string of
 * the exact size.
 */
#include "platform/xallog/StringFormat.h"

#include <cstdarg>
#include <cstdio>

namespace xal {

std::string string_format(const char* format, ...) {
  if (!format) return {};
  va_list ap;
  va_start(ap, format);
  char buf[256];
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  va_start(ap, format);
  // The + 1 lets the terminating zero land on the string's own terminator; without it the last
  // character would be lost.
  std::vsnprintf(out.data(), out.size() + 1, format, ap);
  va_end(ap);
  return out;
}

}  // namespace xal
