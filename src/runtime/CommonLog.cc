#include "runtime/CommonLog.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/LoggerBridge.h"

namespace Common {

void Log(int level, const char* format, ...) {
  char buf[1024];
  buf[0] = '\0';
  if (format) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) buf[0] = '\0';
  }
  Havlo::LibraryLogSink(level, buf);
}

}  // namespace Common
