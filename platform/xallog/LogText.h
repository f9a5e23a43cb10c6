// Outside texts in log records, for the agent's logger and the platform libraries alike: the
// backslash, the double quote, control bytes and bytes above 0x7e are escaped C-style (\\ \"
// \n \r \t, any other as a backslash and three octal digits), so that no outside text can end
// the record's line, start a forged one or imitate its fields; in a structured-data value ']'
// is escaped too. At most `room` bytes of escaped text are appended: a longer text is cut between
// escape sequences and, with `mark`, ends in "...(cut from N bytes)", N its length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xal {

inline constexpr size_t kLogTextLimit = 1024;
enum class LogTextIn { kMessage, kParamValue };
// True when the whole text fitted.
bool AppendLogText(std::string& out, std::string_view text, LogTextIn in = LogTextIn::kMessage,
                   size_t room = kLogTextLimit, bool mark = true);
std::string LogText(std::string_view text);
// The mark that ends a cut text ("...(cut from N bytes)"), also for printers of outside bytes.
std::string LogCutMark(size_t fullSize);

}  // namespace xal
