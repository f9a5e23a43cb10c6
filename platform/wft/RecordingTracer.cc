/*
 * Keeps a list of span records that StartSpan appends to and that SetTag and EndSpan find again by
 * trace and span ids. A tag whose span is not in the list goes to a second list instead of being
 * lost. One mutex covers both lists, and readers get copies, so a result stays unchanged while
 * tracing goes on.
 */
#include "platform/wft/RecordingTracer.h"

#include <type_traits>

namespace xal::wft {

// bool has its own branch because std::to_string would give 1 or 0. A null const char* becomes
// empty text, and a double gets six decimals, so 0.5 reads 0.500000.
std::string RecordingTracer::ValueText(const AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, const char*>) {
          return v ? v : "";
        } else if constexpr (std::is_same_v<V, std::string_view>) {
          return std::string(v);
        } else {
          return std::to_string(v);
        }
      },
      value);
}

void RecordingTracer::StartSpan(const TraceInfo& span, const std::string& name, const TraceInfo* parent,
                                const std::list<TraceInfo>& links, TraceLevel level) {
  RecordedSpan r;
  r.info = span;
  r.name = name;
  if (parent) r.parent = *parent;
  r.links = links;
  r.level = level;
  xal::LockGuard g(mu_);
  spans_.push_back(std::move(r));
}

void RecordingTracer::SetTag(const TraceInfo& span, const std::string& key, const AttributeValue& value) {
  // The text is made before the lock is taken; being a copy, it may outlive a viewed string.
  std::string text = ValueText(value);
  xal::LockGuard g(mu_);
  for (RecordedSpan& r : spans_) {
    if (r.info.SameSpan(span)) {
      r.tags.emplace_back(key, text);
      return;
    }
  }
  foreign_.push_back({span, {key, text}});
}

void RecordingTracer::EndSpan(const TraceInfo& span) {
  xal::LockGuard g(mu_);
  for (RecordedSpan& r : spans_) {
    if (r.info.SameSpan(span)) r.ended = true;
  }
}

std::vector<RecordedSpan> RecordingTracer::Spans() const {
  xal::LockGuard g(mu_);
  return spans_;
}

std::optional<RecordedSpan> RecordingTracer::Find(const std::string& name) const {
  xal::LockGuard g(mu_);
  for (const RecordedSpan& r : spans_) {
    if (r.name == name) return r;
  }
  return std::nullopt;
}

std::vector<std::pair<TraceInfo, std::pair<std::string, std::string>>> RecordingTracer::ForeignTags() const {
  xal::LockGuard g(mu_);
  return foreign_;
}

}  // namespace xal::wft
