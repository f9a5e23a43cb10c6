/*
 * Escapes text byte by byte and appends it until the next whole escape would exceed the limit, so
 * no sequence is split.
 */
#include "platform/xallog/LogText.h"

namespace xal {

namespace {

// The escaped form of one byte into esc; its length.
size_t EscapeByte(unsigned char c, LogTextIn in, char (&esc)[4]) {
  switch (c) {
    case '\\': esc[0] = '\\', esc[1] = '\\'; return 2;
    case '"': esc[0] = '\\', esc[1] = '"'; return 2;
    case '\n': esc[0] = '\\', esc[1] = 'n'; return 2;
    case '\r': esc[0] = '\\', esc[1] = 'r'; return 2;
    case '\t': esc[0] = '\\', esc[1] = 't'; return 2;
    case ']':
      if (in == LogTextIn::kParamValue) {
        esc[0] = '\\', esc[1] = ']';
        return 2;
      }
      break;
    default:
      if (c < 0x20 || c > 0x7e) {
        esc[0] = '\\';
        // The top digit is at most 3, so three octal digits cover a byte: 0xe9 gives \351.
        esc[1] = static_cast<char>('0' + (c >> 6));
        esc[2] = static_cast<char>('0' + ((c >> 3) & 7));
        esc[3] = static_cast<char>('0' + (c & 7));
        return 4;
      }
      break;
  }
  esc[0] = static_cast<char>(c);
  return 1;
}

}  // namespace

bool AppendLogText(std::string& out, std::string_view text, LogTextIn in, size_t room, bool mark) {
  size_t used = 0;
  char esc[4];
  for (const char ch : text) {
    const size_t n = EscapeByte(static_cast<unsigned char>(ch), in, esc);
    // room counts escaped bytes, not raw ones, and the mark comes on top of it: with room 5, abcd
    // plus a newline stops at 4 + 2 > 5 and appends abcd and ...(cut from 5 bytes).
    if (used + n > room) {
      if (mark) out += LogCutMark(text.size());
      return false;
    }
    out.append(esc, n);
    used += n;
  }
  return true;
}

std::string LogCutMark(size_t fullSize) { return "...(cut from " + std::to_string(fullSize) + " bytes)"; }

std::string LogText(std::string_view text) {
  std::string out;
  AppendLogText(out, text);
  return out;
}

}  // namespace xal
