/*
 * Prepares the process a fuzz target runs in and cuts its input into pieces. FuzzInit always
 * replaces the log sink and level; its options add a temporary root, a tracer, a silenced standard
 * output and threads, the first and last of which are undone by exit handlers. InputReader moves
 * one pointer and one remaining count through the input, and ForEachLengthPrefixed is built on it,
 * while ForEachKernelMessage walks the raw bytes and passes each message through HeapCopy.
 */
#include "tests/fuzz/support/FuzzSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <filesystem>
#include <list>

#include "platform/metrics/Metrics.h"
#include "platform/wft/RecordingTracer.h"
#include "platform/wft/WorkflowUtil.h"
#include "platform/xallog/Logger.h"
#include "runtime/Logger.h"
#include "runtime/LoggerBridge.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"

namespace Havlo::fuzz {
namespace {

class DropSink : public Logger::Sink {
 public:
  void Syslog(int, const std::string& line) override { bytes_ += line.size(); }
  void Console(const std::string& line) override { bytes_ += line.size(); }

 private:
  size_t bytes_ = 0;
};

// Reads what a tracer is given, as a real one would, and keeps nothing (runs are long).
class DropTracer : public xal::wft::Tracer {
 public:
  void StartSpan(const xal::wft::TraceInfo&, const std::string& name, const xal::wft::TraceInfo* parent,
                 const std::list<xal::wft::TraceInfo>& links, xal::wft::TraceLevel) override {
    seen_ += name.size() + (parent ? 1 : 0) + links.size();
  }
  void SetTag(const xal::wft::TraceInfo&, const std::string& key, const xal::wft::AttributeValue& value) override {
    seen_ += key.size() + xal::wft::RecordingTracer::ValueText(value).size();
  }
  void EndSpan(const xal::wft::TraceInfo&) override { ++seen_; }

 private:
  // Atomic, so that spans and tags arriving from several threads at once do not race.
  std::atomic<size_t> seen_{0};
};

std::string& Root() {
  // Built on first use. FuzzInit calls Root() before it registers the handler that removes the
  // directory, so at exit the string is destroyed only after that handler has run.
  static std::string root;
  return root;
}

}  // namespace

void FuzzInit(const FuzzOptions& options) {
  static DropSink sink;
  Logger::SetSink(&sink);
  Logger::outputToConsole = false;
  InstallLibraryLogBridge();
  SetLogLevels(kLogTrace);
  if (options.tempRoot && Root().empty()) {
    // In memory where there is a tmpfs: inputs are written to files many times a second.
    char shm[] = "/dev/shm/xal-fuzz-XXXXXX";
    char tmp[] = "/tmp/xal-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, hence the writable arrays. If both attempts fail, Root()
    // stays empty and XAL_ROOT is left alone.
    char* tmpl = ::mkdtemp(shm) != nullptr ? shm : tmp;
    if (tmpl == shm || ::mkdtemp(tmp) != nullptr) {
      Root() = tmpl;
      ::setenv("XAL_ROOT", tmpl, 1);
      // Removed at exit unless the process dies first (a crash leaves it for the report).
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(Root(), ec);
      });
    }
  }
  if (options.tracer) xal::wft::WorkflowUtil::SetTracer(boost::shared_ptr<xal::wft::Tracer>(new DropTracer));
  if (options.quietStdout) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  if (options.threads) {
    // Constructed before the exit handler is registered, so it outlives ShutdownThreading.
    static xal::metrics::MetricRegistry registry;
    SetWorkGroupThreads(1, 6);
    InitThreading(registry);
    std::atexit([] { ShutdownThreading(); });
  }
}

const std::string& FuzzRoot() { return Root(); }

HeapBytes HeapCopy(const uint8_t* data, size_t size) {
  // malloc(0) may return null, so an empty input still asks for one byte.
  HeapBytes b(static_cast<unsigned char*>(std::malloc(size ? size : 1)));
  if (size) std::memcpy(b.get(), data, size);
  return b;
}

uint8_t InputReader::U8() {
  if (n_ == 0) return 0;
  --n_;
  return *p_++;
}

uint16_t InputReader::Be16() {
  const uint16_t hi = U8();
  // The high byte is read in its own statement because the operands of | have no fixed order.
  // Bytes 13 89 (hex) give 0x1389; a lone last byte 13 gives 0x1300.
  return static_cast<uint16_t>(hi << 8 | U8());
}

uint32_t InputReader::Be32() {
  const uint32_t hi = Be16();
  return hi << 16 | Be16();
}

std::string InputReader::Bytes(size_t n) {
  if (n > n_) n = n_;
  std::string out(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  n_ -= n;
  return out;
}

std::string InputReader::ShortText() { return Bytes(U8()); }
std::string InputReader::Text16() { return Bytes(Be16()); }

void ForEachKernelMessage(const uint8_t* data, size_t size,
                          const std::function<void(const unsigned char*, size_t)>& deliver) {
  while (size >= 4) {
    const size_t length = static_cast<size_t>(data[2] << 8 | data[3]);
    // A length of 0 would never advance the loop. With 20 bytes left and a length of 12, one
    // message takes 12; if the next also claims 12, it gets the remaining 8.
    if (length < 4) return;
    const size_t n = length < size ? length : size;
    HeapBytes msg = HeapCopy(data, n);
    deliver(msg.get(), n);
    data += n;
    size -= n;
  }
}

void ForEachLengthPrefixed(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& deliver) {
  // Each round consumes at least one byte, so the loop ends. A zero length delivers an empty
  // string.
  InputReader in(data, size);
  while (!in.Empty()) deliver(in.Bytes(in.Be32()));
}

}  // namespace Havlo::fuzz
