// A tracer that keeps every span and tag in memory, for tests and the demo.
// Thread-safe: spans may be opened, tagged and closed on any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/wft/WorkflowUtil.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::wft {

struct RecordedSpan {
  TraceInfo info;
  std::string name;
  std::optional<TraceInfo> parent;
  std::list<TraceInfo> links;
  TraceLevel level = 0;
  std::vector<std::pair<std::string, std::string>> tags;  // values as text
  bool ended = false;
};

class RecordingTracer : public Tracer {
 public:
  void StartSpan(const TraceInfo& span, const std::string& name, const TraceInfo* parent,
                 const std::list<TraceInfo>& links, TraceLevel level) override;
  void SetTag(const TraceInfo& span, const std::string& key, const AttributeValue& value) override;
  void EndSpan(const TraceInfo& span) override;

  std::vector<RecordedSpan> Spans() const;
  // The first span of that name, if any.
  std::optional<RecordedSpan> Find(const std::string& name) const;
  // Tags given to spans this tracer never opened (for example from a span context).
  std::vector<std::pair<TraceInfo, std::pair<std::string, std::string>>> ForeignTags() const;

  static std::string ValueText(const AttributeValue& value);

 private:
  mutable xal::Mutex mu_;
  std::vector<RecordedSpan> spans_ XAL_GUARDED_BY(mu_);
  std::vector<std::pair<TraceInfo, std::pair<std::string, std::string>>> foreign_ XAL_GUARDED_BY(mu_);
};

}  // namespace xal::wft
