// The socket framework's log function.
//
// Contract: formats at most 1023 characters (longer messages are cut, never overflowed) and
// hands level and text to Havlo::LibraryLogSink on the calling thread. Throws
// boost::bad_function_call when the sink is empty (it is set before main).
#pragma once

namespace Common {

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Common
