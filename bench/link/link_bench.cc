// Kernel-channel throughput and KCP encoding rate.
//
//   KcpEncode/<ports>/<log>: entity updates of <ports> ports with 6 properties each encoded per
//     second (messages freed by the sink); <log> 1 writes every message's dump at info level
//     into a null log sink, as the agent does, 0 leaves logging at warning level.
//   ChannelToKernel/<bytes>: messages per second from Send through the channel's send loop and
//     the socket into the datapath simulator, which frames and records each one.
//   KernelToChannel/<bytes>: messages per second sent by the simulator (in batches of 2000) and
//     delivered to the channel's message callback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/DataplanePyxlink.h"
#include "link/KCPMsgConvertor.h"
#include "link/KcpMessage.h"
#include "platform/metrics/Metrics.h"
#include "runtime/Logger.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/runtime/ThreadingTestPeer.h"
#include "tools/dpsim/Simulator.h"

namespace {

using namespace Havlo;
using namespace std::chrono_literals;

struct NullSink : Logger::Sink {
  void Syslog(int, const std::string&) override {}
  void Console(const std::string&) override {}
};

struct FreeingSink : IKCPMsgSink {
  size_t bytes = 0;
  void SendMsg(const unsigned char* msg) override {
    bytes += kcp::MsgLength(msg);
    std::free(const_cast<unsigned char*>(msg));
  }
};

QVSEntityUpdate PortUpdate(int ports) {
  QVSEntityUpdate u;
  for (int p = 0; p < ports; ++p) {
    auto& e = u.entities["2f1c6a3e-5b7d-4c11-9e20-" + std::to_string(100000000000 + p)];
    e.props = {{51, std::string(37, 'a')}, {53, "true"}, {56, std::string(32, 'b')},
               {60, std::string(16, 'c')}, {81, std::string(200, 'd')}, {90, std::string(8, 'e')}};
  }
  return u;
}

void KcpEncode(benchmark::State& state) {
  NullSink logSink;
  Logger::SetSink(&logSink);
  const int32_t savedLevel = Logger::logLevel.exchange(state.range(1) ? kLogInfo : kLogWarn);
  FreeingSink sink;
  KCPMsgConvertor enc(&sink);
  const QVSEntityUpdate u = PortUpdate(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(enc.SendQVSEntityUpdate(u));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(sink.bytes));
  state.counters["ports/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                 benchmark::Counter::kIsRate);
  Logger::logLevel.store(savedLevel);
  Logger::SetSink(nullptr);
}
BENCHMARK(KcpEncode)->Args({1, 0})->Args({1, 1})->Args({100, 0})->Args({100, 1});

// A channel connected to the simulator, on the agent's threads.
class ChannelRig {
 public:
  static constexpr const char* kName = "bench_pyxlink";

  ChannelRig() {
    Logger::SetSink(&logSink_);
    savedLevel_ = Logger::logLevel.exchange(kLogWarn);
    SetWorkGroupThreads(2, 8);
    InitThreading(registry_);
    std::string error;
    sim_.Start(&error);
    sim_.AddChannel({kName, "raw", ""}, &error);
    ch_.reset(new DataplanePyxlink(
        kName,
        [this](const unsigned char*, int) {
          if (received_.fetch_add(1) + 1 >= want_.load()) {
            std::lock_guard<std::mutex> lock(mu_);
            cv_.notify_all();
          }
        },
        {}, {}, 10240, 1 << 20));
    ch_->Start();
    sim_.WaitForConnection(kName, 1, 10s);
  }
  ~ChannelRig() {
    ch_->Stop();
    ch_.reset();
    sim_.Stop();
    ShutdownThreading();
    ThreadingTestPeer::Reset();
    Logger::logLevel.store(savedLevel_);
    Logger::SetSink(nullptr);
  }

  DataplanePyxlink& channel() { return *ch_; }
  xal::dpsim::Simulator& sim() { return sim_; }

  // Waits for `count` more messages at the channel's callback.
  void ExpectReceived(uint64_t count) { want_.store(received_.load() + count); }
  bool WaitReceived() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return received_.load() >= want_.load(); });
  }

 private:
  NullSink logSink_;
  int32_t savedLevel_;
  Havlo::test::TempRoot root_;
  xal::metrics::MetricRegistry registry_;
  xal::dpsim::Simulator sim_;
  boost::intrusive_ptr<DataplanePyxlink> ch_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> want_{~0ull};
  std::mutex mu_;
  std::condition_variable cv_;
};

unsigned char* Message(size_t size) {
  auto* m = static_cast<unsigned char*>(std::calloc(size, 1));
  kcp::PutBe16(m, 2);
  kcp::PutBe16(m + 2, static_cast<uint16_t>(size));
  return m;
}

void ChannelToKernel(benchmark::State& state) {
  ChannelRig rig;
  const size_t size = static_cast<size_t>(state.range(0));
  constexpr int kBatch = 2000;
  for (auto _ : state) {
    rig.sim().ClearRecords();
    for (int i = 0; i < kBatch; ++i) rig.channel().Send(Message(size), static_cast<unsigned>(size));
    rig.sim().WaitFor([](const std::vector<xal::dpsim::Record>& rs) { return rs.size() >= kBatch; }, 30s);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * size));
}
BENCHMARK(ChannelToKernel)->Arg(64)->Arg(1024)->Arg(10240)->UseRealTime();

void KernelToChannel(benchmark::State& state) {
  ChannelRig rig;
  const size_t size = static_cast<size_t>(state.range(0));
  xal::dpsim::Bytes msg(size);
  msg[1] = 3;
  kcp::PutBe16(msg.data() + 2, static_cast<uint16_t>(size));
  constexpr int kBatch = 2000;
  const std::vector<xal::dpsim::Bytes> batch(kBatch, msg);
  for (auto _ : state) {
    rig.sim().ClearRecords();
    rig.ExpectReceived(kBatch);
    rig.sim().InjectAll(ChannelRig::kName, batch);
    rig.WaitReceived();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * size));
}
BENCHMARK(KernelToChannel)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
