// The platform's workflow-tracing library (stand-in).
//
// Contract: one WorkflowUtil object is one span scope: the span opens at construction and
// closes at destruction, on the same thread, in scope order; the current span of a thread is
// the innermost one it has open. Without a tracer (the default) nothing is recorded and every
// call is cheap. A tracer is installed process-wide (SetTracer) and is called on the threads
// that open, tag and close spans. rwLock_ guards tracer_; trace_config_ is atomic.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wft/AttributeValue.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::wft {

using TraceLevel = uint8_t;
using AttributeValue = opentelemetry::common::AttributeValue;

// One span of a trace: its identity (trace ids and span id), its flags, the span it was opened
// under (0 for a root span) and the trace's baggage, key-value texts that go down with it.
struct TraceInfo {
  using Baggage = std::vector<std::pair<std::string, std::string>>;
  TraceInfo(uint64_t high = 0, uint64_t low = 0, uint64_t span = 0, uint32_t flagBits = 0, uint64_t parent = 0,
            Baggage entries = {})
      : traceIdHigh(high),
        traceIdLow(low),
        spanId(span),
        flags(flagBits),
        parentSpanId(parent),
        baggage(std::move(entries)) {}

  uint64_t traceIdHigh = 0;
  uint64_t traceIdLow = 0;
  uint64_t spanId = 0;
  uint32_t flags = 0;
  uint64_t parentSpanId = 0;
  Baggage baggage;
  bool Valid() const { return (traceIdHigh || traceIdLow) && spanId; }
  // Both name the same span, whatever else they carry.
  bool SameSpan(const TraceInfo& o) const {
    return traceIdHigh == o.traceIdHigh && traceIdLow == o.traceIdLow && spanId == o.spanId;
  }
  bool operator==(const TraceInfo&) const = default;
};

struct WorkflowStats {
  uint64_t totalReq = 0;
  uint64_t startSpanErr = 0;
  uint64_t noParentErr = 0;
  uint64_t invalidTraceCtxErr = 0;
  uint64_t sampleOutSpan = 0;
  uint64_t batchSpan = 0;
  uint64_t lowTraceLvlSpan = 0;
};

// What receives spans. Calls come on the thread that opens, tags or closes the span.
class Tracer {
 public:
  virtual ~Tracer() = default;
  // parent is null for a root span; links are the further traces a span relates to.
  virtual void StartSpan(const TraceInfo& span, const std::string& name, const TraceInfo* parent,
                         const std::list<TraceInfo>& links, TraceLevel level) = 0;
  virtual void SetTag(const TraceInfo& span, const std::string& key, const AttributeValue& value) = 0;
  virtual void EndSpan(const TraceInfo& span) = 0;
};

extern std::atomic<int> library_log_level;  // initial 4

// The type of WorkflowUtil::rwLock_: a boost::shared_mutex, which callers may lock with boost's
// own locks (the analysis then sees nothing), and a capability the analysis follows when it is
// locked through xal::SharedLock or xal::UniqueLock.
using TracerMutex = xal::NativeBasedMutex<boost::shared_mutex, boost::unique_lock>;

class WorkflowUtil {
 public:
  // The name becomes a string only when a span opens (tracing off costs no allocation).
  WorkflowUtil(std::string_view name, const TraceLevel& level);
  // force: open regardless of the trace level.
  WorkflowUtil(std::string_view name, bool force);
  WorkflowUtil(const TraceInfo& parent, std::string_view name);
  WorkflowUtil(const std::list<TraceInfo>& parents, std::string_view name, bool force);
  ~WorkflowUtil();
  WorkflowUtil(const WorkflowUtil&) = delete;
  WorkflowUtil& operator=(const WorkflowUtil&) = delete;

  // Tags the calling thread's current span / the given span (nothing without a tracer).
  static void SetCurSpanTag(const std::string& key, const AttributeValue& value);
  static void SetCurSpanTag(const TraceInfo& span, const std::string& key, const AttributeValue& value);

  // The trace reference a span context message carries (any message with the fields of the
  // database's span context), and back.
  template <class SpanContextMsg>
  static TraceInfo GetTraceInfoFromString(const SpanContextMsg& ctx) {
    TraceInfo info(ctx.trace_id_high(), ctx.trace_id_low(), ctx.span_id(), ctx.flags(), ctx.parent_span_id());
    info.baggage.reserve(ctx.baggage_size());
    for (const auto& entry : ctx.baggage()) info.baggage.emplace_back(entry.key(), entry.value());
    return info;
  }
  template <class SpanContextMsg>
  static void FillSpanContext(const TraceInfo& info, SpanContextMsg& ctx) {
    ctx.set_trace_id_high(info.traceIdHigh);
    ctx.set_trace_id_low(info.traceIdLow);
    ctx.set_span_id(info.spanId);
    if (info.parentSpanId != 0) ctx.set_parent_span_id(info.parentSpanId);  // none for a root span
    ctx.set_flags(info.flags);
    ctx.clear_baggage();
    for (const auto& [key, value] : info.baggage) {
      auto* entry = ctx.add_baggage();
      entry->set_key(key);
      entry->set_value(value);
    }
  }
  // The calling thread's current span; under a parent, the reference that continues the
  // parent's trace: its ids, flags and baggage, with the parent's span as its parent span.
  static bool GetCurTraceInfo(TraceInfo* out);
  static bool GetCurTraceInfo(const TraceInfo& from, TraceInfo* out);

  template <class Client>
  static void Init(const boost::shared_ptr<Client>&, const std::string& service) {
    SetServiceName(service);
  }
  static void SetServiceName(const std::string& service);
  static std::string ServiceName();

  static void SetTraceLevel(const TraceLevel& level);
  static TraceLevel GetTraceLevel();
  static void GetStats(WorkflowStats& child, WorkflowStats& root);

  // True when tracing is configured and a tracer exists. Not interrupted by thread interruption.
  static bool HasTracer();

  // Installs (or with nullptr removes) the tracer and switches tracing on or off with it.
  static void SetTracer(const boost::shared_ptr<Tracer>& tracer);
  static void SetTraceConfig(int config);
  static void ResetStats();

  static TracerMutex rwLock_;
  static std::atomic<int> trace_config_;
  static boost::shared_ptr<Tracer> tracer_ XAL_GUARDED_BY(rwLock_);

 private:
  void Open(std::string_view name, const TraceInfo* parent, const std::list<TraceInfo>& links, TraceLevel level,
            bool force);
  boost::shared_ptr<Tracer> tracer_of_span_;
  TraceInfo span_;
  bool open_ = false;
};

}  // namespace xal::wft
