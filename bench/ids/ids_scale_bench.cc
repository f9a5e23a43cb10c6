// The intrusion-detection app at scale (scale benchmarks, ScaleReport.h), through the message
// cache (component 9) and the signature store.
//
//   IdsProfilesFullSync/<profiles>: a database full sync of <profiles> context profiles of 100
//     signature ids each, and the full profile snapshot for the engine; objects: the ids.
//   IdsProfileOneChange/<profiles>: one profile's signature actions changed (and back), and the
//     change for the engine.
//   IdsSignatureList/<signatures>: a gzip-compressed JSON list of base64 signatures decoded into
//     the engine's rule file (a temporary directory); objects: the signatures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <filesystem>
#include <list>

#include "bench/scale/ScaleReport.h"
#include "ids/IDSMsgCache.h"
#include "ids/IDSSignature.h"
#include "ids/IdsLogLevel.h"
#include "runtime/Logger.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/ids/TarArchive.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

constexpr uint32_t kSidsPerProfile = 100;

void Quiet() {
  Logger::logLevel = kLogError;
  IdsLogLevel = kLogError;
}

// Profile p's "IDS" attribute: its signature ids with an action on every other one.
CairnDBUpdateMsg Profile(uint64_t p, const char* action) {
  std::string sids = "[";
  for (uint32_t s = 0; s < kSidsPerProfile; ++s) {
    if (s != 0) sids += ',';
    sids += std::to_string(1000000 + p * kSidsPerProfile + s) + ":0";
    if (s % 2 == 0) sids += std::string(":") + action;
  }
  sids += ']';
  db::ContextProfileMsg m;
  *m.mutable_id() = test::IdsId(p);
  auto* ids = m.add_attributes();
  ids->set_key("IDS");
  ids->add_values()->set_text(sids);
  auto* pcap = m.add_attributes();
  pcap->set_key("IDS_PCAP");
  pcap->add_values()->set_text("false:0:0");
  return test::IdsRecord(129, p, OPERATION_UPDATE, m);
}

struct Profiles {
  explicit Profiles(uint64_t count) : count(count) {
    Quiet();
    for (uint64_t p = 0; p < count; ++p) sync.push_back(Profile(p, "drop"));
    FullSync();
  }
  size_t FullSync() {
    Records copy = sync;
    cache->UpdateDesiredState(copy, true);
    return Snapshot(true);
  }
  size_t Snapshot(bool all) {
    IdsProfileList list;
    (void)cache->GetModifiedProfiles(&list, all);
    return list.size();
  }

  uint64_t count;
  Records sync;
  IdsStateMutex lock;
  test::RecordingIdsOwner owner;
  boost::intrusive_ptr<IDSMsgCache> cache{new IDSMsgCache(&lock, &owner)};
};

void IdsProfilesFullSync(benchmark::State& state) {
  Profiles p(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    if (p.FullSync() == 0) state.SkipWithError("no snapshot");
  }
  bench::SetScale(state, static_cast<double>(p.count), static_cast<double>(p.count * kSidsPerProfile));
}
BENCHMARK(IdsProfilesFullSync)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void IdsProfileOneChange(benchmark::State& state) {
  Profiles p(static_cast<uint64_t>(state.range(0)));
  const uint64_t changed = p.count / 2;
  bool reject = true;
  for (auto _ : state) {
    Records change{Profile(changed, reject ? "reject" : "drop")};
    p.cache->UpdateDesiredState(change, false);
    if (p.Snapshot(false) == 0) state.SkipWithError("no change for the engine");
    reject = !reject;
  }
  bench::SetScale(state, static_cast<double>(p.count), 1);
}
BENCHMARK(IdsProfileOneChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void IdsSignatureList(benchmark::State& state) {
  Quiet();
  const auto count = static_cast<size_t>(state.range(0));
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ids-scale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  IDSSignature store;
  store.Initialize((dir / "xal-idps.rules").string(), dir.string(), dir.string());
  // Each signature a rule text of about 120 characters, base64 as the database carries it.
  std::string json = "[";
  for (size_t n = 0; n < count; ++n) {
    if (n != 0) json += ',';
    const std::string rule = "alert tcp any any -> any 80 (msg:\"scale " + std::to_string(n) +
                             "\"; content:\"probe\"; sid:" + std::to_string(2000000 + n) + "; rev:1;)";
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < rule.size(); i += 3) {
      const uint32_t v = uint32_t(uint8_t(rule[i])) << 16 | (i + 1 < rule.size() ? uint32_t(uint8_t(rule[i + 1])) << 8 : 0) |
                         (i + 2 < rule.size() ? uint8_t(rule[i + 2]) : 0);
      b64 += kDigits[v >> 18 & 63];
      b64 += kDigits[v >> 12 & 63];
      b64 += i + 1 < rule.size() ? kDigits[v >> 6 & 63] : '=';
      b64 += i + 2 < rule.size() ? kDigits[v & 63] : '=';
    }
    json += R"({"rev": 1, "signature": ")" + b64 + "\"}";
  }
  json += ']';
  const std::string gz = test::TarArchive::Gzip(json);
  for (auto _ : state) {
    if (!store.DecompressAndParseSignatures(gz)) state.SkipWithError("list refused");
  }
  fs::remove_all(dir);
  bench::SetScale(state, static_cast<double>(count), static_cast<double>(count));
}
BENCHMARK(IdsSignatureList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Havlo
