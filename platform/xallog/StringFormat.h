// printf-style formatting into a std::string. Thread-safe; never cuts the text.
#pragma once

#include <string>

namespace xal {

std::string string_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace xal
