/*
 * Opens and closes spans as WorkflowUtil objects come and go. Each thread keeps a stack of its
 * open spans, whose last entry is the parent of the next span when the caller names none. Open
 * serves the constructors: it fetches the tracer, applies the level and parent checks, fills in
 * the ids, reports the span and pushes it. The destructor undoes this only if Open got that far.
 */
#include "platform/wft/WorkflowUtil.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>
#include <mutex>
#include <random>
#include <vector>

namespace xal::wft {

std::atomic<int> library_log_level{4};

TracerMutex WorkflowUtil::rwLock_;
std::atomic<int> WorkflowUtil::trace_config_{0};
boost::shared_ptr<Tracer> WorkflowUtil::tracer_;

namespace {

struct Counters {
  std::atomic<uint64_t> totalReq{0}, startSpanErr{0}, noParentErr{0}, invalidTraceCtxErr{0}, sampleOutSpan{0},
      batchSpan{0}, lowTraceLvlSpan{0};
  void CopyTo(WorkflowStats& s) const {
    s.totalReq = totalReq;
    s.startSpanErr = startSpanErr;
    s.noParentErr = noParentErr;
    s.invalidTraceCtxErr = invalidTraceCtxErr;
    s.sampleOutSpan = sampleOutSpan;
    s.batchSpan = batchSpan;
    s.lowTraceLvlSpan = lowTraceLvlSpan;
  }
  void Clear() {
    totalReq = startSpanErr = noParentErr = invalidTraceCtxErr = sampleOutSpan = batchSpan = lowTraceLvlSpan = 0;
  }
};

Counters g_child, g_root;
std::atomic<TraceLevel> g_level{2};
xal::Mutex g_serviceMu;
std::string g_service XAL_GUARDED_BY(g_serviceMu);

thread_local std::vector<TraceInfo> t_spans;

uint64_t RandomId() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  uint64_t v;
  do v = gen();
  while (v == 0);
  return v;
}

boost::shared_ptr<Tracer> CurrentTracer() {
  // Tracing off (the usual case) costs one atomic read, not the shared lock.
  if (WorkflowUtil::trace_config_.load(std::memory_order_acquire) == 0) return {};
  xal::SharedLock lock(WorkflowUtil::rwLock_, std::defer_lock);
  {
    // Waiting for a boost shared_mutex can be an interruption point, which would throw out of a
    // tracing call. Interruption is off only while the lock is acquired.
    boost::this_thread::disable_interruption noInterrupt;
    lock.lock();
  }
  // The switch may have gone to 0 while this thread waited. The pointer is returned by copy, so
  // the caller uses the tracer without the lock and it survives a SetTracer meanwhile.
  if (WorkflowUtil::trace_config_.load() == 0) return {};
  return WorkflowUtil::tracer_;
}

}  // namespace

bool WorkflowUtil::HasTracer() { return CurrentTracer() != nullptr; }

void WorkflowUtil::Open(std::string_view name, const TraceInfo* parent, const std::list<TraceInfo>& links,
                        TraceLevel level, bool force) {
  boost::shared_ptr<Tracer> tracer = CurrentTracer();
  if (!tracer) return;
  const TraceInfo* effective = parent ? parent : (t_spans.empty() ? nullptr : &t_spans.back());
  Counters& stats = effective ? g_child : g_root;
  ++stats.totalReq;
  // At the initial level 2, a span of level 2 opens and one of level 3 does not. A refused span is
  // not pushed, so tags set in its scope go to the enclosing span, if any.
  if (!force && level > g_level.load()) {
    ++stats.lowTraceLvlSpan;
    return;
  }
  if (effective && !effective->Valid()) {
    ++stats.invalidTraceCtxErr;
    return;
  }
  span_.spanId = RandomId();
  if (effective) {
    span_.traceIdHigh = effective->traceIdHigh;
    span_.traceIdLow = effective->traceIdLow;
    span_.flags = effective->flags;
    span_.parentSpanId = effective->spanId;
    span_.baggage = effective->baggage;
  } else {
    span_.traceIdHigh = RandomId();
    span_.traceIdLow = RandomId();
  }
  if (!links.empty()) ++stats.batchSpan;
  tracer->StartSpan(span_, std::string(name), effective, links, level);
  // Comes after the last use of effective, which may point into t_spans and would dangle once the
  // vector grows.
  t_spans.push_back(span_);
  // Kept so that EndSpan reaches the tracer that saw the start, even if another is installed by
  // then.
  tracer_of_span_ = std::move(tracer);
  open_ = true;
}

WorkflowUtil::WorkflowUtil(std::string_view name, const TraceLevel& level) { Open(name, nullptr, {}, level, false); }

WorkflowUtil::WorkflowUtil(std::string_view name, bool force) { Open(name, nullptr, {}, g_level.load(), force); }

WorkflowUtil::WorkflowUtil(const TraceInfo& parent, std::string_view name) {
  Open(name, &parent, {}, g_level.load(), false);
}

WorkflowUtil::WorkflowUtil(const std::list<TraceInfo>& parents, std::string_view name, bool force) {
  if (trace_config_.load(std::memory_order_acquire) == 0) return;  // what Open would do, without the copies
  // Invalid references are dropped, the first valid one becomes the parent and the others links:
  // of three with the second invalid, the first is the parent and the third the only link.
  std::list<TraceInfo> valid;
  for (const TraceInfo& p : parents) {
    if (p.Valid()) valid.push_back(p);
  }
  if (valid.empty()) {
    Open(name, nullptr, {}, g_level.load(), force);
    return;
  }
  TraceInfo first = valid.front();
  valid.pop_front();
  Open(name, &first, valid, g_level.load(), force);
}

WorkflowUtil::~WorkflowUtil() {
  if (!open_) return;
  tracer_of_span_->EndSpan(span_);
  for (auto it = t_spans.rbegin(); it != t_spans.rend(); ++it) {
    if (it->SameSpan(span_)) {
      // A reverse iterator's base() lies one past its element, so std::next(it).base() is the
      // element itself. The search copes with a span that is not the last on the stack.
      t_spans.erase(std::next(it).base());
      break;
    }
  }
}

void WorkflowUtil::SetCurSpanTag(const std::string& key, const AttributeValue& value) {
  if (t_spans.empty()) return;
  if (boost::shared_ptr<Tracer> tracer = CurrentTracer()) tracer->SetTag(t_spans.back(), key, value);
}

void WorkflowUtil::SetCurSpanTag(const TraceInfo& span, const std::string& key, const AttributeValue& value) {
  if (!span.Valid()) return;
  if (boost::shared_ptr<Tracer> tracer = CurrentTracer()) tracer->SetTag(span, key, value);
}

bool WorkflowUtil::GetCurTraceInfo(TraceInfo* out) {
  if (t_spans.empty() || !out) return false;
  *out = t_spans.back();
  return true;
}

bool WorkflowUtil::GetCurTraceInfo(const TraceInfo& from, TraceInfo* out) {
  if (!from.Valid() || !out) return false;
  // The trace continues under the parent's span, with the parent's baggage.
  *out = from;
  // spanId stays the parent's too: from span 7 under 3 comes span 7 under 7.
  out->parentSpanId = from.spanId;
  return true;
}

void WorkflowUtil::SetServiceName(const std::string& service) {
  xal::LockGuard g(g_serviceMu);
  g_service = service;
}

std::string WorkflowUtil::ServiceName() {
  xal::LockGuard g(g_serviceMu);
  return g_service;
}

void WorkflowUtil::SetTraceLevel(const TraceLevel& level) { g_level.store(level); }
TraceLevel WorkflowUtil::GetTraceLevel() { return g_level.load(); }

void WorkflowUtil::GetStats(WorkflowStats& child, WorkflowStats& root) {
  g_child.CopyTo(child);
  g_root.CopyTo(root);
}

void WorkflowUtil::ResetStats() {
  g_child.Clear();
  g_root.Clear();
}

void WorkflowUtil::SetTracer(const boost::shared_ptr<Tracer>& tracer) {
  xal::LockGuard lock(rwLock_);
  // If this drops the last reference, the old tracer's destructor runs with rwLock_ held, so it
  // must not call anything that takes that lock.
  tracer_ = tracer;
  trace_config_.store(tracer ? 1 : 0);
}

void WorkflowUtil::SetTraceConfig(int config) {
  xal::LockGuard lock(rwLock_);
  // 0 pauses tracing but keeps tracer_; a nonzero value with no tracer still records nothing.
  trace_config_.store(config);
}

}  // namespace xal::wft
