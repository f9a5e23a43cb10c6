// The span attribute value in which tags are handed to the tracing library. It mirrors the
// OpenTelemetry API's common attribute value (whose C++ package is not available here): the
// scalar kinds and text, text held as a view of a string that outlives the call.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace opentelemetry::common {

using AttributeValue = std::variant<bool, int32_t, int64_t, uint32_t, double, const char*, std::string_view, uint64_t>;

}  // namespace opentelemetry::common
